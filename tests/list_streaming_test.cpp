// List answers against the bench seed: the same text route by route, and
// memory that does not grow with the list, however slowly (or not at all)
// their clients read; committed imports answered whatever the budget holds.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/uuid/detail/sha1.hpp>
#include <cstdio>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <boost/json.hpp>

#include "support/resident_memory.hpp"
#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace asio = boost::asio;
namespace json = boost::json;

const std::string A = "/api/v1.0/";

// The bench seed with its clock fixed, so that every answer is the same text
// from one run to the next.
void seed_bench(testing_pg::SyncConnection& db) {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path() / "scripts" / "bench-seed.sql");
    std::string script, line;
    while (std::getline(in, line))
        if (!line.starts_with("\\")) script += line + "\n";
    auto replace_all = [&script](std::string_view from, std::string_view to) {
        for (auto at = script.find(from); at != std::string::npos; at = script.find(from, at + to.size()))
            script.replace(at, from.size(), to);
    };
    replace_all("now()", "'2024-03-05 06:07:08.123456+00'::timestamptz");
    replace_all("current_date", "'2024-03-05'::date");
    db.exec(script);
}

// "<length> <sha1 in hex>" of a text.
std::string digest(const std::string& text) {
    boost::uuids::detail::sha1 sha;
    sha.process_bytes(text.data(), text.size());
    boost::uuids::detail::sha1::digest_type d;
    sha.get_digest(d);
    char hex[48];
    std::snprintf(hex, sizeof hex, "%08x%08x%08x%08x%08x", d[0], d[1], d[2], d[3], d[4]);
    return std::to_string(text.size()) + " " + hex;
}

// Every GET route that answers a list, with path parameters that find rows.
const char* const kListRoutes[] = {
    "applications",         "applications/all",         "applications/pn/1",    "boms",
    "boms/bydspec/1",       "makes",                    "products",             "engines",
    "customers",            "customerprints",           "customerspecs",        "designspecs",
    "designspecs/async",    "designspecs/num/1",        "deviations",           "documents",
    "locations",            "models",                   "partcodes",            "partcodes/bytype/1",
    "partcodes/byparent/1", "partcodes/top/1",          "partcodes/top/x",      "partcodes/children/1",
    "partcodes/masters",    "partcodes/cmasters/C1",    "partnumbers/all",      "partnumbers/minimal",
    "parttypes",            "pns",                      "roles",                "statuses",
    "users",                "vendors",                  "xcustomerparts",       "xuserroles",
};

std::map<std::string, std::string> recorded_digests() {
    std::map<std::string, std::string> out;
    std::istringstream in(testing_pg::read_fixture("list_digests.txt"));
    std::string route, rest;
    while (in >> route && std::getline(in, rest)) out[route] = rest.substr(1);
    return out;
}

}  // namespace

// The routes' answers are those recorded from the bench seed before list
// answers were read in batches. With LIST_DIGESTS_RECORD set to a file name,
// the answers are recorded there instead.
TEST(ListAnswers, EveryListRouteAnswersTheRecordedText) {
    TestApp t;
    auto db = t.sql();
    seed_bench(db);
    std::map<std::string, std::string> got;
    for (const char* route : kListRoutes) {
        got[route] = digest(t.get(A + route).body());
    }
    if (const char* record = std::getenv("LIST_DIGESTS_RECORD")) {
        std::ofstream out(record);
        for (auto& [route, d] : got) out << route << " " << d << "\n";
        return;
    }
    const auto expected = recorded_digests();
    ASSERT_EQ(expected.size(), std::size(kListRoutes));
    for (auto& [route, d] : got) EXPECT_EQ(d, expected.at(route)) << route;
}

