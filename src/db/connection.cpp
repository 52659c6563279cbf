#include "db/connection.hpp"

#include <libpq-fe.h>
#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <deque>
#include <functional>
#include <list>
#include <thread>
#include <unordered_map>

namespace asio = boost::asio;

namespace db {

using Clock = std::chrono::steady_clock;

// --- Result -----------------------------------------------------------------

Result::Result(pg_result* r) : res_(r, [](pg_result* p) { PQclear(p); }) {}

int Result::rows() const { return res_ ? PQntuples(res_.get()) : 0; }
int Result::columns() const { return res_ ? PQnfields(res_.get()) : 0; }
bool Result::is_null(int row, int col) const { return PQgetisnull(res_.get(), row, col) != 0; }
const char* Result::get(int row, int col) const {
    return is_null(row, col) ? nullptr : PQgetvalue(res_.get(), row, col);
}
int Result::length(int row, int col) const { return PQgetlength(res_.get(), row, col); }
std::size_t Result::bytes() const {
    if (bytes_) return bytes_;
    // Each row is a table of (length, pointer) slots, and each value's text
    // ends with a NUL.
    const int n = rows(), m = columns();
    std::size_t total = std::size_t(n) * (sizeof(void*) + std::size_t(m) * 16);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < m; ++c) total += std::size_t(PQgetlength(res_.get(), r, c)) + 1;
    bytes_ = total;
    return total;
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

// --- Connection state ---------------------------------------------------------

namespace {

std::string without_newlines(std::string msg) {
    while (!msg.empty() && msg.back() == '\n') msg.pop_back();
    return msg;
}

DbError result_error(const PGresult* r) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return DbError(without_newlines(PQresultErrorMessage(r)), state ? state : "");
}

// An error with which the server ends the session.
bool fatal(const PGresult* r) {
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
    return severity && (std::string_view(severity) == "FATAL" || std::string_view(severity) == "PANIC");
}

}  // namespace

// A statement, or a script, on its way: what to send and where its outcome goes.
struct Op {
    std::string sql;
    Params params;
    bool script = false;
    Clock::time_point deadline;  // its time limit, which drops the connection
    Clock::time_point given_up;  // its caller waits no longer than this, whatever happens
    asio::steady_timer* waiting = nullptr;  // the awaiting caller's wake-up, on the connection's loop
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;
    int attempts = 0;  // times handed to libpq
    Clock::duration limit{};  // the statement time-out that set `deadline`
    // A write in an implicit transaction of its own: its outcome is the
    // answer to the sync that commits it, not its own result.
    bool commits_alone = false;
    // A streamed read: its rows as they came and its caller has not yet
    // taken, the bytes of rows it may still take in (the last row may pass
    // it), whether the driver was asked for its rows one at a time, and how
    // the connection goes on reading once more is allowed.
    std::deque<Result> rows;
    std::int64_t room = 0;
    bool row_mode_asked = false;
    std::function<void()> resume;

    bool held_up() const { return params.streamed && room <= 0 && !done; }

    Op(std::string s, Params p, bool is_script, Clock::time_point d, Clock::time_point g)
        : sql(std::move(s)), params(std::move(p)), script(is_script), deadline(d), given_up(g) {}
};

namespace {

// What the connection expects back from the server, in the order it was sent.
struct Expect {
    enum class Kind { Prepare, Execute, Sync, Script, Ignore };
    Kind kind;
    std::shared_ptr<Op> op;  // Execute and Script
    std::string sql;         // Prepare: the statement text it prepares
    std::string name;        // Prepare and Execute: the prepared statement's name
    bool got = false;        // a result arrived
    bool aborted = false;    // skipped because an earlier statement of its group failed
    std::optional<DbError> error;
    std::optional<Result> result;
    // Sync: the writes whose outcome is its answer (their commit).
    std::vector<std::shared_ptr<Op>> settles;

    explicit Expect(Kind k, std::shared_ptr<Op> o = nullptr, std::string s = {}, std::string n = {})
        : kind(k), op(std::move(o)), sql(std::move(s)), name(std::move(n)) {}
};

// Whether a failure means the prepared form is gone or out of date, so
// that the statement, which did not run, may be prepared and sent again.
bool stale_statement(const DbError& e) {
    return e.sqlstate == "26000" || (e.sqlstate == "0A000" && std::string_view(e.what()).find("cached plan") !=
                                                                   std::string_view::npos);
}

}  // namespace

