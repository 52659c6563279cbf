#pragma once
// Reading and writing records through their schemas.
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <deque>
#include <exception>
#include <initializer_list>
#include <utility>

#include "db/model.hpp"
#include "db/pool.hpp"
#include "db/transaction.hpp"

namespace db {

// A value bound to a filter.
inline std::optional<std::string> to_param(std::int64_t v) { return std::to_string(v); }
inline std::optional<std::string> to_param(int v) { return std::to_string(v); }
inline std::optional<std::string> to_param(const std::string& v) { return v; }
inline std::optional<std::string> to_param(std::string_view v) { return std::string(v); }
inline std::optional<std::string> to_param(const char* v) { return std::string(v); }
inline std::optional<std::string> to_param(bool v) { return Scalar<bool>::to_sql(v); }
inline std::optional<std::string> to_param(double v) { return Scalar<double>::to_sql(v); }
inline std::optional<std::string> to_param(Timestamp v) { return to_sql_text(v); }
template <class T>
std::optional<std::string> to_param(const std::optional<T>& v) {
    if (!v) return std::nullopt;
    return to_param(*v);
}

struct Condition {
    std::string column;
    std::string op;  // "=", "<>", "<", ">", "<=", ">=", "LIKE", "ILIKE", "IS NULL", "IS NOT NULL"
    std::optional<std::string> value;
};

template <class R>
class Query {
public:
    explicit Query(Executor& db) : db_(db) {}

    Query& with(std::string relation, std::vector<Load> nested = {}) {
        loads_.push_back(Load{std::move(relation), std::move(nested)});
        return *this;
    }
    // column = value (a missing value matches NULL)
    template <class V>
    Query& where(std::string_view column, const V& value) {
        auto p = to_param(value);
        return where_any({Condition{std::string(column), p ? "=" : "IS NULL", std::move(p)}});
    }
    template <class V>
    Query& where(std::string_view column, std::string_view op, const V& value) {
        return where_any({Condition{std::string(column), std::string(op), to_param(value)}});
    }
    Query& where_null(std::string_view column, bool is_null = true) {
        return where_any({Condition{std::string(column), is_null ? "IS NULL" : "IS NOT NULL", std::nullopt}});
    }
    // (a OR b OR ...), joined with the other filters by AND
    Query& where_any(std::vector<Condition> group) {
        for (auto& c : group) check_column(c.column), check_op(c.op);
        groups_.push_back(std::move(group));
        return *this;
    }
    Query& sort(std::string_view column, bool ascending = true) {
        check_column(column);
        order_ += order_.empty() ? " ORDER BY " : ", ";
        order_ += Schema<R>::quote(column) + (ascending ? " ASC" : " DESC");
        return *this;
    }
    Query& offset(std::int64_t n) {
        offset_ = n;
        return *this;
    }
    Query& limit(std::int64_t n) {
        limit_ = n;
        return *this;
    }
    // Tells `meter` of what reading holds: each result as it comes, and the
    // records built from it and from the loads.
    Query& metered(Meter* meter) {
        meter_ = meter;
        return *this;
    }

    boost::asio::awaitable<std::vector<R>> all() {
        Params params;
        params.reading();
        std::string sql = select(params);
        auto rows = records_of<R>(co_await db_.exec(std::move(sql), std::move(params)), 0, meter_);
        co_await apply_loads(db_, rows, loads_, Reading{meter_});
        co_return rows;
    }

