#pragma once
// Memory for request bodies and answers, bounded for all of them at once by
// one budget.
#include <boost/json/storage_ptr.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace http {

// The memory that requests may hold together: bodies as they arrive, what
// decoding them builds (their JSON and the records made of them), and
// answers being written (the rows they hold, their text). Shared
// by every event loop. The disk that spooled answers take is counted the
// same way, by a budget of its own.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
    // False (taking nothing) when `n` more bytes would pass the limit, or
    // once the budget is closed.
    bool take(std::size_t n);
    // From now on nothing is taken (what may not be refused still is): the
    // stop's grace is over, and a body still being decoded gives up at its
    // next take.
    void close() { closed_.store(true); }
    bool closed() const { return closed_.load(); }
    // Takes `n` bytes even past the limit: memory that may not be refused.
    void force(std::size_t n) { used_.fetch_add(n); }
    void give_back(std::size_t n) { used_.fetch_sub(n); }
    std::size_t in_use() const { return used_.load(); }

private:
    std::atomic<std::size_t> used_{0};
    std::atomic<bool> closed_{false};
    const std::size_t limit_;
};

// What one request holds of the budget: its body as it arrives, what
// decoding it builds (the parsed document while it is read, the records made
// of it until the request ends), or its answer while it is written. A share
// has no bound of its own (the body limit bounds a body's size): taking past
// the shared budget fails, with 503 from `take`. What it holds goes back when
// it is destroyed. A share told to refuse nothing more (`refuse_nothing`)
// takes past the budget rather than fail: the answer of a write that is
// committed already (bounded, as every answer is). The same shares count a
// budget of disk (SpoolPlace).
class BudgetShare {
public:
    explicit BudgetShare(MemoryBudget* budget = nullptr) : budget_(budget) {}
    ~BudgetShare();
    BudgetShare(BudgetShare&& other) noexcept;
    BudgetShare& operator=(BudgetShare&& other) noexcept;

    // False (taking nothing) past the budget.
    bool try_take(std::size_t n);
    // 503 past the budget.
    void take(std::size_t n);
    // Takes `n` even past the budget: memory held already.
    void force(std::size_t n);
    void give_back(std::size_t n);
    // From now on `take` never fails: what passes the budget is counted all the same.
    void refuse_nothing() { refusing_ = false; }
    bool refusing() const { return refusing_; }
    // Whether the budget takes nothing more (the stop's grace is over).
    bool closed() const { return budget_ && budget_->closed(); }

    std::size_t held() const { return held_; }

private:
    MemoryBudget* budget_;
    std::size_t held_ = 0;
    bool refusing_ = true;
};

// The memory of the parsed document of one body, taken from its share. The
// memory is mapped from the system in blocks and every block goes back to
// it (and to the share) when the arena is destroyed.
class BodyArena : public boost::json::memory_resource {
public:
    explicit BodyArena(BudgetShare& share);
    ~BodyArena() override;
    BodyArena(const BodyArena&) = delete;
    BodyArena& operator=(const BodyArena&) = delete;

    boost::json::storage_ptr storage() { return boost::json::storage_ptr(this); }
    std::size_t mapped() const { return mapped_; }

private:
    void* do_allocate(std::size_t n, std::size_t align) override;
    void do_deallocate(void* p, std::size_t n, std::size_t align) override;
    bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

    void* map(std::size_t bytes);
    void unmap(void* p, std::size_t bytes);

    BudgetShare& share_;
    std::size_t mapped_ = 0;
    // Small pieces are cut from blocks that live as long as the arena.
    char* cursor_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_block_;
    std::vector<std::pair<void*, std::size_t>> blocks_;
    // Large pieces are mapped one by one and go back when freed.
    std::unordered_map<void*, std::size_t> large_;
};

// Hands the heap memory that large bodies and answers freed back to the
// system (malloc_trim), on the worker pool: once none has asked for `quiet`,
// or `longest` after the first ask while they keep asking. A trim returns
// pages that the next large answer faults in again, so a trim after each
// answer would cost more time than the memory is worth while they come.
class HeapTrim {
public:
    HeapTrim(boost::asio::io_context& io, boost::asio::thread_pool& workers,
             std::chrono::milliseconds quiet = std::chrono::seconds(1),
             std::chrono::milliseconds longest = std::chrono::seconds(5));
    void ask();   // from any thread
    void stop();  // no trim after this

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace http