struct Connection::State : std::enable_shared_from_this<State> {
    asio::io_context& io;
    std::shared_ptr<spdlog::logger> log;
    ConnectionConfig cfg;
    pg_conn* conn = nullptr;
    std::unique_ptr<asio::posix::stream_descriptor> socket;
    bool broken = false;
    std::string broken_reason = "database connection is not open";

    std::deque<std::shared_ptr<Op>> pending;  // not sent yet
    std::deque<Expect> inflight;              // sent, in the order of their results
    std::vector<std::shared_ptr<Op>> resend;  // aborted by another's failure in their group
    bool send_posted = false, reading = false, writing = false, scripting = false, deadline_armed = false;
    bool exclusive = false;
    asio::steady_timer deadline_timer;
    // The reason of a fatal error the server sent while nothing was in hand:
    // it is closing the connection.
    std::optional<std::string> closing;
    // Told (on a later turn) when the connection breaks other than by its
    // owner or a statement's time limit.
    std::function<void()> on_lost;
    // Whether reads are watched with nothing in hand (not once the loop winds down).
    bool watch_idle = true;

    // Prepared statements by text, the most recently used first.
    struct Prepared {
        std::string name;
        std::list<std::string>::iterator lru;
    };
    std::unordered_map<std::string, Prepared> prepared;
    std::list<std::string> lru;
    std::uint64_t next_name = 0;

    State(asio::io_context& i, std::shared_ptr<spdlog::logger> l) : io(i), log(std::move(l)), deadline_timer(i) {}
    ~State() { close("database connection closed", false); }

    void log_statement(std::string_view sql, const Params& params) const {
        if (!log || !log->should_log(spdlog::level::debug)) return;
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
        log->debug("{} [{}]", sql, bound);
    }

    // --- outcomes

    // Never resumes the caller from inside the connection's own bookkeeping:
    // the cancelled wait completes on a later turn of the loop.
    static void complete(Op& op) {
        op.done = true;
        if (op.waiting) op.waiting->cancel();
    }

    // How a statement that left fails when its connection breaks before its
    // outcome: a write that commits alone may be stored; a read may be sent
    // again where the server or the network closed the connection (`lost`),
    // not where its time ran out.
    std::exception_ptr failure_of(const Op& op, bool lost) const {
        if (op.attempts == 0) return std::make_exception_ptr(NotSent(broken_reason));
        if (op.commits_alone) return std::make_exception_ptr(OutcomeUnknown(broken_reason));
        if (lost && op.params.read_only) return std::make_exception_ptr(ReadLost(broken_reason));
        return std::make_exception_ptr(DbError(broken_reason));
    }

    // Fails every statement in hand and closes the connection for good. A
    // statement not in flight did not run (never handed to libpq, or skipped
    // and waiting to be sent again): it fails as not sent.
    void close(const std::string& reason, bool lost) {
        if (!broken) {
            broken = true;
            broken_reason = reason;
        }
        auto fail = [&](const std::shared_ptr<Op>& op) {
            if (!op || op->done) return;
            op->error = failure_of(*op, lost);
            complete(*op);
        };
        auto unsent = [&](const std::shared_ptr<Op>& op) {
            if (!op || op->done) return;
            op->error = std::make_exception_ptr(NotSent(broken_reason));
            complete(*op);
        };
        for (auto& e : inflight) {
            fail(e.op);
            for (auto& op : e.settles) fail(op);
        }
        for (auto& op : pending) unsent(op);
        for (auto& op : resend) unsent(op);
        inflight.clear();
        pending.clear();
        resend.clear();
        prepared.clear();
        lru.clear();
        deadline_timer.cancel();
        if (socket) {
            // The descriptor belongs to libpq: let go of it before libpq closes it.
            boost::system::error_code ec;
            socket->cancel(ec);
            socket->release();
            socket.reset();
        }
        if (conn) {
            PQfinish(conn);
            conn = nullptr;
        }
    }

    // `lost`: broken by the server or the network, rather than dropped for
    // a statement past its time limit.
    void fail_connection(std::string reason, bool lost = true) {
        if (broken) return;
        if (log) log->warn("Database connection dropped: {}", reason);
        close(reason, lost);
        if (lost && on_lost) asio::post(io, on_lost);
    }

    // --- the statement time limit

