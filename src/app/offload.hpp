/*
 * Moves a computation off the caller's event loop: the caller co_awaits offload, a pool thread
 * runs the work, and the outcome travels back as an exception pointer and a value, which the await
 * turns into a throw or a result.
 */
#pragma once
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <utility>

namespace app {

// Runs CPU-heavy `work` on the worker pool and resumes the awaiting
// coroutine on its own executor with the result (or the exception).
template <class T, class F>
boost::asio::awaitable<T> offload(boost::asio::thread_pool& workers, F work) {
    namespace asio = boost::asio;
    return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, T)>(
        [&workers](auto handler, F work) {
            // Counts as outstanding work on the coroutine's executor, so its event loop does not
            // run dry and stop while the pool is busy. Taken before `handler` is moved away below.
            auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
            asio::post(workers, [work = std::move(work), handler = std::move(handler),
                                 guard = std::move(guard)]() mutable {
                std::exception_ptr failure;
                // Built before the work runs, so T must be default-constructible; after a throw
                // this empty value accompanies the exception.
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

}  // namespace app
