/*
 * Turns doubles and id lists into SQL parameter text and gives loads their coroutine helpers.
 * Loads reduce ids with distinct, send them as one id_array parameter, and run side by side
 * through run_together, which waits for all before rethrowing a failure.
 */
#include "db/model.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace db {

std::string Scalar<double>::to_sql(double v) {
    // The spellings PostgreSQL reads back as the same value.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char buf[32];
    // Seventeen significant digits bring any finite double back unchanged: 0.1 is written as
    // 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

boost::asio::awaitable<void> let_loop_run() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

boost::asio::awaitable<void> run_together(std::vector<boost::asio::awaitable<void>> tasks) {
    namespace asio = boost::asio;
    auto ex = co_await asio::this_coro::executor;
    struct Join {
        std::size_t left;
        std::exception_ptr failure;
        asio::steady_timer done;
    };
    // The timer never expires by itself; the last task to end cancels it to wake the waiter.
    auto join = std::make_shared<Join>(
        Join{tasks.size(), nullptr, asio::steady_timer(ex, asio::steady_timer::time_point::max())});
    for (auto& t : tasks)
        asio::co_spawn(ex, std::move(t), [join](std::exception_ptr e) {
            if (e && !join->failure) join->failure = e;
            if (--join->left == 0) join->done.cancel();
        });
    // Testing the count first covers an empty task list and a cancel that precedes the wait.
    // Nothing locks the count, so handlers must not run concurrently.
    while (join->left > 0) {
        boost::system::error_code ec;
        co_await join->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (join->failure) std::rethrow_exception(join->failure);
}

std::string id_array(const std::vector<std::int64_t>& ids) {
    std::string out = "{";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(ids[i]);
    }
    return out + "}";
}

std::vector<std::int64_t> distinct(std::vector<std::int64_t> ids) {
    // unique drops only adjacent repeats, hence the sort: {3,1,3} gives {1,3}.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}  // namespace db