    std::optional<Clock::time_point> oldest_deadline() const {
        for (auto& e : inflight) {
            // Nothing moves while the caller holds up a streamed statement:
            // not the database's delay.
            if (e.op && e.op->held_up()) return std::nullopt;
            if (e.op && !e.op->done) return e.op->deadline;
            for (auto& op : e.settles)
                if (!op->done) return op->deadline;
        }
        if (!pending.empty()) return pending.front()->deadline;
        return std::nullopt;
    }

    void arm_deadline() {
        if (deadline_armed || broken) return;
        auto due = oldest_deadline();
        if (!due) return;
        deadline_armed = true;
        deadline_timer.expires_at(*due);
        deadline_timer.async_wait([self = shared_from_this()](boost::system::error_code) {
            self->deadline_armed = false;
            if (self->broken) return;
            auto due = self->oldest_deadline();
            if (!due) return;
            if (Clock::now() >= *due) {
                self->cancel_running();
                self->fail_connection("a statement ran past its time limit of " +
                                          std::to_string(self->cfg.statement_timeout.count()) + " ms",
                                      false);
                return;
            }
            self->arm_deadline();
        });
    }

    // Asks the server to stop what this connection runs. libpq's request
    // blocks until the server has it, so it runs on a thread of its own.
    void cancel_running() {
        if (!conn) return;
        PGcancel* cancel = PQgetCancel(conn);
        if (!cancel) return;
        std::thread([cancel] {
            char err[256];
            PQcancel(cancel, err, sizeof err);
            PQfreeCancel(cancel);
        }).detach();
    }

    // --- sending

    void submit(std::shared_ptr<Op> op) {
        if (op->params.streamed)
            op->resume = [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->resume_reading();
            };
        pending.push_back(std::move(op));
        arm_deadline();
        schedule_send();
    }

    // Sends on the next turn of the loop, so that the statements of every
    // request that runs until then go out together.
    void schedule_send() {
        if (send_posted || scripting || broken) return;
        send_posted = true;
        asio::post(io, [self = shared_from_this()] {
            self->send_posted = false;
            self->send_pending();
        });
    }

    bool sync() {
        if (!PQpipelineSync(conn)) {
            fail_connection(without_newlines(PQerrorMessage(conn)));
            return false;
        }
        inflight.push_back(Expect(Expect::Kind::Sync));
        return true;
    }

    // The prepared name of the statement. One the connection has not yet
    // prepared is prepared at the start of a new group, ahead of its own
    // execution, so that nobody else's failure can abort the preparation.
    std::optional<std::string> prepared_name(const std::shared_ptr<Op>& op, bool& group_open,
                                             std::vector<std::string>& evicted) {
        auto it = prepared.find(op->sql);
        if (it != prepared.end()) {
            lru.splice(lru.begin(), lru, it->second.lru);
            return it->second.name;
        }
        if (group_open && !sync()) return std::nullopt;
        group_open = false;
        std::string name = "s" + std::to_string(++next_name);
        if (!PQsendPrepare(conn, name.c_str(), op->sql.c_str(), static_cast<int>(op->params.size()), nullptr)) {
            fail_connection(without_newlines(PQerrorMessage(conn)));
            return std::nullopt;
        }
        inflight.push_back(Expect(Expect::Kind::Prepare, op, op->sql, name));
        lru.push_front(op->sql);
        prepared.emplace(op->sql, Prepared{name, lru.begin()});
        while (prepared.size() > std::max<std::size_t>(cfg.prepared_statements, 1)) {
            auto victim = prepared.find(lru.back());
            evicted.push_back(victim->second.name);
            prepared.erase(victim);
            lru.pop_back();
        }
        return name;
    }

    // A statement of the connection's own, alone in its group; its result is not needed.
    bool send_own(const std::string& sql) {
        if (!PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
            fail_connection(without_newlines(PQerrorMessage(conn)));
            return false;
        }
        inflight.push_back(Expect(Expect::Kind::Ignore));
        return sync();
    }

    // Frees a prepared statement on the server; statements sent before it
    // still use it, since the server runs them in order.
    void deallocate(const std::string& name) { send_own("DEALLOCATE \"" + name + "\""); }

    void forget(const std::string& sql, const std::string& name, bool on_server) {
        auto it = prepared.find(sql);
        if (it == prepared.end() || it->second.name != name) return;
        if (on_server) deallocate(name);
        lru.erase(it->second.lru);
        prepared.erase(it);
    }

