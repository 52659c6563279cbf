// Bodies decoded while the service serves others: a large body is decoded
// off the event loop that read it, and an import stops making records at
// its first refused element, with the answers it always gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "controllers/design_spec_controller.hpp"
#include "controllers/support.hpp"
#include "db/wire.hpp"
#include "http/body_memory.hpp"
#include "models/design_spec.hpp"
#include "support/design_fixture.hpp"
#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string DS = "/api/v1.0/designspecs/import";
const std::string DOC = "/api/v1.0/documents/import";

// Clients that each keep a connection of their own (the service hands new
// connections to its loops in turn, so a few of them reach every loop) and
// read a short list over it again and again until stopped. They keep the
// longest wait for an answer.
class Readers {
public:
    Readers(std::uint16_t port, int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, port] { run(port); });
            // One connection after the other, so that they alternate loops.
            while (connected_.load() <= i) std::this_thread::sleep_for(milliseconds(1));
        }
        while (answered_.load() < 2 * count) std::this_thread::sleep_for(milliseconds(1));
    }
    ~Readers() { stop(); }

    // The longest wait of any read, once every reader has stopped.
    milliseconds stop() {
        stopping_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
        return std::chrono::duration_cast<milliseconds>(worst_);
    }
    int failed() const { return failed_.load(); }
    int answered() const { return answered_.load(); }

private:
    void run(std::uint16_t port) {
        try {
            asio::io_context io;
            asio::ip::tcp::socket socket(io);
            socket.connect({asio::ip::make_address("127.0.0.1"), port});
            ++connected_;
            boost::beast::flat_buffer buffer;
            bhttp::request<bhttp::empty_body> req(bhttp::verb::get, "/api/v1.0/statuses", 11);
            req.set(bhttp::field::host, "127.0.0.1");
            req.keep_alive(true);
            while (!stopping_) {
                const auto start = Clock::now();
                bhttp::write(socket, req);
                Response res;
                bhttp::read(socket, buffer, res);
                const auto took = Clock::now() - start;
                if (res.result_int() != 200) ++failed_;
                {
                    std::lock_guard lock(mutex_);
                    worst_ = std::max<Clock::duration>(worst_, took);
                }
                ++answered_;
                std::this_thread::sleep_for(milliseconds(5));
            }
        } catch (const std::exception&) {
            ++failed_;
            ++connected_;
        }
    }

    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connected_{0}, answered_{0}, failed_{0};
    std::mutex mutex_;
    Clock::duration worst_{};
};

// A list of the same element, `n` times, as one JSON array.
std::string repeated(const std::string& element, std::size_t n, const std::string& last = {}) {
    std::string out = "[";
    out.reserve(n * (element.size() + 1) + last.size() + 2);
    for (std::size_t i = 0; i < n; ++i) (out += element) += ',';
    if (last.empty()) out.back() = ']';
    else out += last + "]";
    return out;
}

// A document element with every member given, as a dense import holds it.
std::string dense_document(std::size_t id, const std::string& part) {
    const std::string i = std::to_string(id);
    return "{\"id\":" + i + ",\"description\":\"Installation drawing of assembly " + i +
           "\",\"revisionlevel\":3,\"comment\":\"Checked against the master copy, sheet " + i +
           " of the release\",\"efile\":true,\"masterfile\":false,\"engineering\":true,\"shipping\":false,"
           "\"motor\":true,\"switch\":false,\"purchasing\":true,\"website\":false,\"qualityproceduremanual\":true,"
           "\"qualitymanual\":false,\"productionengineer\":true,\"type\":\"Work instruction\","
           "\"workinstructionlocation\":\"//documents/work-instructions/assembly-" + i +
           ".pdf\",\"createdate\":\"2024-01-02 03:04:05\",\"createuserid\":7,"
           "\"updatedate\":\"2024-02-03 04:05:06\",\"updateuserid\":7,\"partnumberid\":" + part + "}";
}

std::string reason(const Response& r) {
    auto v = body_json(r);
    return v.is_object() && v.as_object().contains("reason") ? std::string(v.at("reason").as_string()) : r.body();
}

}  // namespace

TEST(BodyDecoding, EmptyElementsAreRefusedAtOnceWhileEveryLoopServes) {
    TestApp t(2);
    auto db = t.sql();
    testing_design::seed_parts(db);
    // 1 MiB of empty elements: each one lacks the part number and status.
    const auto body = repeated("{}", 349'525);
    ASSERT_GE(body.size(), 1u << 20);
    Readers readers(t.port(), 4);
    const auto start = Clock::now();
    auto r = t.post(DS, body);
    const auto took = Clock::now() - start;
    const auto worst = readers.stop();
    EXPECT_EQ(r.result_int(), 400);
    EXPECT_EQ(reason(r), "Bad Request");
    // About half a second on a loaded machine; the bound leaves room for a slow CI host.
    EXPECT_LT(took, std::chrono::seconds(3)) << worst.count() << " ms worst read";
    EXPECT_LT(worst, milliseconds(250)) << readers.answered() << " reads";
    EXPECT_EQ(readers.failed(), 0);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "DesignSpec")"), "0");
}

