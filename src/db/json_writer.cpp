#include "db/json_writer.hpp"

#include <charconv>

namespace db {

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
    separate();
    serialized(json::value(v));
}

void JsonWriter::string(std::string_view v) {
    separate();
    quoted(v);
}

void JsonWriter::value(const json::value& v) {
    separate();
    serialized(v);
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

}  // namespace db