    // Sends what is pending: statements in groups (reads together, each
    // other statement alone, everything together on an exclusive
    // connection), a script once everything before it is answered.
    void send_pending() {
        if (broken || scripting) return;
        bool group_open = false;  // statements sent since the last sync
        std::vector<std::string> evicted;
        while (!pending.empty() && !broken) {
            auto op = pending.front();
            if (op->done) {
                pending.pop_front();
                continue;
            }
            if (op->script) {
                evicted.clear();  // freed with every other prepared statement
                send_script(op, group_open);
                break;
            }
            // It leaves `pending` only once it is in `inflight`: a connection
            // that breaks while it is being sent fails it with the rest.
            if (!send_statement(op, group_open, evicted)) return;
            pending.pop_front();
        }
        if (group_open && !sync()) return;
        for (auto& name : evicted) deallocate(name);
        flush();
        progress();
    }

    // One statement, prepared first where needed; false when the connection failed.
    bool send_statement(const std::shared_ptr<Op>& op, bool& group_open, std::vector<std::string>& evicted) {
        ++op->attempts;
        if (!op->params.read_only && !exclusive && group_open) {
            if (!sync()) return false;
            group_open = false;
        }
        std::optional<std::string> name;
        if (!op->params.unprepared) {
            name = prepared_name(op, group_open, evicted);
            if (!name) return false;
        }
        std::vector<const char*> values;
        values.reserve(op->params.size());
        for (auto& v : op->params.values) values.push_back(v ? v->c_str() : nullptr);
        const int n = static_cast<int>(values.size());
        if (!(name ? PQsendQueryPrepared(conn, name->c_str(), n, values.data(), nullptr, nullptr, 0)
                   : PQsendQueryParams(conn, op->sql.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0))) {
            fail_connection(without_newlines(PQerrorMessage(conn)));
            return false;
        }
        inflight.push_back(Expect(Expect::Kind::Execute, op, {}, name.value_or(std::string())));
        if (op->params.read_only || exclusive) group_open = true;
        else if (!sync()) return false;
        return true;
    }

    // A script leaves pipeline mode, so it goes out alone once everything
    // before it is answered; the prepared statements are freed first, since
    // it may change what they read.
    void send_script(const std::shared_ptr<Op>& op, bool& group_open) {
        if (group_open && !sync()) return;
        group_open = false;
        if (!prepared.empty()) {
            if (!send_own("DEALLOCATE ALL")) return;
            prepared.clear();
            lru.clear();
        }
        if (!inflight.empty()) return;  // sent once everything before it is answered
        ++op->attempts;
        if (!PQexitPipelineMode(conn) || !PQsendQuery(conn, op->sql.c_str())) {
            fail_connection(without_newlines(PQerrorMessage(conn)));
            return;
        }
        inflight.push_back(Expect(Expect::Kind::Script, op));
        pending.pop_front();
        scripting = true;
    }

    void flush() {
        if (broken) return;
        int r = PQflush(conn);
        if (r < 0) {
            fail_connection(without_newlines(PQerrorMessage(conn)));
            return;
        }
        if (r == 0 || writing) return;
        writing = true;
        socket->async_wait(asio::posix::stream_descriptor::wait_write,
                           [self = shared_from_this()](boost::system::error_code ec) {
                               self->writing = false;
                               if (self->broken || ec) return;
                               self->flush();
                               self->progress();
                           });
    }

    // --- receiving

    // The caller of the streamed statement in hand allowed for more rows: on
    // the next turn, what the driver holds is taken and the socket read again.
    void resume_reading() {
        if (broken) return;
        arm_deadline();
        asio::post(io, [self = shared_from_this()] { self->progress(); });
    }

    // Whether the statement in hand is a streamed one that its caller holds
    // up: the server's rows then wait in the server, not in the driver.
    bool held_up() const {
        return !inflight.empty() && inflight.front().op && inflight.front().kind == Expect::Kind::Execute &&
               inflight.front().op->held_up();
    }

    // Reads are watched even with nothing in hand, so that a connection the
    // server closes while idle is found broken before anyone needs it.
    void watch_reads() {
        if (reading || broken || !socket || (!watch_idle && inflight.empty()) || held_up()) return;
        reading = true;
        socket->async_wait(asio::posix::stream_descriptor::wait_read,
                           [self = shared_from_this()](boost::system::error_code ec) {
                               self->reading = false;
                               if (self->broken) return;
                               if (ec == asio::error::operation_aborted) {
                                   // No longer watched while idle; watched again
                                   // if statements went out meanwhile.
                                   self->watch_reads();
                                   return;
                               }
                               if (ec) {
                                   self->fail_connection("database connection failed: " + ec.message());
                                   return;
                               }
                               self->on_readable();
                           });
    }

