#pragma once
// Memory for decoding request bodies, bounded per body and for all bodies
// being decoded at once.
#include <boost/json/storage_ptr.hpp>
#include <atomic>
#include <cstddef>
#include <unordered_map>
#include <vector>

namespace http {

// The memory that the bodies being decoded at once may take together.
// Shared by every event loop.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
    // False (taking nothing) when `n` more bytes would pass the limit.
    bool take(std::size_t n);
    void give_back(std::size_t n) { used_.fetch_sub(n); }
    std::size_t in_use() const { return used_.load(); }

private:
    std::atomic<std::size_t> used_{0};
    const std::size_t limit_;
};

// The memory for decoding one body: at most kDecodeFactor times the body's
// size (and at least kDecodeFloor), drawn from the shared budget. Past its own
// bound decoding fails with 413, past the shared budget with 503. The memory
// is mapped from the system in blocks and every block goes back to it when
// the arena is destroyed.
class BodyArena : public boost::json::memory_resource {
public:
    static constexpr std::size_t kDecodeFactor = 8;
    static constexpr std::size_t kDecodeFloor = 1024 * 1024;

    BodyArena(MemoryBudget* budget, std::size_t body_size);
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

    MemoryBudget* budget_;
    std::size_t bound_;
    std::size_t mapped_ = 0;
    // Small pieces are cut from blocks that live as long as the arena.
    char* cursor_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_block_;
    std::vector<std::pair<void*, std::size_t>> blocks_;
    // Large pieces are mapped one by one and go back when freed.
    std::unordered_map<void*, std::size_t> large_;
};

}  // namespace http
