/*
 * Gives tests blocking access to PostgreSQL through libpq, throwaway databases, and schema dumps
 * that can be compared as text. Connection settings come from the environment, and statement
 * results pass through one check that turns a failure into an exception. A temporary database is
 * created and dropped over short connections to the postgres database, since neither can be done
 * from inside the database concerned. A schema is read from the system catalogs into one block per
 * table; a hand-written dump is normalized to the same shape, and a line diff shows where the two
 * part.
 */
#include "support/pg_admin.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <filesystem>
#include <fstream>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <stdexcept>

namespace testing_pg {

namespace {

// An empty variable counts as unset. A null fallback marks the variable as required, so a missing
// user or password stops the run here, by name, and not later at login.
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
    if (fallback) return fallback;
    throw std::runtime_error(std::string("environment variable ") + name + " is not set");
}

// Doubles inner quotes, as SQL identifiers need: a"b becomes "a""b". Database names cannot be
// bound as parameters, so they are spliced into the statement in this form.
std::string quote_ident(const std::string& name) {
    std::string s = "\"";
    for (char c : name) {
        if (c == '"') s += '"';
        s += c;
    }
    return s + "\"";
}

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Takes ownership of the raw result, so it is freed on the throwing path too. libpq returns a null
// result when it could not run the command at all; the message then comes from the connection.
ResultPtr check(pg_conn* conn, PGresult* raw, const std::string& sql) {
    ResultPtr r(raw, &PQclear);
    const auto st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw std::runtime_error("query failed: " + sql + ": " + (r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn)));
    return r;
}

}  // namespace

db::ConnectionConfig config_for(std::string dbname) {
    db::ConnectionConfig cfg;
    cfg.host = env_or("DATABASE_HOST", "localhost");
    cfg.port = env_or("DATABASE_PORT", "5432");
    cfg.user = env_or("DATABASE_USERNAME", nullptr);
    cfg.password = env_or("DATABASE_PASSWORD", nullptr);
    cfg.dbname = std::move(dbname);
    return cfg;
}

