#include "jsontext/writer.hpp"

#include <charconv>
#include <cmath>

namespace jsontext {

namespace json = boost::json;

void JsonWriter::key(std::string_view name) {
    separate();
    quoted(name);
    out_ += ':';
    first_ = true;
}

void JsonWriter::null() {
    separate();
    out_ += "null";
}

void JsonWriter::boolean(bool v) {
    separate();
    out_ += v ? "true" : "false";
}

void JsonWriter::integer(std::int64_t v) {
    separate();
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out_.append(buf, end);
}

void JsonWriter::number(double v) {
    // JSON has no token for infinities or NaN: a stored one is written as
    // null, never as a word that no parser accepts.
    if (!std::isfinite(v)) return null();
    separate();
    serialized(json::value(v));
}

void JsonWriter::string(std::string_view v) {
    separate();
    quoted(v);
}

void JsonWriter::value(const json::value& v) {
    // Written piece by piece, so that its numbers are written as number() writes them.
    switch (v.kind()) {
    case json::kind::null: return null();
    case json::kind::bool_: return boolean(v.get_bool());
    case json::kind::int64: return integer(v.get_int64());
    case json::kind::double_: return number(v.get_double());
    case json::kind::string: return string(v.get_string());
    case json::kind::uint64: separate(); return serialized(v);
    case json::kind::array:
        begin_array();
        for (auto& e : v.get_array()) value(e);
        return end_array();
    case json::kind::object:
        begin_object();
        for (auto& kv : v.get_object()) {
            key(kv.key());
            value(kv.value());
        }
        return end_object();
    }
}

void JsonWriter::quoted(std::string_view v) {
    // Most texts need no escape: copied as they are. The others are left to
    // the library's serializer, so that every escape is written its way.
    // (Checked without an early exit, which lets the compiler test many
    // bytes at a time.)
    unsigned escapes = 0;
    for (unsigned char c : v) escapes |= unsigned(c < 0x20) | unsigned(c == '"') | unsigned(c == '\\');
    if (!escapes) {
        out_ += '"';
        out_ += v;
        out_ += '"';
        return;
    }
    json::serializer sr;
    sr.reset(v);
    char buf[4096];
    while (!sr.done()) out_ += sr.read(buf, sizeof buf);
}

void JsonWriter::serialized(const json::value& v) {
    json::serializer sr;
    sr.reset(&v);
    char buf[4096];
    while (!sr.done()) out_ += sr.read(buf, sizeof buf);
}

}  // namespace jsontext
