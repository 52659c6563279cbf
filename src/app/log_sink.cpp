#include "app/log_sink.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace app {

// A single-producer, single-consumer byte ring: the logging thread appends
// whole lines, the writer takes them. The two positions count bytes ever
// written and ever taken. A trace, debug or info line may fill the ring up
// to `open_bytes` only; the rest is kept for warnings and errors, so that a
// flood of chatter never crowds out the lines that matter.
struct BufferedLogSink::Ring {
    std::thread::id owner;
    std::unique_ptr<char[]> data;
    std::size_t capacity;
    std::size_t open_bytes;
    alignas(64) std::atomic<std::size_t> head{0};  // advanced by the logging thread
    alignas(64) std::atomic<std::size_t> tail{0};  // advanced by the writer
    std::atomic<std::uint64_t> dropped{0};
    std::unique_ptr<spdlog::formatter> formatter;  // used by the logging thread only
    spdlog::memory_buf_t line;

    Ring(std::thread::id id, std::size_t bytes, std::unique_ptr<spdlog::formatter> f)
        : owner(id),
          data(new char[bytes]),
          capacity(bytes),
          open_bytes(bytes - bytes / kSeriousShare),
          formatter(std::move(f)) {}

    // A line that finds no room is dropped and counted. Other lines never
    // take the room kept for warnings and errors, so one of those finds no
    // room only when warnings and errors fill that part themselves, and by
    // then every other line is being dropped too.
    void push(const char* p, std::size_t n, bool serious) {
        const auto h = head.load(std::memory_order_relaxed);
        const auto t = tail.load(std::memory_order_acquire);
        const auto used = h - t;
        const auto limit = serious ? capacity : open_bytes;
        if (used > limit || limit - used < n) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const auto at = h % capacity;
        const auto first = std::min(n, capacity - at);
        std::memcpy(data.get() + at, p, first);
        std::memcpy(data.get(), p + first, n - first);
        head.store(h + n, std::memory_order_release);
    }

    // Appends what is waiting to `out`; true when there was anything.
    bool take(std::string& out) {
        const auto h = head.load(std::memory_order_acquire);
        const auto t = tail.load(std::memory_order_relaxed);
        if (h == t) return false;
        const auto n = h - t;
        const auto at = t % capacity;
        const auto first = std::min(n, capacity - at);
        out.append(data.get() + at, first);
        out.append(data.get(), n - first);
        tail.store(h, std::memory_order_release);
        return true;
    }
};

namespace {

// The ring this thread used last, and the sink it belongs to. The weak
// reference expires with the sink, so a later sink at the same address never
// sees a ring that is gone.
struct ThreadRing {
    const BufferedLogSink* sink = nullptr;
    std::weak_ptr<BufferedLogSink::Ring> ring;
};
thread_local ThreadRing this_thread_ring;

bool line_break(char c) { return c == '\n' || c == '\r'; }

// One entry, one line: a break inside it (a message that carries its own,
// such as a database error with its hint on a line of its own) becomes one
// space, together with the indentation after it; breaks at its end go. The
// line then ends with the one line end.
void keep_on_one_line(spdlog::memory_buf_t& line) {
    char* text = line.data();
    std::size_t end = line.size();
    while (end > 0 && line_break(text[end - 1])) --end;
    if (end + 1 == line.size() && text[end] == '\n' && !std::memchr(text, '\n', end) && !std::memchr(text, '\r', end))
        return;
    std::size_t out = 0;
    for (std::size_t i = 0; i < end;) {
        if (!line_break(text[i])) {
            text[out++] = text[i++];
            continue;
        }
        while (i < end && (line_break(text[i]) || text[i] == ' ' || text[i] == '\t')) ++i;
        if (out > 0 && text[out - 1] != ' ') text[out++] = ' ';
    }
    line.resize(out);
    line.push_back('\n');
}

}  // namespace

BufferedLogSink::BufferedLogSink(int fd, std::size_t per_thread_bytes)
    : fd_(fd), ring_bytes_(per_thread_bytes), formatter_(std::make_unique<spdlog::pattern_formatter>()) {
    writer_ = std::thread([this] { run(); });
}

BufferedLogSink::~BufferedLogSink() { close(); }

void BufferedLogSink::set_pattern(const std::string& pattern) {
    set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void BufferedLogSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
    std::lock_guard lock(rings_mutex_);
    formatter_ = std::move(formatter);
}

BufferedLogSink::Ring& BufferedLogSink::ring_of_this_thread() {
    auto& cached = this_thread_ring;
    if (cached.sink == this) {
        // The sink outlives every call into it, so its rings do too.
        if (auto* r = cached.ring.lock().get()) return *r;
    }
    std::lock_guard lock(rings_mutex_);
    const auto id = std::this_thread::get_id();
    std::shared_ptr<Ring> ring;
    for (auto& r : rings_)
        if (r->owner == id) ring = r;
    if (!ring) {
        ring = std::make_shared<Ring>(id, ring_bytes_, formatter_->clone());
        rings_.push_back(ring);
    }
    cached.sink = this;
    cached.ring = ring;
    return *ring;
}

void BufferedLogSink::log(const spdlog::details::log_msg& msg) {
    auto& ring = ring_of_this_thread();
    ring.line.clear();
    ring.formatter->format(msg, ring.line);
    keep_on_one_line(ring.line);
    if (closed_.load(std::memory_order_acquire)) {
        if (!gave_up_.load(std::memory_order_acquire)) write_all(ring.line.data(), ring.line.size());
        return;
    }
    ring.push(ring.line.data(), ring.line.size(), msg.level >= spdlog::level::warn);
    wake_writer();  // a dropped line too: the writer reports it
}

