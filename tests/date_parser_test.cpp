/*
 * Checks how date texts become instants and how instants are written back as text. The first three
 * tests cover the parser for one fixed pattern, which reads local time, so each sets the process's
 * time zone before parsing. The last covers the reader for the database's own texts, which carry
 * an offset or are taken as UTC, and both of its writers. A text that cannot be read gives an
 * empty optional.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "db/date_parser.hpp"
#include "models/user.hpp"

namespace {

// The zone belongs to the whole process and stays set after a test ends, so a test that relies on
// local time must choose its own. tzset makes the C library take up the new value.
void use_time_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// Keeps an absent date absent, so one comparison covers accepted and refused texts.
std::optional<std::string> iso(const std::optional<db::Timestamp>& t) {
    if (!t) return std::nullopt;
    return db::to_iso8601(*t);
}

}  // namespace

TEST(DateParser, ReadsOnlyTheExactPatternAsLocalTime) {
    use_time_zone("UTC");
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> instant;
    };
    // February 29 is accepted in 2024 and refused in 2023, so days are checked against the
    // calendar and not rolled over.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"2024-03-05 14:07:09", "2024-03-05T14:07:09Z"},
        {"2024-02-29 23:59:59", "2024-02-29T23:59:59Z"},
        {"2024-03-05", std::nullopt},
        {"2024-03-05T14:07:09Z", std::nullopt},
        {"2024-03-05T14:07:09", std::nullopt},
        {"2024-03-05 14:07:09.5", std::nullopt},
        {"2024-03-05 14:07:09 ", std::nullopt},
        {" 2024-03-05 14:07:09", std::nullopt},
        {"2024-3-05 14:07:09", std::nullopt},
        {"2023-02-29 10:00:00", std::nullopt},
        {"2024-13-01 10:00:00", std::nullopt},
        {"2024-03-05 24:00:00", std::nullopt},
        {"2024-03-05 14:60:00", std::nullopt},
        {"2024-03-05 14:07:x9", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(iso(db::kel_dateparser(c.text)), c.instant) << c.text.value_or("<absent>");
    // Every record offers it as its own.
    EXPECT_EQ(iso(models::User::kel_dateparser(std::string("2024-03-05 14:07:09"))), "2024-03-05T14:07:09Z");
}

TEST(DateParser, TheSameTextNamesDifferentInstantsInDifferentTimeZones) {
    use_time_zone("America/New_York");
    // New York is five hours behind UTC in March and four in July, when daylight saving applies:
    // 14:07 becomes 19:07, then 18:07.
    EXPECT_EQ(iso(db::kel_dateparser(std::string("2024-03-05 14:07:09"))), "2024-03-05T19:07:09Z");
    EXPECT_EQ(iso(db::kel_dateparser(std::string("2024-07-05 14:07:09"))), "2024-07-05T18:07:09Z");
    use_time_zone("Asia/Kolkata");
    EXPECT_EQ(iso(db::kel_dateparser(std::string("2024-03-05 14:07:09"))), "2024-03-05T08:37:09Z");
}

TEST(DateParser, OutOfRangeTextGivesNoDate) {
    use_time_zone("America/New_York");  // 9999-12-31 late evening is year 10000 in UTC
    // Five hours later in UTC, 20:00 falls in year 10000 and is refused, while 18:00 becomes 23:00
    // and still fits.
    EXPECT_EQ(iso(db::kel_dateparser(std::string("9999-12-31 20:00:00"))), std::nullopt);
    EXPECT_EQ(iso(db::kel_dateparser(std::string("9999-12-31 18:00:00"))), "9999-12-31T23:00:00Z");
    use_time_zone("UTC");
    EXPECT_EQ(iso(db::kel_dateparser(std::string("0000-06-01 00:00:00"))), std::nullopt);
    EXPECT_EQ(iso(db::kel_dateparser(std::string("0001-01-01 00:00:00"))), "0001-01-01T00:00:00Z");
}

TEST(DatabaseDates, EveryTextTheDatabaseWritesReadsAndWritesBack) {
    struct Case {
        std::string text, back, iso;
    };
    // The SQL form has six decimals and UTC; the ISO form drops the fraction. ISO years count a
    // year 0, so 1 BC is 0000 and 44 BC is -0043.
    const Case cases[] = {
        {"2024-03-05 14:07:09.123456+00", "2024-03-05 14:07:09.123456+00", "2024-03-05T14:07:09Z"},
        {"2024-03-05 14:07:09+05:30", "2024-03-05 08:37:09.000000+00", "2024-03-05T08:37:09Z"},
        {"2024-03-05", "2024-03-05 00:00:00.000000+00", "2024-03-05T00:00:00Z"},
        {"0001-01-01 00:00:00+00", "0001-01-01 00:00:00.000000+00", "0001-01-01T00:00:00Z"},
        {"9999-12-31 23:59:59+00", "9999-12-31 23:59:59.000000+00", "9999-12-31T23:59:59Z"},
        {"10000-01-01 23:58:59+00", "10000-01-01 23:58:59.000000+00", "+10000-01-01T23:58:59Z"},
        {"0001-12-31 23:00:00+00 BC", "0001-12-31 23:00:00.000000+00 BC", "0000-12-31T23:00:00Z"},
        {"0044-03-15 BC", "0044-03-15 00:00:00.000000+00 BC", "-0043-03-15T00:00:00Z"},
        {"infinity", "infinity", "infinity"},
        {"-infinity", "-infinity", "-infinity"},
    };
    for (auto& c : cases) {
        auto t = db::parse_sql_text(c.text);
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(db::to_sql_text(*t), c.back) << c.text;
        EXPECT_EQ(db::to_iso8601(*t), c.iso) << c.text;
    }
    // Beyond what an instant here can hold: the nearest finite end, never a failure.
    for (std::string text : {"5874897-12-31", "294276-12-31 23:59:59.999999+00"}) {
        auto t = db::parse_sql_text(text);
        ASSERT_TRUE(t) << text;
        // One microsecond short of infinity, so a finite date is never taken for "infinity".
        EXPECT_EQ(*t, db::kInfinity - std::chrono::microseconds{1}) << text;
    }
    EXPECT_EQ(db::parse_sql_text("2024-02-30"), std::nullopt);
}
