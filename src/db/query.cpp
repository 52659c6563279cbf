#include "db/query.hpp"

namespace db {

boost::asio::awaitable<void> advance_identity(Executor& db, const std::string& table, std::int64_t id) {
    // Check and set under a per-table lock held to the end of the statement's
    // transaction, so that two explicit ids never move the identity back.
    // The lock is taken in a subquery that the planner cannot flatten (its
    // output is volatile), so it is held before the check is made.
    Params params;
    params.add(quote_ident(table)).add(std::to_string(id));
    co_await db.exec(
        "SELECT setval(q.s, $2::bigint) FROM (SELECT pg_get_serial_sequence($1, 'id')::regclass AS s, "
        "pg_advisory_xact_lock(1836, hashtext($1)) AS locked) q "
        "WHERE $2::bigint > COALESCE(pg_sequence_last_value(q.s), 0)",
        std::move(params));
}

}  // namespace db
