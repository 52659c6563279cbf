/*
 * Holds what the controllers share: waiting for room in a memory budget before an answer is built
 * up, logging answers lost after a commit, and reading integers and texts from the path and query.
 * The integer readers all go through parse_integer and differ only in how they report absent or
 * malformed input.
 */
#include "controllers/support.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>

#include "http/errors.hpp"

namespace controllers {

// One attempt without waiting; granting stays set even when the share refuses.
bool ShareMeter::grant_now(std::size_t bytes) {
    granting = true;
    if (!share.try_take(bytes)) return false;
    granted(bytes);
    return true;
}

// Looks for room again and again, at first often, then every 16 ms.
awaitable<void> ShareMeter::grant(std::size_t bytes) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + wait;
    std::chrono::milliseconds pause{1};
    while (!grant_now(bytes)) {
        // Tested before closed() and the deadline, so such an answer gets its bytes even after the
        // share has closed.
        if (!share.refusing()) {
            share.take(bytes);  // the answer of a committed write: past the budget
            granted(bytes);
            co_return;
        }
        if (share.closed() || Clock::now() >= deadline) fail(status::service_unavailable);
        // The sleep is cut off at the deadline, and the loop tries once more before giving up.
        // With a wait of 20 ms the tries fall at about 0, 1, 3, 7, 15 and 20 ms.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                        std::min<Clock::time_point>(Clock::now() + pause, deadline));
        boost::system::error_code ec;
        // A timer error lands in ec instead of being thrown; the loop simply tries again.
        co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        pause = std::min(pause * 2, std::chrono::milliseconds(16));
    }
}

void log_unread_answer(const Request& req, const std::exception& e, bool again) {
    auto& log = req.loop->log;
    if (!log) return;
    if (again)
        log->warn("The answer of a committed write could not be read; reading it again: {}", e.what());
    else
        log->error("The write was committed; only its answer was lost: {}", e.what());
}

// The whole text must be one decimal integer that fits 64 bits: "+7" gives 7 and "-7" gives -7,
// while "7a", " 7" and 9223372036854775808 give nothing.
std::optional<std::int64_t> parse_integer(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first == '+') {
        ++first;
        // from_chars takes no plus sign, hence the skip, but it does take a minus, so "+-7" would
        // otherwise pass as -7.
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
    // Relies on fail not returning, since the next line dereferences the value.
    if (!v) fail(failure);
    return *v;
}

std::optional<std::int64_t> int_query(const Request& req, std::string_view name) {
    auto v = req.query_value(name);
    if (!v) return std::nullopt;
    auto n = parse_integer(*v);
    // An absent parameter is allowed and gives nothing; only a present one that does not parse is
    // an error.
    if (!n) throw jsontext::DecodeError("Query parameter '" + std::string(name) + "' is not an integer.");
    return n;
}

std::int64_t int_query_or(const Request& req, std::string_view name, status failure) {
    auto v = req.query_value(name);
    // Unlike int_query, absent and malformed values end in the same failure status.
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