    void on_readable() {
        if (!PQconsumeInput(conn)) {
            fail_connection(without_newlines(PQerrorMessage(conn)));
            return;
        }
        progress();
    }

    // Reads what the server sent meanwhile, without waiting: an idle
    // connection it closed is broken once this returns.
    void poll() {
        if (broken) return;
        if (!PQconsumeInput(conn)) {
            fail_connection(without_newlines(PQerrorMessage(conn)));
            return;
        }
        progress();
    }

    // Takes the results libpq holds (sending may have read some too), then
    // waits for more.
    void progress() {
        if (broken) return;
        take_results();
        if (broken) return;
        // What arrives with nothing in hand is parsed here: an error then
        // comes as a notice (see on_notice), the server's last word.
        if (inflight.empty() && !scripting) PQisBusy(conn);
        if (closing) {
            fail_connection(*closing);
            return;
        }
        if (!resend.empty()) {
            for (auto it = resend.rbegin(); it != resend.rend(); ++it) pending.push_front(std::move(*it));
            resend.clear();
        }
        if (!pending.empty()) schedule_send();
        if (inflight.empty() && pending.empty() && deadline_armed) deadline_timer.cancel();
        watch_reads();
    }

    void take_results() {
        int nulls = 0;
        while (!inflight.empty() && !broken) {
            auto& ahead = inflight.front();
            if (ahead.kind == Expect::Kind::Execute && ahead.op->params.streamed) {
                // Its rows one at a time, asked before the driver reads any of them.
                if (!ahead.got && !ahead.op->row_mode_asked) {
                    ahead.op->row_mode_asked = true;
                    PQsetSingleRowMode(conn);
                }
                if (ahead.op->held_up()) break;
            }
            if (PQisBusy(conn)) break;
            PGresult* r = PQgetResult(conn);
            auto& head = inflight.front();
            if (head.kind == Expect::Kind::Script) {
                take_script_result(r);
                continue;
            }
            if (!r) {
                // The end of one statement's results.
                if (head.kind == Expect::Kind::Sync || !head.got) {
                    if (++nulls > 1) {
                        fail_connection("the database connection lost track of its results");
                        return;
                    }
                    continue;
                }
                nulls = 0;
                auto done = std::move(head);
                inflight.pop_front();
                finish(std::move(done));
                continue;
            }
            nulls = 0;
            if (!take_result(head, r)) return;
        }
        if (!broken && conn && PQstatus(conn) == CONNECTION_BAD)
            fail_connection(without_newlines(PQerrorMessage(conn)));
    }

    // One of the results of a script; the last (none) ends it.
    void take_script_result(PGresult* r) {
        auto& head = inflight.front();
        if (r) {
            if (!head.error && (PQresultStatus(r) == PGRES_FATAL_ERROR || PQresultStatus(r) == PGRES_BAD_RESPONSE))
                head.error = result_error(r);
            if (fatal(r)) {  // the server ends the session
                std::string reason = result_error(r).what();
                PQclear(r);
                fail_connection(std::move(reason));
                return;
            }
            PQclear(r);
            return;
        }
        // The script's last result: back to pipelining.
        if (!PQenterPipelineMode(conn)) {
            fail_connection(without_newlines(PQerrorMessage(conn)));
            return;
        }
        scripting = false;
        auto done = std::move(head);
        inflight.pop_front();
        if (done.error) {
            if (log) log->debug("statement failed: {}", done.error->what());
            done.op->error = std::make_exception_ptr(*done.error);
        }
        complete(*done.op);
    }

