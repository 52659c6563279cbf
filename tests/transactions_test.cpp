// Transactions on connections of their own: one held open holds up no other
// request on any event loop, and one that finds every transaction connection
// taken waits for one while the rest of the service goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/part_rows.hpp"
#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using namespace std::chrono_literals;

const std::string API = "/api/v1.0";
const std::string D = API + "/documents";

// Makes every new document wait for the advisory lock that `holder` takes,
// so that an import's transaction stays open until the test lets it go.
struct HeldInserts {
    testing_pg::SyncConnection holder;
    testing_pg::SyncConnection watcher;

    explicit HeldInserts(TestApp& t) : holder(t.sql()), watcher(t.sql()) {
        holder.exec(R"(CREATE FUNCTION wait_for_test() RETURNS trigger LANGUAGE plpgsql AS $$
            BEGIN PERFORM pg_advisory_xact_lock_shared(4242); RETURN NEW; END $$;
            CREATE TRIGGER wait_for_test BEFORE INSERT ON "Document" FOR EACH ROW EXECUTE FUNCTION wait_for_test();)");
        holder.exec("SELECT pg_advisory_lock(4242)");
    }
    // Blocks until `n` inserts wait for the lock (each inside its transaction).
    void await_waiting(int n) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (waiting() != n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(waiting(), n);
    }
    int waiting() {
        return std::stoi(*watcher.scalar("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted"));
    }
    void release() { holder.exec("SELECT pg_advisory_unlock(4242)"); }
};

std::string import_body(std::int64_t id, const std::string& pn) {
    return json::serialize(json::array{json::object{{"id", id}, {"partnumberid", std::stoll(pn)}}});
}

// Sends the requests at once, each on a connection of its own, and returns
// their statuses in order.
std::vector<int> at_once(TestApp& t, const std::vector<std::pair<http::verb, std::string>>& requests) {
    std::vector<std::future<int>> answers;
    for (auto& [method, path] : requests) {
        answers.push_back(std::async(std::launch::async, [&t, method, path]() -> int {
            std::string body = method == http::verb::post ? R"({"name":"made meanwhile"})" : "";
            return t.request(method, path, body).result_int();
        }));
    }
    std::vector<int> statuses;
    for (auto& a : answers) statuses.push_back(a.get());
    return statuses;
}

std::string service_connections(testing_pg::SyncConnection& db) {
    return *db.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                      "application_name = 'mivora'");
}

}  // namespace

TEST(Transactions, OneHeldOpenHoldsUpNoOtherRequestOnAnyLoop) {
    const std::size_t loops = 3;
    TestApp t(loops);
    auto db = t.sql();
    auto pn = insert_part_number(db, "P-1");
    HeldInserts held(t);

    auto import = std::async(std::launch::async, [&] { return t.post(D + "/import", import_body(1, pn)); });
    held.await_waiting(1);

    // More requests than loops, so that every loop serves some, the loop
    // of the import among them: reads, and single-statement writes.
    std::vector<std::pair<http::verb, std::string>> requests;
    for (std::size_t i = 0; i < 4 * loops; ++i) {
        requests.emplace_back(http::verb::get, i % 2 ? D : API + "/partnumbers/id/" + pn);
        if (i % 4 == 0) requests.emplace_back(http::verb::post, API + "/statuses");
    }
    for (auto status : at_once(t, requests)) EXPECT_EQ(status, 200);
    EXPECT_EQ(import.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(held.waiting(), 1);

    held.release();
    auto r = import.get();
    EXPECT_EQ(r.result_int(), 200) << r.body();
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Document")"), "1");
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Status" WHERE "name" = 'made meanwhile')"), std::to_string(loops));
}

TEST(Transactions, WithEveryTransactionConnectionTakenAnotherWaitsForOneAndNothingElseWaits) {
    TestApp t(1, 0, [](db::ConnectionConfig& cfg) { cfg.transaction_connections = 1; });
    auto db = t.sql();
    auto pn = insert_part_number(db, "P-1");
    HeldInserts held(t);

    auto first = std::async(std::launch::async, [&] { return t.post(D + "/import", import_body(1, pn)); });
    held.await_waiting(1);
    auto second = std::async(std::launch::async, [&] { return t.post(D + "/import", import_body(2, pn)); });

    // The second import waits for the one transaction connection, not in the
    // database; reads and writes on the same loop go on meanwhile.
    std::vector<std::pair<http::verb, std::string>> requests(4, {http::verb::get, D});
    requests.emplace_back(http::verb::post, API + "/statuses");
    for (auto status : at_once(t, requests)) EXPECT_EQ(status, 200);
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(held.waiting(), 1);
    // The loop's own connection and the one transaction connection.
    EXPECT_EQ(service_connections(held.watcher), "2");

    // Once the first is done, the second gets the connection and is done too.
    held.release();
    EXPECT_EQ(first.get().result_int(), 200);
    EXPECT_EQ(second.get().result_int(), 200);
    EXPECT_EQ(db.scalar(R"(SELECT string_agg("id"::text, ',' ORDER BY "id") FROM "Document")"), "1,2");
}
