#pragma once
// JSON text written straight into a string, byte for byte as
// boost::json::serialize writes the same document, without building the
// document first: answers are written member by member from the records.
// The one difference: an infinite or NaN number is written as null, where
// the library would write a word that is not JSON.
#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace jsontext {

class JsonWriter {
public:
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // An object's member name; its value is written next.
    void key(std::string_view name);

    void null();
    void boolean(bool v);
    void integer(std::int64_t v);
    void number(double v);
    void string(std::string_view v);
    void value(const boost::json::value& v);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }
    // Hands the text written so far over to `to` (whose own text is
    // dropped) and goes on writing where it left off: a long text leaves
    // piece by piece.
    void hand_over(std::string& to) {
        to.swap(out_);
        out_.clear();
    }

private:
    // A comma goes before every value but the first of its object or array,
    // and never between a member's name and its value.
    void separate() {
        if (!first_) out_ += ',';
        first_ = false;
    }
    void open(char c) {
        separate();
        out_ += c;
        first_ = true;
    }
    void close(char c) {
        out_ += c;
        first_ = false;
    }
    void quoted(std::string_view v);
    void serialized(const boost::json::value& v);

    std::string out_;
    bool first_ = true;
};

}  // namespace jsontext