void BufferedLogSink::wake_writer() {
    // Pairs with the fence in run(): either the writer, about to sleep,
    // finds this line, or this finds the writer asleep and wakes it.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!asleep_.load(std::memory_order_relaxed) || !asleep_.exchange(false)) return;
    // The writer is either before its look at the flag, and sees it
    // cleared, or waiting, and is notified.
    { std::lock_guard lock(wake_mutex_); }
    wake_.notify_one();
}

bool BufferedLogSink::drain() {
    std::lock_guard lock(drain_mutex_);
    std::uint64_t dropped = 0;
    {
        std::lock_guard rings_lock(rings_mutex_);
        for (auto& r : rings_) {
            r->take(out_);
            dropped += r->dropped.exchange(0, std::memory_order_relaxed);
        }
        if (dropped) {
            auto text = fmt::format("{} log line(s) dropped: the log output could not keep up", dropped);
            spdlog::details::log_msg note("", spdlog::level::warn, text);
            spdlog::memory_buf_t line;
            formatter_->format(note, line);
            out_.append(line.data(), line.size());
        }
    }
    if (out_.empty()) return false;
    in_write_.store(std::uint64_t(std::count(out_.begin(), out_.end(), '\n')), std::memory_order_relaxed);
    write_all(out_.data(), out_.size());
    in_write_.store(0, std::memory_order_relaxed);
    out_.clear();
    if (out_.capacity() > 4 * ring_bytes_) out_.shrink_to_fit();
    return true;
}

void BufferedLogSink::write_all(const char* data, std::size_t size) const {
    while (size > 0) {
        auto n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere to write: the lines are lost
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void BufferedLogSink::note_flushed(std::uint64_t asked, bool done) {
    {
        std::lock_guard lock(done_mutex_);
        if (asked <= flushed_ && !done) return;
        flushed_ = std::max(flushed_, asked);
        writer_done_ = writer_done_ || done;
    }
    done_.notify_all();
}

void BufferedLogSink::run() {
    using namespace std::chrono_literals;
    while (true) {
        // Every line logged before a flush was asked is in the buffers now:
        // once they are written, that flush is done.
        const auto asked = flush_asked_.load(std::memory_order_seq_cst);
        const bool wrote = drain();
        note_flushed(asked, false);
        if (wrote) {
            // More lines are likely to follow: let them gather for a moment,
            // so that a busy service writes its log in large blocks and its
            // threads find the writer awake, with no need to wake it.
            // (Not while a flush waits.)
            if (!stopping_.load(std::memory_order_acquire) && flush_asked_.load() == asked)
                std::this_thread::sleep_for(10ms);
            continue;
        }
        if (stopping_.load(std::memory_order_acquire)) break;
        // Asleep from here: a line logged before the fence is found by the
        // drain below, one logged after it wakes the writer.
        asleep_.store(true, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!drain()) {
            std::unique_lock lock(wake_mutex_);
            wake_.wait_for(lock, 1s, [this, asked] {
                return !asleep_.load(std::memory_order_relaxed) || stopping_.load(std::memory_order_acquire) ||
                       flush_asked_.load() != asked;
            });
        }
        asleep_.store(false, std::memory_order_relaxed);
    }
    const auto asked = flush_asked_.load(std::memory_order_seq_cst);
    drain();
    note_flushed(asked, true);
}

void BufferedLogSink::flush() {
    if (closed_.load(std::memory_order_acquire)) return;
    const auto asked = flush_asked_.fetch_add(1, std::memory_order_seq_cst) + 1;
    {
        // The writer either sees the flush asked before it sleeps, or is
        // asleep and notified.
        std::lock_guard lock(wake_mutex_);
    }
    wake_.notify_one();
    std::unique_lock lock(done_mutex_);
    done_.wait_for(lock, kFlushWait, [&] { return flushed_ >= asked || writer_done_; });
}

void BufferedLogSink::close() { close(std::chrono::steady_clock::time_point::max()); }

bool BufferedLogSink::close(std::chrono::steady_clock::time_point until) {
    if (closed_.exchange(true)) return !gave_up_.load();
    {
        std::lock_guard lock(wake_mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    bool done = true;
    {
        std::unique_lock lock(done_mutex_);
        if (until == std::chrono::steady_clock::time_point::max())
            done_.wait(lock, [this] { return writer_done_; });
        else
            done = done_.wait_until(lock, until, [this] { return writer_done_; });
    }
    if (done) {
        if (writer_.joinable()) writer_.join();
        drain();  // a line that came as the writer ended
        return true;
    }
    // The output takes nothing: the writer stays blocked in its write, for
    // as long as the process lasts.
    gave_up_ = true;
    writer_.detach();
    const auto lost = unwritten_lines();
    if (lost == 0) return false;
    const auto note = fmt::format("{} log line(s) dropped at the stop: the log output did not take them in time\n", lost);
    pollfd err{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&err, 1, 0) == 1 && (err.revents & POLLOUT)) {
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, note.data(), note.size());
    }
    return false;
}

// The lines that the writer has not written: those in its write, those
// still in the buffers, and those dropped and not yet reported.
std::uint64_t BufferedLogSink::unwritten_lines() {
    std::uint64_t n = in_write_.load(std::memory_order_relaxed);
    std::lock_guard lock(rings_mutex_);
    for (auto& r : rings_) {
        n += r->dropped.load(std::memory_order_relaxed);
        const auto h = r->head.load(std::memory_order_acquire);
        for (auto t = r->tail.load(std::memory_order_acquire); t < h; ++t)
            if (r->data[t % r->capacity] == '\n') ++n;
    }
    return n;
}

}  // namespace app
