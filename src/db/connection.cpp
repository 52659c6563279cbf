#include "db/connection.hpp"

#include <libpq-fe.h>
#include <spdlog/spdlog.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace db {

// --- Result -----------------------------------------------------------------

Result::Result(pg_result* r) : res_(r, [](pg_result* p) { PQclear(p); }) {}

int Result::rows() const { return res_ ? PQntuples(res_.get()) : 0; }
int Result::columns() const { return res_ ? PQnfields(res_.get()) : 0; }
bool Result::is_null(int row, int col) const { return PQgetisnull(res_.get(), row, col) != 0; }
const char* Result::get(int row, int col) const {
    return is_null(row, col) ? nullptr : PQgetvalue(res_.get(), row, col);
}
std::string_view Result::column_name(int col) const { return PQfname(res_.get(), col); }
int Result::column_index(std::string_view name) const {
    for (int c = 0; c < columns(); ++c)
        if (column_name(c) == name) return c;
    return -1;
}
std::size_t Result::affected() const {
    if (!res_) return 0;
    const char* n = PQcmdTuples(res_.get());
    return (n && *n) ? std::strtoull(n, nullptr, 10) : 0;
}

// --- Connection -------------------------------------------------------------

Connection::Connection(asio::io_context& io, std::shared_ptr<spdlog::logger> log)
    : io_(io), log_(std::move(log)) {}

Connection::~Connection() {
    // The descriptor belongs to libpq: let go of it before libpq closes it.
    if (socket_) socket_->release();
    if (conn_) PQfinish(conn_);
}

bool Connection::broken() const { return broken_ || !conn_ || PQstatus(conn_) == CONNECTION_BAD; }

asio::awaitable<void> Connection::wait(bool write) {
    int fd = PQsocket(conn_);
    if (fd < 0) {
        broken_ = true;
        throw DbError("database connection has no socket");
    }
    if (!socket_ || socket_->native_handle() != fd) {
        if (socket_) socket_->release();
        socket_ = std::make_unique<asio::posix::stream_descriptor>(io_, fd);
    }
    co_await socket_->async_wait(write ? asio::posix::stream_descriptor::wait_write
                                       : asio::posix::stream_descriptor::wait_read,
                                 asio::use_awaitable);
}

asio::awaitable<void> Connection::connect(const ConnectionConfig& cfg) {
    const char* keys[] = {"host", "port", "dbname", "user", "password", "sslmode", "options",
                          "client_encoding", "application_name", nullptr};
    const char* values[] = {cfg.host.c_str(), cfg.port.c_str(), cfg.dbname.c_str(), cfg.user.c_str(),
                            cfg.password.c_str(), "disable", "-c TimeZone=UTC -c DateStyle=ISO",
                            "UTF8", "mivora", nullptr};
    conn_ = PQconnectStartParams(keys, values, 0);
    if (!conn_) throw DbError("out of memory while connecting to the database");
    if (PQstatus(conn_) == CONNECTION_BAD) {
        broken_ = true;
        throw DbError(PQerrorMessage(conn_));
    }
    PQsetnonblocking(conn_, 1);
    // Server notices (e.g. "table does not exist, skipping") are not errors;
    // keep them out of standard error.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);

    // Bound the whole handshake: an address that swallows packets must not
    // hold a request for ever.
    bool timed_out = false;
    asio::steady_timer timer(io_, cfg.connect_timeout);
    timer.async_wait([this, &timed_out](boost::system::error_code ec) {
        if (!ec) {
            timed_out = true;
            if (socket_) socket_->cancel();
        }
    });
    struct CancelTimer {
        asio::steady_timer& t;
        ~CancelTimer() { t.cancel(); }
    } guard{timer};

    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    while (true) {
        if (st == PGRES_POLLING_OK) break;
        if (st == PGRES_POLLING_FAILED) {
            broken_ = true;
            std::string msg = PQerrorMessage(conn_);
            while (!msg.empty() && msg.back() == '\n') msg.pop_back();
            throw DbError(msg.empty() ? "could not connect to the database" : msg);
        }
        try {
            co_await wait(st == PGRES_POLLING_WRITING);
        } catch (const boost::system::system_error&) {
            broken_ = true;
            throw DbError(timed_out ? "timed out connecting to the database" : "could not connect to the database");
        }
        if (timed_out) {
            broken_ = true;
            throw DbError("timed out connecting to the database");
        }
        st = PQconnectPoll(conn_);
    }
}

void Connection::log_statement(std::string_view sql, const Params& params) const {
    if (!log_ || !log_->should_log(spdlog::level::debug)) return;
    std::string bound;
    for (std::size_t i = 0; i < params.values.size(); ++i) {
        bound += i ? ", " : "";
        if (i < params.secret.size() && params.secret[i])
            bound += "\"********\"";
        else if (!params.values[i])
            bound += "NULL";
        else {
            bound += '"';
            bound += *params.values[i];
            bound += '"';
        }
    }
    log_->debug("{} [{}]", sql, bound);
}

asio::awaitable<Result> Connection::finish() {
    // Send everything that libpq has buffered.
    while (true) {
        int r = PQflush(conn_);
        if (r == 0) break;
        if (r < 0) {
            broken_ = PQstatus(conn_) == CONNECTION_BAD;
            throw DbError(PQerrorMessage(conn_));
        }
        co_await wait(true);
    }
    Result last;
    std::optional<DbError> failure;
    while (true) {
        while (PQisBusy(conn_)) {
            try {
                co_await wait(false);
            } catch (const boost::system::system_error& e) {
                broken_ = true;
                throw DbError(std::string("database connection failed: ") + e.what());
            }
            if (!PQconsumeInput(conn_)) {
                broken_ = true;
                throw DbError(PQerrorMessage(conn_));
            }
        }
        PGresult* r = PQgetResult(conn_);
        if (!r) break;
        auto st = PQresultStatus(r);
        if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
            if (!failure) {
                const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                std::string msg = PQresultErrorMessage(r);
                while (!msg.empty() && msg.back() == '\n') msg.pop_back();
                failure.emplace(msg, state ? state : "");
            }
            PQclear(r);
        } else {
            last = Result(r);
        }
    }
    if (PQstatus(conn_) == CONNECTION_BAD) broken_ = true;
    if (failure) {
        if (log_) log_->debug("statement failed: {}", failure->what());
        throw *failure;
    }
    co_return last;
}

asio::awaitable<Result> Connection::exec(std::string sql, Params params) {
    if (broken()) throw DbError("database connection is not open");
    log_statement(sql, params);
    std::vector<const char*> values;
    values.reserve(params.values.size());
    for (auto& v : params.values) values.push_back(v ? v->c_str() : nullptr);
    if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                           nullptr, 0)) {
        broken_ = PQstatus(conn_) == CONNECTION_BAD;
        throw DbError(PQerrorMessage(conn_));
    }
    co_return co_await finish();
}

asio::awaitable<void> Connection::exec_script(std::string sql) {
    if (broken()) throw DbError("database connection is not open");
    log_statement(sql, {});
    if (!PQsendQuery(conn_, sql.c_str())) {
        broken_ = PQstatus(conn_) == CONNECTION_BAD;
        throw DbError(PQerrorMessage(conn_));
    }
    co_await finish();
}

}  // namespace db
