#include "db/query.hpp"

namespace db {

boost::asio::awaitable<void> skip_taken_ids(Executor& db, const std::string& table) {
    // The run of taken keys starts right after the identity's last value;
    // its last key is the first one whose successor is free. The identity is
    // set there unless another insert has already moved it further.
    const std::string t = quote_ident(table);
    std::string sql =
        "SELECT setval(r.s, GREATEST(r.stop, COALESCE(pg_sequence_last_value(r.s), 0))) "
        "FROM (SELECT l.s, (SELECT a.\"id\" FROM " + t + " a WHERE a.\"id\" > l.last "
        "AND a.\"id\" < 9223372036854775807 "
        "AND NOT EXISTS (SELECT 1 FROM " + t + " b WHERE b.\"id\" = a.\"id\" + 1) "
        "ORDER BY a.\"id\" LIMIT 1) AS stop "
        "FROM (SELECT q.s, COALESCE(pg_sequence_last_value(q.s), 0) AS last "
        "FROM (SELECT pg_get_serial_sequence($1, 'id')::regclass AS s) q) l "
        "WHERE l.last < 9223372036854775807 "
        "AND EXISTS (SELECT 1 FROM " + t + " c WHERE c.\"id\" = l.last + 1)) r "
        "WHERE r.stop IS NOT NULL";
    co_await db.exec(std::move(sql), Params{}.add(t));
}

}  // namespace db