TEST(BodyDecoding, ALargeDenseImportIsDecodedWhileEveryLoopServes) {
    TestApp t(2);
    auto db = t.sql();
    auto p = testing_design::seed_parts(db);
    // About 16 MiB of full documents, the last of which lacks its part
    // number: the whole body is decoded and refused, and nothing written.
    std::string body = "[";
    std::size_t n = 0;
    while (body.size() < (16u << 20)) body += dense_document(++n, p.part) + ",";
    body += "{\"id\":0}]";
    Readers readers(t.port(), 4);
    auto r = t.post(DOC, body);
    const auto worst = readers.stop();
    EXPECT_EQ(r.result_int(), 400);
    EXPECT_EQ(reason(r), "Bad Request");
    EXPECT_LT(worst, milliseconds(250)) << readers.answered() << " reads";
    EXPECT_EQ(readers.failed(), 0);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Document")"), "0");
}

TEST(BodyDecoding, AnImportAnswersItsFirstUnreadableElementBeforeAnyRefusedOne) {
    TestApp t(2);
    auto db = t.sql();
    auto p = testing_design::seed_parts(db);
    const std::string good = "{\"partnumberid\":" + p.part + ",\"statusid\":1}";
    const std::string lacking = "{\"partnumberid\":" + p.part + "}";
    const std::string unreadable = "{\"partnumberid\":" + p.part + ",\"statusid\":\"one\"}";
    // Each list small (decoded on its loop) and, led by many good elements,
    // large (decoded on the worker pool): the same answer either way.
    for (std::size_t lead : {0, 5000}) {
        SCOPED_TRACE(lead);
        auto list = [&](std::initializer_list<std::string> tail) {
            std::string body = "[";
            for (std::size_t i = 0; i < lead; ++i) body += good + ",";
            for (auto& e : tail) body += e + ",";
            body.back() = ']';
            return body;
        };
        const auto alone = t.post(DS, list({good, good, unreadable}));
        ASSERT_EQ(alone.result_int(), 400);
        ASSERT_NE(reason(alone), "Bad Request");
        // An element that cannot be read is answered with its own fault,
        // even after one that lacks its ids.
        auto r = t.post(DS, list({lacking, good, unreadable, lacking}));
        EXPECT_EQ(r.result_int(), 400);
        EXPECT_EQ(reason(r), reason(alone));
        r = t.post(DS, list({good, lacking, good}));
        EXPECT_EQ(r.result_int(), 400);
        EXPECT_EQ(reason(r), "Bad Request");
        EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "DesignSpec")"), "0");
    }
    // A large list that passes is stored whole.
    EXPECT_EQ(t.post(DS, repeated(good, 5000)).result_int(), 200);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "DesignSpec")"), "5000");
}

TEST(BodyDecoding, ARefusedListGivesBackWhatItsRecordsTook) {
    using models::DesignSpec;
    const std::string good = R"({"partnumberid":1,"statusid":1,"remarks":")" + std::string(100, 'r') + "\"}";
    http::MemoryBudget budget(std::size_t(1) << 30);
    http::BudgetShare share(&budget);
    controllers::ShareMeter meter(share);
    std::size_t made = 0;
    std::size_t held_at_refusal = 0;
    {
        http::BodyArena arena(share);
        auto list = wire::parse_list<DesignSpec::Insert>(
            repeated(good, 1000, "{}") + "", arena.storage(), &meter,
            [&](DesignSpec::Insert&& in) {
                ++made;
                return controllers::DesignSpecController::BuildOutput(in);
            },
            [&](const DesignSpec& spec) {
                if (!spec.status.id) held_at_refusal = share.held() - arena.mapped();
                return spec.partnumber.id && spec.status.id;
            });
        EXPECT_FALSE(list);
    }
    EXPECT_EQ(made, 1001u);
    // The thousand records and their texts were held until the refusal...
    EXPECT_GT(held_at_refusal, 1000 * (sizeof(DesignSpec) + 100));
    // ...and nothing is held after it.
    EXPECT_EQ(share.held(), 0u);
    EXPECT_EQ(budget.in_use(), 0u);

    // Empty elements stop at the first: a long list of them costs no records.
    made = 0;
    {
        http::BodyArena arena(share);
        auto list = wire::parse_list<DesignSpec::Insert>(
            repeated("{}", 100'000), arena.storage(), &meter,
            [&](DesignSpec::Insert&& in) {
                ++made;
                return controllers::DesignSpecController::BuildOutput(in);
            },
            [](const DesignSpec& spec) { return spec.partnumber.id && spec.status.id; });
        EXPECT_FALSE(list);
        EXPECT_EQ(share.held(), arena.mapped());
    }
    EXPECT_EQ(made, 1u);
}