    // Every row that all() reads, with their loads, as one committed state
    // of the database, handed to `take` a batch at a time: `take(rows)` (an
    // awaitable) uses the batch and may empty it. The list is read on one of
    // the loop's list connections (never on the loop's own, which other
    // requests share), a batch at a time, each granted by the meter before
    // it is asked for and given back once `take` is done with it:
    // - a list that loads nothing is one statement, its rows taken as they
    //   come, a batch's worth at a time; the rest waits in the database;
    // - any other is read in one read-only snapshot (Access::Snapshot) through a
    //   cursor, a batch of rows and their loads at a time; a record that
    //   several batches load is read once and kept for the list.
    // A read whose connection is lost, or whose prepared statement no longer
    // fits the table, is read once more, after `restart()`, which is also
    // called before the first batch: what was taken before is to be forgotten.
    template <class Restart, class Take>
    boost::asio::awaitable<void> read(Pool& pool, Restart restart, Take take) {
        for (int attempt = 1;; ++attempt) {
            restart();
            try {
                Lease lease = co_await pool.acquire(Use::Snapshot);
                std::size_t widest = 0;  // the largest row's text from the database
                if (loads_.empty()) {
                    co_await read_stream(*lease, take, widest);
                } else {
                    co_await in_transaction(
                        *lease, [this, &take, &widest](Connection& conn) { return read_cursor(conn, take, widest); },
                        nullptr, Access::Snapshot);
                }
                // The driver keeps a buffer as large as the largest row it
                // read: a connection that read a row larger than a batch is
                // not kept.
                if (widest > kBatchBytes) lease->close();
                co_return;
            } catch (const ReadLost&) {
                if (attempt > 1) throw;
            } catch (const NotSent&) {
                if (attempt > 1) throw;
            } catch (const StaleStatement&) {
                if (attempt > 1) throw;
            }
        }
    }

    boost::asio::awaitable<std::optional<R>> first() {
        limit_ = 1;
        auto rows = co_await all();
        if (rows.empty()) co_return std::nullopt;
        co_return std::move(rows.front());
    }

    boost::asio::awaitable<std::int64_t> count() {
        Params params;
        params.reading();
        auto& s = schema<R>();
        auto res = co_await db_.exec("SELECT count(*) FROM " + s.quote(s.table) + filters(params), params);
        co_return std::strtoll(res.get(0, 0), nullptr, 10);
    }

private:
    // A batch of a list: rows of about kBatchBytes of text from the
    // database (the first, of kFirstBatch), and at least one row.
    static constexpr std::size_t kFirstBatch = 64 * 1024, kBatchBytes = 1024 * 1024;
    static constexpr std::int64_t kMostRows = 50000;
    // What a batch of `bytes` of text from the database is granted: the text
    // as it comes, the records made of it and their JSON text.
    static constexpr std::size_t grant_for(std::size_t bytes) { return 3 * bytes; }
    // The text of a batch after the first: a batch, or the largest row so
    // far (`widest`) where that is larger, so that a row passes its grant
    // only where it is larger than every row before it.
    static constexpr std::size_t next_batch(std::size_t widest) { return std::max(kBatchBytes, widest); }

    // What a list holds while it is read, told to the list's meter: a batch
    // at a time, each granted before it is asked for, and the records that
    // its loads keep for the whole list.
    struct ListMeter {
        explicit ListMeter(Meter* meter) : tally(meter) {}
        ~ListMeter() {
            if (tally.inner) tally.inner->end_grant();
            tally.release_all();
        }
        ListMeter(const ListMeter&) = delete;
        ListMeter& operator=(const ListMeter&) = delete;

        // A list that finds no room for its next batch holds nothing while
        // it waits for it: what the cache kept goes back (and is read again
        // where a later batch needs it), so that lists waiting for room never
        // keep each other from it.
        boost::asio::awaitable<void> grant(std::size_t bytes) {
            if (!tally.inner || tally.inner->grant_now(bytes)) co_return;
            tally.release(std::min(cache.bytes, tally.held));
            cache.clear();
            co_await tally.inner->grant(bytes);
        }
        // Hands the batch to `take`; once it is written, all it held goes
        // back but what the cache keeps.
        template <class Take>
        boost::asio::awaitable<void> hand_over(std::vector<R>& rows, Take& take) {
            if (!rows.empty()) co_await take(rows);
            rows = {};
            tally.release(tally.held - std::min(cache.bytes, tally.held));
            if (tally.inner) tally.inner->end_grant();
        }

        Tally tally;
        LoadCache cache;
        std::size_t text = 0;  // the database's text of the rows taken so far
    };

    // The records of the rows that came, told to the list's meter; `widest`
    // is the largest row's text so far. The loop serves its other requests
    // after every kStep of rows: no step of a list holds it long.
    static constexpr std::size_t kStep = 256 * 1024;
    static boost::asio::awaitable<void> take_rows(std::vector<Result>& came, std::vector<R>& rows, ListMeter& list,
                                                  std::size_t& widest) {
        std::size_t step = 0;
        for (auto& res : came) {
            const std::size_t bytes = res.bytes();
            if (res.rows() == 1) widest = std::max(widest, bytes);
            list.text += bytes;
            add_records(rows, std::move(res), &list.tally);
            if ((step += bytes) >= kStep) {
                step = 0;
                co_await let_loop_run();
            }
        }
        came.clear();
    }

