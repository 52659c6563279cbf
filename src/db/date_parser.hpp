#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "db/time.hpp"

namespace db {

// Reads the date texts of the flat request forms: exactly "yyyy-MM-dd HH:mm:ss",
// taken as local time in the process's time zone. Absent text, or text that
// is not a valid date in that pattern, gives no date; it never fails. The
// name is the system's own; two controllers give their own parsers the same.
std::optional<Timestamp> kel_dateparser(const std::optional<std::string>& text);

}  // namespace db
