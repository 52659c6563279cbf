/*
 * Wraps a name in double quotes for SQL text, throwing on NUL bytes.
 */
#include "db/identifier.hpp"

#include <stdexcept>

namespace db {

std::string quote_ident(std::string_view ident) {
    std::string out;
    out.reserve(ident.size() + 2);
    out += '"';
    for (char c : ident) {
        if (c == '\0') throw std::invalid_argument("identifier contains a NUL byte");
        // For example, a"b comes out as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

}  // namespace db