namespace {

using testing_memory::resident_mib;
using testing_memory::reset_peak;

// A client that asks for `target` and then reads nothing.
asio::ip::tcp::socket ask_and_stall(asio::io_context& io, std::uint16_t port, const std::string& target) {
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    asio::write(socket, asio::buffer("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    return socket;
}

// Reads the answer to GET `target` through a small buffer: its status, and
// whether its body is a whole JSON array of `count` elements (counted by
// the elements' `"id":` at their start).
std::pair<unsigned, bool> read_whole(std::uint16_t port, const std::string& target, std::size_t count) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    boost::beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::buffer_body> parser;
    parser.body_limit(boost::none);
    bhttp::read_header(socket, buffer, parser);
    const unsigned status = parser.get().result_int();
    std::vector<char> data(64 * 1024);
    std::size_t elements = 0, depth = 0;
    bool in_string = false, escaped = false, well_formed = true;
    char first = 0, last = 0;
    while (!parser.is_done()) {
        parser.get().body().data = data.data();
        parser.get().body().size = data.size();
        boost::system::error_code ec;
        bhttp::read(socket, buffer, parser, ec);
        if (ec && ec != bhttp::error::need_buffer) return {status, false};
        const std::size_t n = data.size() - parser.get().body().size;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = data[i];
            if (!first) first = c;
            last = c;
            if (in_string) {
                if (escaped) escaped = false;
                else if (c == '\\') escaped = true;
                else if (c == '"') in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                if (c == '{' && depth == 1) ++elements;
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0) well_formed = false;
                else --depth;
            }
        }
    }
    return {status, well_formed && depth == 0 && first == '[' && last == ']' && elements == count};
}

}  // namespace

// A hundred clients that ask for the 20 MB list and read nothing: each
// answer waits for its client in a file, and neither the service's memory
// nor the database holds anything of it.
TEST(ListAnswers, ClientsThatReadNothingHoldNothingOfTheDatabaseAndOthersAreServed) {
    app::Settings settings;
    settings.memory_budget = 256u << 20;
    // The hundred lists queue for their loops' list connections: on a slow
    // machine the last may wait longer than the usual time limit.
    TestApp t(2, 0, settings, [](db::ConnectionConfig& c) { c.statement_timeout = std::chrono::minutes(2); });
    auto db = t.sql();
    seed_bench(db);
    const std::string all = A + "partnumbers/all";
    auto temp_bytes = [&db] {
        db.exec("SELECT pg_stat_force_next_flush()");
        return std::stoll(*db.scalar("SELECT temp_bytes FROM pg_stat_database WHERE datname = current_database()"));
    };
    const long long temp_before = temp_bytes();
    const long before = resident_mib("VmRSS:");
    reset_peak();
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> stalled;
    for (int i = 0; i < 100; ++i) stalled.push_back(ask_and_stall(io, t.port(), all));
    // Each of them is answered: its head and the start of its body wait.
    for (auto& s : stalled) {
        char head[12];
        asio::read(s, asio::buffer(head));
        EXPECT_EQ(std::string_view(head, sizeof head), "HTTP/1.1 200");
    }
    // While they hold their answers, the database holds nothing for them, and
    // ordinary clients are answered every time.
    EXPECT_EQ(*db.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                         "AND (xact_start IS NOT NULL AND pid <> pg_backend_pid())"),
              "0");
    for (int i = 0; i < 10; ++i) {
        auto list = t.get(A + "statuses");
        EXPECT_EQ(list.result_int(), 200) << list.body();
        auto one = t.get(A + "partnumbers/id/" + std::to_string(1 + i * 997));
        EXPECT_EQ(one.result_int(), 200) << one.body();
        auto [status, whole] = read_whole(t.port(), A + "documents", 10000);
        EXPECT_EQ(status, 200u);
        EXPECT_TRUE(whole);
    }
    const long peak = resident_mib("VmHWM:");
    RecordProperty("peak_growth_mib", int(peak - before));
#ifndef __SANITIZE_ADDRESS__
    // A few batches of rows being written at a time, and the heap's slack:
    // the 2 GB that the clients have not taken are not in memory.
    EXPECT_LT(peak - before, 320) << "before " << before << " MiB";
#endif
    // Nor did the database write any of the lists to a temporary file.
    EXPECT_EQ(temp_bytes(), temp_before);
    stalled.clear();
    // Once they left, the whole list is answered again.
    auto [status, whole] = read_whole(t.port(), all, 10000);
    EXPECT_EQ(status, 200u);
    EXPECT_TRUE(whole);
}

// A hundred readers of the 20 MB list with a 256 MiB budget, in proportion:
// 25 with 64 MiB, where whole lists held at once would serve two or three.
TEST(ListAnswers, ReadersAtOnceOfMoreThanTheBudgetHoldsAreAllAnsweredWhole) {
    app::Settings settings;
    settings.memory_budget = 64u << 20;
    TestApp t(2, 0, settings);
    auto db = t.sql();
    seed_bench(db);
    std::atomic<int> whole{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 25; ++i)
        readers.emplace_back([&] {
            auto [status, ok] = read_whole(t.port(), A + "partnumbers/all", 10000);
            whole += status == 200 && ok;
        });
    for (auto& r : readers) r.join();
    EXPECT_EQ(whole.load(), 25);
}

