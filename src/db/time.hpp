#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace db {

// An instant, kept to the microsecond as PostgreSQL keeps it.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

Timestamp now();

// ISO 8601 in UTC without fractional seconds: "2024-03-05T14:07:09Z".
std::string to_iso8601(Timestamp t);
// ISO 8601 date-time with "Z" or an offset, with or without fractional seconds.
std::optional<Timestamp> parse_iso8601(std::string_view text);

// The text form sent to PostgreSQL: "2024-03-05 14:07:09.123456+00".
std::string to_sql_text(Timestamp t);
// PostgreSQL's text output of a TIMESTAMPTZ (ISO style) or a DATE (midnight UTC).
std::optional<Timestamp> parse_sql_text(std::string_view text);

}  // namespace db
