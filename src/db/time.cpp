/*
 * Converts instants to and from two text forms, ISO 8601 and PostgreSQL's, with its own calendar
 * arithmetic on day counts from 1970-01-01. The writers split an instant into a day count and the
 * time within that day, then turn the day count into a civil date. The parsers walk a Cursor over
 * the text, check the fields with valid_civil and only then let compose build the instant. The two
 * ends of Timestamp mean the infinities, so the writers test for them before splitting and compose
 * never returns them for a finite date.
 */
#include "db/time.hpp"

#include <cstdio>
#include <cstdint>

namespace db {

using namespace std::chrono;

Timestamp now() { return time_point_cast<microseconds>(system_clock::now()); }

namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date, for any year the
// database can hold (std::chrono::year stops at 32767).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, so a leap day is the last day of
    // its shifted year and the month formula needs no leap case.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: -1 gives
    // era -1 and yoe 399, keeping yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0 for
    // March, 31 for April, 61 for May.
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01,
    // which therefore yields 0.
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

constexpr Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. The last term matters only on the era's
    // final day: doe 146096 would otherwise give year 400 instead of 399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverse of the month formula, March being 0: day 30 gives 0, day 31 gives 1, which is April.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const unsigned d = unsigned(doy - (153 * mp + 2) / 5 + 1);
    const unsigned m = unsigned(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

constexpr bool leap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Hours, minutes and seconds have no lower check because Cursor::digits yields no negatives.
// Second 60 is refused. The year is used only for the leap rule, which also holds for zero and
// negative years.
bool valid_civil(std::int64_t y, int mo, int d, int h, int mi, int sec) {
    static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || sec > 59) return false;
    return d <= month_days[mo - 1] + (mo == 2 && leap(y));
}

constexpr Timestamp kFirstAccepted{microseconds{days_from_civil(1, 1, 1) * kMicrosPerDay}};
constexpr Timestamp kPastLastAccepted{microseconds{days_from_civil(10000, 1, 1) * kMicrosPerDay}};

// The instant, or the nearest finite end of Timestamp when it lies beyond.
Timestamp compose(std::int64_t y, int mo, int d, int h, int mi, int sec, long micros, int offset_seconds) {
    const std::int64_t days = days_from_civil(y, unsigned(mo), unsigned(d));
    // May be negative or exceed a day: 00:30 at +01:00 gives -1800 seconds, which moves the
    // instant into the previous day.
    const std::int64_t in_day = ((std::int64_t(h) * 60 + mi) * 60 + sec - offset_seconds) * 1'000'000 + micros;
    std::int64_t total;
    // Reaching an end exactly counts as beyond, since that value would read as an infinity. Year
    // 300000 overflows and becomes one microsecond less than kInfinity.
    if (__builtin_mul_overflow(days, kMicrosPerDay, &total) || __builtin_add_overflow(total, in_day, &total) ||
        total >= kInfinity.time_since_epoch().count() || total <= kMinusInfinity.time_since_epoch().count())
        return days < 0 ? kMinusInfinity + microseconds{1} : kInfinity - microseconds{1};
    return Timestamp{microseconds{total}};
}

struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool done() const { return i >= s.size(); }
    bool peek(char c) const { return i < s.size() && s[i] == c; }
    // Moves only on a match, so callers can try alternatives one after another at the same
    // position.
    bool eat(char c) {
        if (!peek(c)) return false;
        ++i;
        return true;
    }
    // exactly n ASCII digits
    bool digits(int n, int& out) {
        // On failure neither the position nor `out` changes, so callers must not read `out` then.
        if (i + n > s.size()) return false;
        int v = 0;
        for (int k = 0; k < n; ++k) {
            char c = s[i + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        i += n;
        out = v;
        return true;
    }
    // at least `least` and at most `most` ASCII digits
    bool digits_between(int least, int most, std::int64_t& out) {
        std::int64_t v = 0;
        int n = 0;
        while (n < most && i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0'), ++n;
        out = v;
        // A run longer than `most` fails as a whole. Unlike digits(), failure still leaves `out`
        // written and the position moved.
        return n >= least && !(i < s.size() && s[i] >= '0' && s[i] <= '9');
    }
};

// Fraction after the seconds: '.' then one or more digits, kept to microseconds.
bool fraction(Cursor& c, long& micros) {
    micros = 0;
    if (!c.eat('.')) return true;
    int n = 0;
    while (!c.done() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
        // Digits past the sixth are consumed but dropped, so .1234567 is cut to 123456, not
        // rounded.
        if (n < 6) micros = micros * 10 + (c.s[c.i] - '0');
        ++n;
        ++c.i;
    }
    if (n == 0) return false;
    // Scales short fractions up: ".5" becomes 500000.
    for (int k = n; k < 6; ++k) micros *= 10;
    return true;
}

struct Parts {
    Civil date;
    long hours, minutes, seconds, micros;
};

Parts split(Timestamp t) {
    std::int64_t us = t.time_since_epoch().count();
    std::int64_t days = us / kMicrosPerDay;
    std::int64_t rest = us % kMicrosPerDay;
    // Rounds down for instants before 1970: -1 microsecond becomes day -1 with 86399999999 left,
    // the last microsecond of 1969-12-31.
    if (rest < 0) rest += kMicrosPerDay, --days;
    const std::int64_t secs = rest / 1'000'000;
    return {civil_from_days(days), long(secs / 3600), long(secs / 60 % 60), long(secs % 60), long(rest % 1'000'000)};
}

}  // namespace

bool accepted(Timestamp t) { return t >= kFirstAccepted && t < kPastLastAccepted; }

std::string to_iso8601(Timestamp t) {
    if (t == kInfinity) return "infinity";
    if (t == kMinusInfinity) return "-infinity";
    const Parts p = split(t);
    const long long y = p.date.year;
    if (y >= 0 && y <= 9999) {
        // The common case, written without the cost of a format string.
        char out[20] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0', 'T', '0', '0', ':', '0', '0', ':', '0', '0', 'Z'};
        const auto two = [&out](int at, long v) {
            out[at] = char('0' + v / 10);
            out[at + 1] = char('0' + v % 10);
        };
        two(0, long(y / 100));
        two(2, long(y % 100));
        two(5, long(p.date.month));
        two(8, long(p.date.day));
        two(11, p.hours);
        two(14, p.minutes);
        two(17, p.seconds);
        // The length is passed because `out` has no terminating null.
        return std::string(out, sizeof out);
    }
    char buf[48];
    // The sign stands in the format and the magnitude is passed separately, since %04lld would
    // count a minus within its width: -5 must give "-0005", not "-005".
    const char* form = y < 0 ? "-%04lld-%02u-%02uT%02ld:%02ld:%02ldZ"
                       : y > 9999 ? "+%04lld-%02u-%02uT%02ld:%02ld:%02ldZ"
                                  : "%04lld-%02u-%02uT%02ld:%02ld:%02ldZ";
    std::snprintf(buf, sizeof buf, form, y < 0 ? -y : y, p.date.month, p.date.day, p.hours, p.minutes, p.seconds);
    return buf;
}

std::string to_sql_text(Timestamp t) {
    if (t == kInfinity) return "infinity";
    if (t == kMinusInfinity) return "-infinity";
    const Parts p = split(t);
    const long long y = p.date.year;
    char buf[64];
    // The database counts years before Christ from 1: year 0 is "0001 BC".
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02ld:%02ld:%02ld.%06ld+00%s", y <= 0 ? 1 - y : y,
                  p.date.month, p.date.day, p.hours, p.minutes, p.seconds, p.micros, y <= 0 ? " BC" : "");
    return buf;
}

std::optional<Timestamp> parse_iso8601(std::string_view text) {
    Cursor c{text};
    int y, mo, d, h, mi, sec;
    if (!c.digits(4, y) || !c.eat('-') || !c.digits(2, mo) || !c.eat('-') || !c.digits(2, d)) return std::nullopt;
    if (!c.eat('T') && !c.eat('t')) return std::nullopt;
    if (!c.digits(2, h) || !c.eat(':') || !c.digits(2, mi) || !c.eat(':') || !c.digits(2, sec)) return std::nullopt;
    long micros;
    if (!fraction(c, micros)) return std::nullopt;
    int offset = 0;
    if (c.eat('Z') || c.eat('z')) {
    } else if (c.peek('+') || c.peek('-')) {
        int sign = c.s[c.i] == '-' ? -1 : 1;
        ++c.i;
        int oh, om = 0;
        if (!c.digits(2, oh)) return std::nullopt;
        // Offset minutes may follow a colon, follow directly or be absent: +05:30, +0530 and +05
        // are all read.
        if (c.eat(':')) {
            if (!c.digits(2, om)) return std::nullopt;
        } else if (!c.done() && !c.digits(2, om)) {
            return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        offset = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    // valid_civil must pass before compose, which converts month and day to unsigned unchecked.
    if (!c.done() || !valid_civil(y, mo, d, h, mi, sec)) return std::nullopt;
    auto t = compose(y, mo, d, h, mi, sec, micros, offset);
    // Tested after the offset is applied: 0001-01-01T00:00:00+01:00 falls in year 0 and is
    // refused.
    if (!accepted(t)) return std::nullopt;
    return t;
}

std::optional<Timestamp> parse_sql_text(std::string_view text) {
    // "2024-03-05", "2024-03-05 14:07:09", "2024-03-05 14:07:09.5+00", "... +05:30", "... -03:00:00",
    // "10000-01-01 ...", "0044-03-15 ... BC", "infinity", "-infinity"
    if (text == "infinity") return kInfinity;
    if (text == "-infinity") return kMinusInfinity;
    bool bc = false;
    if (text.size() > 3 && text.substr(text.size() - 3) == " BC") {
        bc = true;
        text.remove_suffix(3);
    }
    Cursor c{text};
    std::int64_t y;
    int mo, d, h = 0, mi = 0, sec = 0;
    if (!c.digits_between(4, 7, y) || !c.eat('-') || !c.digits(2, mo) || !c.eat('-') || !c.digits(2, d))
        return std::nullopt;
    // 0044 BC becomes -43. This precedes valid_civil so that the leap rule sees the right year:
    // 0001 BC is year 0, a leap year.
    if (bc) y = 1 - y;
    long micros = 0;
    int offset = 0;
    // A bare date keeps the zeros, midnight UTC; a time without an offset is likewise taken as
    // UTC.
    if (c.eat(' ')) {
        if (!c.digits(2, h) || !c.eat(':') || !c.digits(2, mi) || !c.eat(':') || !c.digits(2, sec)) return std::nullopt;
        if (!fraction(c, micros)) return std::nullopt;
        if (c.peek('+') || c.peek('-')) {
            int sign = c.s[c.i] == '-' ? -1 : 1;
            ++c.i;
            int oh, om = 0, os = 0;
            if (!c.digits(2, oh)) return std::nullopt;
            if (c.eat(':') && !c.digits(2, om)) return std::nullopt;
            if (c.eat(':') && !c.digits(2, os)) return std::nullopt;
            offset = sign * (oh * 3600 + om * 60 + os);
        }
    }
    if (!c.done() || !valid_civil(y, mo, d, h, mi, sec)) return std::nullopt;
    return compose(y, mo, d, h, mi, sec, micros, offset);
}

}  // namespace db
