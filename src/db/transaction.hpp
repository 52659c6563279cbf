#pragma once
#include <boost/asio/awaitable.hpp>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "db/pool.hpp"

namespace db {

// What a transaction may do. A read-only snapshot sees one committed state
// of the database, whatever commits meanwhile (REPEATABLE READ), and changes
// nothing: its statements lost with their connection fail as reads
// (ReadLost), and the answer to its COMMIT does not matter.
enum class Access { ReadWrite, Snapshot };

// Runs `work(conn)` inside a transaction on `conn`: committed when it
// returns, rolled back when it throws (a failed rollback does not hide the
// original error).
//
// Given `outcomes`, the transaction's id goes out with BEGIN, and when the
// connection is lost while COMMIT is in hand, `outcomes` is asked whether it
// was committed: committed, the work's result is returned as if the answer
// had come; aborted, the failure is passed on; unknown, OutcomeUnknown.
template <class F>
auto in_transaction(Connection& conn, F work, Pool* outcomes = nullptr, Access access = Access::ReadWrite)
    -> decltype(work(conn)) {
    using T = typename decltype(work(conn))::value_type;
    using Kept = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    const bool snapshot = access == Access::Snapshot;
    auto statement = [snapshot] {
        Params p;
        if (snapshot) p.reading();
        return p;
    };
    // Sent together: the id costs no round trip of its own. A snapshot's
    // work goes out with its BEGIN too.
    auto begin = conn.send(snapshot ? "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY" : "BEGIN", statement());
    std::optional<Pending> id;
    if (outcomes) id = conn.send("SELECT txid_current()::text", Params{});
    if (!snapshot) co_await begin.result();
    std::string txid;
    if (id) {
        Result row = co_await id->result();
        txid = row.get(0, 0);
    }

    std::exception_ptr failure;
    std::optional<Kept> result;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await work(conn);
            result.emplace();
        } else {
            result.emplace(co_await work(conn));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (snapshot) {
        // Where BEGIN failed, the work failed for it.
        try {
            co_await begin.result();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!failure) {
        bool never_left = false;
        try {
            co_await conn.exec("COMMIT", statement());
        } catch (const NotSent&) {
            failure = std::current_exception();
            never_left = true;
        } catch (...) {
            failure = std::current_exception();
        }
        // A snapshot's work is done once its rows are read. Lost with its
        // connection, COMMIT may have been carried out.
        if (!failure || snapshot ||
            (outcomes && !never_left && conn.broken() && co_await outcomes->committed(txid))) {
            if constexpr (std::is_void_v<T>) co_return;
            else co_return std::move(*result);
        }
    }
    if (!conn.broken()) {
        try {
            co_await conn.exec("ROLLBACK", statement());
        } catch (...) {
        }
    }
    std::rethrow_exception(failure);
}

// The same on a transaction connection of the pool, held for the whole
// transaction; the pool's other requests go on meanwhile. A lost answer to
// COMMIT is made good by asking the pool for the transaction's outcome.
template <class F>
auto transaction(Pool& pool, F work) -> decltype(work(std::declval<Connection&>())) {
    Lease lease = co_await pool.acquire();
    if constexpr (std::is_void_v<typename decltype(work(*lease))::value_type>) {
        co_await in_transaction(*lease, std::move(work), &pool);
    } else {
        co_return co_await in_transaction(*lease, std::move(work), &pool);
    }
}

}  // namespace db