    // The rows of a streamed statement as they come, until what was allowed
    // for is in (false) or the rows end (true).
    static boost::asio::awaitable<bool> take_allowed(Pending& in, std::vector<R>& rows, ListMeter& list,
                                                     std::size_t& widest) {
        std::vector<Result> came;
        while (!in.starved()) {
            if (!co_await in.next_rows(came)) co_return true;
            co_await take_rows(came, rows, list, widest);
        }
        co_return false;
    }

    template <class Take>
    boost::asio::awaitable<void> read_stream(Connection& conn, Take& take, std::size_t& widest) {
        ListMeter list(meter_);
        Params params;
        params.reading().streaming();
        std::string sql = select(params);
        auto rows_in = conn.send(std::move(sql), std::move(params));
        std::vector<R> rows;
        for (std::size_t batch = kFirstBatch;; batch = next_batch(widest)) {
            co_await list.grant(grant_for(batch));
            rows_in.allow(batch);
            const bool all_in = co_await take_allowed(rows_in, rows, list, widest);
            co_await list.hand_over(rows, take);
            if (all_in) co_return;
        }
    }

    template <class Take>
    boost::asio::awaitable<void> read_cursor(Connection& conn, Take& take, std::size_t& widest) {
        ListMeter list(meter_);
        Params params;
        params.once().reading();
        std::string sql = select(params);
        // SCROLL: a batch gives back the rows that passed its text (below).
        auto declared = conn.send("DECLARE list SCROLL CURSOR FOR " + sql, std::move(params));
        // The first batch is one row; each next one is sized by what a row of
        // the batch before took, with its loads, and by its text, which is a
        // batch at most (and at least one row) however wide the rows that come.
        std::int64_t asked = 1, taken = 0;  // taken: the rows of the batches before
        std::size_t per_row = 1, text_per_row = 1;
        std::vector<R> rows;
        for (bool first = true;; first = false) {
            const std::size_t batch = first ? kFirstBatch : next_batch(widest);
            co_await list.grant(grant_for(batch));
            auto fetched = conn.send("FETCH FORWARD " + std::to_string(asked) + " FROM list",
                                     Params{}.once().reading().streaming());
            fetched.allow(batch);
            if (first) co_await declared.result();
            const std::size_t before = list.tally.held, text_before = list.text;
            const bool all_in = co_await take_allowed(fetched, rows, list, widest);
            const auto got = std::int64_t(rows.size());
            if (!all_in) co_await give_back_rest(conn, fetched, batch, taken + got);
            taken += got;
            co_await apply_loads(conn, rows, loads_, Reading{&list.tally, &list.cache});
            if (got > 0) {
                per_row = std::max<std::size_t>((list.tally.held - std::min(before, list.tally.held)) / std::size_t(got), 1);
                text_per_row = std::max<std::size_t>((list.text - text_before) / std::size_t(got), 1);
            }
            co_await list.hand_over(rows, take);
            // A whole batch short of what was asked is the last.
            if (all_in && got < asked) co_return;
            // A sixteenth short of a batch's text, so that rows a little wider
            // than those before seldom pass it.
            const std::size_t next = next_batch(widest);
            asked = std::int64_t(std::clamp<std::size_t>(
                std::min(grant_for(next) / per_row, (next - next / 16) / text_per_row), 1, kMostRows));
        }
    }

    // The rows that a FETCH brings past its batch's text are read without
    // being kept, a batch's worth at a time, and the cursor is moved back to
    // the last row kept (the `kept`th), so that the next batch begins with
    // them.
    static boost::asio::awaitable<void> give_back_rest(Connection& conn, Pending& fetched, std::size_t batch,
                                                       std::int64_t kept) {
        std::vector<Result> came;
        std::int64_t passed = 0;
        for (bool more = true; more;) {
            fetched.allow(batch);
            while (more && !fetched.starved()) {
                more = co_await fetched.next_rows(came);
                for (auto& row : came) passed += row.rows();
                came.clear();
            }
        }
        if (passed > 0)
            co_await conn.exec("MOVE ABSOLUTE " + std::to_string(kept) + " FROM list", Params{}.once().reading());
    }

