#pragma once
// The service's log output. Every thread that logs formats its line into a
// buffer of its own (no lock shared between threads, no system call per
// line); one writer thread collects the buffers and writes them out in large
// blocks. The writer sleeps while there is nothing to write: a line wakes it
// (a logging thread pays one wake-up per sleep of the writer, never a wait),
// and it looks by itself at least once a second. A line that finds its
// thread's buffer full is dropped, never waited for, and the writer reports
// how many lines were dropped. A quarter of each buffer is kept for warnings
// and errors: a trace, debug or info line is dropped once the buffer is
// filled past the rest, so a warning or an error (no longer than that
// quarter) is dropped only when warnings and errors fill it themselves, and
// never while other lines still get in. Every entry is one line: line breaks
// inside a message become spaces.
//
// The output may stall (a pipe that nobody reads): the writer then blocks in
// its write, and logging threads drop their lines, as above. Neither a flush
// nor the close waits for a stalled output past its bound.
#include <spdlog/sinks/sink.h>

#include <atomic>
#include <chrono>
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
    // Has the writer write out everything logged so far, and waits until it
    // has, for a second at most.
    void flush() override;
    // The pattern and formatter apply to threads that log for the first time after the call.
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;
    // Writes out what is left and stops the writer; later lines are written
    // directly. With `until`, the writer is waited for until then only: when
    // the output has not taken everything by then, the lines it did not take
    // are counted and the count written to standard error where it can be
    // without waiting; the writer is left blocked in its write, and false
    // returned. The process must then end without destroying the sink.
    void close();
    bool close(std::chrono::steady_clock::time_point until);

    struct Ring;

private:
    Ring& ring_of_this_thread();
    bool drain();  // true when it wrote anything
    void wake_writer();
    void write_all(const char* data, std::size_t size) const;
    void run();
    void note_flushed(std::uint64_t asked, bool done);
    std::uint64_t unwritten_lines();

    static constexpr std::chrono::seconds kFlushWait{1};
    // One part in this many of each buffer is kept for warnings and errors.
    static constexpr std::size_t kSeriousShare = 4;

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
    std::atomic<bool> gave_up_{false};  // a close did not wait for the writer
    // Flushes asked for, and the last one the writer has done; whether it
    // has ended.
    std::atomic<std::uint64_t> flush_asked_{0};
    std::mutex done_mutex_;
    std::condition_variable done_;
    std::uint64_t flushed_ = 0;
    bool writer_done_ = false;
    // The lines of the block being written that have not left yet.
    std::atomic<std::uint64_t> in_write_{0};
    std::thread writer_;
};

}  // namespace app