    // A result for the statement or sync at the head of what is in flight;
    // false when the connection failed.
    bool take_result(Expect& head, PGresult* r) {
        auto status = PQresultStatus(r);
        if (status == PGRES_PIPELINE_SYNC) {
            PQclear(r);
            if (head.kind != Expect::Kind::Sync) {
                fail_connection("the database connection lost track of its results");
                return false;
            }
            auto done = std::move(head);
            inflight.pop_front();
            settle(std::move(done));
            return true;
        }
        if (head.kind == Expect::Kind::Sync) {
            // The implicit transaction that the sync ends failed to commit
            // (a deferred constraint): the writes it holds fail with it.
            if (status != PGRES_FATAL_ERROR && status != PGRES_NONFATAL_ERROR) {
                PQclear(r);
                fail_connection("the database connection lost track of its results");
                return false;
            }
            if (!head.error) head.error = result_error(r);
            const bool ends = fatal(r);
            PQclear(r);
            if (ends) {
                fail_connection(head.error->what());
                return false;
            }
            return true;
        }
        head.got = true;
        if (status == PGRES_PIPELINE_ABORTED) {
            head.aborted = true;
            PQclear(r);
        } else if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR) {
            if (!head.error) head.error = result_error(r);
            const bool ends = fatal(r);
            PQclear(r);
            if (ends) {
                // The server ends the session: everything in hand fails with its reason.
                fail_connection(head.error->what());
                return false;
            }
        } else if (head.op && head.op->params.streamed && !head.op->done &&
                   (status == PGRES_SINGLE_TUPLE || (status == PGRES_TUPLES_OK && PQntuples(r) > 0))) {
            // Rows of a streamed read go to its caller as they come.
            auto& op = *head.op;
            op.rows.emplace_back(r);
            op.room -= std::int64_t(op.rows.back().bytes());
            if (op.waiting) op.waiting->cancel();
        } else {
            head.result = Result(r);
        }
        return true;
    }

    // The answer to a sync is in: the writes it commits are stored, or fail
    // with its error.
    void settle(Expect sync) {
        if (sync.error && log) log->debug("commit failed: {}", sync.error->what());
        for (auto& op : sync.settles) {
            if (op->done) continue;
            if (sync.error) {
                op->result.reset();
                op->error = std::make_exception_ptr(*sync.error);
            }
            complete(*op);
        }
    }

    // All the results of a statement are in.
    void finish(Expect done) {
        if (done.kind == Expect::Kind::Prepare) finish_preparation(std::move(done));
        else if (done.kind == Expect::Kind::Execute) finish_execution(std::move(done));
    }

    void finish_preparation(Expect done) {
        if (done.error || done.aborted) forget(done.sql, done.name, false);
        if (done.error && !done.op->done && !stale_statement(*done.error)) {
            // Its execution is skipped; the statement fails with the reason.
            if (log) log->debug("statement failed: {}", done.error->what());
            done.op->error = std::make_exception_ptr(*done.error);
            complete(*done.op);
        }
    }

    // The statement's outcome, or, when it did not run, another attempt.
    void finish_execution(Expect done) {
        auto& op = *done.op;
        if (op.done) return;
        if (done.aborted || (done.error && stale_statement(*done.error))) {
            // It did not run: prepare it again where needed, and send it again.
            if (done.error) {
                if (log) log->debug("statement prepared again: {}", done.error->what());
                forget(op.sql, done.name, done.error->sqlstate != "26000");
            }
            if (broken) {  // freeing the old form failed: the connection is gone
                op.error = std::make_exception_ptr(DbError(broken_reason));
                complete(op);
                return;
            }
            if (op.attempts < 5 && !exclusive) {
                resend.push_back(done.op);
                return;
            }
            if (!done.error) done.error.emplace("statement not run: an earlier statement of its group failed");
            else {
                // Not sent again on a connection of its own: its caller may.
                if (log) log->debug("statement failed: {}", done.error->what());
                op.error = std::make_exception_ptr(StaleStatement(done.error->what(), done.error->sqlstate));
                complete(op);
                return;
            }
        }
        if (done.error) {
            if (log) log->debug("statement failed: {}", done.error->what());
            op.error = std::make_exception_ptr(*done.error);
        } else {
            op.result = std::move(done.result);
            // A write alone is done once the sync after it has committed it.
            if (op.commits_alone && !inflight.empty() && inflight.front().kind == Expect::Kind::Sync) {
                inflight.front().settles.push_back(done.op);
                return;
            }
        }
        complete(op);
    }
};

// --- Connection -------------------------------------------------------------

Connection::Connection(asio::io_context& io, std::shared_ptr<spdlog::logger> log)
    : state_(std::make_shared<State>(io, std::move(log))) {}

Connection::~Connection() { state_->close("database connection closed", false); }

void Connection::set_exclusive(bool exclusive) { state_->exclusive = exclusive; }

void Connection::close() { state_->close("database connection closed", false); }

bool Connection::broken() const {
    return state_->broken || !state_->conn || PQstatus(state_->conn) == CONNECTION_BAD;
}

bool Connection::idle(bool read_first) {
    auto& s = *state_;
    if (broken() || !s.pending.empty() || !s.inflight.empty() || s.scripting) return false;
    if (read_first) s.poll();
    return !broken() && PQtransactionStatus(s.conn) == PQTRANS_IDLE;
}