    // The SELECT of all().
    std::string select(Params& params) const {
        auto& s = schema<R>();
        std::string sql = "SELECT " + s.select_list + " FROM " + s.quote(s.table) + filters(params) + order_;
        if (limit_) sql += " LIMIT " + bind(params, *limit_);
        if (offset_) sql += " OFFSET " + bind(params, *offset_);
        return sql;
    }
    static std::string bind(Params& params, std::int64_t v) {
        params.add(std::to_string(v));
        return "$" + std::to_string(params.size());
    }
    void check_column(std::string_view column) const {
        if (!schema<R>().column(column))
            throw std::logic_error("no column '" + std::string(column) + "' in " + schema<R>().table);
    }
    static void check_op(std::string_view op) {
        static constexpr std::string_view ops[] = {"=", "<>", "<", ">", "<=", ">=", "LIKE", "ILIKE", "IS NULL",
                                                   "IS NOT NULL"};
        for (auto o : ops)
            if (o == op) return;
        throw std::logic_error("unknown operator " + std::string(op));
    }
    std::string filters(Params& params) const {
        std::string out;
        for (auto& g : groups_) {
            out += out.empty() ? " WHERE " : " AND ";
            out += "(";
            for (std::size_t i = 0; i < g.size(); ++i) {
                auto& c = g[i];
                auto* f = schema<R>().column(c.column);
                if (i) out += " OR ";
                out += Schema<R>::quote(c.column) + " " + c.op;
                if (c.op != "IS NULL" && c.op != "IS NOT NULL") {
                    params.add(c.value, f && f->secret);
                    out += " $" + std::to_string(params.size());
                }
            }
            out += ")";
        }
        return out;
    }