TEST(ListAnswers, AnImportIsStoredExactlyWhenItIsAnswered200) {
    app::Settings settings;
    settings.memory_budget = 1u << 20;
    TestApp t(1, 0, settings);
    auto db = t.sql();
    // The answer lists every document: about 4 MB, four times the budget.
    auto type = *db.scalar(R"(INSERT INTO "PartType" ("name") VALUES ('t') RETURNING "id")");
    auto code = *db.scalar(R"(INSERT INTO "PartCode" ("name", "partTypeId") VALUES ('c', $1) RETURNING "id")", {type});
    auto part = *db.scalar(R"(INSERT INTO "PartNumber" ("partNumber1", "partCodeId") VALUES ('p', $1) RETURNING "id")",
                           {code});
    db.exec(R"(INSERT INTO "Document" ("description", "comment")
        SELECT 'Document ' || g, repeat('c', 200) FROM generate_series(1, 10000) g)");
    int next_id = 100000;
    auto docs = [&](int n, const std::string& tag) {
        std::string body = "[";
        for (int i = 0; i < n; ++i)
            body += std::string(i ? "," : "") + R"({"id":)" + std::to_string(next_id++) + R"(,"partnumberid":)" +
                    part + R"(,"description":")" + tag + R"("})";
        return body + "]";
    };
    // Two elements; as many as the budget takes decoded; past what it takes.
    const std::pair<int, std::string> imports[] = {{2, "two"}, {2000, "some"}, {40000, "many"}};
    for (auto& [n, tag] : imports) {
        auto r = t.post(A + "documents/import", docs(n, tag));
        const auto stored = std::stoi(*db.scalar(R"(SELECT count(*) FROM "Document" WHERE "description" = $1)", {tag}));
        EXPECT_TRUE(r.result_int() == 200 || r.result_int() == 503) << tag << ": " << r.result_int();
        EXPECT_EQ(stored, r.result_int() == 200 ? n : 0) << tag;
        if (r.result_int() == 200) {
            EXPECT_GT(r.body().size(), 2u << 20) << tag;
        }
    }
    EXPECT_EQ(t.post(A + "documents/import", docs(2, "again")).result_int(), 200);
}

namespace {

// Reads the answer to GET `target` slowly: 64 KiB at a time through a small
// receive buffer, with a pause after each.
Response read_slowly(std::uint16_t port, const std::string& target, std::chrono::milliseconds pause) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.open(asio::ip::tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string raw;
    std::vector<char> buf(64 * 1024);
    boost::system::error_code ec;
    while (!ec) {
        raw.append(buf.data(), socket.read_some(asio::buffer(buf), ec));
        std::this_thread::sleep_for(pause);
    }
    // The status, and the body where it came whole (as long as its length says).
    Response r;
    const auto end = raw.find("\r\n\r\n");
    if (raw.size() < 12 || end == std::string::npos) return r;
    r.result(std::stoi(raw.substr(9, 3)));
    const auto at = raw.find("Content-Length: ");
    if (at == std::string::npos || at > end) return r;
    const auto length = std::stoul(raw.substr(at + 16));
    if (raw.size() - end - 4 == length) r.body() = raw.substr(end + 4);
    return r;
}

}  // namespace