void Connection::on_lost(std::function<void()> hook) { state_->on_lost = std::move(hook); }

void Connection::stop_watching_idle() {
    auto& s = *state_;
    s.watch_idle = false;
    if (s.reading && s.inflight.empty() && s.socket) {
        boost::system::error_code ec;
        s.socket->cancel(ec);
    }
}

namespace {

// Watches libpq's current socket (it may change while libpq tries addresses).
void attach_socket(Connection::State& s) {
    int fd = PQsocket(s.conn);
    if (fd < 0) {
        s.broken = true;
        throw DbError("database connection has no socket");
    }
    if (!s.socket || s.socket->native_handle() != fd) {
        if (s.socket) s.socket->release();
        s.socket = std::make_unique<asio::posix::stream_descriptor>(s.io, fd);
    }
}

asio::awaitable<void> wait_socket(Connection::State& s, bool write) {
    attach_socket(s);
    co_await s.socket->async_wait(write ? asio::posix::stream_descriptor::wait_write
                                        : asio::posix::stream_descriptor::wait_read,
                                  asio::use_awaitable);
}

// Suspends the caller (a coroutine on the connection's loop) until the
// statement's outcome is in. The statement's time limit drops the connection
// and so fails it; should it have no outcome all the same, the caller stops
// waiting at the op's bound, and the statement fails.
asio::awaitable<void> outcome_of(std::shared_ptr<Op> op) {
    asio::steady_timer wake(co_await asio::this_coro::executor, op->given_up);
    struct Unhook {
        Op& op;
        ~Unhook() { op.waiting = nullptr; }
    } unhook{*op};
    op->waiting = &wake;
    boost::system::error_code ec;
    co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Woken by rows of a streamed read, which is not over.
    if (!op->rows.empty() && Clock::now() < op->given_up) co_return;
    if (!op->done) {
        op->done = true;
        const std::string why = "no answer from the database in time";
        op->error = op->commits_alone ? std::make_exception_ptr(OutcomeUnknown(why))
                                      : std::make_exception_ptr(DbError(why));
    }
}

}  // namespace

