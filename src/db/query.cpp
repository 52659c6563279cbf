#include "db/query.hpp"

namespace db {

boost::asio::awaitable<void> advance_identity(Executor& db, const std::string& table, std::int64_t id) {
    co_await db.exec(
        "SELECT setval(q.s, $2::bigint) FROM (SELECT pg_get_serial_sequence($1, 'id')::regclass AS s) q "
        "WHERE $2::bigint > COALESCE(pg_sequence_last_value(q.s), 0)",
        Params{}.add(quote_ident(table)).add(std::to_string(id)));
}

}  // namespace db
