#pragma once
// The service's log output. Every thread that logs formats its line into a
// buffer of its own (no lock shared between threads, no system call per
// line); one writer thread collects the buffers and writes them out in large
// blocks. The writer sleeps while there is nothing to write: a line wakes it
// (a logging thread pays one wake-up per sleep of the writer, never a wait),
// and it looks by itself at least once a second. A line that finds its
// thread's buffer full is dropped, never waited for, and the writer reports
// how many lines were dropped. Every entry is one line: line breaks inside
// a message become spaces.
#include <spdlog/sinks/sink.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app {

class BufferedLogSink final : public spdlog::sinks::sink {
public:
    // Writes to the descriptor `fd`; each logging thread gets `per_thread_bytes` of buffer.
    explicit BufferedLogSink(int fd = 1, std::size_t per_thread_bytes = 256 * 1024);
    ~BufferedLogSink() override;

    void log(const spdlog::details::log_msg& msg) override;
    // Writes out everything logged so far before it returns.
    void flush() override;
    // The pattern and formatter apply to threads that log for the first time after the call.
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;
    // Writes out what is left and stops the writer; later lines are written directly.
    void close();

    struct Ring;

private:
    Ring& ring_of_this_thread();
    bool drain();  // true when it wrote anything
    void wake_writer();
    void write_all(const char* data, std::size_t size) const;
    void run();

    const int fd_;
    const std::size_t ring_bytes_;
    std::mutex rings_mutex_;  // registering a thread, changing the formatter
    std::vector<std::shared_ptr<Ring>> rings_;
    std::unique_ptr<spdlog::formatter> formatter_;
    std::mutex drain_mutex_;  // one reader of the buffers at a time
    std::string out_;
    // Set by the writer before it sleeps; the first line logged after that
    // clears it and wakes the writer (the only time a logging thread takes
    // the wake-up lock, which the writer holds only to start its sleep).
    std::atomic<bool> asleep_{false};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> closed_{false};
    std::thread writer_;
};

}  // namespace app
