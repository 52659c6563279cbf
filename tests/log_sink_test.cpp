// The buffered log output: whole lines from many threads, and an exact
// account of the lines it had to drop.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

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
