#include "db/wire.hpp"

namespace wire {

namespace {

// Whether a string or key in `v` holds U+0000; `where` gets the key path to
// it, innermost first.
bool holds_nul(const json::value& v, std::vector<std::string>& where) {
    if (v.is_string()) return v.get_string().find('\0') != json::string::npos;
    if (v.is_array()) {
        const auto& a = v.get_array();
        for (std::size_t i = 0; i < a.size(); ++i)
            if (holds_nul(a[i], where)) {
                where.push_back(std::to_string(i));
                return true;
            }
    } else if (v.is_object()) {
        for (const auto& kv : v.get_object()) {
            if (kv.key().find('\0') != json::string_view::npos) return true;
            if (holds_nul(kv.value(), where)) {
                where.emplace_back(kv.key());
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::size_t copy_bytes(const json::value& v) {
    std::size_t n = sizeof(json::value);
    if (v.is_string()) {
        n += v.get_string().size() + 1;
    } else if (v.is_array()) {
        n += sizeof(std::size_t) * 2;
        for (const auto& e : v.get_array()) n += copy_bytes(e);
    } else if (v.is_object()) {
        n += sizeof(std::size_t) * 2;
        // Each member: its key, its value and its entry in the table.
        for (const auto& kv : v.get_object())
            n += sizeof(json::key_value_pair) - sizeof(json::value) + kv.key().size() + 1 + copy_bytes(kv.value());
    }
    return n;
}

std::size_t text_bytes(const json::value& v) {
    std::size_t n = 0;
    if (v.is_object())
        for (const auto& kv : v.get_object())
            if (kv.value().is_string() && kv.value().get_string().size() > std::string().capacity())
                n += kv.value().get_string().size() + 1;
    return n;
}

json::value parse_json(std::string_view body, json::storage_ptr storage) {
    // The parser's work space comes from the same storage as the document.
    json::parser parser(storage);
    parser.reset(storage);
    boost::system::error_code ec;
    parser.write(body.data(), body.size(), ec);
    if (ec) throw jsontext::DecodeError("The body is not valid JSON: " + ec.message() + ".");
    json::value v = parser.release();
    // Text is stored as C strings: a NUL would cut it short.
    std::vector<std::string> where;
    if (holds_nul(v, where)) {
        if (where.empty()) throw jsontext::DecodeError("The body contains a NUL character.");
        std::string path;
        for (auto it = where.rbegin(); it != where.rend(); ++it) path = jsontext::join_path(path, *it);
        throw jsontext::DecodeError("Value for key '" + path + "' contains a NUL character.");
    }
    return v;
}

}  // namespace wire
