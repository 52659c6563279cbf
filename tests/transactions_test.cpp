// Transactions on connections of their own: one held open holds up no other
// request on any event loop, and one that finds every transaction connection
// taken waits for one while the rest of the service goes on. Then the bulk
// writes they carry, whose statements go out without waiting for each
// other: every row stored in order, and nothing at all when the last fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "support/design_fixture.hpp"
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
    // pg_locks shows the whole server's locks: only this database's count,
    // not those of tests running alongside on databases of their own.
    int waiting() {
        return std::stoi(*watcher.scalar(
            "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted AND "
            "database = (SELECT oid FROM pg_database WHERE datname = current_database())"));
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
    // The loop's own connection, the one transaction connection, and the
    // two that the lists were read on.
    EXPECT_EQ(service_connections(held.watcher), "4");

    // Once the first is done, the second gets the connection and is done too.
    held.release();
    EXPECT_EQ(first.get().result_int(), 200);
    EXPECT_EQ(second.get().result_int(), 200);
    EXPECT_EQ(db.scalar(R"(SELECT string_agg("id"::text, ',' ORDER BY "id") FROM "Document")"), "1,2");
}

namespace {

using testing_design::add_spec;
using testing_design::seed_parts;

// Elements, and source lines, per bulk write: more than one window of
// statements in hand (see db::create_all).
constexpr int kElements = 1100;

// Every table of the database as text: equal texts mean equal tables.
std::string every_table(testing_pg::SyncConnection& db) {
    std::string out;
    for (auto& row : db.query("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1")) {
        out += *row[0] + ": ";
        out += db.scalar("SELECT coalesce(string_agg(t::text, '|' ORDER BY t::text), '') FROM \"" + *row[0] + "\" t")
                   .value_or("");
        out += "\n";
    }
    return out;
}

std::string tags(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? ",e" : "e") + std::to_string(i);
    return out;
}

struct Rows {
    testing_design::Parts parts;
    std::string customer, source, doomed, target;
};

// A body of `n` elements made by `element(i, last)`.
std::string elements(int n, const std::function<json::object(int, bool)>& element) {
    json::array a;
    for (int i = 0; i < n; ++i) a.push_back(element(i, i == n - 1));
    return json::serialize(a);
}

// One bulk write: its request, with the last element failing or not, and
// the stored tags of what it wrote in id order (rows written by the
// fixture carry none). Imports answer rows with the tag under `answer_tag`.
struct BulkCase {
    std::string name;
    http::verb method;
    int elements;
    std::function<std::pair<std::string, std::string>(const Rows&, bool fail_last)> request;  // path, body
    std::string stored;  // SQL: the tags in id order; $1 is the target spec where it names one
    std::string answer_tag;
};

std::vector<BulkCase> bulk_cases() {
    const int n = kElements;
    auto pn = [](const Rows& r, bool bad) { return bad ? 999999 : std::stoll(r.parts.part); };
    return {
        {"documents import", http::verb::post, n,
         [=](const Rows& r, bool fail) {
             return std::pair{D + "/import", elements(n, [&](int i, bool last) {
                                  return json::object{{"id", 1000 + i}, {"partnumberid", pn(r, fail && last)},
                                                      {"description", "e" + std::to_string(i)}};
                              })};
         },
         R"(SELECT string_agg("description", ',' ORDER BY "id") FROM "Document")", "description"},
        {"customer prints import", http::verb::post, n,
         [=](const Rows& r, bool fail) {
             return std::pair{API + "/customerprints/import", elements(n, [&](int i, bool last) {
                                  return json::object{{"customerid", std::stoll(r.customer)},
                                                      {"partnumberid", pn(r, fail && last)},
                                                      {"customerpartnumber", "e" + std::to_string(i)}};
                              })};
         },
         R"(SELECT string_agg("customerPartNumber", ',' ORDER BY "id") FROM "CustomerPrint")", "customerpartnumber"},
        {"customer specifications import", http::verb::post, n,
         [=](const Rows& r, bool fail) {
             return std::pair{API + "/customerspecs/import", elements(n, [&](int i, bool last) {
                                  return json::object{{"id", 1000 + i},
                                                      {"customerid", fail && last ? 999999 : std::stoll(r.customer)},
                                                      {"specificationnumber", "e" + std::to_string(i)}};
                              })};
         },
         R"(SELECT string_agg("specificationNumber", ',' ORDER BY "id") FROM "CustomerSpec")", "specificationnumber"},
        {"design specifications import", http::verb::post, n,
         [=](const Rows& r, bool fail) {
             return std::pair{API + "/designspecs/import", elements(n, [&](int i, bool last) {
                                  return json::object{{"partnumberid", pn(r, fail && last)},
                                                      {"statusid", 1},
                                                      {"note", "e" + std::to_string(i)}};
                              })};
         },
         R"(SELECT string_agg("note", ',' ORDER BY "id") FROM "DesignSpec")", "note"},
        // Hashing makes each user slow: a few suffice.
        {"users import", http::verb::post, 20,
         [](const Rows&, bool fail) {
             return std::pair{API + "/users/import", elements(20, [&](int i, bool last) {
                                  json::object u{{"firstname", "F"}, {"lastname", "L"},
                                                 {"username", "e" + std::to_string(i)}, {"password", "pw"},
                                                 {"email", "e@x.test"}, {"roles", json::array{}}};
                                  if (i == 0 || (fail && last)) u["id"] = 500;  // the same id twice
                                  return u;
                              })};
         },
         R"(SELECT string_agg("userName", ',' ORDER BY "id" = 500 DESC, "id") FROM "User")", ""},
        {"BOM copy", http::verb::put, n,
         [](const Rows& r, bool fail) {
             return std::pair{API + "/boms/copy/" + r.target + "/" + (fail ? r.doomed : r.source), std::string()};
         },
         R"(SELECT string_agg("old", ',' ORDER BY "id") FROM "Bom" WHERE "designSpecId" = $1)", ""},
        {"revision-up", http::verb::put, n,
         [](const Rows& r, bool fail) {
             return std::pair{API + "/designspecs/revup/" + (fail ? r.doomed : r.source) + "/7", std::string()};
         },
         R"(SELECT string_agg("old", ',' ORDER BY "id") FROM "Bom"
            WHERE "designSpecId" = (SELECT max("id") FROM "DesignSpec"))", ""},
    };
}

