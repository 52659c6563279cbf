#pragma once
// What the controllers share: path parameters read as integers, bodies read
// as wire forms, answers written as JSON, and the loop's database.
//
// The controllers' handlers and helpers keep the system's own names, odd
// ones included: `qbase` is a collection's base query, and `BuildOutput`
// names both the helpers that build a record from a body and those that
// build an answer from a record.
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "http/loop_context.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/wire.hpp"
#include "http/body_memory.hpp"
#include "http/errors.hpp"
#include "http/offload.hpp"
#include "http/request.hpp"

namespace controllers {

using boost::asio::awaitable;
using http::Request;
using http::Response;
using http::status;

// Decimal digits with an optional sign, within the signed 64-bit range;
// any other text, the empty text included, is no integer.
std::optional<std::int64_t> parse_integer(std::string_view text);

// The path parameter read as an integer; nullopt when it does not read as one.
std::optional<std::int64_t> int_param(const Request& req, std::string_view name);

// The path parameter read as an integer, or the request fails with `failure`.
std::int64_t int_param_or(const Request& req, std::string_view name, status failure);

// The query parameter read as an integer: nullopt when absent, 400 when it is
// not an integer.
std::optional<std::int64_t> int_query(const Request& req, std::string_view name);

// The query parameter read as an integer, or the request fails with
// `failure` when it is absent or not an integer.
std::int64_t int_query_or(const Request& req, std::string_view name, status failure);

// A path parameter the route always binds.
std::string text_param(const Request& req, std::string_view name);

inline db::Pool& database(const Request& req) { return req.loop->db; }

// Tells a request's share of the memory budget of what it holds: what
// decoding its body builds, the rows read for its answer and their text.
// Past the budget, what it is told of is refused with 503. A batch of a
// list is granted before it is asked for instead: the grant waits for room
// in the budget, at most `wait`, holding nothing meanwhile, and is then
// refused with 503; what the batch holds past its grant (a row larger than
// the list's rows before it) has arrived already, and is counted past the
// budget. What the meter holds goes back at once with drop().
struct ShareMeter final : db::Meter {
    explicit ShareMeter(http::BudgetShare& s, std::chrono::milliseconds w = {}) : share(s), wait(w) {}
    void charge(std::size_t bytes) override {
        const std::size_t granted = std::min(bytes, unused);
        unused -= granted;
        if (const std::size_t rest = bytes - granted) {
            if (granting) share.force(rest);
            else share.take(rest);
            held += rest;
        }
    }
    // Within a grant, what is handed back serves the rest of the batch, and
    // goes back to the budget with the grant: the budget, shared by every
    // loop, is not touched for each row.
    void release(std::size_t bytes) override {
        bytes = std::min(bytes, held - unused);
        if (in_grant) {
            unused += bytes;
            return;
        }
        share.give_back(bytes);
        held -= bytes;
    }
    bool grant_now(std::size_t bytes) override;
    awaitable<void> grant(std::size_t bytes) override;
    void end_grant() override {
        share.give_back(unused);
        held -= unused;
        unused = 0;
        in_grant = false;
    }
    void drop() {
        share.give_back(held);
        held = unused = 0;
        in_grant = false;
    }
    http::BudgetShare& share;
    std::chrono::milliseconds wait;
    // `bytes` taken from the share as a grant.
    void granted(std::size_t bytes) {
        held += bytes;
        unused += bytes;
        in_grant = true;
    }
    std::size_t held = 0;    // taken from the share, the grant's unused part included
    std::size_t unused = 0;  // of the grant
    bool granting = false;   // a list's batches, each granted before it is asked for
    bool in_grant = false;   // a batch's grant is in hand
};

[[noreturn]] inline void fail(status s) { throw http::Abort(s); }

// Bodies up to this size are decoded on the event loop that read them;
// larger ones on the worker pool, so that no body holds its loop for long.
inline constexpr std::size_t kDecodedInline = 32 * 1024;

// What `decode` (which reads the request's body) gives: run at once for a
// small body, on the worker pool for a large one, the request resuming on
// its own loop with the result (or the failure). Meanwhile the worker alone
// uses the body and the request's share of the budget.
template <class F>
awaitable<std::invoke_result_t<F&>> decoded(Request& req, F decode) {
    if (req.body().size() <= kDecodedInline || !req.loop) co_return decode();
    co_return co_await http::offload<std::invoke_result_t<F&>>(req.loop->workers, std::move(decode));
}

// The body read as T. Decoding takes its memory from the request's share of
// the decoding budget: the parsed document until the body is read, the
// records made of it until the request ends; 503 when the requests decoding
// at once have taken the whole budget.
template <class T>
awaitable<T> body(Request& req) {
    return decoded(req, [&req, &share = req.decoding()] {
        ShareMeter meter(share);
        http::BodyArena arena(share);
        return wire::parse<T>(req.body(), arena.storage(), &meter);
    });
}

// The body read as a list of E, each element made into a record by `make`
// as soon as it is decoded, as body() reads and counts it: an import holds
// its records, not its elements beside them. With `keep`, the body is
// refused with 400 when a record fails it, once the whole list has been
// read (an element that cannot be read fails with its own 400 still), and
// no record is made after the first that fails.
template <class E, class F, class K>
awaitable<std::vector<std::invoke_result_t<F&, E&&>>> records_of(Request& req, F make, K keep) {
    auto& share = req.decoding();
    auto records = co_await decoded(req, [&req, &share, &make, &keep] {
        ShareMeter meter(share);
        http::BodyArena arena(share);
        return wire::parse_list<E>(req.body(), arena.storage(), &meter, make, keep);
    });
    if (!records) fail(status::bad_request);
    co_return std::move(*records);
}

template <class E, class F>
awaitable<std::vector<std::invoke_result_t<F&, E&&>>> records_of(Request& req, F make) {
    return records_of<E>(req, std::move(make), [](const auto&) { return true; });
}

template <class T>
Response json(const T& value, status s = status::ok) {
    return http::json_response(s, wire::serialize(value));
}

// A collection's base query: the row that the path parameter `id` names
// where it reads as an integer, every row otherwise. A collection that loads
// related records builds its own `qbase` on this one.
template <class R>
db::Query<R> qbase(const Request& req) {
    db::Query<R> query(database(req));
    if (auto id = int_param(req, "id")) query.where("id", *id);
    return query;
}

// The row that the path parameter `id` names, read with `query` (the
// collection's base query): 400 when the id is no integer, 500 when there
// is no such row.
template <class R>
awaitable<R> read_named(const Request& req, db::Query<R> query) {
    int_param_or(req, "id", status::bad_request);
    auto row = co_await query.first();
    if (!row) fail(status::internal_server_error);
    co_return std::move(*row);
}

// Every row that `query` reads, each answered in its output form: the JSON
// array of `output(row)`, the text json() writes for the same list. The data
// layer reads the rows as one committed state, a batch at a time
// (db::Query::read), and each batch is written into the answer's spool as
// it comes, so that the database is done with the list before anything of
// it is sent, and the answer then holds nothing of the database while its
// client takes it, however slowly. Each batch is granted by the request's
// share of the memory budget before it is asked for and given back once its
// text is written; a list that finds no room waits for it, holding nothing,
// at most the statement time-out. The text is charged as it grows; the
// spool's file is charged to the disk budget. Every failure is answered
// before the head (503 where a budget has no room, or where no list
// connection came free in time). To HEAD the text is only counted.
template <class R, class F>
awaitable<Response> answer_all(Request& req, db::Query<R> query, F output) {
    auto& share = req.answering();
    ShareMeter meter(share, database(req).statement_timeout());  // the batch of rows in hand
    query.metered(&meter);
    http::Spool spool(req.spool_place, share, req.method() == http::verb::head);
    jsontext::JsonWriter w;
    std::string piece;
    std::size_t charged = 0;  // of the writer's text, told to the meter as part of the batch
    // What the writer holds goes to the spool, which takes over its charge.
    auto to_spool = [&] {
        w.hand_over(piece);
        meter.release(charged);
        share.force(piece.size());  // held already
        spool.write(piece);
        charged = 0;
    };
    try {
        co_await query.read(
            database(req),
            [&] {
                meter.drop();
                charged = 0;
                spool.restart();
                w = jsontext::JsonWriter();
                w.begin_array();
            },
            [&](std::vector<R>& rows) -> awaitable<void> {
                for (const R& row : rows) {
                    wire::write(w, output(row));
                    meter.charge(w.text().size() - charged);
                    charged = w.text().size();
                    if (charged >= http::Spool::kInMemory) {
                        to_spool();
                        // The loop serves its other requests between pieces
                        // of a batch's text: no step of a list holds it long.
                        co_await db::let_loop_run();
                    }
                }
                // Where the answer is in its file already, the batch's text
                // goes there too: between batches the list holds nothing.
                if (spool.on_disk()) to_spool();
                co_return;
            });
    } catch (const db::Busy&) {
        fail(status::service_unavailable);  // no list connection came free in time
    }
    w.end_array();
    meter.charge(w.text().size() - charged);
    charged = w.text().size();
    to_spool();
    co_return http::json_response(status::ok, spool);
}

// Every row that `query` reads, as record JSON.
template <class R>
awaitable<Response> answer_all(Request& req, db::Query<R> query) {
    return answer_all(req, std::move(query), [](const R& r) -> const R& { return r; });
}

// Every stored column of R but the key and the `kept` ones: what an update
// that copies a whole body writes.
template <class R>
std::vector<std::string_view> columns_but(std::span<const std::string_view> kept) {
    std::vector<std::string_view> columns;
    for (auto* f : db::schema<R>().stored_fields) {
        std::string_view c = f->column;
        if (c != "id" && std::find(kept.begin(), kept.end(), c) == kept.end()) columns.push_back(c);
    }
    return columns;
}

template <class R>
std::vector<std::string_view> columns_but(std::initializer_list<std::string_view> kept) {
    return columns_but<R>(std::span(kept.begin(), kept.size()));
}

// Deletes the row that the path parameter `id` names and answers 200 with
// no body; fails with 400 when the id is no integer, with `missing` when
// there is no such row.
template <class R>
awaitable<Response> destroy_named(const Request& req, status missing) {
    auto id = int_param_or(req, "id", status::bad_request);
    if (!co_await db::destroy<R>(database(req), id)) fail(missing);
    co_return http::empty_response(status::ok);
}

// Inserts the records in order, one statement each, in one transaction:
// either all of them are stored, or (when one fails) none is and the
// failure is passed on. The first text of the answer (what an answer keeps
// in memory, twice) is reserved in the memory budget before the
// transaction begins, 503 when there is no room:
// once the records are committed, their answer (answer_committed) is not
// refused for memory.
template <class R>
awaitable<void> insert_all(Request& req, std::vector<R>& records) {
    auto& share = req.answering();
    share.take(2 * http::Spool::kInMemory);
    co_await db::transaction(database(req), [&records](db::Connection& conn) -> awaitable<void> {
        co_await db::create_all(conn, records);
    });
    share.give_back(2 * http::Spool::kInMemory);
}

// Logs that the answer of a committed write could not be read: a warning
// before the second try, an error (the write is stored, only its answer is
// lost) after it.
void log_unread_answer(const Request& req, const std::exception& e, bool again);

// The answer of a write that is committed already, read by `read()`. A
// failure to read it must not tell the client that nothing was stored: it
// is read once more (on a new connection where the loop's broke) before the
// request fails. Nor is it refused for memory: what it holds is counted
// past the budget where the budget is full (it is bounded, as every answer is).
template <class F>
awaitable<Response> answer_committed(Request& req, F read) {
    req.answering().refuse_nothing();
    try {
        co_return co_await read();
    } catch (const db::DbError& e) {
        log_unread_answer(req, e, true);
    }
    // The rows of the failed read are gone: what they held of the budget
    // goes back before the second read takes its own. Where the database
    // could not be reached just now, the second read waits for the next
    // attempt rather than fail at once.
    req.answered.reset();
    co_await database(req).until_next_attempt();
    req.answering().refuse_nothing();
    try {
        co_return co_await read();
    } catch (const db::DbError& e) {
        log_unread_answer(req, e, false);
        throw;
    }
}

// Copies the four audit members between a record and a form, either way.
template <class To, class From>
void copy_audit(To& to, const From& from) {
    to.createdate = from.createdate;
    to.createuserid = from.createuserid;
    to.updatedate = from.updatedate;
    to.updateuserid = from.updateuserid;
}

}  // namespace controllers
