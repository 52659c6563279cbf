#pragma once
// A JSON text that cannot be read as the form expected of it. The data layer
// raises it while it decodes a body into records and wire forms; the error
// layer of the HTTP server answers it 400 with its message, which names the
// key that failed.
#include <stdexcept>
#include <string>
#include <string_view>

namespace jsontext {

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The failures of one key, at its path ("a.b.0.c") in the document.
[[noreturn]] void missing_key(const std::string& path);
[[noreturn]] void type_mismatch(const std::string& path, std::string_view expected);
[[noreturn]] void out_of_range(const std::string& path);
std::string join_path(const std::string& base, std::string_view key);

}  // namespace jsontext
