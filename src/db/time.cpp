#include "db/time.hpp"

#include <cstdio>

namespace db {

using namespace std::chrono;

Timestamp now() { return time_point_cast<microseconds>(system_clock::now()); }

namespace {

struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool done() const { return i >= s.size(); }
    bool peek(char c) const { return i < s.size() && s[i] == c; }
    bool eat(char c) {
        if (!peek(c)) return false;
        ++i;
        return true;
    }
    // exactly n ASCII digits
    bool digits(int n, int& out) {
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
};

bool valid_civil(int y, int mo, int d, int h, int mi, int sec) {
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || sec > 59) return false;
    return year_month_day{year{y}, month{unsigned(mo)}, day{unsigned(d)}}.ok();
}

Timestamp compose(int y, int mo, int d, int h, int mi, int sec, long micros, int offset_seconds) {
    auto days = sys_days{year{y} / month{unsigned(mo)} / day{unsigned(d)}};
    return Timestamp{days} + hours{h} + minutes{mi} + seconds{sec} + microseconds{micros} - seconds{offset_seconds};
}

// Fraction after the seconds: '.' then one or more digits, kept to microseconds.
bool fraction(Cursor& c, long& micros) {
    micros = 0;
    if (!c.eat('.')) return true;
    int n = 0;
    while (!c.done() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
        if (n < 6) micros = micros * 10 + (c.s[c.i] - '0');
        ++n;
        ++c.i;
    }
    if (n == 0) return false;
    for (int k = n; k < 6; ++k) micros *= 10;
    return true;
}

}  // namespace

std::string to_iso8601(Timestamp t) {
    auto secs = floor<seconds>(t);
    auto dp = floor<days>(secs);
    year_month_day ymd{dp};
    hh_mm_ss hms{secs - dp};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), long(hms.hours().count()), long(hms.minutes().count()),
                  static_cast<long long>(hms.seconds().count()));
    return buf;
}

std::string to_sql_text(Timestamp t) {
    auto dp = floor<days>(t);
    year_month_day ymd{dp};
    hh_mm_ss hms{t - dp};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02lld.%06lld+00", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()),
                  long(hms.minutes().count()), static_cast<long long>(hms.seconds().count()),
                  static_cast<long long>(hms.subseconds().count()));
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
    if (!c.done() || !valid_civil(y, mo, d, h, mi, sec)) return std::nullopt;
    return compose(y, mo, d, h, mi, sec, micros, offset);
}

std::optional<Timestamp> parse_sql_text(std::string_view text) {
    // "2024-03-05", "2024-03-05 14:07:09", "2024-03-05 14:07:09.5+00", "... +05:30", "... -03:00:00"
    Cursor c{text};
    int y, mo, d, h = 0, mi = 0, sec = 0;
    if (!c.digits(4, y) || !c.eat('-') || !c.digits(2, mo) || !c.eat('-') || !c.digits(2, d)) return std::nullopt;
    long micros = 0;
    int offset = 0;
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