namespace {

// Server notices (e.g. "table does not exist, skipping") are not errors; they
// stay out of standard error. An error the server sends while nothing is in
// hand comes as a notice too: a fatal one (the connection is being
// terminated) marks the connection as closing.
void on_notice(void* arg, const PGresult* r) {
    if (!fatal(r)) return;
    auto& s = *static_cast<Connection::State*>(arg);
    if (!s.closing) s.closing = without_newlines(PQresultErrorMessage(r));
}

// Starts the connect with the service's connection settings, without waiting.
void start_connecting(Connection::State& s, const ConnectionConfig& cfg) {
    const std::string idle = std::to_string(cfg.keepalive_idle.count());
    const std::string interval = std::to_string(cfg.keepalive_interval.count());
    const std::string count = std::to_string(cfg.keepalive_count);
    const std::string user_timeout = std::to_string(cfg.tcp_user_timeout.count());
    const char* keys[] = {"host", "port", "dbname", "user", "password", "sslmode", "options",
                          "client_encoding", "application_name", "keepalives", "keepalives_idle",
                          "keepalives_interval", "keepalives_count", "tcp_user_timeout", nullptr};
    const char* values[] = {cfg.host.c_str(), cfg.port.c_str(), cfg.dbname.c_str(), cfg.user.c_str(),
                            cfg.password.c_str(), "disable", "-c TimeZone=UTC -c DateStyle=ISO",
                            "UTF8", "mivora", "1", idle.c_str(), interval.c_str(), count.c_str(),
                            user_timeout.c_str(), nullptr};
    s.conn = PQconnectStartParams(keys, values, 0);
    if (!s.conn) throw DbError("out of memory while connecting to the database");
    if (PQstatus(s.conn) == CONNECTION_BAD) {
        s.broken = true;
        throw DbError(without_newlines(PQerrorMessage(s.conn)));
    }
    PQsetnonblocking(s.conn, 1);
    PQsetNoticeReceiver(s.conn, on_notice, &s);
}

// Drives the started connect to its end, within the connect time-out: an
// address that swallows packets must not hold a request for ever.
asio::awaitable<void> handshake(Connection::State& s, std::chrono::seconds timeout) {
    bool timed_out = false;
    asio::steady_timer timer(s.io, timeout);
    timer.async_wait([&s, &timed_out](boost::system::error_code ec) {
        if (!ec) {
            timed_out = true;
            if (s.socket) s.socket->cancel();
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
            s.broken = true;
            std::string msg = without_newlines(PQerrorMessage(s.conn));
            throw DbError(msg.empty() ? "could not connect to the database" : msg);
        }
        try {
            co_await wait_socket(s, st == PGRES_POLLING_WRITING);
        } catch (const boost::system::system_error&) {
            s.broken = true;
            throw DbError(timed_out ? "timed out connecting to the database" : "could not connect to the database");
        }
        if (timed_out) {
            s.broken = true;
            throw DbError("timed out connecting to the database");
        }
        st = PQconnectPoll(s.conn);
    }
}

}  // namespace

asio::awaitable<void> Connection::connect(const ConnectionConfig& cfg) {
    auto self = state_;
    auto& s = *self;
    s.cfg = cfg;
    start_connecting(s, cfg);
    co_await handshake(s, cfg.connect_timeout);
    if (!PQenterPipelineMode(s.conn)) {
        s.broken = true;
        throw DbError(without_newlines(PQerrorMessage(s.conn)));
    }
    attach_socket(s);
    s.watch_reads();
}

namespace {

std::shared_ptr<Op> new_op(const ConnectionConfig& cfg, std::string sql, Params params, bool script) {
    const auto deadline = Clock::now() + cfg.statement_timeout;
    auto op = std::make_shared<Op>(std::move(sql), std::move(params), script, deadline, deadline + cfg.connect_timeout);
    op->limit = cfg.statement_timeout;
    return op;
}

}  // namespace

Pending Connection::send(std::string sql, Params params) {
    auto& s = *state_;
    auto op = new_op(s.cfg, std::move(sql), std::move(params), false);
    op->commits_alone = !op->params.read_only && !s.exclusive;
    if (broken()) {
        op->error = std::make_exception_ptr(NotSent(s.broken_reason));
        op->done = true;
        return Pending(std::move(op));
    }
    s.log_statement(op->sql, op->params);
    s.submit(op);
    return Pending(std::move(op));
}

namespace {

// The op keeps the outcome even if the connection is dropped meanwhile.
asio::awaitable<Result> result_of(std::shared_ptr<Op> op) {
    if (!op->done) co_await outcome_of(op);
    if (op->error) std::rethrow_exception(op->error);
    co_return std::move(*op->result);
}

}  // namespace

asio::awaitable<Result> Pending::result() { return result_of(op_); }

void Pending::allow(std::size_t bytes) {
    auto& op = *op_;
    const bool was_held_up = op.held_up();
    constexpr std::int64_t most = INT64_MAX / 4;
    op.room = std::min(op.room + std::int64_t(std::min<std::size_t>(bytes, most)), most);
    const auto past = op.given_up - op.deadline;
    op.deadline = Clock::now() + op.limit;
    op.given_up = op.deadline + past;
    if (was_held_up && !op.held_up() && op.resume) op.resume();
}

bool Pending::starved() const { return op_->held_up() && op_->rows.empty(); }

namespace {

asio::awaitable<bool> rows_of(std::shared_ptr<Op> op, std::vector<Result>& rows) {
    for (;;) {
        if (!op->rows.empty()) {
            for (auto& r : op->rows) rows.push_back(std::move(r));
            op->rows.clear();
            co_return true;
        }
        if (op->done) {
            if (op->error) std::rethrow_exception(op->error);
            co_return false;
        }
        if (op->held_up()) throw std::logic_error("rows awaited that were not allowed for");
        co_await outcome_of(op);
    }
}

}  // namespace

asio::awaitable<bool> Pending::next_rows(std::vector<Result>& rows) { return rows_of(op_, rows); }

Pending Connection::send(Pending unsent) {
    return send(std::move(unsent.op_->sql), std::move(unsent.op_->params));
}

asio::awaitable<Result> Connection::exec(std::string sql, Params params) {
    return send(std::move(sql), std::move(params)).result();
}

asio::awaitable<void> Connection::exec_script(std::string sql) {
    auto s = state_;
    if (broken()) throw DbError(s->broken_reason);
    s->log_statement(sql, {});
    auto op = new_op(s->cfg, std::move(sql), Params{}, true);
    s->submit(op);
    if (!op->done) co_await outcome_of(op);
    if (op->error) std::rethrow_exception(op->error);
}

}  // namespace db
