/*
 * Raises the failures of decoding: a caller extends its path with join_path, and the thrown
 * DecodeError names that path.
 */
#include "jsontext/errors.hpp"

namespace jsontext {

std::string join_path(const std::string& base, std::string_view key) {
    // At the root there is no leading dot: "a" stays "a", then "b" gives "a.b".
    if (base.empty()) return std::string(key);
    return base + "." + std::string(key);
}

void missing_key(const std::string& path) {
    throw DecodeError("Value required for key '" + path + "'.");
}

void type_mismatch(const std::string& path, std::string_view expected) {
    // An empty path means the document itself, which has no key to name.
    if (path.empty()) throw DecodeError("Expected " + std::string(expected) + " but found another value.");
    throw DecodeError("Type mismatch for key '" + path + "': expected " + std::string(expected) + ".");
}

void out_of_range(const std::string& path) {
    if (path.empty()) throw DecodeError("Number out of range.");
    throw DecodeError("Number out of range for key '" + path + "'.");
}

}  // namespace jsontext