SyncConnection::SyncConnection(const db::ConnectionConfig& cfg) {
    const std::string timeout = std::to_string(cfg.connect_timeout.count());
    const char* keys[] = {"host", "port", "dbname", "user", "password", "connect_timeout", "sslmode", nullptr};
    const char* values[] = {cfg.host.c_str(), cfg.port.c_str(), cfg.dbname.c_str(), cfg.user.c_str(),
                            cfg.password.c_str(), timeout.c_str(), "disable", nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
    // A failed attempt still returns an object that must be finished, and the destructor does not
    // run when a constructor throws, so it is released here. The message is copied first because
    // it belongs to the connection.
    if (PQstatus(conn_) != CONNECTION_OK) {
        std::string msg = PQerrorMessage(conn_);
        PQfinish(conn_);
        conn_ = nullptr;
        throw std::runtime_error("cannot connect to database " + cfg.dbname + ": " + msg);
    }
    check(conn_, PQexec(conn_, "SET client_min_messages TO warning"), "SET");
}

SyncConnection::~SyncConnection() {
    if (conn_) PQfinish(conn_);
}

Rows SyncConnection::query(const std::string& sql, const std::vector<Value>& params) {
    std::vector<const char*> raw;
    raw.reserve(params.size());
    for (const auto& p : params) raw.push_back(p ? p->c_str() : nullptr);
    // Types are left for the server to infer and values travel as text both ways, so a bigint
    // comes back as "7" and a boolean as "t". Only one statement is allowed per call.
    auto r = check(conn_,
                   PQexecParams(conn_, sql.c_str(), static_cast<int>(raw.size()), nullptr, raw.data(), nullptr,
                                nullptr, 0),
                   sql);
    Rows rows;
    const int n = PQntuples(r.get()), m = PQnfields(r.get());
    rows.reserve(n);
    for (int i = 0; i < n; ++i) {
        Row row;
        row.reserve(m);
        for (int j = 0; j < m; ++j)
            row.push_back(PQgetisnull(r.get(), i, j) ? Value{} : Value{PQgetvalue(r.get(), i, j)});
        rows.push_back(std::move(row));
    }
    return rows;
}

// A NULL is a valid single value and comes back as an empty Value; no row, several rows or several
// columns throw.
Value SyncConnection::scalar(const std::string& sql, const std::vector<Value>& params) {
    Rows rows = query(sql, params);
    if (rows.size() != 1 || rows[0].size() != 1) throw std::runtime_error("expected one value from: " + sql);
    return rows[0][0];
}

// Without parameters the string may hold several statements, such as a function and its trigger.
void SyncConnection::exec(const std::string& sql) { check(conn_, PQexec(conn_, sql.c_str()), sql); }

TempDatabase::TempDatabase() {
    std::random_device rd;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    name_ = "mivora_test_" + std::to_string(::getpid()) + "_" + std::to_string(stamp % 1000000000) + "_" +
            std::to_string(rd() % 100000);
    SyncConnection admin(config_for("postgres"));
    // template0 holds only what PostgreSQL ships, so local additions to template1 cannot show up
    // in a schema dump.
    admin.exec("CREATE DATABASE " + quote_ident(name_) + " TEMPLATE template0");
}

TempDatabase::~TempDatabase() {
    try {
        SyncConnection admin(config_for("postgres"));
        // FORCE ends sessions still open on the database, which would otherwise make the drop
        // fail.
        admin.exec("DROP DATABASE IF EXISTS " + quote_ident(name_) + " WITH (FORCE)");
    } catch (...) {
        // A database left behind is removed by the next test run's clean-up.
    }
}

namespace {

std::string short_type(const std::string& t) {
    static const std::map<std::string, std::string, std::less<>> names{
        {"bigint", "BIGINT"},   {"text", "TEXT"}, {"boolean", "BOOL"}, {"timestamp with time zone", "TIMESTAMPTZ"},
        {"date", "DATE"},       {"double precision", "DOUBLE PRECISION"}};
    auto it = names.find(t);
    return it == names.end() ? t : it->second;
}

// A final newline makes no difference: "a\n" first splits into "a" and an empty line, and trailing
// empty lines are then dropped.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace

// The column query must run first because later ones add to the lines it made: an id column may
// end as BIGINT NOT NULL PRIMARY KEY IDENTITY. Indexes, and constraints that fit no single column,
// follow the columns.
std::string schema_dump(SyncConnection& conn, const std::vector<std::string>& exclude) {
    struct Table {
        std::vector<std::string> columns;   // by attnum order
        std::map<std::string, std::size_t> index;
        std::vector<std::string> extras;
    };
    std::map<std::string, Table> tables;
    auto skipped = [&](const std::string& t) { return std::find(exclude.begin(), exclude.end(), t) != exclude.end(); };

    for (const auto& r : conn.query(
             "SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
             "pg_get_expr(d.adbin, d.adrelid) "
             "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
             "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
             "LEFT JOIN pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum "
             "WHERE n.nspname = 'public' AND c.relkind IN ('r', 'p') ORDER BY c.relname, a.attnum")) {
        if (skipped(*r[0])) continue;
        Table& t = tables[*r[0]];
        std::string line = "  " + *r[1] + " " + short_type(*r[2]);
        if (*r[3] == "t") line += " NOT NULL";
        if (r[4]) line += " DEFAULT " + *r[4];
        t.index[*r[1]] = t.columns.size();
        t.columns.push_back(std::move(line));
    }

    for (const auto& r : conn.query(
             "SELECT c.relname, con.contype, cardinality(con.conkey), "
             "(SELECT attname FROM pg_attribute WHERE attrelid = con.conrelid AND attnum = con.conkey[1]), "
             "cf.relname, (SELECT attname FROM pg_attribute WHERE attrelid = con.confrelid AND attnum = con.confkey[1]), "
             "con.confupdtype::text || con.confdeltype::text || con.confmatchtype::text, con.condeferrable, "
             "pg_get_constraintdef(con.oid) "
             "FROM pg_constraint con JOIN pg_class c ON c.oid = con.conrelid "
             "JOIN pg_namespace n ON n.oid = c.relnamespace LEFT JOIN pg_class cf ON cf.oid = con.confrelid "
             "WHERE n.nspname = 'public' ORDER BY c.relname, pg_get_constraintdef(con.oid)")) {
        if (skipped(*r[0]) || !tables.contains(*r[0])) continue;
        Table& t = tables[*r[0]];
        const std::string& type = *r[1];
        const bool single = *r[2] == "1";
        // Only a plain foreign key is shortened to REFERENCES: one column, pointing at id, not
        // deferrable, and "aas", meaning no action on update or delete and simple matching. With
        // ON DELETE CASCADE the code is "acs" and the whole definition is kept as a CONSTRAINT
        // line.
        if (type == "p" && single) {
            t.columns[t.index[*r[3]]] += " PRIMARY KEY";
        } else if (type == "f" && single && r[5] == "id" && *r[6] == "aas" && *r[7] == "f") {
            t.columns[t.index[*r[3]]] += " REFERENCES " + *r[4];
        } else {
            t.extras.push_back("  CONSTRAINT " + *r[8]);
        }
    }
    // Identity goes after PRIMARY KEY, as a dump written by hand reads.
    for (const auto& r : conn.query(
             "SELECT c.relname, a.attname, a.attidentity FROM pg_class c "
             "JOIN pg_namespace n ON n.oid = c.relnamespace JOIN pg_attribute a ON a.attrelid = c.oid "
             "WHERE n.nspname = 'public' AND a.attnum > 0 AND NOT a.attisdropped AND a.attidentity <> ''")) {
        if (skipped(*r[0]) || !tables.contains(*r[0])) continue;
        Table& t = tables[*r[0]];
        t.columns[t.index[*r[1]]] += *r[2] == "d" ? " IDENTITY" : " IDENTITY ALWAYS";
    }
    for (const auto& r : conn.query(
             "SELECT c.relname, pg_get_indexdef(i.indexrelid) FROM pg_index i "
             "JOIN pg_class c ON c.oid = i.indrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
             "WHERE n.nspname = 'public' AND NOT i.indisprimary ORDER BY 1, 2")) {
        if (skipped(*r[0]) || !tables.contains(*r[0])) continue;
        // A unique constraint shows twice, as its CONSTRAINT line and as the index behind it.
        tables[*r[0]].extras.push_back("  INDEX " + *r[1]);
    }

    std::string out;
    for (const auto& [name, t] : tables) {
        if (!out.empty()) out += "\n";
        out += "table " + name + "\n";
        for (const auto& c : t.columns) out += c + "\n";
        for (const auto& e : t.extras) out += e + "\n";
    }
    return out;
}

std::string normalize_dump(std::string_view text) {
    // The map sorts tables by name just as schema_dump does, so a fixture may list them in any
    // order; the order of lines inside a table still counts.
    std::map<std::string, std::vector<std::string>> blocks;
    std::vector<std::string>* current = nullptr;
    for (auto& line : split_lines(text)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("table ", 0) == 0) {
            current = &blocks[line.substr(6)];
            continue;
        }
        if (!current) throw std::runtime_error("column line outside a table: " + line);
        current->push_back(line);
    }
    std::string out;
    for (const auto& [name, lines] : blocks) {
        if (!out.empty()) out += "\n";
        out += "table " + name + "\n";
        for (const auto& l : lines) out += l + "\n";
    }
    return out;
}

std::string line_diff(std::string_view expected, std::string_view actual) {
    const auto a = split_lines(expected), b = split_lines(actual);
    const std::size_t n = a.size(), m = b.size();
    // Longest common subsequence table, then a walk that emits the edit script.
    std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
    // lcs[i][j] is the number of lines shared by a from i on and b from j on; filling from the end
    // lets the walk below go forwards.
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    std::vector<std::string> script;
    std::size_t i = 0, j = 0;
    // On a tie the removal goes first, so expected x against actual y gives "- x" and then "+ y".
    // The j == m test comes before the comparison to keep the read of column j + 1 inside the
    // table.
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            script.push_back("  " + a[i]);
            ++i, ++j;
        } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
            script.push_back("- " + a[i++]);
        } else {
            script.push_back("+ " + b[j++]);
        }
    }
    constexpr std::size_t context = 3;
    std::vector<bool> show(script.size(), false);
    bool any = false;
    for (std::size_t k = 0; k < script.size(); ++k) {
        if (script[k][0] == ' ') continue;
        any = true;
        // The index is unsigned, so a change less than three lines from the start is clamped to 0.
        // A change at 10 shows entries 7 to 13.
        const std::size_t from = k >= context ? k - context : 0;
        for (std::size_t x = from; x < std::min(script.size(), k + context + 1); ++x) show[x] = true;
    }
    if (!any) return {};
    std::ostringstream out;
    out << "--- expected\n+++ actual\n";
    bool gap = false;
    for (std::size_t k = 0; k < script.size(); ++k) {
        if (show[k]) {
            if (gap) out << "  ...\n";
            out << script[k] << "\n";
            gap = false;
        } else {
            gap = true;
        }
    }
    return out.str();
}

std::string read_fixture(const char* name) {
    // Found from this source file's path as compiled in, two levels up and into fixtures, so the
    // source tree must still be in place at run time.
    const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::shared_ptr<spdlog::logger> quiet_logger() {
    return std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::null_sink_mt>());
}

Session::Session(const db::ConnectionConfig& cfg) : conn(io, quiet_logger()) {
    block_on(io, conn.connect(cfg));
}

}  // namespace testing_pg
