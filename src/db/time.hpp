#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace db {

// An instant, kept to the microsecond as PostgreSQL keeps it.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

Timestamp now();

// The instants a client may give: years 0001 to 9999, in UTC.
bool accepted(Timestamp t);

// The two ends of the range stand for PostgreSQL's infinities.
inline constexpr Timestamp kInfinity = Timestamp::max();
inline constexpr Timestamp kMinusInfinity = Timestamp::min();

// ISO 8601 in UTC without fractional seconds: "2024-03-05T14:07:09Z". Years
// outside 0000-9999 are written with a sign ("+10000-01-01T00:00:00Z",
// "-0001-..."), the infinities as "infinity" and "-infinity".
std::string to_iso8601(Timestamp t);
// ISO 8601 date-time with "Z" or an offset, with or without fractional
// seconds; only accepted instants are read.
std::optional<Timestamp> parse_iso8601(std::string_view text);

// The text form sent to PostgreSQL: "2024-03-05 14:07:09.123456+00".
std::string to_sql_text(Timestamp t);
// PostgreSQL's text output of a TIMESTAMPTZ (ISO style) or a DATE (midnight
// UTC): every value these columns can hold, years before Christ and past 9999
// and the infinities included. Instants beyond the range of Timestamp are
// read as its nearest finite end.
std::optional<Timestamp> parse_sql_text(std::string_view text);

}  // namespace db