// While transactions keep an invariant across the rows of a list and the
// records they load, a list read slowly shows it every time: its rows and
// their loads are one committed state, whatever commits meanwhile.
TEST(ListAnswers, AListShowsOneCommittedStateHoweverSlowlyItIsRead) {
    TestApp t(2);
    auto db = t.sql();
    seed_bench(db);
    const auto doc = *db.scalar(R"(SELECT min("id")::text FROM "Document" WHERE "partNumberId" IS NOT NULL)");
    struct Case {
        std::string route;
        std::string change;  // one transaction, run over and over; $1 is a counter
        std::function<void(const json::array&)> check;
    };
    auto by_id = [](const json::array& list, std::int64_t id) -> const json::object* {
        for (auto& e : list)
            if (e.at("id").as_int64() == id) return &e.as_object();
        return nullptr;
    };
    const Case cases[] = {
        // A bill-of-material line moves between the first and the last design
        // specification, and the first one's revision level says where it is:
        // the list holds the line once, where the level says.
        {"designspecs",
         R"(WITH moved AS (UPDATE "Bom" SET "designSpecId" = CASE WHEN "designSpecId" = 1 THEN 2000 ELSE 1 END
                           WHERE "id" = 1 RETURNING "designSpecId")
            UPDATE "DesignSpec" SET "revisionLevel" = 'at' || (SELECT "designSpecId" FROM moved)
            WHERE "id" = 1 AND $1::int IS NOT NULL)",
         [&](const json::array& specs) {
             int seen = 0;
             std::int64_t at = 0;
             for (auto& s : specs)
                 for (auto& b : s.at("boms").as_array())
                     if (b.at("id").as_int64() == 1) ++seen, at = s.at("id").as_int64();
             EXPECT_EQ(seen, 1);
             auto* first = by_id(specs, 1);
             ASSERT_NE(first, nullptr);
             EXPECT_EQ(json::serialize(first->at("revisionlevel")), "\"at" + std::to_string(at) + "\"");
         }},
        // A document and its part number get the same new description
        // together: the document shows its own and its part number's alike.
        {"documents",
         R"(WITH d AS (UPDATE "Document" SET "description" = 'd' || $1::int WHERE "id" = )" + doc +
             R"( RETURNING "partNumberId")
            UPDATE "PartNumber" SET "description" = 'd' || $1::int WHERE "id" = (SELECT "partNumberId" FROM d))",
         [&](const json::array& docs) {
             auto* d = by_id(docs, std::stoll(doc));
             ASSERT_NE(d, nullptr);
             EXPECT_EQ(d->at("description"), d->at("partnumber").at("description"));
         }},
    };
    for (const auto& c : cases) {
        // Once before the reads, so that every state they may see keeps it.
        db.query(c.change, {"0"});
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            auto w = t.sql();
            for (int i = 1; !stop; ++i) {
                w.query(c.change, {std::to_string(i)});
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        try {
            for (int round = 0; round < 2; ++round) {
                auto r = read_slowly(t.port(), A + c.route, std::chrono::milliseconds(1));
                EXPECT_EQ(r.result_int(), 200) << c.route << ": " << r.body().substr(0, 200);
                SCOPED_TRACE(c.route);
                if (r.result_int() == 200) c.check(json::parse(r.body()).as_array());
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.route << ": " << e.what();
        }
        stop = true;
        writer.join();
    }
}

// Reads that the database refuses (text that is no UTF-8) end their own
// requests and nothing else: the lists read beside them are whole.
TEST(ListAnswers, ListsAreWholeBesideReadsThatTheDatabaseRefuses) {
    TestApp t(1);
    auto db = t.sql();
    seed_bench(db);
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::thread bad([&] {
        while (!stop) refused += t.get(A + "partnumbers/num/%FF").result_int() >= 400;
    });
    std::vector<std::thread> readers;
    std::atomic<int> whole{0};
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&, i] {
            for (int n = 0; n < 5; ++n) {
                const bool docs = (i + n) % 2 == 0;
                auto [status, ok] = read_whole(t.port(), A + (docs ? "documents" : "boms"), docs ? 10000 : 40000);
                whole += status == 200 && ok;
            }
        });
    for (auto& r : readers) r.join();
    stop = true;
    bad.join();
    EXPECT_EQ(whole.load(), 20);
    EXPECT_GT(refused.load(), 0);
}

// Lists of a few very large rows, many clients at once, under a budget that
// holds a few such rows: each batch is granted before it is asked for, so
// every client is served, one batch at a time, and the memory follows the
// budget (a row larger than its grant passes it once per list). A list
// with loads whose wide rows come after many narrow ones (which size its
// batches in rows) takes no more of them at once than a batch's text.
TEST(ListAnswers, ListsOfVeryLargeRowsAreServedTogetherWithinTheBudget) {
    struct Case {
        const char* what;
        const char* list;
        std::string rows;  // the statement that stores them
        int clients;
    };
    const Case cases[] = {
        {"1 status of 8 MiB", "statuses",
         R"(INSERT INTO "Status" ("name") SELECT repeat('s', 8 << 20) FROM generate_series(1, 1))", 40},
        {"20 statuses of 8 MiB", "statuses",
         R"(INSERT INTO "Status" ("name") SELECT repeat('s', 8 << 20) FROM generate_series(1, 20))", 10},
        {"3000 documents of 200 bytes, then 12 of 4 MiB", "documents",
         R"(INSERT INTO "Document" ("description", "comment")
            SELECT 'Document ' || g, repeat('c', CASE WHEN g > 3000 THEN 4 << 20 ELSE 200 END)
            FROM generate_series(1, 3012) g)",
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app::Settings settings;
        settings.memory_budget = 100u << 20;
        TestApp t(2, 0, settings);
        auto db = t.sql();
        db.exec(c.rows);
        const std::string table = std::string(c.list) == "statuses" ? "Status" : "Document";
        const std::size_t rows = std::stoul(*db.scalar("SELECT count(*) FROM \"" + table + "\""));
        ASSERT_EQ(t.get(A + "statuses").result_int(), 200);
        const long before = resident_mib("VmRSS:");
        reset_peak();
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < c.clients; ++i)
            clients.emplace_back([&] {
                auto [status, ok] = read_whole(t.port(), A + c.list, rows);
                answered += status == 200 && ok;
            });
        for (auto& client : clients) client.join();
        const long peak = resident_mib("VmHWM:");
        RecordProperty(std::string("peak_growth_mib_") + c.list + "_" + std::to_string(rows), int(peak - before));
        EXPECT_EQ(answered.load(), c.clients);
#ifndef __SANITIZE_ADDRESS__
        // The budget, the rows that passed their grants (one per list being
        // read, four at a time) and the heap's slack.
        EXPECT_LT(peak - before, 220) << "before " << before << " MiB";
#endif
    }
}

