/*
 * Turns fixed-width local date-time text into a Timestamp, or into nullopt when a check fails. The
 * text passes a shape check, digit decoding and calendar checks before mktime applies the
 * process's time zone. The resulting instant must then pass accepted() as well.
 */
#include "db/date_parser.hpp"

#include <ctime>

namespace db {

namespace {
// Reads s[at] and s[at + 1] unchecked, so parse tests the length first.
bool two_digits(std::string_view s, std::size_t at, int& out) {
    if (s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
    out = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}
std::optional<Timestamp> parse(std::string_view s) {
    // "yyyy-MM-dd HH:mm:ss": nineteen characters, nothing before or after.
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    int hi, lo, month, day, hour, minute, second;
    if (!two_digits(s, 0, hi) || !two_digits(s, 2, lo) || !two_digits(s, 5, month) || !two_digits(s, 8, day) ||
        !two_digits(s, 11, hour) || !two_digits(s, 14, minute) || !two_digits(s, 17, second))
        return std::nullopt;
    const int year = hi * 100 + lo;
    using namespace std::chrono;
    // Digits alone cannot give a negative number, so hour, minute and second need only an upper
    // bound; day is left to ok().
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // Refuses 2023-02-29, which mktime would otherwise roll over to 1 March.
    if (!year_month_day{std::chrono::year{year}, std::chrono::month{unsigned(month)}, std::chrono::day{unsigned(day)}}
             .ok())
        return std::nullopt;

    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // let the time zone's rules decide
    const std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1) && !(year == 1969 && month == 12 && day == 31)) return std::nullopt;
    // Only what a client could give as a date-time: years 0001 to 9999 in UTC.
    const Timestamp stamp{seconds{t}};
    if (!accepted(stamp)) return std::nullopt;
    return stamp;
}

}  // namespace

std::optional<Timestamp> kel_dateparser(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return parse(*text);
}

}  // namespace db
