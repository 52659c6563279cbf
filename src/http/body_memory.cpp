/*
 * Charges memory to a shared atomic total and serves a JSON parser from pages mapped under that
 * total. An arena asks its share before each mapping and the share asks the budget; unmapping runs
 * back the same way. The arena keeps a reference to its share and gives back through it on
 * destruction, so the share must outlive it. Trimming the malloc heap is separate: a timer on one
 * event loop gathers requests and hands the trim to the worker pool.
 */
#include "http/body_memory.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/steady_timer.hpp>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "http/errors.hpp"

namespace http {

namespace {

constexpr std::size_t kFirstBlock = 64 * 1024;
constexpr std::size_t kLargestBlock = 1024 * 1024;
constexpr std::size_t kLarge = 16 * 1024;  // pieces this size and up are mapped on their own

// Rounds up to whole pages: with 4096-byte pages, 16385 becomes 20480.
std::size_t page_rounded(std::size_t n) {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

}  // namespace

bool MemoryBudget::take(std::size_t n) {
    if (closed_.load(std::memory_order_relaxed)) return false;
    std::size_t used = used_.load();
    do {
        // Written without `used + n`, which could wrap. `force` may have left the total above the
        // limit: with limit 100 and 120 used, taking 10 is refused since 120 > 90. A failed
        // exchange reloads `used`, so the limit is checked again.
        if (n > limit_ || used > limit_ - n) return false;
    } while (!used_.compare_exchange_weak(used, used + n));
    return true;
}

BudgetShare::~BudgetShare() {
    if (budget_) budget_->give_back(held_);
}

// The source is left holding 0, so its destructor gives nothing back twice.
BudgetShare::BudgetShare(BudgetShare&& other) noexcept
    : budget_(other.budget_), held_(std::exchange(other.held_, 0)), refusing_(other.refusing_) {}

BudgetShare& BudgetShare::operator=(BudgetShare&& other) noexcept {
    if (this != &other) {
        // What this share held goes back before `held_` is overwritten, or the budget would count
        // it forever.
        if (budget_) budget_->give_back(held_);
        budget_ = other.budget_;
        held_ = std::exchange(other.held_, 0);
        refusing_ = other.refusing_;
    }
    return *this;
}

bool BudgetShare::try_take(std::size_t n) {
    if (budget_ && !budget_->take(n)) return false;
    held_ += n;
    return true;
}

void BudgetShare::take(std::size_t n) {
    if (try_take(n)) return;
    if (refusing_) throw Abort(beast_http::status::service_unavailable);
    force(n);
}

void BudgetShare::force(std::size_t n) {
    if (budget_) budget_->force(n);
    held_ += n;
}

void BudgetShare::give_back(std::size_t n) {
    // Capped at what is held, so the shared unsigned total cannot wrap: holding 10 and asked to
    // return 25, it returns 10.
    n = std::min(n, held_);
    held_ -= n;
    if (budget_) budget_->give_back(n);
}

BodyArena::BodyArena(BudgetShare& share) : share_(share), next_block_(kFirstBlock) {}

BodyArena::~BodyArena() {
    for (auto& [p, n] : large_) unmap(p, n);
    for (auto& [p, n] : blocks_) unmap(p, n);
}

void* BodyArena::map(std::size_t bytes) {
    // Charged before mapping, so a refusal throws with nothing mapped.
    share_.take(bytes);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        share_.give_back(bytes);
        throw Abort(beast_http::status::service_unavailable);
    }
    mapped_ += bytes;
    return p;
}

void BodyArena::unmap(void* p, std::size_t bytes) {
    ::munmap(p, bytes);
    mapped_ -= bytes;
    share_.give_back(bytes);
}

void* BodyArena::do_allocate(std::size_t n, std::size_t align) {
    if (n >= kLarge) {
        const std::size_t bytes = page_rounded(n);
        void* p = map(bytes);
        large_.emplace(p, bytes);
        return p;
    }
    // Bytes up to the next multiple of `align`: an address ending at 13 with align 8 skips 3, and
    // an aligned one skips 0 thanks to the outer remainder.
    auto pad = [&] { return (align - reinterpret_cast<std::uintptr_t>(cursor_) % align) % align; };
    // The tail of the old block stays unused. A new block always fits the piece, which is under 16
    // KiB while blocks start at 64 KiB.
    if (!cursor_ || pad() + n > left_) {
        const std::size_t bytes = next_block_;
        cursor_ = static_cast<char*>(map(bytes));
        blocks_.emplace_back(cursor_, bytes);
        left_ = bytes;
        next_block_ = std::min(next_block_ * 2, kLargestBlock);
    }
    // Computed again, because the cursor may now be in a new block.
    const std::size_t skip = pad();
    char* p = cursor_ + skip;
    cursor_ = p + n;
    left_ -= skip + n;
    return p;
}

void BodyArena::do_deallocate(void* p, std::size_t n, std::size_t) {
    if (n < kLarge) return;  // small pieces go back with their block
    auto it = large_.find(p);
    if (it == large_.end()) return;
    unmap(it->first, it->second);
    large_.erase(it);
}

// Touched only on the thread of `io`, but for `stopped`.
struct HeapTrim::State {
    using Clock = std::chrono::steady_clock;

    boost::asio::steady_timer timer;
    boost::asio::thread_pool& workers;
    std::chrono::milliseconds quiet, longest;
    bool armed = false;
    std::atomic<bool> stopped{false};
    Clock::time_point first, last;  // the first and the last ask since the last trim

    State(boost::asio::io_context& io, boost::asio::thread_pool& w, std::chrono::milliseconds q,
          std::chrono::milliseconds l)
        : timer(io), workers(w), quiet(q), longest(l) {}

    // With quiet 1 s and longest 5 s, asks at 0 s and 4.5 s give min(5, 5.5), so 5 s.
    Clock::time_point due() const { return std::min(first + longest, last + quiet); }

    static void asked(const std::shared_ptr<State>& s) {
        if (s->stopped) return;
        s->last = Clock::now();
        if (s->armed) return;  // the timer, when it fires, sees the later ask
        s->armed = true;
        s->first = s->last;
        wait(s);
    }

    static void wait(const std::shared_ptr<State>& s) {
        s->timer.expires_at(s->due());
        // The handler owns a reference to the state, which therefore outlives the HeapTrim while a
        // wait is pending.
        s->timer.async_wait([s](const boost::system::error_code& ec) {
            if (ec || s->stopped) return;
            // An ask since the timer was set has moved the due time, so wait for the rest.
            if (Clock::now() < s->due()) return wait(s);
            s->armed = false;
            boost::asio::post(s->workers, [] { malloc_trim(0); });
        });
    }
};

HeapTrim::HeapTrim(boost::asio::io_context& io, boost::asio::thread_pool& workers, std::chrono::milliseconds quiet,
                   std::chrono::milliseconds longest)
    : state_(std::make_shared<State>(io, workers, quiet, longest)) {}

void HeapTrim::ask() {
    boost::asio::post(state_->timer.get_executor(), [s = state_] { State::asked(s); });
}

void HeapTrim::stop() {
    // Set at once, for a handler already queued that `cancel` can no longer reach.
    state_->stopped = true;
    boost::asio::post(state_->timer.get_executor(), [s = state_] { s->timer.cancel(); });
}

}  // namespace http
