#include "controllers/support.hpp"

#include <spdlog/spdlog.h>

#include <charconv>

#include "http/errors.hpp"

namespace controllers {

void log_unread_answer(const Request& req, const std::exception& e, bool again) {
    auto& log = req.loop->log;
    if (!log) return;
    if (again)
        log->warn("The answer of a committed write could not be read; reading it again: {}", e.what());
    else
        log->error("The write was committed; only its answer was lost: {}", e.what());
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) return std::nullopt;
    return value;
}

std::optional<std::int64_t> int_param(const Request& req, std::string_view name) {
    auto v = req.param(name);
    if (!v) return std::nullopt;
    return parse_integer(*v);
}

std::int64_t int_param_or(const Request& req, std::string_view name, status failure) {
    auto v = int_param(req, name);
    if (!v) fail(failure);
    return *v;
}

std::optional<std::int64_t> int_query(const Request& req, std::string_view name) {
    auto v = req.query_value(name);
    if (!v) return std::nullopt;
    auto n = parse_integer(*v);
    if (!n) throw jsontext::DecodeError("Query parameter '" + std::string(name) + "' is not an integer.");
    return n;
}

std::int64_t int_query_or(const Request& req, std::string_view name, status failure) {
    auto v = req.query_value(name);
    auto n = v ? parse_integer(*v) : std::nullopt;
    if (!n) fail(failure);
    return *n;
}

std::string text_param(const Request& req, std::string_view name) {
    auto v = req.param(name);
    if (!v) fail(status::bad_request);
    return *v;
}

}  // namespace controllers