// Part numbers, a customer, and three design specifications: one whose
// lines carry the tags, one whose last line the database refuses to copy,
// and an empty one to copy onto.
Rows bulk_rows(testing_pg::SyncConnection& db) {
    Rows r;
    r.parts = seed_parts(db);
    r.customer = *db.scalar(R"(INSERT INTO "Customer" ("name") VALUES ('Acme') RETURNING "id")");
    r.source = add_spec(db, r.parts.part, "1");
    r.doomed = add_spec(db, r.parts.part, "1");
    r.target = add_spec(db, r.parts.part, "2");
    const std::string lines = R"(INSERT INTO "Bom" ("designSpecId", "partNumberId", "old", "new")
        SELECT $1, $2, CASE WHEN $3 AND i = $4 - 1 THEN 'boom' ELSE 'e' || i END, 'n' FROM generate_series(0, $4 - 1) i)";
    const auto count = std::to_string(kElements);
    db.query(lines, {r.source, r.parts.part, "false", count});
    db.query(lines, {r.doomed, r.parts.part, "true", count});
    testing_design::refuse_boom_lines(db);
    return r;
}

}  // namespace

TEST(BulkWrites, StoreEveryElementInOrderOrNothingWhenTheLastFails) {
    TestApp t(2);
    auto db = t.sql();
    auto rows = bulk_rows(db);
    for (auto& c : bulk_cases()) {
        SCOPED_TRACE(c.name);
        const auto before = every_table(db);
        auto [bad_path, bad_body] = c.request(rows, true);
        auto failed = t.request(c.method, bad_path, bad_body);
        EXPECT_EQ(failed.result_int(), 500) << failed.body().substr(0, 300);
        EXPECT_EQ(every_table(db), before);

        auto [path, body] = c.request(rows, false);
        auto r = t.request(c.method, path, body);
        ASSERT_EQ(r.result_int(), 200) << r.body().substr(0, 300);
        EXPECT_EQ(db.scalar(c.stored, c.stored.find("$1") == std::string::npos
                                          ? std::vector<testing_pg::Value>{}
                                          : std::vector<testing_pg::Value>{rows.target}),
                  tags(c.elements));
        auto answer = body_json(r);
        if (!c.answer_tag.empty()) {
            // The whole table, the new rows in order after the fixture's.
            std::string seen;
            std::int64_t last_id = 0;
            for (auto& row : answer.as_array()) {
                auto* tag = row.as_object().if_contains(c.answer_tag);
                if (!tag || !tag->is_string() || tag->as_string().empty() || tag->as_string()[0] != 'e') continue;
                seen += (seen.empty() ? "" : ",") + std::string(tag->as_string());
                EXPECT_GT(row.at("id").as_int64(), last_id);
                last_id = row.at("id").as_int64();
            }
            EXPECT_EQ(seen, tags(c.elements));
        } else if (c.name == "BOM copy") {
            // The new lines' ids, in the order of the lines they copy.
            std::string ids;
            for (auto& id : answer.as_array()) ids += (ids.empty() ? "" : ",") + std::to_string(id.as_int64());
            EXPECT_EQ(db.scalar(R"(SELECT string_agg("id"::text, ',' ORDER BY "id") FROM "Bom"
                WHERE "designSpecId" = $1)", {rows.target}), ids);
        }
    }
}