// Large lists at once under a budget that holds a few batches of each: they
// are all served, a batch at a time each, none refused.
TEST(ListAnswers, LargeListsThatEachFitTheBudgetAreServedTogether) {
    app::Settings settings;
    settings.memory_budget = 16u << 20;
    TestApp t(2, 0, settings);
    auto db = t.sql();
    seed_bench(db);
    std::atomic<int> whole{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&, i] {
            auto [status, ok] = i % 2 ? read_whole(t.port(), A + "documents", 10000)
                                      : read_whole(t.port(), A + "boms", 40000);
            whole += status == 200 && ok;
        });
    for (auto& r : readers) r.join();
    EXPECT_EQ(whole.load(), 8);
}

// A list of 160 MB on the only loop: single reads asked after it began are
// answered while it is still being read, not after it.
TEST(ListAnswers, SingleReadsBesideALargeListOnTheirLoopAreAnsweredBeforeIt) {
    TestApp t(1);
    auto db = t.sql();
    const std::string customer = *db.scalar(R"(INSERT INTO "Customer" ("name") VALUES ('c') RETURNING "id")");
    db.exec(R"(INSERT INTO "Status" ("name") SELECT repeat('s', 2 << 20) FROM generate_series(1, 80))");
    asio::io_context io;
    auto list = ask_and_stall(io, t.port(), A + "statuses");
    // The list is being read once its statement runs.
    for (int i = 0; i < 500; ++i) {
        if (*db.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                       "AND state = 'active' AND query LIKE '%FROM \"Status\"%' AND pid <> pg_backend_pid()") != "0")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int i = 0; i < 16; ++i) {
        auto one = t.get(A + "customers/" + customer);
        EXPECT_EQ(one.result_int(), 200) << one.body();
    }
    EXPECT_EQ(list.available(), 0u) << "the list was answered before the single reads";
    char head[12];
    asio::read(list, asio::buffer(head));
    EXPECT_EQ(std::string_view(head, sizeof head), "HTTP/1.1 200");
}

// Many spooled answers whose clients leave at once: their files are closed
// (away from the loops), and writes meanwhile are answered.
TEST(ListAnswers, ManySpooledAnswersEndingAtOnceCloseTheirFilesAndWritesGoOn) {
    TestApp t(2);
    auto db = t.sql();
    seed_bench(db);
    auto descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    const auto before = descriptors();
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> stalled;
    for (int i = 0; i < 60; ++i) stalled.push_back(ask_and_stall(io, t.port(), A + "documents"));
    for (auto& s : stalled) {
        char head[12];
        asio::read(s, asio::buffer(head));
        ASSERT_EQ(std::string_view(head, sizeof head), "HTTP/1.1 200");
    }
    EXPECT_GE(descriptors(), before + 100);  // a socket and a file each
    for (auto& s : stalled) s.close();
    for (int i = 0; i < 20; ++i) {
        auto made = t.post(A + "statuses", R"({"name": "Left )" + std::to_string(i) + R"("})");
        EXPECT_EQ(made.result_int(), 200) << made.body();
    }
    // The list connections opened meanwhile stay: four at most.
    for (int i = 0; i < 1000 && descriptors() > before + 8; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(descriptors(), before + 8);
}
