#pragma once
#include <string>
#include <string_view>

namespace db {

// A double-quoted SQL identifier; embedded quotes are doubled. Identifiers
// come only from the code, never from a request.
std::string quote_ident(std::string_view ident);

}  // namespace db
