// The executable itself: settings, start-up failures, concurrent starts, the
// operator's migrate command, the stop, and the process at rest.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/part_rows.hpp"
#include "support/pg_admin.hpp"
#include "support/tcp_proxy.hpp"
#include "support/test_app.hpp"
#include "test_paths.hpp"

// Starts the built executable as a real child process and judges it from outside: its exit status,
// its output, whether its port accepts connections, what it leaves in the database and how long a
// stop takes. A typical test makes a temporary database, picks a port, starts the child with a
// changed copy of the test's environment, and waits for the port before it sends anything. Output
// is collected in files, so it is complete only once the child has been waited for. The stop tests
// first bring requests into a known state, mostly by holding database locks and polling until the
// service's sessions wait on them, and then send the signal and measure from that moment.
extern char** environ;

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Environment changes: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Binding to port 0 makes the system choose an unused port. The acceptor closes on return so that
// the child can bind the number itself; nothing reserves it in between.
std::uint16_t free_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// Makes a real connection and drops it on return, so a successful probe is also a short connection
// that the service sees. A refusal and any other error both count as not listening.
bool listening(std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

// Reads to the end of the stream without asking for a size, which also suits the /proc files read
// further down. A file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Owns one child. A pid above zero is a child still to be reaped; -1 means that it never started
// or was already reaped. Whoever reaps it must reset pid, or the destructor would signal a number
// that the system may have given to another process.
struct Process {
    pid_t pid = -1;
    std::string out_path, err_path;

    // Its standard output goes to a file (out()), or to `out_fd` where given.
    Process(const std::vector<std::string>& args, const EnvChanges& changes, const std::string& input = {},
            int out_fd = -1) {
        // The test's own pid and this counter keep the files of several children apart: in test
        // process 4711 the first child writes to /tmp/mivora_proc_4711_0.out and the second to
        // /tmp/mivora_proc_4711_1.out.
        static int counter = 0;
        auto base = "/tmp/mivora_proc_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        out_path = base + ".out";
        err_path = base + ".err";
        auto in_path = base + ".in";
        // The unnamed stream is closed at the end of this statement, so the input is on disk
        // before the child opens it. With no input the file is empty and the child reads end of
        // file at once.
        std::ofstream(in_path) << input;

        // Going through a map lets a change replace an inherited variable instead of adding a
        // second entry with the same name.
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            // The split is at the first equals sign, so a value may contain more of them: "A=b=c"
            // gives the name A and the value "b=c".
            auto eq = kv.find('=');
            env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (auto& [k, v] : changes) {
            if (v) env[k] = *v;
            else env.erase(k);
        }
        std::vector<std::string> env_strings;
        for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
        // The pointers are taken only after the string vectors are complete. A later push_back
        // could move the strings, and with them the characters of short ones, and leave the
        // pointers dangling. Both arrays must end with a null pointer.
        std::vector<char*> envp, argv;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> all{RUN_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        for (auto& s : all) argv.push_back(s.data());
        argv.push_back(nullptr);

        // These actions run in the child, in the order they are added, before the executable
        // starts; the test's own descriptors stay as they are.
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
        // With out_fd the child writes to a duplicate of that descriptor and the .out file is
        // never created, so out() then returns an empty string.
        if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
        else posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawn returns the error number itself, and after a failure the stored pid is
        // unspecified, hence the explicit -1.
        if (posix_spawn(&pid, RUN_BINARY, &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Process() {
        // Covers a test that left early on a failed ASSERT. SIGKILL cannot be caught or ignored,
        // so the blocking waitpid comes back and no zombie stays behind.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // The exit status, or -1 when it had not ended within the time.
    int wait(std::chrono::seconds limit = 30s) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            // WNOHANG returns 0 while the child still runs, which keeps the time limit in this
            // loop's hands.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                // A death by signal becomes 128 plus its number, for example 137 for SIGKILL (9),
                // so a crash cannot pass for the 0 or 1 that the tests expect.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        // pid is kept here, so the destructor still kills a child that outlasted the limit.
        return -1;
    }
    // The tests call this only after wait_until_listening has succeeded, so pid still names the
    // child. A return of 0 means that the service handled SIGTERM and exited by itself; death by
    // the signal would give 143.
    int stop() {
        kill(pid, SIGTERM);
        return wait();
    }
    // The file is read anew at each call. While the child runs, this is just what it has written
    // so far.
    std::string out() const { return slurp(out_path); }
    std::string err() const { return slurp(err_path); }
};

// Polls the port, and gives up early when the child has ended, so a failed start does not cost the
// whole limit. In that case the child is reaped here and its status dropped, and callers print its
// output to show the reason.
bool wait_until_listening(std::uint16_t port, Process& p, std::chrono::seconds limit = 30s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (listening(port)) return true;
        int status;
        if (waitpid(p.pid, &status, WNOHANG) == p.pid) {
            p.pid = -1;
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::vector<std::string> serve_args(std::uint16_t port) {
    return {"serve", "--hostname", "127.0.0.1", "--port", std::to_string(port)};
}

}  // namespace

// One variable is removed in each round, and the message must name that one. The error output is
// compared as a whole, so one extra line fails the test too.
TEST(Process, MissingCredentialsStopTheStartBeforeAnythingListens) {
    for (const char* name : {"DATABASE_PASSWORD", "DATABASE_USERNAME"}) {
        auto port = free_port();
        Process p(serve_args(port), {{name, std::nullopt}});
        EXPECT_EQ(p.wait(), 1) << name;
        EXPECT_EQ(p.err(), std::string(name) + " is not set.\n");
        EXPECT_FALSE(listening(port));
    }
}

TEST(Process, AnUnreadableStatementTimeLimitStopsTheStart) {
    // Not a number, zero, negative, and digits with text after them. The last catches a parser
    // that stops at the first letter and would accept 12.
    for (const char* value : {"abc", "0", "-5", "12ms"}) {
        auto port = free_port();
        Process p(serve_args(port), {{"DATABASE_STATEMENT_TIMEOUT_MS", value}});
        EXPECT_EQ(p.wait(), 1) << value;
        EXPECT_EQ(p.err(), "DATABASE_STATEMENT_TIMEOUT_MS is not a positive number of milliseconds.\n") << value;
        EXPECT_FALSE(listening(port));
    }
}

namespace {

// A folder of its own under the temporary folder, removed with what it holds.
struct ScratchFolder {
    std::filesystem::path dir;
    ScratchFolder() {
        static int counter = 0;
        dir = std::filesystem::temp_directory_path() /
              ("mivora_proc_" + std::to_string(getpid()) + "_dir" + std::to_string(counter++));
        std::filesystem::create_directories(dir);
    }
    ~ScratchFolder() {
        std::error_code ec;
        // The overload with an error code is used because a destructor must not throw; a folder
        // that cannot be removed is left without a report.
        std::filesystem::remove_all(dir, ec);
    }
};

// An empty read-only tmpfs mounted on a scratch folder for as long as this
// lives; `mounted` is false, with the reason, where the system refuses it.
struct ReadOnlyMount {
    // Members are destroyed after the destructor's body has run, so the file system is detached
    // before the folder is removed.
    ScratchFolder folder;
    bool mounted = false;
    std::string why;
    ReadOnlyMount() {
        // Mounting needs a privilege that an ordinary user lacks, so a refusal is an expected
        // result and not an error. errno has to be read before another call can change it.
        mounted = ::mount("tmpfs", folder.dir.c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0;
        if (!mounted) why = std::strerror(errno);
    }
    ~ReadOnlyMount() {
        // MNT_DETACH takes the mount out of the tree at once, even if something still uses it.
        if (mounted) ::umount2(folder.dir.c_str(), MNT_DETACH);
    }
    // A copy would unmount and remove the same folder a second time.
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
};

}  // namespace

TEST(Process, ASpoolFolderThatCannotHoldAFileStopsTheStartAndTheMessageNamesIt) {
    testing_pg::TempDatabase db;
    ScratchFolder scratch;
    // A regular file where a folder is expected: creating something below it fails with "Not a
    // directory".
    const auto plain = scratch.dir / "plain";
    std::ofstream(plain) << "x";
    ReadOnlyMount read_only;  // as root, only a read-only file system refuses writes
    struct Case {
        std::string dir, why;
    };
    std::vector<Case> cases{{(scratch.dir / "missing").string(), "No such file or directory"},
                            {plain.string(), "Not a directory"}};
    if (read_only.mounted) cases.push_back({read_only.folder.dir.string(), "Read-only file system"});
    for (const auto& c : cases) {
        auto port = free_port();
        Process p(serve_args(port), {{"DATABASE_NAME", db.name()}, {"SPOOL_DIR", c.dir}});
        EXPECT_EQ(p.wait(), 1) << c.dir << "\n" << p.out() << p.err();
        EXPECT_FALSE(listening(port)) << c.dir;
        // The two outputs are joined, so the message may come on either of them.
        const auto said = p.out() + p.err();
        const auto at = said.find("SPOOL_DIR: ");
        if (at == std::string::npos) {
            // Records the failure and goes on, so the remaining cases still run. It also keeps the
            // missing position out of substr, which would throw on it.
            ADD_FAILURE() << c.dir << ": no SPOOL_DIR message\n" << said;
            continue;
        }
        // Cuts out the one line that starts at the setting's name, so the folder and the reason
        // must stand together in it. Without a newline the length is larger than what is left, and
        // substr takes the rest.
        const auto line = said.substr(at, said.find('\n', at) - at);
        EXPECT_NE(line.find(c.dir), std::string::npos) << line;
        EXPECT_NE(line.find(c.why), std::string::npos) << line;
    }
    // The skip comes last, so the missing folder and the plain file have been checked even where
    // the mount was refused.
    if (!read_only.mounted) GTEST_SKIP() << "no read-only tmpfs could be mounted (" << read_only.why
                                         << "): the read-only case was not run";
}

TEST(Process, AnUnreachableDatabaseEndsTheProcessWithAFailureAndNothingListens) {
    auto port = free_port();
    // The database port is one that was just free, so the connection is refused at once instead of
    // running into a timeout.
    Process p(serve_args(port), {{"DATABASE_HOST", "127.0.0.1"}, {"DATABASE_PORT", std::to_string(free_port())}});
    EXPECT_EQ(p.wait(), 1);
    EXPECT_FALSE(listening(port));
    // The database's message has lines of its own ("...\n\tIs the server
    // running...?"): its entry is still one line.
    const auto out = p.out();
    const auto at = out.find("Start-up failed: ");
    ASSERT_NE(at, std::string::npos) << out;
    // The entry ends at the first newline, so the text after the line break in the database's
    // message is found only if the break was turned into a single space.
    const auto entry = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(entry.find("Connection refused Is the server running"), std::string::npos) << out;
    std::istringstream lines(out);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // line begins with a bracket. A message logged with a raw line break would leave a line that
    // does not.
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("[", 0), 0u) << out;
}

TEST(Process, AStartOnAPortInUseLogsWhyAndEndsWithAFailure) {
    testing_pg::TempDatabase db;
    asio::io_context io;
    // This acceptor lives until the end of the test and so keeps the port taken while the child
    // tries to bind it.
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = taken.local_endpoint().port();
    Process p(serve_args(port), {{"DATABASE_NAME", db.name()}});
    EXPECT_EQ(p.wait(), 1) << p.out() << p.err();
    const auto line = "[critical] Cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use";
    EXPECT_NE(p.out().find(line), std::string::npos) << p.out();
}

TEST(Process, TwoProcessesStartingTogetherMigrateOnceAndBothServe) {
    testing_pg::TempDatabase db;
    auto port1 = free_port(), port2 = free_port();
    EnvChanges env{{"DATABASE_NAME", db.name()}};
    // Neither start is waited for before the other begins, so both processes can find the empty
    // database and try to migrate it at the same time.
    Process a(serve_args(port1), env), b(serve_args(port2), env);
    ASSERT_TRUE(wait_until_listening(port1, a)) << a.err() << a.out();
    ASSERT_TRUE(wait_until_listening(port2, b)) << b.err() << b.out();
    auto sql = db.connect();
    // The two counts belong together. If both processes had applied everything there would be 134
    // rows, yet still 67 distinct names; the second count also shows that a single batch holds
    // them.
    EXPECT_EQ(sql.scalar("SELECT count(*) FROM migration_log"), "67");
    EXPECT_EQ(sql.scalar("SELECT count(DISTINCT name) FROM migration_log WHERE batch = 1"), "67");
    EXPECT_EQ(testing_app::send(port1, boost::beast::http::verb::get, "/").body(), "Beast Mivora CRUD");
    EXPECT_EQ(testing_app::send(port2, boost::beast::http::verb::get, "/api/v1.0/roles").result_int(), 200);
    EXPECT_EQ(a.stop(), 0);
    EXPECT_EQ(b.stop(), 0);
}

TEST(Process, TheMigrateCommandAsksAppliesAndRevertsTheLastBatch) {
    // The blocks below share this database and must run in this order, as each starts from what
    // the one before left: the log holds 0 rows, then 67, still 67, 0 again, and 67 after the
    // start.
    testing_pg::TempDatabase db;
    EnvChanges env{{"DATABASE_NAME", db.name()}};
    auto sql = db.connect();
    auto logged = [&] { return sql.scalar("SELECT count(*) FROM migration_log"); };

    {  // Declined: nothing is applied.
        // The text is the child's standard input and answers the question. Declining is a normal
        // end, so the exit status is 0.
        Process p({"migrate"}, env, "n\n");
        EXPECT_EQ(p.wait(), 0);
        auto out = p.out();
        EXPECT_NE(out.find("The following migration(s) will be prepared:\n+ App.CreateUser\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Would you like to continue?"), std::string::npos);
        EXPECT_EQ(out.find("Migration successful"), std::string::npos);
        EXPECT_EQ(logged(), "0");
    }
    {
        Process p({"migrate", "--yes"}, env);
        EXPECT_EQ(p.wait(), 0);
        EXPECT_NE(p.out().find("Migration successful"), std::string::npos);
        EXPECT_EQ(logged(), "67");
    }
    {
        Process p({"migrate", "--yes"}, env);
        EXPECT_EQ(p.wait(), 0);
        EXPECT_NE(p.out().find("No new migrations."), std::string::npos);
    }
    {
        Process p({"migrate", "--revert", "--yes"}, env);
        EXPECT_EQ(p.wait(), 0);
        auto out = p.out();
        EXPECT_NE(out.find("The following migration(s) will be reverted:\n- App.CreateUser\n"), std::string::npos)
            << out;
        EXPECT_NE(out.find("Migration successful"), std::string::npos);
        EXPECT_EQ(logged(), "0");
        // The log table itself outlives the revert and is left out of the count; any other table
        // still in the public schema would show up here.
        EXPECT_EQ(sql.scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'public' AND tablename <> "
                             "'migration_log'"),
                  "0");
    }
    {  // A following start applies everything again.
        auto port = free_port();
        Process p(serve_args(port), env);
        ASSERT_TRUE(wait_until_listening(port, p)) << p.err();
        EXPECT_EQ(logged(), "67");
        // The revert removed this table, so its 32 rows show that the start restored the data as
        // well as the tables.
        EXPECT_EQ(sql.scalar("SELECT count(*) FROM \"BasicClass\""), "32");
        EXPECT_EQ(p.stop(), 0);
    }
}

TEST(Process, RaisesItsLimitOfOpenFilesAndRefusesUnreadableServerSettings) {
    testing_pg::TempDatabase db;
    EnvChanges env{{"DATABASE_NAME", db.name()}};
    {
        Process bad({"serve", "--port", "0"}, EnvChanges{{"HTTP_HEADER_TIMEOUT", "soon"}});
        EXPECT_EQ(bad.wait(), 1);
        EXPECT_NE(bad.err().find("HTTP_HEADER_TIMEOUT"), std::string::npos) << bad.err();
    }
    rlimit mine{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mine), 0);
    // The test lowers the soft limit to 64 and expects it to be raised to the hard one. With a
    // hard limit of 64 or less there would be nothing to raise.
    if (mine.rlim_max != RLIM_INFINITY && mine.rlim_max <= 64) GTEST_SKIP() << "the hard limit is too low to test";
    // Started with a low soft limit, the service runs with the hard one.
    rlimit low = mine;
    low.rlim_cur = 64;
    // A child inherits its limits when it is created, so the test lowers its own for the moment of
    // the spawn and puts them back straight after. The hard limit stays the same, which is why the
    // soft one may be raised again without privilege.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    auto port = free_port();
    Process p(serve_args(port), env);
    setrlimit(RLIMIT_NOFILE, &mine);
    ASSERT_TRUE(wait_until_listening(port, p)) << p.err() << p.out();
    std::ifstream limits("/proc/" + std::to_string(p.pid) + "/limits");
    std::string line;
    // The empty loop stops with the wanted line still in `line`.
    while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
    }
    // After the name come the soft and the hard limit as columns: from "Max open files 1024 4096
    // files" the values read are 1024 and 4096, which would fail the comparison.
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, hard) << line;
    EXPECT_EQ(p.stop(), 0);
}

TEST(Process, AStopWithRequestsWaitingOnTheDatabaseOnEveryLoopEndsCleanly) {
    testing_pg::TempDatabase db;
    auto port = free_port();
    Process p(serve_args(port), {{"DATABASE_NAME", db.name()}});
    ASSERT_TRUE(wait_until_listening(port, p)) << p.err() << p.out();
    // With these tables locked, a read of the roles and an import of
    // documents (in a transaction of its own) wait on the database.
    auto holder = db.connect();
    // The transaction stays open after this call, and the locks with it, until the ROLLBACK at the
    // end.
    holder.exec("BEGIN; LOCK TABLE \"Role\", \"Document\" IN ACCESS EXCLUSIVE MODE");
    auto watcher = db.connect();
    // Counts the lock requests on tables of this database that are not yet granted. It has a
    // connection of its own and touches neither locked table, so it is not held up itself.
    const auto waiting = [&] {
        return std::stoi(*watcher.scalar(
            "SELECT count(*) FROM pg_locks WHERE locktype = 'relation' AND NOT granted AND "
            "database = (SELECT oid FROM pg_database WHERE datname = current_database())"));
    };
    // Connections go to the service's event loops in turn (one per core):
    // two reads on each (each on a list connection of its own), one of
    // which the client then cuts, and an import.
    const int loops = int(std::max(1u, std::thread::hardware_concurrency()));
    const std::string read = "GET /api/v1.0/roles HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string import_body = R"([{"id":1,"partnumberid":1}])";
    const std::string import = "POST /api/v1.0/documents/import HTTP/1.1\r\nHost: x\r\n"
                               "Content-Type: application/json\r\nContent-Length: " +
                               std::to_string(import_body.size()) + "\r\n\r\n" + import_body;
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> clients;
    // The bound is inclusive to make room for the import: with 4 loops, clients 0 to 7 send a read
    // and client 8 the import, and 9 waiting locks are expected.
    for (int i = 0; i <= 2 * loops; ++i) {
        auto& s = clients.emplace_back(std::make_unique<asio::ip::tcp::socket>(io));
        s->connect({asio::ip::make_address("127.0.0.1"), port});
        asio::write(*s, asio::buffer(i < 2 * loops ? read : import));
    }
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (waiting() < 2 * loops + 1 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(waiting(), 2 * loops + 1);
    // Closes the reads with even numbers, 0, 2, 4 and 6 with 4 loops. The odd ones stay open and
    // are read after the stop.
    for (int i = 0; i < 2 * loops; i += 2) clients[i]->close();

    // What still waits after a grace period fails once the service closes
    // its database connections.
    EXPECT_EQ(p.stop(), 0) << p.err();
    // In a build with sanitizers, a memory error or undefined behaviour during the stop is
    // reported on the error output, and is looked for here besides the exit status.
    EXPECT_EQ(p.err().find("ERROR: AddressSanitizer"), std::string::npos) << p.err();
    EXPECT_EQ(p.err().find("runtime error"), std::string::npos) << p.err();
    // The clients still there were cut without an answer; the import's
    // outcome is unknown to its client, and the log says so.
    for (int i = 1; i <= 2 * loops; i += 2) {
        char c;
        boost::system::error_code ec;
        // No byte together with an error means that the connection ended without even part of an
        // answer.
        EXPECT_EQ(clients[i]->read_some(asio::buffer(&c, 1), ec), 0u);
        EXPECT_TRUE(ec);
    }
    const auto out = p.out();
    EXPECT_NE(out.find("[error] POST /api/v1.0/documents/import: cut by the stop, the outcome of its write is unknown"),
              std::string::npos)
        << out;
    holder.exec("ROLLBACK");
}

namespace {

// A newline at the end adds no empty line, so back() is the last line logged. Empty text gives an
// empty vector, on which back() must not be called.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST(Process, AStopEndsTheDatabaseConnectsInProgressAtOnce) {
    testing_pg::TempDatabase db;
    // The proxy stands between the service and the real database. Its port goes into the child's
    // environment alone.
    testing_net::TcpProxy proxy(std::stoi(testing_pg::config_for("postgres").port));
    auto port = free_port();
    Process p(serve_args(port), {{"DATABASE_NAME", db.name()},
                                 {"DATABASE_HOST", "127.0.0.1"},
                                 {"DATABASE_PORT", std::to_string(proxy.port())}});
    ASSERT_TRUE(wait_until_listening(port, p)) << p.err() << p.out();
    // The database now takes connections and never answers. The service's
    // sessions end, and every loop opens its next connection into the
    // silence; an import opens a transaction connection the same way.
    proxy.drop();
    // Taken after the drop and before the sessions are ended, so the connections made at start-up
    // are not counted as new ones.
    const auto before = proxy.accepted();
    auto admin = db.connect();
    // The filter on the application name spares the session that runs this query.
    admin.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND "
                "application_name = 'mivora'");
    const auto loops = std::max(1u, std::thread::hardware_concurrency());
    // Waits until the proxy has accepted n connections more than before. With 8 loops the first
    // call asks for 8, and the one after the import for 9, the ninth being the import's own.
    const auto connecting = [&](std::size_t n) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (proxy.accepted() < before + n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        return proxy.accepted() >= before + n;
    };
    ASSERT_TRUE(connecting(loops)) << proxy.accepted() - before;
    const std::string body = R"([{"id":1,"partnumberid":1}])";
    asio::io_context io;
    asio::ip::tcp::socket client(io);
    client.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(client, asio::buffer("POST /api/v1.0/documents/import HTTP/1.1\r\nHost: x\r\n"
                                     "Content-Type: application/json\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body));
    ASSERT_TRUE(connecting(loops + 1)) << proxy.accepted() - before;

    const auto stop = std::chrono::steady_clock::now();
    kill(p.pid, SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
    // The connects would never be answered, so an end within two seconds shows that the stop broke
    // them off.
    EXPECT_LT(seconds_since(stop), 2.0);
    EXPECT_NE(lines_of(p.out()).back().find("] [info] Stopped"), std::string::npos) << p.out();
}

TEST(Process, ASecondStopSignalCutsTheGraceShortAndTheStopStillEndsInOrder) {
    // The first signal is SIGTERM in both rounds; the second is once the same and once the other
    // one.
    for (int second : {SIGTERM, SIGINT}) {
        testing_pg::TempDatabase db;
        auto port = free_port();
        Process p(serve_args(port), {{"DATABASE_NAME", db.name()}});
        ASSERT_TRUE(wait_until_listening(port, p)) << p.err() << p.out();
        // A read of the locked roles is in hand: the grace is in use.
        auto holder = db.connect();
        holder.exec("BEGIN; LOCK TABLE \"Role\" IN ACCESS EXCLUSIVE MODE");
        asio::io_context io;
        asio::ip::tcp::socket client(io);
        client.connect({asio::ip::make_address("127.0.0.1"), port});
        asio::write(client, asio::buffer(std::string("GET /api/v1.0/roles HTTP/1.1\r\nHost: x\r\n\r\n")));
        auto watcher = db.connect();
        const auto waiting = [&] {
            return watcher.scalar("SELECT count(*) FROM pg_locks WHERE locktype = 'relation' AND NOT granted AND "
                                  "database = (SELECT oid FROM pg_database WHERE datname = current_database())") == "1";
        };
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!waiting() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(waiting());

        const auto stop = std::chrono::steady_clock::now();
        kill(p.pid, SIGTERM);
        // Two pending signals of the same kind merge into one, so the second is sent only after
        // the service has had time to take the first.
        std::this_thread::sleep_for(200ms);
        kill(p.pid, second);
        EXPECT_EQ(p.wait(), 0) << second << p.err();
        EXPECT_LT(seconds_since(stop), 4.0) << second;
        const auto out = p.out();
        EXPECT_NE(out.find("] [info] SIGTERM: stopping"), std::string::npos) << out;
        EXPECT_NE(out.find(second == SIGINT ? "] [info] SIGINT again" : "] [info] SIGTERM again"), std::string::npos)
            << out;
        EXPECT_NE(lines_of(out).back().find("] [info] Stopped"), std::string::npos) << out;
        holder.exec("ROLLBACK");
    }
}

namespace {

// The CPU time (user and system, in clock ticks) and the voluntary context
// switches of all of the process's threads.
std::pair<long, long> cpu_and_wakeups(pid_t pid) {
    const auto dir = "/proc/" + std::to_string(pid);
    const auto stat = slurp(dir + "/stat");
    // The command name stands in parentheses and may itself contain spaces or parentheses, so
    // counting starts after the last closing one and the space behind it.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    // The next field is the third, the state. Eleven are skipped, fields 3 to 13, which leaves
    // utime (14) and stime (15) to be read.
    for (int i = 3; i < 14; ++i) fields >> skip;
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    long switches = 0;
    // The status file of the process itself covers just its main thread, so the counts are added
    // up over the task folder.
    for (auto& task : std::filesystem::directory_iterator(dir + "/task")) {
        std::istringstream status(slurp(task.path().string() + "/status"));
        // The match must be at the start of the line, or the nonvoluntary counter would be added
        // too. The name with its colon is 24 characters long, and stol skips the blank before the
        // number.
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches += std::stol(line.substr(24));
    }
    return {utime + stime, switches};
}

}  // namespace

TEST(Process, AnIdleServiceNeitherSpendsCpuNorWakesUpOften) {
    testing_pg::TempDatabase db;
    auto port = free_port();
    Process p(serve_args(port), {{"DATABASE_NAME", db.name()}});
    ASSERT_TRUE(wait_until_listening(port, p)) << p.err() << p.out();
    // One real request first, so that the service is measured at rest after work and not merely
    // after its start.
    EXPECT_EQ(testing_app::send(port, boost::beast::http::verb::get, "/api/v1.0/roles").result_int(), 200);
    std::this_thread::sleep_for(500ms);
    // Waking a hundred times a second would cost some 500 wake-ups and,
    // on a busy machine, about 10 ticks of CPU over these 5 seconds.
    const auto [cpu_before, woken_before] = cpu_and_wakeups(p.pid);
    std::this_thread::sleep_for(5s);
    const auto [cpu_after, woken_after] = cpu_and_wakeups(p.pid);
    // The kernel counts in whole ticks, so a few are allowed. The limit on wake-ups below means
    // fewer than 20 a second over the threads together.
    EXPECT_LE(cpu_after - cpu_before, 4);
    EXPECT_LT(woken_after - woken_before, 100);
    EXPECT_EQ(p.stop(), 0);
}

namespace {

// Everything the service sends on the connection until it ends it.
std::string read_to_end(asio::ip::tcp::socket& s) {
    std::string got;
    char buf[65536];
    // A read that fails returns 0 bytes, so the last pass adds nothing and then ends the loop. A
    // clean close and a reset look the same to the caller.
    boost::system::error_code ec;
    while (!ec) got.append(buf, s.read_some(asio::buffer(buf), ec));
    return got;
}

std::string post_request(const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TEST(Process, AStopClosesIdleConnectionsAtOnceAndAnswersTheWritesInHandWithTheirOutcome) {
    testing_pg::TempDatabase db;
    auto port = free_port();
    Process p(serve_args(port), {{"DATABASE_NAME", db.name()}});
    ASSERT_TRUE(wait_until_listening(port, p)) << p.err() << p.out();
    auto sql = db.connect();
    const auto pn = testing_app::insert_part_number(sql, "P-1");
    sql.exec("INSERT INTO \"Document\" (id, \"partNumberId\") VALUES (500, " + pn + ")");
    // A transaction holds the row that a delete removes and, not yet
    // committed, the key that an import stores: both wait on it.
    auto holder = db.connect();
    holder.exec("BEGIN; SELECT 1 FROM \"Document\" WHERE id = 500 FOR UPDATE; "
                "INSERT INTO \"Document\" (id, \"partNumberId\") VALUES (1, " + pn + ")");
    asio::io_context io;
    const auto connected = [&](const std::string& request) {
        auto s = std::make_unique<asio::ip::tcp::socket>(io);
        s->connect({asio::ip::make_address("127.0.0.1"), port});
        asio::write(*s, asio::buffer(request));
        return s;
    };
    // A kept-alive connection that has had its answer and waits.
    auto idle = connected("GET /api/v1.0/roles HTTP/1.1\r\nHost: x\r\n\r\n");
    boost::beast::flat_buffer idle_buffer;
    testing_app::Response first;
    boost::beast::http::read(*idle, idle_buffer, first);
    ASSERT_EQ(first.result_int(), 200);
    auto import = connected(post_request("/api/v1.0/documents/import",
                                         R"([{"id":1,"partnumberid":)" + pn + "}]"));
    auto remove = connected("DELETE /api/v1.0/documents/500 HTTP/1.1\r\nHost: x\r\n\r\n");
    auto watcher = db.connect();
    // A session waiting for a row or an uncommitted key waits on the other transaction's id, and
    // such a lock has no database in pg_locks. So the database comes from the session's own entry,
    // and sessions are counted instead of locks.
    const auto waiting = [&] {
        return watcher.scalar("SELECT count(DISTINCT l.pid) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                              "WHERE NOT l.granted AND a.datname = current_database()") == "2";
    };
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!waiting() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(waiting());

    const auto stop = std::chrono::steady_clock::now();
    kill(p.pid, SIGTERM);
    // Returns only when the service closes the connection. The empty result shows that nothing
    // more was sent on it, and the time below that it did not wait for the two writes.
    EXPECT_EQ(read_to_end(*idle), "");
    EXPECT_LT(seconds_since(stop), 1.0);
    // The locks are held well past the check of the idle connection, so both writes finish during
    // the stop. Counting from `stop` keeps the time already spent from being added.
    std::this_thread::sleep_until(stop + 1300ms);
    // Undoing the holder's insert frees key 1 for the import and releases row 500 for the delete,
    // so document 1 alone is left in the end.
    holder.exec("ROLLBACK");
    // Both writes are stored, and each client has its true answer, with the
    // end of its connection.
    for (auto* client : {import.get(), remove.get()}) {
        const auto got = read_to_end(*client);
        EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
        EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << got;
    }
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_LT(seconds_since(stop), 4.0);
    EXPECT_EQ(sql.scalar("SELECT string_agg(id::text, ',') FROM \"Document\""), "1");
    const auto out = p.out();
    // An error entry would mean that a write was cut off, while both clients were told it
    // succeeded.
    EXPECT_EQ(out.find("[error]"), std::string::npos) << out;
    EXPECT_NE(lines_of(out).back().find("] [info] Stopped"), std::string::npos) << out;
}

TEST(Process, AStopEndsInTimeWhenNobodyReadsTheLog) {
    testing_pg::TempDatabase db;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // A pipe of 4096 bytes is filled by a few dozen log lines, so the service's log output blocks
    // early in the test.
    fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
    auto port = free_port();
    Process p(serve_args(port), {{"DATABASE_NAME", db.name()}}, {}, pipe_fds[1]);
    // The child has its own copy of the write end. The read end stays open, unread, until the last
    // line: closing it sooner would make the child's writes fail instead of block.
    close(pipe_fds[1]);
    ASSERT_TRUE(wait_until_listening(port, p)) << p.err();
    // The pipe is full long before these are logged; they are served all the same.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(testing_app::send(port, boost::beast::http::verb::get, "/").result_int(), 200);

    const auto stop = std::chrono::steady_clock::now();
    kill(p.pid, SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
    // Two seconds for the log at most, and a loaded machine's margin.
    EXPECT_LT(seconds_since(stop), 4.0);
    // Looked for on the error output, because the standard output is the pipe that is stuck.
    EXPECT_NE(p.err().find(" log line(s) dropped at the stop: the log output did not take them in time"),
              std::string::npos)
        << p.err();
    close(pipe_fds[0]);
}

TEST(Process, AStopDoesNotWaitPastItsGraceForBodiesBeingDecodedNorPasswordsBeingHashed) {
    testing_pg::TempDatabase db;
    auto port = free_port();
    // One worker decodes the imports one after the other: a dozen seconds
    // of work, far past the grace.
    Process p(serve_args(port), {{"DATABASE_NAME", db.name()}, {"WORKER_THREADS", "1"}});
    ASSERT_TRUE(wait_until_listening(port, p)) << p.err() << p.out();
    std::string body = "[";
    // An entry takes about 107 bytes, so the body holds some 450,000 documents. Each entry ends
    // with a comma, and the last comma is then overwritten by the closing bracket.
    for (int i = 1; body.size() < 48'000'000; ++i)
        body += R"({"id":)" + std::to_string(i) +
                R"(,"partnumberid":1,"description":"d","comment":"c","type":"t","efile":true,"engineering":false},)";
    body.back() = ']';
    // And 1,500 users whose passwords are hashed, by the same one worker.
    std::string users = "[";
    for (int i = 1; i <= 1500; ++i)
        users += R"({"firstname":"f","lastname":"l","username":"u)" + std::to_string(i) +
                 R"(","password":"p","email":"e","roles":[]},)";
    users.back() = ']';
    std::vector<std::string> requests(10, post_request("/api/v1.0/documents/import", body));
    // The users go to the front, so their connection is opened first; with the ten imports that
    // makes eleven requests.
    requests.insert(requests.begin(), post_request("/api/v1.0/users/import", users));
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> clients;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        auto& s = clients.emplace_back(std::make_unique<asio::ip::tcp::socket>(io));
        s->connect({asio::ip::make_address("127.0.0.1"), port});
    }
    // A blocking write of 48 MB gets on only as fast as the service reads, so each client has a
    // thread of its own. Both vectors are complete before the first thread starts, which keeps the
    // captured references valid.
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < clients.size(); ++i) senders.emplace_back([&s = clients[i], &request = requests[i]] {
        boost::system::error_code ec;
        // The error code is needed because an exception leaving a thread would end the whole test
        // program.
        asio::write(*s, asio::buffer(request), ec);
    });
    // After the joins the writes have returned, so the signal does not come in the middle of
    // sending.
    for (auto& t : senders) t.join();

    const auto stop = std::chrono::steady_clock::now();
    kill(p.pid, SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
    // Finishing the queued work would take far longer than this, so the limit holds only if the
    // stop leaves it undone.
    EXPECT_LT(seconds_since(stop), 6.5);
    // Imports were still being decoded when the grace ended.
    const auto out = p.out();
    EXPECT_NE(out.find("[error] POST /api/v1.0/documents/import: cut by the stop"), std::string::npos) << out;
    EXPECT_NE(out.find("[error] POST /api/v1.0/users/import: cut by the stop"), std::string::npos) << out;
    EXPECT_NE(lines_of(out).back().find("] [info] Stopped"), std::string::npos) << out;
}
