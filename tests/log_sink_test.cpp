// The buffered log output: whole lines from many threads, an exact account
// of the lines it had to drop, one line per entry, and a writer that sleeps
// until there is something to write.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/log_sink.hpp"

namespace {

struct Counted {
    std::size_t whole = 0;    // lines as they were logged
    std::size_t dropped = 0;  // lines reported as dropped
    std::size_t other = 0;    // anything else (a torn or mixed line)
};

// Logs `per_thread` lines from each of `threads` threads through a sink with
// `ring_bytes` per thread, and reads back what reached the file.
Counted log_and_read(int threads, int per_thread, std::size_t ring_bytes) {
    char path[] = "/tmp/mivora_log_XXXXXX";
    int fd = mkstemp(path);
    {
        auto sink = std::make_shared<app::BufferedLogSink>(fd, ring_bytes);
        sink->set_pattern("%v");
        spdlog::logger log("", sink);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&log, t, per_thread] {
                for (int i = 0; i < per_thread; ++i) log.info("thread {} line {} {}", t, i, std::string(40, 'x'));
            });
        for (auto& th : pool) th.join();
        sink->close();
    }
    ::close(fd);
    std::ifstream in(path);
    std::remove(path);
    Counted c;
    std::string line;
    while (std::getline(in, line)) {
        int t, i;
        char tail[64];
        std::size_t n;
        if (std::sscanf(line.c_str(), "thread %d line %d %63s", &t, &i, tail) == 3 && std::string(tail) == std::string(40, 'x'))
            ++c.whole;
        else if (std::sscanf(line.c_str(), "%zu log line(s) dropped", &n) == 1)
            c.dropped += n;
        else
            ++c.other;
    }
    return c;
}

}  // namespace

TEST(BufferedLogSink, WritesEveryLineWholeFromManyThreads) {
    auto c = log_and_read(4, 5000, 1 << 20);
    EXPECT_EQ(c.whole, 20000u);
    EXPECT_EQ(c.dropped, 0u);
    EXPECT_EQ(c.other, 0u);
}

TEST(BufferedLogSink, AFullBufferDropsLinesAndCountsThem) {
    // Room for about two lines per thread: most lines find it full.
    auto c = log_and_read(3, 3000, 160);
    EXPECT_GT(c.dropped, 0u);
    EXPECT_EQ(c.whole + c.dropped, 9000u);
    EXPECT_EQ(c.other, 0u);
}

namespace {

// A file that a test logs into and reads back.
struct LogFile {
    std::string path = "/tmp/mivora_log_XXXXXX";
    int fd = mkstemp(path.data());
    ~LogFile() {
        ::close(fd);
        std::remove(path.c_str());
    }
    std::size_t size() const {
        struct stat st {};
        fstat(fd, &st);
        return std::size_t(st.st_size);
    }
    std::vector<std::string> lines() const {
        std::ifstream in(path);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

}  // namespace

TEST(BufferedLogSink, EveryEntryIsOneLineWhateverBreaksItsMessageCarries) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "[info] plain"},
        {"connection to server at \"h\", port 1 failed: Connection refused\n\tIs the server running?\n",
         "[info] connection to server at \"h\", port 1 failed: Connection refused Is the server running?"},
        {"two\n\nbreaks\r\nand a return\rhere", "[info] two breaks and a return here"},
        {"\nbreaks at both ends\n\n", "[info] breaks at both ends"},
    };
    LogFile file;
    {
        auto sink = std::make_shared<app::BufferedLogSink>(file.fd);
        sink->set_pattern("[%l] %v");
        spdlog::logger log("", sink);
        for (auto& [message, line] : cases) log.info(message);
        sink->close();
        log.info("after the close\nstill one line");
    }
    std::vector<std::string> expected;
    for (auto& [message, line] : cases) expected.push_back(line);
    expected.push_back("[info] after the close still one line");
    EXPECT_EQ(file.lines(), expected);
}

TEST(BufferedLogSink, ALineWakesTheSleepingWriter) {
    // The writer also looks by itself once a second: ten lines, each logged
    // while it sleeps, would take some ten seconds to appear without a wake-up.
    LogFile file;
    auto sink = std::make_shared<app::BufferedLogSink>(file.fd);
    sink->set_pattern("%v");
    spdlog::logger log("", sink);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto before = file.size();
        log.info("line {}", i);
        while (file.size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    sink->close();
    EXPECT_EQ(file.lines().size(), 10u);
}

TEST(BufferedLogSink, WarningsAndErrorsGetThroughAFloodOfDebugLinesIntoAStalledOutput) {
    // A pipe that nobody reads until the end: the writer soon blocks in its
    // write, and the flood of debug lines fills the buffer many times over.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
    // 20,000 debug lines (some 1.5 MB), and among them 200 warnings and
    // errors (some 3 KB: well within the quarter of the buffer kept for them).
    constexpr int kDebugLines = 20000, kEvery = 100;
    std::vector<std::string> serious_logged;
    std::string output;
    std::thread reader;
    {
        auto sink = std::make_shared<app::BufferedLogSink>(pipe_fds[1], 64 * 1024);
        sink->set_pattern("%v");
        spdlog::logger log("", sink);
        log.set_level(spdlog::level::debug);
        for (int i = 0; i < kDebugLines; ++i) {
            log.debug("debug {} {}", i, std::string(60, 'x'));
            if (i % kEvery == 0) {
                serious_logged.push_back(fmt::format("{} {}", i / kEvery % 2 ? "error" : "warning", i));
                log.log(i / kEvery % 2 ? spdlog::level::err : spdlog::level::warn, serious_logged.back());
            }
        }
        reader = std::thread([&] {
            char chunk[65536];
            for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, std::size_t(n));
        });
        sink->close();
    }
    ::close(pipe_fds[1]);
    reader.join();
    ::close(pipe_fds[0]);

    std::vector<std::string> serious_seen;
    std::size_t debug_seen = 0, dropped = 0, other = 0;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::size_t n;
        if (line.starts_with("debug "))
            ++debug_seen;
        else if (line.starts_with("warning ") || line.starts_with("error "))
            serious_seen.push_back(line);
        else if (std::sscanf(line.c_str(), "%zu log line(s) dropped", &n) == 1)
            dropped += n;
        else
            ++other;
    }
    EXPECT_EQ(serious_seen, serious_logged);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(debug_seen + dropped, std::size_t(kDebugLines));
    EXPECT_EQ(other, 0u);
}
