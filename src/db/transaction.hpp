#pragma once
#include <boost/asio/awaitable.hpp>
#include <exception>
#include <type_traits>
#include <utility>

#include "db/pool.hpp"

namespace db {

// Runs `work(conn)` inside a transaction on `conn`: committed when it
// returns, rolled back when it throws (a failed rollback does not hide the
// original error).
template <class F>
auto in_transaction(Connection& conn, F work) -> decltype(work(conn)) {
    co_await conn.exec("BEGIN");
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<typename decltype(work(conn))::value_type>) {
            co_await work(conn);
            co_await conn.exec("COMMIT");
            co_return;
        } else {
            auto result = co_await work(conn);
            co_await conn.exec("COMMIT");
            co_return result;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!conn.broken()) {
        try {
            co_await conn.exec("ROLLBACK");
        } catch (...) {
        }
    }
    std::rethrow_exception(failure);
}

// The same on a transaction connection of the pool, held for the whole
// transaction; the pool's other requests go on meanwhile.
template <class F>
auto transaction(Pool& pool, F work) -> decltype(work(std::declval<Connection&>())) {
    Lease lease = co_await pool.acquire();
    if constexpr (std::is_void_v<typename decltype(work(*lease))::value_type>) {
        co_await in_transaction(*lease, std::move(work));
    } else {
        co_return co_await in_transaction(*lease, std::move(work));
    }
}

}  // namespace db