    Executor& db_;
    std::vector<Load> loads_;
    std::vector<std::vector<Condition>> groups_;
    std::string order_;
    std::optional<std::int64_t> limit_, offset_;
    Meter* meter_ = nullptr;
};

// How often an insert without an id tries a new generated key: another
// transaction may take the key between the choice and the insert.
inline constexpr int kIdAttempts = 8;

// Whether a record carries the two audit dates (the number ledger does not).
template <class R>
concept Dated = requires(R& r) {
    r.createdate = now();
    r.updatedate = now();
};

// The next value of the table's identity that no row holds, moving the
// identity past keys that were given explicitly; `table` is the statement's
// parameter that names the table. Where `row` (an expression of the row
// being inserted) is given, the value is taken anew for every row of an
// INSERT ... SELECT.
inline std::string next_free_id(const std::string& quoted_table, const std::string& table, const std::string& row = {}) {
    const std::string next = "nextval(pg_get_serial_sequence(" + table + ", 'id'))";
    return "(WITH RECURSIVE k(id) AS (SELECT " + next + (row.empty() ? "" : " WHERE " + row + " IS NOT NULL") +
           " UNION ALL SELECT " + next + " FROM k WHERE EXISTS (SELECT 1 FROM " + quoted_table +
           " t WHERE t.\"id\" = k.id)) SELECT max(id) FROM k)";
}

// The INSERT of the record as a new row, returning the stored row. An id in
// the record is kept (and leaves the identity alone). Otherwise the
// statement takes the identity's next value that no row holds, moving the
// identity past keys that were given explicitly; a key that another
// transaction takes meanwhile makes the insert store nothing rather than
// fail, so it cannot abort the transaction it runs in. Stamped records get
// both dates set to now.
template <class R>
std::pair<std::string, Params> insert_statement(R& r) {
    auto& s = schema<R>();
    if constexpr (Dated<R>) {
        if (s.stamped) {
            auto t = now();
            r.createdate = t;
            r.updatedate = t;
        }
    }
    Params params;
    std::string cols, vals;
    for (auto* f : s.stored_fields) {
        auto v = f->to_sql(r);
        if (std::string_view(f->column) == "id" && !v) continue;
        if (!cols.empty()) cols += ", ", vals += ", ";
        cols += s.quote(f->column);
        params.add(std::move(v), f->secret);
        vals += "$" + std::to_string(params.size());
    }
    const std::string table = s.quote(s.table);
    if (!r.id) {
        params.add(table);
        cols = "\"id\"" + (cols.empty() ? "" : ", " + cols);
        vals = next_free_id(table, "$" + std::to_string(params.size())) + (vals.empty() ? "" : ", " + vals);
    }
    std::string sql = "INSERT INTO " + table + " (" + cols + ") VALUES (" + vals + ")";
    if (!r.id) sql += " ON CONFLICT (\"id\") DO NOTHING";
    sql += " RETURNING " + s.select_list;
    return {std::move(sql), std::move(params)};
}

// Takes the row that an insert or update returned into the record.
template <class R>
void take_stored_row(R& r, const Result& res) {
    int c = 0;
    for (auto* f : schema<R>().stored_fields) f->from_sql(r, res.get(0, c++));
    r.exists = true;
}

// Inserts the record as a new row (see insert_statement) and refreshes it
// from the stored row.
template <class R>
boost::asio::awaitable<void> create(Executor& db, R& r) {
    auto [sql, params] = insert_statement(r);
    Result res;
    for (int attempt = 1;; ++attempt) {
        res = co_await db.exec(sql, params);
        if (res.rows() > 0 || r.id) break;
        if (attempt == kIdAttempts) throw DbError("no free id found for a new row of " + schema<R>().table);
    }
    take_stored_row(r, res);
}

// Statements a bulk write keeps in hand at most: enough to keep the
// database busy, few enough to bound the results held.
inline constexpr std::size_t kBulkWindow = 512;

// Inserts the records as new rows, each with the statement `create` sends,
// one statement per record in their order, and refreshes each from its
// stored row. The statements go out without waiting for the answers of
// those before them, so it is meant for a transaction on a connection of
// its own: the first failure is thrown, and the rows before it are undone
// only by the caller's rollback. A generated key taken by another
// transaction meanwhile fails it too, since the rows after it are written
// already.
template <class R>
boost::asio::awaitable<void> create_all(Connection& conn, std::vector<R>& records) {
    std::deque<std::pair<R*, Pending>> sent;
    auto take_oldest = [&sent]() -> boost::asio::awaitable<void> {
        auto [r, pending] = std::move(sent.front());
        sent.pop_front();
        auto res = co_await pending.result();
        if (res.rows() == 0) throw DbError("no free id found for a new row of " + schema<R>().table);
        take_stored_row(*r, res);
    };
    for (auto& r : records) {
        auto [sql, params] = insert_statement(r);
        sent.emplace_back(&r, conn.send(std::move(sql), std::move(params)));
        if (sent.size() == 2 * kBulkWindow)
            while (sent.size() > kBulkWindow) co_await take_oldest();
    }
    while (!sent.empty()) co_await take_oldest();
}

// Columns and the values (as SQL text) to write in them.
using ColumnValues = std::vector<std::pair<std::string_view, std::optional<std::string>>>;

// Copies the rows whose `column` holds `value` as new rows, in one
// statement: every stored column but the key is copied, except those that
// `set` gives new values; each copy's key is chosen as an insert without an
// id chooses it. Answers the new keys in the order the table holds the rows
// they copy (the order a query without ORDER BY reads them). A row that
// holds NULL in a required column (one that no record of R may lack) fails
// the copy, as reading it fails; so does any refused insert. The rows are
// copied by the database: however many there are, only the new keys are
// read back.
template <class R>
boost::asio::awaitable<std::vector<std::int64_t>> copy_rows(Executor& db, std::string_view column,
                                                            std::int64_t value, ColumnValues set) {
    auto& s = schema<R>();
    if (!s.column(column)) throw std::logic_error("no column '" + std::string(column) + "' in " + s.table);
    const std::string table = s.quote(s.table);
    Params params;
    auto bind = [&params](std::optional<std::string> v) {
        params.add(std::move(v));
        return "$" + std::to_string(params.size());
    };
    std::string read = "ctid AS at", cols = "\"id\"", vals, unreadable;
    for (auto* f : s.stored_fields) {
        const std::string c = s.quote(f->column);
        if (f->required) unreadable += (unreadable.empty() ? "" : " OR ") + c + " IS NULL";
        if (std::string_view(f->column) == "id") continue;
        cols += ", " + c;
        auto given = std::find_if(set.begin(), set.end(), [&](auto& p) { return p.first == f->column; });
        if (given != set.end()) {
            vals += ", " + bind(given->second);  // of the column's type
        } else {
            read += ", " + c;
            vals += ", src." + c;
        }
    }
    for (auto& [c, v] : set)
        if (!s.column(c)) throw std::logic_error("no column '" + std::string(c) + "' in " + s.table);
    const std::string source = bind(std::to_string(value));
    const std::string id = next_free_id(table, bind(table), "src.at");
    std::string sql = "WITH src AS MATERIALIZED (SELECT " + read +
                      (unreadable.empty() ? "" : ", " + unreadable + " AS unreadable") + " FROM " + table +
                      " WHERE " + s.quote(column) + " = " + source + " ORDER BY ctid), made AS (INSERT INTO " +
                      table + " (" + cols + ") SELECT " + id + vals +
                      " FROM src ORDER BY src.at RETURNING \"id\") SELECT \"id\" FROM made";
    // The keys are taken as the rows are read from `src`, in the order it
    // holds them. A row that cannot be read comes first as NULL, the new
    // keys after it in the order they were taken: that of the rows copied.
    if (!unreadable.empty()) sql += " UNION ALL SELECT NULL FROM src WHERE unreadable";
    sql += " ORDER BY 1 NULLS FIRST";
    auto res = co_await db.exec(std::move(sql), std::move(params));
    std::vector<std::int64_t> ids;
    ids.reserve(res.rows());
    for (int i = 0; i < res.rows(); ++i) {
        const char* v = res.get(i, 0);
        if (!v) throw DbError("a row of " + s.table + " that cannot be read");
        ids.push_back(std::strtoll(v, nullptr, 10));
    }
    co_return ids;
}

// Writes the named columns of a stored record (and updateDate where the data
// layer stamps it). Returns false when no row has the record's id.
template <class R>
boost::asio::awaitable<bool> update(Executor& db, R& r, std::vector<std::string_view> columns) {
    auto& s = schema<R>();
    if constexpr (Dated<R>) {
        if (s.stamped) r.updatedate = now();
    }
    Params params;
    std::string sets;
    auto set = [&](const Field<R>& f) {
        if (!sets.empty()) sets += ", ";
        params.add(f.to_sql(r), f.secret);
        sets += s.quote(f.column) + " = $" + std::to_string(params.size());
    };
    for (auto c : columns) {
        auto* f = s.column(c);
        if (!f) throw std::logic_error("no column '" + std::string(c) + "' in " + s.table);
        set(*f);
    }
    if (s.stamped) {
        bool named = false;
        for (auto c : columns) named = named || c == "updateDate";
        if (!named) set(*s.column("updateDate"));
    }
    if (!r.id) co_return false;
    params.add(std::to_string(*r.id));
    auto res = co_await db.exec("UPDATE " + s.quote(s.table) + " SET " + sets + " WHERE \"id\" = $" +
                                    std::to_string(params.size()),
                                params);
    co_return res.affected() > 0;
}

// Writes every stored column but the key (and the creation date where the
// data layer stamps it).
template <class R>
boost::asio::awaitable<bool> update_all(Executor& db, R& r) {
    auto& s = schema<R>();
    std::vector<std::string_view> columns;
    for (auto* f : s.stored_fields) {
        std::string_view c = f->column;
        if (c != "id" && !(s.stamped && c == "createDate")) columns.push_back(c);
    }
    co_return co_await update(db, r, std::move(columns));
}

// Updates a record known to be stored, inserts any other.
template <class R>
boost::asio::awaitable<void> save(Executor& db, R& r) {
    if (r.exists) co_await update_all(db, r);
    else co_await create(db, r);
}

template <class R>
boost::asio::awaitable<std::optional<R>> find(Executor& db, std::int64_t id) {
    co_return co_await Query<R>(db).where("id", id).first();
}

// Deletes the row physically; false when there was none.
template <class R>
boost::asio::awaitable<bool> destroy(Executor& db, std::int64_t id) {
    auto& s = schema<R>();
    auto res = co_await db.exec("DELETE FROM " + s.quote(s.table) + " WHERE \"id\" = $1",
                                Params{}.add(std::to_string(id)));
    co_return res.affected() > 0;
}

}  // namespace db
