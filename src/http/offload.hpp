#pragma once
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace http {

// Runs CPU-heavy `work` on the worker pool and resumes the awaiting
// coroutine on its own executor with the result (or the exception).
template <class T, class F>
boost::asio::awaitable<T> offload(boost::asio::thread_pool& workers, F work) {
    namespace asio = boost::asio;
    return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, T)>(
        [&workers](auto handler, F work) {
            auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
            asio::post(workers, [work = std::move(work), handler = std::move(handler),
                                 guard = std::move(guard)]() mutable {
                std::exception_ptr failure;
                T result{};
                try {
                    result = work();
                } catch (...) {
                    failure = std::current_exception();
                }
                auto ex = guard.get_executor();
                asio::dispatch(ex, [handler = std::move(handler), failure, result = std::move(result)]() mutable {
                    std::move(handler)(failure, std::move(result));
                });
            });
        },
        asio::use_awaitable, std::move(work));
}

namespace detail {

template <class F, class Handler>
struct EachState {
    EachState(boost::asio::thread_pool& w, std::size_t count, F f, Handler h)
        : workers(w), n(count), work(std::move(f)), handler(std::move(h)),
          guard(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))) {}

    boost::asio::thread_pool& workers;
    const std::size_t n;
    F work;
    Handler handler;
    boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> guard;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::atomic<bool> failed{false};
    std::mutex failure_mutex;
    std::exception_ptr failure;

    // Hands the outcome to the awaiting coroutine on its own executor.
    static void complete(std::shared_ptr<EachState> st) {
        auto ex = st->guard.get_executor();
        boost::asio::dispatch(ex, [st]() mutable {
            auto failure = st->failure;
            auto handler = std::move(st->handler);
            st.reset();
            std::move(handler)(failure);
        });
    }

    // One lane: takes the next item, runs it (unless an item has failed) and
    // queues itself again behind whatever else the pool has to do.
    static void lane(std::shared_ptr<EachState> st) {
        const std::size_t i = st->next.fetch_add(1);
        if (i >= st->n) return;
        if (!st->failed.load()) {
            try {
                st->work(i);
            } catch (...) {
                std::lock_guard lock(st->failure_mutex);
                if (!st->failure) st->failure = std::current_exception();
                st->failed = true;
            }
        }
        if (st->finished.fetch_add(1) + 1 == st->n) return complete(std::move(st));
        auto& pool = st->workers;
        boost::asio::post(pool, [st = std::move(st)]() mutable { lane(std::move(st)); });
    }
};

}  // namespace detail

// Runs work(i) for every i in [0, n) on the worker pool, at most `width` at
// a time. Each item is a task of its own, so that other requests' work takes
// its turn in between. Resumes the awaiting coroutine on its own executor
// once every item is done; rethrows the first failure (items not yet begun
// by then are skipped).
template <class F>
boost::asio::awaitable<void> offload_each(boost::asio::thread_pool& workers, std::size_t n, std::size_t width, F work) {
    namespace asio = boost::asio;
    return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
        [&workers, n, width](auto handler, F work) {
            using State = detail::EachState<F, decltype(handler)>;
            auto st = std::make_shared<State>(workers, n, std::move(work), std::move(handler));
            if (n == 0) return State::complete(std::move(st));
            for (std::size_t k = 0; k < std::min(std::max<std::size_t>(width, 1), n); ++k)
                asio::post(workers, [st] { State::lane(st); });
        },
        asio::use_awaitable, std::move(work));
}

}  // namespace http
