// Inputs that once got through: explicit ids, out-of-range dates, NUL
// characters, secrets in the request log, large bodies and bulk hashing, all
// against the running service.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "http/offload.hpp"
#include "db/wire.hpp"
#include "http/body_memory.hpp"
#include "http/spool.hpp"
#include "models/design_spec.hpp"
#include "models/document.hpp"
#include "models/user.hpp"
#include "controllers/document_controller.hpp"
#include "controllers/support.hpp"
#include "support/design_fixture.hpp"
#include "support/resident_memory.hpp"
#include "support/test_app.hpp"

namespace {

// A part code, with the part type it needs, for part numbers to rest on.
std::string part_code(testing_pg::SyncConnection& db) {
    auto type = *db.scalar(R"(INSERT INTO "PartType" ("name", "description") VALUES ('t', 'd') RETURNING "id")");
    return *db.scalar(R"(INSERT INTO "PartCode" ("name", "partTypeId") VALUES ('c', $1) RETURNING "id")", {type});
}

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;
namespace asio = boost::asio;

const std::string R = "/api/v1.0/roles";
const std::string U = "/api/v1.0/users";

std::string s(std::int64_t v) { return std::to_string(v); }

std::int64_t create_role(TestApp& t, const std::string& body) {
    auto r = t.post(R, body);
    EXPECT_EQ(r.result_int(), 200) << body << "\n" << r.body();
    return r.result_int() == 200 ? body_json(r).at("id").as_int64() : -1;
}

std::string role_with_id(std::int64_t id) { return "{\"id\":" + s(id) + ",\"name\":\"r" + s(id) + "\"}"; }

}  // namespace

TEST(ExplicitIds, LeaveTheIdentityAloneAndGeneratedIdsSkipThem) {
    TestApp t;
    // An explicit id at the top of the range stops nothing.
    EXPECT_EQ(create_role(t, role_with_id(INT64_MAX)), INT64_MAX);
    EXPECT_EQ(create_role(t, R"({"name":"a"})"), 1);
    EXPECT_EQ(create_role(t, R"({"name":"b"})"), 2);
    // Explicit ids right ahead of the identity are skipped, run by run.
    for (std::int64_t id : {3, 4, 5, 7, 8}) EXPECT_EQ(create_role(t, role_with_id(id)), id);
    EXPECT_EQ(create_role(t, R"({"name":"c"})"), 6);
    EXPECT_EQ(create_role(t, R"({"name":"d"})"), 9);
    // An explicit id below the identity does not move it back.
    EXPECT_EQ(create_role(t, role_with_id(-5)), -5);
    EXPECT_EQ(create_role(t, R"({"name":"e"})"), 10);
    // A taken explicit id is still refused.
    EXPECT_EQ(t.post(R, role_with_id(7)).result_int(), 500);
    EXPECT_EQ(t.sql().scalar(R"(SELECT count(*) FROM "Role")"), "12");
}

TEST(ExplicitIds, AGeneratedIdThatCollidesInsideAnImportDoesNotAbortIt) {
    TestApp t;
    auto user = [](const std::string& name, std::optional<std::int64_t> id) {
        json::object o{{"firstname", "F"}, {"lastname", "L"},          {"username", name},
                       {"password", "pw-" + name}, {"email", name + "@x.test"}, {"roles", json::array{}}};
        if (id) o["id"] = *id;
        return o;
    };
    // The second element's generated id is the first element's explicit one.
    auto r = t.post(U + "/import", json::serialize(json::array{user("a", 1), user("b", std::nullopt),
                                                               user("c", 3), user("d", std::nullopt)}));
    ASSERT_EQ(r.result_int(), 200) << r.body();
    EXPECT_EQ(t.sql().scalar(R"(SELECT string_agg("userName" || ':' || "id", ',' ORDER BY "id") FROM "User")"),
              "a:1,b:2,c:3,d:4");
}

TEST(ExplicitIds, ConcurrentCreatesOfBothKindsNeverFailBecauseOfEachOther) {
    TestApp t(4);
    auto db = t.sql();
    // A long run of explicit ids lies right ahead of the identity.
    db.exec(R"(INSERT INTO "Role" ("id", "name") SELECT g, 'pre' FROM generate_series(1, 200) g)");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 6; ++k) {
        threads.emplace_back([&, k] {
            for (int i = 0; i < 10; ++i) {
                // Half the clients let the database choose, half bring ids of their own.
                std::string body = k % 2 ? R"({"name":"gen"})" : role_with_id(1000 + k * 10 + i);
                if (k == 4 && i == 9) body = role_with_id(INT64_MAX - 1);
                if (t.post(R, body).result_int() != 200) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Role" WHERE "name" = 'gen')"), "30");
    EXPECT_EQ(db.scalar(R"(SELECT min("id") FROM "Role" WHERE "name" = 'gen')"), "201");
    EXPECT_EQ(create_role(t, R"({"name":"after"})"), 231);
}

TEST(Dates, OnlyYears0001To9999InUtcAreAcceptedAndEveryStoredValueReadsBack) {
    TestApp t;
    auto db = t.sql();
    auto u = *db.scalar(R"(INSERT INTO "User" ("userName") VALUES ('u') RETURNING "id")");
    auto r = *db.scalar(R"(INSERT INTO "Role" ("name") VALUES ('r') RETURNING "id")");
    auto link = *db.scalar(R"(INSERT INTO "XUserRole" ("userId", "roleId") VALUES ($1, $2) RETURNING "id")", {u, r});
    const std::string X = "/api/v1.0/xuserroles/";
    auto update = [&](const std::string& date) {
        return t.post(X + link, "{\"userid\":{\"id\":" + u + "},\"roleid\":{\"id\":" + r + "},\"createdate\":\"" +
                                    date + "\"}");
    };
    struct Case {
        std::string given;
        int status;
        std::string stored = {};
    };
    const Case cases[] = {
        {"9999-12-31T23:59:59-23:59", 400},  // year 10000 in UTC
        {"0000-01-01T00:00:00Z", 400},
        {"0001-01-01T00:30:00+01:00", 400},  // year 0 in UTC
        {"0001-01-01T00:00:00Z", 200, "0001-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59.999999Z", 200, "9999-12-31T23:59:59Z"},
        {"9999-12-31T23:59:59+23:59", 200, "9999-12-31T00:00:59Z"},
    };
    for (auto& c : cases) {
        auto res = update(c.given);
        EXPECT_EQ(res.result_int(), c.status) << c.given << "\n" << res.body();
        if (c.status == 200) {
            EXPECT_EQ(body_json(res).at("createdate"), json::value(c.stored)) << c.given;
            EXPECT_EQ(body_json(t.get(X + link)).at("createdate"), json::value(c.stored)) << c.given;
        }
    }

    // Values the database holds but no client could give: a list holding them answers whole.
    const std::pair<std::string, std::string> stored[] = {
        {"infinity", "infinity"},
        {"-infinity", "-infinity"},
        {"10000-01-01 23:58:59+00", "+10000-01-01T23:58:59Z"},
        {"0001-12-31 23:00:00+00 BC", "0000-12-31T23:00:00Z"},
        {"4713-11-24 00:00:00+00 BC", "-4712-11-24T00:00:00Z"},
        {"294276-12-31 23:59:59.999999+00", "+294247-01-10T04:00:54Z"},  // past the last instant kept
    };
    db.exec(R"(DELETE FROM "XUserRole")");
    for (auto& [sql, iso] : stored)
        db.query(R"(INSERT INTO "XUserRole" ("userId", "roleId", "createDate") VALUES ($1, $2, $3::timestamptz))",
                 {u, r, sql});
    auto list = t.get(X);
    ASSERT_EQ(list.result_int(), 200) << list.body();
    auto items = body_json(list).as_array();
    ASSERT_EQ(items.size(), std::size(stored));
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].at("createdate"), json::value(stored[i].second));
}

TEST(NulCharacters, AreRefusedInBodiesPathParametersAndQueries) {
    TestApp t;
    auto db = t.sql();
    // A user whose name is the prefix before the NUL.
    json::object nul_user{{"firstname", "F"}, {"lastname", "L"},     {"username", "nuluser"},
                          {"password", "pw"}, {"email", "n@x.test"}, {"roles", json::array{}}};
    ASSERT_EQ(t.post(U, json::serialize(nul_user)).result_int(), 200);
    run_cases(t, {
                     {verb::post, R, R"({"name":"adm\u0000in"})", 400,
                      std::string("Value for key 'name' contains a NUL character.")},
                     {verb::post, R, R"({"name":"x","n\u0000":1})", 400},
                     {verb::post, U + "/import", R"([{"firstname":"a\u0000","lastname":"L","username":"u",
                        "password":"p","email":"e","roles":[]}])",
                      400, std::string("Value for key '0.firstname' contains a NUL character.")},
                     {verb::post, "/api/v1.0/xuserroles/1", R"({"userid":{"id":1,"username":"\u0000"},
                        "roleid":{"id":1}})", 400},
                     {verb::get, U + "/login/nuluser%00anything/pw", "", 400},
                     {verb::get, U + "/login/nuluser/pw%00x", "", 400},
                     {verb::get, R + "/1%00", "", 400},
                     {verb::get, R + "?x=%00", "", 400},
                     // An escaped backslash before "u0000" is plain text.
                     {verb::post, R, R"({"name":"adm\\u0000in"})", 200},
                     {verb::get, U + "/login/nuluser/pw", "", 200},
                 });
    EXPECT_EQ(db.scalar(R"(SELECT string_agg("name", ',') FROM "Role")"), "adm\\u0000in");
}

TEST(Numbers, ABodyNumberItsMemberCannotHoldIsRefusedWithTheMembersName) {
    TestApp t;
    auto db = t.sql();
    auto code = part_code(db);
    auto type = *db.scalar(R"(SELECT "partTypeId"::text FROM "PartCode" WHERE "id" = $1)", {code});
    const std::string P = "/api/v1.0/partnumbers";
    auto part = [&](const std::string& members) {
        return "{\"number\":\"n\",\"partcode\":{\"id\":" + code + ",\"parttype\":{\"id\":" + type +
               "},\"parent\":{}}" + members + "}";
    };
    const std::string huge(400, '9');
    auto out_of_range = [](const std::string& key) { return "Number out of range for key '" + key + "'."; };
    run_cases(t, {
                     {verb::post, P, part(",\"stdcost\":1e400"), 400, out_of_range("stdcost")},
                     {verb::post, P, part(",\"listprice\":-1e400"), 400, out_of_range("listprice")},
                     {verb::post, P, part(",\"stdcost\":" + huge), 400, out_of_range("stdcost")},
                     {verb::post, P, part(",\"createuserid\":9223372036854775808"), 400, out_of_range("createuserid")},
                     {verb::post, P, part(",\"createuserid\":-9223372036854775809"), 400,
                      out_of_range("createuserid")},
                     {verb::post, P, part(",\"createuserid\":1e19"), 400, out_of_range("createuserid")},
                     {verb::post, P, part(",\"createuserid\":" + huge), 400, out_of_range("createuserid")},
                     {verb::post, P, part(",\"replaces\":{\"id\":18446744073709551615}"), 400,
                      out_of_range("replaces.id")},
                     {verb::post, P + "/alt", "{\"statusid\":1e400}", 400, out_of_range("statusid")},
                     {verb::post, "/api/v1.0/designspecs/import", "[{\"partnumberid\":1,\"statusid\":1e300}]", 400,
                      out_of_range("0.statusid")},
                     // A fraction is no integer at all; the extremes are numbers like any other.
                     {verb::post, P, part(",\"createuserid\":1.5"), 400,
                      std::string("Type mismatch for key 'createuserid': expected integer.")},
                     {verb::post, P, part(",\"stdcost\":1.7976931348623157e308,\"listprice\":-4.9e-324"), 200},
                     {verb::post, P, part(",\"createuserid\":-9223372036854775808,\"updateuserid\":" +
                                          std::to_string(INT64_MAX)),
                      200},
                 });
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "PartNumber")"), "2");
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "PartNumber" WHERE "stdCost" = 'Infinity' OR "listPrice" = '-Infinity')"),
              "0");
}

TEST(Numbers, StoredInfinitiesAndNaNsAreAnsweredAsNull) {
    TestApp t;
    auto db = t.sql();
    auto code = part_code(db);
    auto status = *db.scalar(R"(INSERT INTO "Status" ("name") VALUES ('s') RETURNING "id")");
    // Put there by other means than the service: the table takes them.
    auto inf = *db.scalar(R"(INSERT INTO "PartNumber" ("partNumber1", "partCodeId", "stdCost", "listPrice")
        VALUES ('inf', $1, 'Infinity', '-Infinity') RETURNING "id")",
                          {code});
    auto nan = *db.scalar(R"(INSERT INTO "PartNumber" ("partNumber1", "partCodeId", "stdCost", "listPrice",
        "replacesId") VALUES ('nan', $1, 'NaN', 1.25, $2) RETURNING "id")",
                          {code, inf});
    db.query(R"(INSERT INTO "DesignSpec" ("partNumberId", "statusId") VALUES ($1, $2))", {nan, status});

    // Every answer is JSON a strict parser reads, the numbers that are none as null.
    auto strict = [](const std::string& target, const Response& r) {
        EXPECT_EQ(r.result_int(), 200) << target << "\n" << r.body();
        boost::system::error_code ec;
        auto v = json::parse(r.body(), ec);
        EXPECT_FALSE(ec) << target << "\n" << r.body();
        return v;
    };
    const std::string P = "/api/v1.0/partnumbers";
    auto list = strict(P + "/all", t.get(P + "/all"));
    ASSERT_TRUE(list.is_array()) << list;
    ASSERT_EQ(list.as_array().size(), 2u);
    for (auto& part : list.as_array()) EXPECT_TRUE(part.at("stdcost").is_null()) << part;
    EXPECT_TRUE(list.at(0).at("listprice").is_null());
    EXPECT_EQ(list.at(1).at("listprice"), json::value(1.25));
    EXPECT_TRUE(list.at(1).at("replaces").at("stdcost").is_null()) << list.at(1);

    for (auto target : {P + "/id/" + inf, P + "/getbyid/" + inf}) {
        auto one = strict(target, t.get(target));
        EXPECT_TRUE(one.at("stdcost").is_null()) << one;
        EXPECT_TRUE(one.at("listprice").is_null()) << one;
    }
    auto specs = strict("/api/v1.0/designspecs", t.get("/api/v1.0/designspecs"));
    EXPECT_TRUE(specs.at(0).at("partnumber").at("stdcost").is_null()) << specs;
}

TEST(RequestLog, MasksTheLoginPasswordByThePathsShape) {
    TestApp t;
    std::ostringstream logged;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged);
    t.app->log->sinks().push_back(sink);
    t.app->log->set_level(spdlog::level::info);
    for (auto m : {verb::get, verb::post, verb::put, verb::delete_})
        t.request(m, U + "/login/bob/Sw0rdf1sh/and/more");
    t.request(verb::post, "/API/V1.0/USERS/LOGIN/bob/Sw0rdf1sh");
    t.app->log->flush();
    EXPECT_EQ(logged.str().find("Sw0rdf1sh"), std::string::npos) << logged.str();
    EXPECT_NE(logged.str().find("POST /API/V1.0/USERS/LOGIN/bob/********"), std::string::npos) << logged.str();
}

namespace {

using testing_memory::resident_mib;
using testing_memory::reset_peak;

std::string many(const std::string& item, std::size_t bytes) {
    std::string out = "[";
    while (out.size() + item.size() + 2 < bytes) out += item + ",";
    return out + item + "]";
}

}  // namespace

// `n` sparse document elements, as an import of documents takes them: an
// id, the part number, a description and a type.
std::string sparse_documents(std::size_t n, const std::string& part) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i)
        out += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i + 1) + ",\"partnumberid\":" + part +
               ",\"description\":\"imp " + std::to_string(i + 1) + "\",\"type\":\"t\"}";
    return out + "]";
}

TEST(BodyMemory, ASparseElementTakesItsRecordAndLittleMore) {
    // Decoded as an import decodes it: each element made into its record at
    // once. What the share holds once the body is read is the records alone,
    // and while the body is read, its parsed document besides.
    const auto body = sparse_documents(100'000, "1");
    http::MemoryBudget budget(std::size_t(1) << 30);
    http::BudgetShare share(&budget);
    controllers::ShareMeter meter(share);
    std::size_t peak = 0;
    std::vector<models::Document> records;
    {
        http::BodyArena arena(share);
        records = wire::parse_list<models::Document::Insert>(body, arena.storage(), &meter,
                                                              [&](models::Document::Insert&& in) {
                                                                  peak = std::max(peak, share.held());
                                                                  return controllers::DocumentController::BuildOutput(in);
                                                              });
    }
    ASSERT_EQ(records.size(), 100'000u);
    EXPECT_EQ(records.back().description, "imp 100000");
    EXPECT_EQ(budget.in_use(), share.held());
    EXPECT_LE(share.held() / records.size(), sizeof(models::Document) + 8);
    EXPECT_LT(peak / records.size(), 1024u) << "bytes per element while the body is read";
}

TEST(BodyMemory, ALargeSparseImportUnderTheBodyLimitIsStoredWhole) {
    TestApp t;
    auto db = t.sql();
    auto p = testing_design::seed_parts(db);
    // About 7 MiB: a body that the service takes whole, however sparse.
    const auto body = sparse_documents(100'000, p.part);
    ASSERT_GT(body.size(), 6u << 20);
    auto r = t.post("/api/v1.0/documents/import", body);
    ASSERT_EQ(r.result_int(), 200) << r.body().substr(0, 300);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) || ':' || min("id") || ':' || max("id") || ':' ||
        bool_and("description" = 'imp ' || "id" AND "type" = 't' AND "partNumberId" = $1) FROM "Document")",
                        {p.part}),
              "100000:1:100000:true");
}

TEST(BodyMemory, DecodingIsBoundedForAllBodiesAndTheMemoryGoesBack) {
    app::Settings settings;
    settings.memory_budget = 256u << 20;
    TestApp t(2, 0, settings);
    // Two bytes per value, sixteen per value parsed and as much again while
    // it is parsed: the parsed document alone passes the budget. Each value
    // decoded as a user would take far more.
    const auto zeros = many("0", 16 << 20);
    EXPECT_EQ(t.post(U + "/import", zeros).result_int(), 503);
    EXPECT_EQ(t.post(R, many("0", 40 << 20)).result_int(), 503);
    // A large body of few values is decoded as usual.
    EXPECT_EQ(t.post(R, "{\"name\":\"" + std::string(4 << 20, 'n') + "\"}").result_int(), 200);

#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "resident memory says little under AddressSanitizer";
#endif
    const long before = resident_mib("VmRSS:");
    reset_peak();
    std::vector<std::thread> clients;
    std::atomic<int> refused{0};
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&] {
            refused += t.post(U + "/import", zeros).result_int() == 503;
        });
    for (auto& c : clients) c.join();
    EXPECT_EQ(refused.load(), 8);
    // Eight bodies held by the clients and the server, and the budget: far
    // below what decoding them whole would take (about 3 GiB).
    const long peak = resident_mib("VmHWM:");
    EXPECT_LT(peak - before, 8 * 16 * 2 + 256 + 128) << "before " << before << " MiB";
    EXPECT_LT(resident_mib("VmRSS:") - before, 64);
    EXPECT_EQ(t.get(R).result_int(), 200);
}

TEST(BodyMemory, TheRecordsMadeOfABodyCountAsItsJsonDoes) {
    using models::DesignSpec;
    app::Settings settings;
    settings.memory_budget = 16u << 20;
    TestApp t(2, 0, settings);
    auto db = t.sql();
    auto code = part_code(db);
    auto part = *db.scalar(R"(INSERT INTO "PartNumber" ("partNumber1", "partCodeId") VALUES ('p', $1) RETURNING "id")",
                           {code});
    auto status = *db.scalar(R"(INSERT INTO "Status" ("name") VALUES ('s') RETURNING "id")");
    const std::string D = "/api/v1.0/designspecs/import";
    // The smallest element an import takes; each becomes a record of about 2 KiB.
    auto elements = [&](std::size_t n) {
        std::string element = "{\"partnumberid\":" + part + ",\"statusid\":" + status + "}";
        std::string out = "[";
        for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + element;
        return out + "]";
    };
    const std::size_t budget = settings.memory_budget;
    const std::size_t per_element = sizeof(DesignSpec);
    EXPECT_EQ(t.post(D, elements(budget / 4 / per_element)).result_int(), 200);
    // A small body whose records alone pass the budget.
    EXPECT_EQ(t.post(D, elements(budget * 5 / 4 / per_element)).result_int(), 503);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "DesignSpec")"), std::to_string(budget / 4 / per_element));

#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "resident memory says little under AddressSanitizer";
#endif
    // A few large bodies of such elements at once (each would have decoded
    // to 60 times its size or more). Each is refused: past the budget alone,
    // or past what the others leave of it.
    const std::string element = R"({"partnumberid":0,"statusid":1})";
    const std::string large[] = {many(element, 8 << 20), many(element, 8 << 20), many(element, 2 << 20),
                                 many(element, 2 << 20)};
    const long before = resident_mib("VmRSS:");
    reset_peak();
    std::vector<std::thread> clients;
    std::atomic<int> refused{0};
    for (auto& body : large)
        clients.emplace_back([&] { refused += t.post(D, body).result_int() == 503; });
    for (auto& c : clients) c.join();
    EXPECT_EQ(refused.load(), 4);
    // The bodies (20 MiB) as the clients and the server hold them, no more
    // than four copies, the budget, and room for the rest of the process
    // that moves with the load: far below the 2.5 GiB that decoding them
    // took when only their JSON was counted.
    const long peak = resident_mib("VmHWM:");
    EXPECT_LT(peak - before, 4 * 20 + 16 + 64) << "before " << before << " MiB";
    // Everything the refused bodies took is back in the budget: an import
    // whose records and whole-table answer take half of it is served.
    EXPECT_EQ(t.post(D, elements(budget / 16 / per_element)).result_int(), 200);
}

TEST(BomCopy, HoldsOnlyTheNewIdsHoweverManyLinesItCopies) {
    TestApp t;
    auto db = t.sql();
    auto p = testing_design::seed_parts(db);
    auto source = testing_design::add_spec(db, p.part, "1");
    auto target = testing_design::add_spec(db, p.part, "2");
    // 20,000 lines of two 1 KiB texts: 40 MiB of text, numbered in "old".
    constexpr std::size_t kLines = 20'000;
    db.query(R"(INSERT INTO "Bom" ("designSpecId", "partNumberId", "old", "new", "viewLocationId")
        SELECT $1, $2, lpad(i::text, 1024, 'o'), repeat('n', 1024), i % 7 FROM generate_series(1, $3) i)",
             {source, p.part, std::to_string(kLines)});

    const long before = resident_mib("VmRSS:");
    reset_peak();
    std::string answered;
    for (int copy = 0; copy < 3; ++copy) {
        auto r = t.request(verb::put, "/api/v1.0/boms/copy/" + target + "/" + source);
        ASSERT_EQ(r.result_int(), 200) << r.body().substr(0, 300);
        auto ids = body_json(r).as_array();
        ASSERT_EQ(ids.size(), kLines);
        for (auto& id : ids) answered += (answered.empty() ? "" : ",") + std::to_string(id.as_int64());
    }
    const long peak = resident_mib("VmHWM:");
    // The new ids of each copy, in the order of the lines they copy, each
    // line a copy of its source.
    EXPECT_EQ(db.scalar(R"(SELECT string_agg("id"::text, ',' ORDER BY "id") FROM "Bom" WHERE "designSpecId" = $1)",
                        {target}),
              answered);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM (SELECT *, ltrim("old", 'o')::bigint AS line,
        row_number() OVER (ORDER BY "id") AS k FROM "Bom" WHERE "designSpecId" = $1) n
        WHERE line = (k - 1) % $2 + 1 AND "old" = lpad(line::text, 1024, 'o') AND "new" = repeat('n', 1024)
        AND "viewLocationId" = line % 7 AND "partNumberId" = $3 AND "createUserId" = -1 AND "updateUserId" = -1
        AND "createDate" = "updateDate")",
                        {target, std::to_string(kLines), p.part}),
              std::to_string(3 * kLines));
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "resident memory says little under AddressSanitizer";
#endif
    // Holding the lines would take 40 MiB a copy, and as much again for
    // their rows as the database sent them.
    EXPECT_LT(peak - before, 16) << "before " << before << " MiB";
}

namespace {

// What a client that reads an answer through one small buffer saw of its body.
struct ReadAnswer {
    unsigned status = 0;
    bool chunked = false;
    std::size_t size = 0;     // the body's bytes
    std::size_t markers = 0;  // the times the marker occurs in the body
    char last = 0;
};

// Reads the answer to GET `target` 64 KiB at a time, pausing after each of
// the first `slow` reads, and leaves (closes the connection) once `leave_after`
// bytes of the body came. Holds no more of the answer than one read.
ReadAnswer read_through(std::uint16_t port, const std::string& target, std::string_view marker, int slow = 0,
                        std::size_t leave_after = SIZE_MAX) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    bhttp::request<bhttp::empty_body> req{verb::get, target, 11};
    req.set(bhttp::field::host, "127.0.0.1");
    bhttp::write(socket, req);
    boost::beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::buffer_body> parser;
    parser.body_limit(boost::none);
    bhttp::read_header(socket, buffer, parser);
    ReadAnswer out{parser.get().result_int(), parser.chunked()};
    std::vector<char> data(64 * 1024);
    std::string carry;  // the end of the last read, where a marker may begin
    for (int reads = 0; !parser.is_done() && out.size < leave_after; ++reads) {
        parser.get().body().data = data.data();
        parser.get().body().size = data.size();
        boost::system::error_code ec;
        bhttp::read(socket, buffer, parser, ec);
        if (ec && ec != bhttp::error::need_buffer) throw boost::system::system_error(ec);
        const std::size_t n = data.size() - parser.get().body().size;
        const std::string text = carry + std::string(data.data(), n);
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++out.markers;
        carry = text.substr(text.size() - std::min(text.size(), marker.size() - 1));
        out.size += n;
        if (n) out.last = data[n - 1];
        if (reads < slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out;
}

}  // namespace

TEST(AnswerMemory, ALargeListWaitsForItsClientOnDiskNotInMemory) {
    TestApp t(1);
    auto db = t.sql();
    auto p = testing_design::seed_parts(db);
    // Each design specification of a part number embeds the part number with
    // all its applications: 400 specifications of a part number with 200
    // applications make about 60 MB of text from 600 rows.
    const std::string apps = R"(INSERT INTO "Application" ("description", "partNumberId", "modelId", "engineId")
        SELECT 'app-' || repeat('x', 200), $1::bigint, $2::bigint, $3::bigint FROM generate_series(1, $4::int))";
    const std::string specs = R"(INSERT INTO "DesignSpec" ("partNumberId", "statusId", "revisionLevel")
        SELECT $1::bigint, 1, g::text FROM generate_series(1, $2::int) g)";
    db.query(apps, {p.part, p.model, p.engine, "200"});
    db.query(specs, {p.part, "400"});
    db.query(apps, {p.other, p.model, p.engine, "30"});
    db.query(specs, {p.other, "20"});
    const std::string D = "/api/v1.0/designspecs/num/";

    // An answer of several pieces reads as the JSON text the library writes
    // for the document it holds.
    auto several = t.get(D + p.other);
    EXPECT_EQ(several[bhttp::field::content_length], std::to_string(several.body().size()));
    auto doc = json::parse(several.body());
    EXPECT_EQ(json::serialize(doc), several.body());
    ASSERT_EQ(doc.as_array().size(), 20u);
    EXPECT_EQ(doc.at(19).at("partnumber").at("apps").as_array().size(), 30u);

#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "resident memory says little under AddressSanitizer";
#endif
    const long before = resident_mib("VmRSS:");
    reset_peak();
    auto large = read_through(t.port(), D + p.part, "\"app-", 20);
    const long peak = resident_mib("VmHWM:");
    EXPECT_EQ(large.status, 200u);
    EXPECT_FALSE(large.chunked);
    EXPECT_EQ(large.markers, 400u * 200u);
    EXPECT_EQ(large.last, ']');
    const long answer_mib = long(large.size >> 20);
    EXPECT_GT(answer_mib, 40);
    RecordProperty("answer_mib", int(answer_mib));
    RecordProperty("peak_growth_mib", int(peak - before));
    // The rows and a few pieces, not the text.
    EXPECT_LT(peak - before, answer_mib / 4) << "before " << before << " MiB, answer " << answer_mib << " MiB";

    // Clients that leave early: the memory stays.
    for (int i = 0; i < 4; ++i) EXPECT_LT(read_through(t.port(), D + p.part, "\"app-", 0, 1 << 20).size, 2u << 20);
    EXPECT_EQ(t.get("/api/v1.0/statuses").result_int(), 200);
    EXPECT_LT(resident_mib("VmHWM:") - before, answer_mib / 4);
}

namespace {

// Runs offload_each on a loop of its own and waits for it.
void run_each(asio::thread_pool& pool, std::size_t n, std::size_t width, std::function<void(std::size_t)> work) {
    asio::io_context io;
    auto done = asio::co_spawn(io, http::offload_each(pool, n, width, std::move(work)), asio::use_future);
    io.run();
    done.get();
}

// Lets items through once `count` of them are inside at the same time (or
// after five seconds, then telling so), and keeps the largest number inside.
struct Gathering {
    explicit Gathering(int count) : count(count) {}
    void enter() {
        std::unique_lock lock(m);
        most = std::max(most, ++inside);
        if (inside >= count) met = true;
        cv.notify_all();
        if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return met; })) timed_out = true;
        --inside;
    }
    const int count;
    std::mutex m;
    std::condition_variable cv;
    int inside = 0, most = 0;
    bool met = false, timed_out = false;
};

}  // namespace

TEST(WorkerPool, TheItemsOfOneCallRunSideBySideWithinTheirWidth) {
    asio::thread_pool pool(4);
    Gathering four(4);
    run_each(pool, 12, 4, [&](std::size_t) { four.enter(); });
    EXPECT_FALSE(four.timed_out);
    EXPECT_EQ(four.most, 4);

    // Two lanes on the same pool: never more than two at once.
    Gathering two(2);
    std::atomic<int> ran{0};
    run_each(pool, 10, 2, [&](std::size_t) {
        two.enter();
        ++ran;
    });
    EXPECT_EQ(two.most, 2);
    EXPECT_EQ(ran.load(), 10);

    // The first failure comes back; nothing is left running.
    std::atomic<int> started{0};
    EXPECT_THROW(run_each(pool, 50, 1,
                          [&](std::size_t i) {
                              ++started;
                              if (i == 3) throw std::runtime_error("boom");
                          }),
                 std::runtime_error);
    EXPECT_EQ(started.load(), 4);
    run_each(pool, 0, 4, [](std::size_t) { FAIL(); });
}

TEST(WorkerPool, ABulkImportHashesEveryPasswordWhileTheLoopsServe) {
    app::Settings settings;
    settings.worker_threads = 4;
    TestApp t(1, 0, settings);
    json::array users;
    for (int i = 0; i < 24; ++i)
        users.push_back(json::object{{"firstname", "F"}, {"lastname", "L"}, {"username", "bulk" + s(i)},
                                     {"password", "pw-" + s(i)}, {"email", "e"}, {"roles", json::array{}}});
    std::atomic<bool> imported{false};
    std::thread import([&] {
        EXPECT_EQ(t.post(U + "/import?per=100", json::serialize(users)).result_int(), 200);
        imported = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The one event loop answers while the hashes are worked out.
    EXPECT_EQ(t.get("/").result_int(), 200);
    const bool answered_first = !imported;
    import.join();
    EXPECT_TRUE(answered_first);
    auto db = t.sql();
    EXPECT_EQ(db.scalar(R"(SELECT count(DISTINCT "hashpwd") FROM "User" WHERE "hashpwd" LIKE '$argon2id$%')"), "24");
    for (int i : {0, 23}) EXPECT_EQ(t.get(U + "/login/bulk" + s(i) + "/pw-" + s(i)).result_int(), 200);
}

namespace {

// Reads until the service closes the connection (or five seconds pass).
// Returns what came and whether it closed.
std::pair<std::string, bool> read_until_closed(asio::io_context& io, asio::ip::tcp::socket& socket) {
    std::string got;
    bool closed = false;
    char buf[4096];
    asio::steady_timer timer(io, std::chrono::seconds(5));
    std::function<void()> read = [&] {
        socket.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
            got.append(buf, n);
            if (!ec) return read();
            closed = ec != asio::error::operation_aborted;
            timer.cancel();
        });
    };
    read();
    timer.async_wait([&](boost::system::error_code ec) {
        if (!ec) socket.cancel();
    });
    io.run();
    return {got, closed};
}

// Sends raw bytes on a new connection and reads until the service closes it.
std::pair<std::string, bool> raw_exchange(std::uint16_t port, const std::string& bytes) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer(bytes));
    return read_until_closed(io, socket);
}

}  // namespace

TEST(ServiceConnections, StalledAndMalformedRequestsAreClosed) {
    app::Settings settings;
    settings.header_timeout = std::chrono::milliseconds(200);
    settings.body_timeout = std::chrono::milliseconds(200);
    TestApp t(1, 0, settings);
    // Silent, or a body that stops coming: closed without an answer.
    for (std::string sent : {std::string(), "POST " + R + " HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n{"}) {
        auto [got, closed] = raw_exchange(t.port(), sent);
        EXPECT_TRUE(closed);
        EXPECT_EQ(got, "");
    }
    // A body whose end cannot be known is refused, and what follows it is not served.
    auto [got, closed] = raw_exchange(t.port(), "POST " + R + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" +
                                                    "DELETE " + R + "/1 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(got.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << got;
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << got;
    EXPECT_TRUE(closed);
}

TEST(ServiceConnections, TheBodyLimitIsAServerSetting) {
    EXPECT_EQ(app::Settings{}.body_limit, 64u << 20);
    app::Settings settings;
    settings.body_limit = 1000;
    TestApp t(1, 0, settings);
    const std::string name = R"({"name":"n"})";
    EXPECT_EQ(t.post(R, name + std::string(1000 - name.size(), ' ')).result_int(), 200);
    EXPECT_EQ(t.post(R, name + std::string(1001 - name.size(), ' ')).result_int(), 413);
}

TEST(ServiceConnections, ABodyTrickledInIsCutWhileOneAtTheLeastRateArrives) {
    app::Settings settings;
    settings.body_timeout = std::chrono::milliseconds(500);
    settings.body_min_rate = 50;
    TestApp t(1, 0, settings);
    const std::string body = R"({"name":"slow"})" + std::string(180, ' ');
    const std::string head = "POST " + R + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                             "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // Sends `body` in pieces of `piece` bytes, one every 100 ms, while the
    // connection stays open; returns what came back, whether the connection
    // was closed and how long the body was sent for.
    auto trickle = [&](std::size_t piece) {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::address_v4::loopback(), t.port()});
        asio::write(socket, asio::buffer(head));
        socket.non_blocking(true);
        const auto start = std::chrono::steady_clock::now();
        std::string got;
        boost::system::error_code ec;
        for (std::size_t sent = 0; sent < body.size() && !ec;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            char buf[4096];
            const std::size_t n = socket.read_some(asio::buffer(buf), ec);
            got.append(buf, n);
            if (ec == asio::error::would_block) ec = {};
            if (ec) break;
            const std::string_view next = std::string_view(body).substr(sent, piece);
            sent += asio::write(socket, asio::buffer(next), ec);
        }
        const auto sending = std::chrono::steady_clock::now() - start;
        socket.non_blocking(false);
        auto [rest, closed] = ec ? std::pair<std::string, bool>{"", true} : read_until_closed(io, socket);
        return std::tuple{got + rest, closed, sending};
    };
    // A byte every 100 ms: cut once the body time-out has passed, well before the body is whole.
    auto [cut, cut_closed, cut_for] = trickle(1);
    EXPECT_TRUE(cut_closed);
    EXPECT_EQ(cut, "");
    EXPECT_LT(cut_for, std::chrono::seconds(3));
    // 20 bytes every 100 ms, four times the least rate, for a second: answered.
    auto [served, served_closed, served_for] = trickle(20);
    EXPECT_EQ(served.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << served;
    EXPECT_GT(served_for, std::chrono::milliseconds(800));
    EXPECT_EQ(t.sql().scalar(R"(SELECT count(*) FROM "Role" WHERE "name" = 'slow')"), "1");
}


namespace {

// Waits (two seconds at most) for the resident memory to come within `mib`
// of `before`, as the heap is handed back after a load; the last reading.
long settled_growth(long before, long mib) {
    long growth = resident_mib("VmRSS:") - before;
    for (int i = 0; i < 20 && growth >= mib; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        growth = resident_mib("VmRSS:") - before;
    }
    return growth;
}

}  // namespace

TEST(AnswerMemory, SlowReadersOfALargeListHoldNoMoreThanTheBudgetAndGiveItBack) {
    app::Settings settings;
    settings.memory_budget = 32u << 20;
    TestApp t(2, 0, settings);
    auto db = t.sql();
    auto code = part_code(db);
    // 2,000 part numbers of 2 KB of text each: about 6 MB of rows in every
    // answer, and as much again while the database's result is turned into them.
    db.query(R"(INSERT INTO "PartNumber" ("partNumber1", "description", "comments", "partCodeId")
        SELECT 'pn-' || g, repeat('d', 1000), repeat('c', 1000), $1::bigint FROM generate_series(1, 2000) g)",
             {code});
    const std::string all = "/api/v1.0/partnumbers/all";
    EXPECT_EQ(read_through(t.port(), all, "\"pn-").markers, 2000u);

#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "resident memory says little under AddressSanitizer";
#endif
    // 32 clients ask at once and each reads 4 KiB every 50 ms for two
    // seconds: about 190 MB of rows asked for together.
    const long before = resident_mib("VmRSS:");
    reset_peak();
    std::atomic<int> served{0}, refused{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 32; ++i)
        readers.emplace_back([&] {
            asio::io_context io;
            asio::ip::tcp::socket socket(io);
            socket.connect({asio::ip::make_address("127.0.0.1"), t.port()});
            asio::write(socket, asio::buffer("GET " + all + " HTTP/1.1\r\nHost: x\r\n\r\n"));
            boost::beast::flat_buffer buffer;
            bhttp::response_parser<bhttp::buffer_body> parser;
            parser.body_limit(boost::none);
            bhttp::read_header(socket, buffer, parser);
            const unsigned status = parser.get().result_int();
            served += status == 200;
            refused += status == 503;
            char data[4096];
            for (int reads = 0; status == 200 && reads < 40 && !parser.is_done(); ++reads) {
                parser.get().body().data = data;
                parser.get().body().size = sizeof data;
                boost::system::error_code ec;
                bhttp::read(socket, buffer, parser, ec);
                if (ec && ec != bhttp::error::need_buffer) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    for (auto& r : readers) r.join();
    const long peak = resident_mib("VmHWM:");
    // Each holds a batch of rows and a piece, not its list: most are served.
    EXPECT_EQ(served + refused, 32);
    EXPECT_GE(served.load(), 16);
    RecordProperty("peak_growth_mib", int(peak - before));
    RecordProperty("served", served.load());
    // The budget, the results that are still arriving on the two loops'
    // connections, and the pieces in hand: well under the rows asked for.
    EXPECT_LT(peak - before, 32 + 48) << "before " << before << " MiB";
    // Once they left, the memory goes back to the system.
    EXPECT_LT(settled_growth(before, 16), 16);
    // And to the budget: the whole list is answered again.
    EXPECT_EQ(read_through(t.port(), all, "\"pn-").markers, 2000u);
}

TEST(BodyMemory, BodiesSentFastThenTrickledAreChargedAsTheyArriveAndCut) {
    app::Settings settings;
    settings.memory_budget = 32u << 20;
    settings.body_timeout = std::chrono::milliseconds(500);  // 512 bytes every half second at the least
    TestApp t(2, 0, settings);
    const std::string body(8 << 20, ' ');
    const std::string head = "POST /api/v1.0/documents/import HTTP/1.1\r\nHost: x\r\nContent-Type: "
                             "application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";

#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "resident memory says little under AddressSanitizer";
#endif
    // 16 clients send all of an 8 MiB body but its last 16 bytes at once,
    // then a byte every 100 ms: 128 MiB arriving together.
    const long before = resident_mib("VmRSS:");
    reset_peak();
    struct Outcome {
        std::string got;
        bool closed = false;
        std::chrono::steady_clock::duration trickled{};
    };
    std::vector<Outcome> outcomes(16);
    std::vector<std::thread> clients;
    for (auto& out : outcomes)
        clients.emplace_back([&] {
            asio::io_context io;
            asio::ip::tcp::socket socket(io);
            socket.connect({asio::ip::make_address("127.0.0.1"), t.port()});
            boost::system::error_code ec;
            asio::write(socket, asio::buffer(head), ec);
            asio::write(socket, asio::buffer(body.data(), body.size() - 16), ec);
            const auto fast_end = std::chrono::steady_clock::now();
            socket.non_blocking(true);
            for (int i = 0; i < 50 && !out.closed; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                char buf[4096];
                const std::size_t n = socket.read_some(asio::buffer(buf), ec);
                out.got.append(buf, n);
                out.closed = ec && ec != asio::error::would_block;
                if (!out.closed && i < 8) asio::write(socket, asio::buffer(" ", 1), ec);
                out.closed = out.closed || (ec && ec != asio::error::would_block);
            }
            out.trickled = std::chrono::steady_clock::now() - fast_end;
        });
    for (auto& c : clients) c.join();
    const long peak = resident_mib("VmHWM:");
    int refused = 0, cut = 0;
    for (auto& out : outcomes) {
        EXPECT_TRUE(out.closed);
        EXPECT_LT(out.trickled, std::chrono::seconds(4));
        const bool was_refused = out.got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0) == 0;
        EXPECT_TRUE(was_refused || out.got.empty()) << out.got.substr(0, 100);
        refused += was_refused;
        cut += out.got.empty();
    }
    // Those the budget took are cut for their pace; the others are refused.
    EXPECT_GE(cut, 1);
    EXPECT_GE(refused, 1);
    RecordProperty("peak_growth_mib", int(peak - before));
    // The budget, the body the clients share, and room for the rest of the
    // process that moves with the load (16 client threads among it, which
    // took 30 to 34 MiB): far from the 128 MiB that arrive.
    EXPECT_LT(peak - before, 32 + 8 + 40) << "before " << before << " MiB";
    EXPECT_LT(settled_growth(before, 16), 16);
    EXPECT_EQ(t.post(R, R"({"name":"after"})").result_int(), 200);
}

namespace {

// A tmpfs of `size` mounted on a folder of its own for as long as this
// lives; `mounted` is false, with the reason, where the system refuses it.
struct TmpfsMount {
    std::filesystem::path dir;
    bool mounted = false;
    std::string why;

    explicit TmpfsMount(const std::string& size) {
        static int counter = 0;
        dir = std::filesystem::temp_directory_path() /
              ("mivora-spool-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(dir);
        mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        if (!mounted) why = std::strerror(errno);
    }
    ~TmpfsMount() {
        // Detached at once: a spool file may still be closing on its thread.
        if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
};

// A part number for documents to rest on; its id.
std::string document_part(testing_pg::SyncConnection& db) {
    return *db.scalar(R"(INSERT INTO "PartNumber" ("partNumber1", "partCodeId") VALUES ('pn-1', $1) RETURNING "id")",
                      {part_code(db)});
}

// Documents `from` to `to` (their ids) of about 600 bytes of JSON each.
void insert_documents(testing_pg::SyncConnection& db, const std::string& pn, int from, int to) {
    db.query(R"(INSERT INTO "Document" ("id", "description", "partNumberId")
        SELECT g, 'doc-' || repeat('d', 200), $1::bigint FROM generate_series($2::int, $3::int) g)",
             {pn, std::to_string(from), std::to_string(to)});
}

// The head of the answer to HEAD `target`.
bhttp::response<bhttp::empty_body> head_of(std::uint16_t port, const std::string& target) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    bhttp::request<bhttp::empty_body> req{verb::head, target, 11};
    req.set(bhttp::field::host, "127.0.0.1");
    bhttp::write(socket, req);
    boost::beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::empty_body> parser;
    parser.skip(true);
    bhttp::read(socket, buffer, parser);
    return parser.release();
}

}  // namespace

// The answer of a committed import is never refused for the disk: where the
// spool file cannot take its text, whether the disk is full from the start
// or fills while the text is written, the text stays in memory. A plain list
// on the same full disk is refused, as nothing of it is committed.
TEST(SpoolDisk, AFullDiskNeverRefusesACommittedImportsAnswerButRefusesAList) {
    TmpfsMount spool("1m");
    if (!spool.mounted) GTEST_SKIP() << "no tmpfs could be mounted for the spool folder: " << spool.why;
    app::Settings settings;
    settings.spool_dir = spool.dir.string();
    TestApp t(1, 0, settings);
    auto db = t.sql();
    const auto pn = document_part(db);
    insert_documents(db, pn, 1001, 2000);  // some 600 KB of text
    const std::string D = "/api/v1.0/documents";

    const auto filler_path = (spool.dir / "filler").string();
    struct Descriptor {
        int fd;
        ~Descriptor() { if (fd >= 0) ::close(fd); }
    } file{::open(filler_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)};
    const int filler = file.fd;
    ASSERT_GE(filler, 0) << std::strerror(errno);
    const std::string block(4096, 'x');
    off_t filled = 0;
    for (ssize_t n; (n = ::write(filler, block.data(), block.size())) > 0;) filled += n;
    const int err = errno;
    ASSERT_EQ(err, ENOSPC) << std::strerror(err);

    // Full to the brim: the file takes nothing. With 96 KiB left, it takes
    // the first pieces and fails on a later one, whose text comes back from it.
    struct Room {
        off_t free;
        int id;
    };
    for (const Room room : {Room{0, 1}, Room{96 << 10, 2}}) {
        ASSERT_EQ(::ftruncate(filler, filled - room.free), 0) << std::strerror(errno);
        auto r = t.post(D + "/import", R"([{"id":)" + s(room.id) + R"(,"partnumberid":)" + pn +
                                           R"(,"description":"imported"}])");
        ASSERT_EQ(r.result_int(), 200) << room.free << " " << r.body().substr(0, 200);
        EXPECT_GT(r.body().size(), 4 * http::Spool::kInMemory);
        EXPECT_EQ(r[bhttp::field::content_length], std::to_string(r.body().size()));
        const auto rows = body_json(r).as_array();
        EXPECT_EQ(rows.size(), std::size_t(1000 + room.id)) << room.free;
        std::set<std::int64_t> ids;
        for (auto& row : rows) ids.insert(row.at("id").as_int64());
        EXPECT_EQ(ids.size(), rows.size()) << room.free;
        EXPECT_TRUE(ids.contains(room.id)) << room.free;
        EXPECT_TRUE(ids.contains(2000)) << room.free;

        EXPECT_EQ(t.get(D).result_int(), 503) << room.free;
    }
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Document")"), "1002");

    // Once the disk has room again, the list is answered.
    ::close(std::exchange(file.fd, -1));
    std::filesystem::remove(filler_path);
    auto all = t.get(D);
    ASSERT_EQ(all.result_int(), 200);
    EXPECT_EQ(body_json(all).as_array().size(), 1002u);
}

// HEAD of a list takes of the disk budget what the file of its GET would:
// refused where GET is, and otherwise answered with GET's length, whether
// the text stays in memory or goes to a file.
TEST(SpoolDisk, HeadOfAListIsRefusedWhereItsGetIsAndOtherwiseGivesItsLength) {
    app::Settings settings;
    settings.spool_budget = std::size_t(1) << 20;
    TestApp t(1, 0, settings);
    auto db = t.sql();
    const auto pn = document_part(db);
    const std::string D = "/api/v1.0/documents";

    // About 30 KB in memory, then about 240 KB in a file.
    int stored = 0;
    for (int upto : {50, 400}) {
        insert_documents(db, pn, stored + 1, upto);
        stored = upto;
        auto got = t.get(D);
        ASSERT_EQ(got.result_int(), 200) << upto;
        EXPECT_EQ(got.body().size() > http::Spool::kInMemory, upto == 400) << got.body().size();
        auto head = head_of(t.port(), D);
        EXPECT_EQ(head.result_int(), 200) << upto;
        EXPECT_EQ(head[bhttp::field::content_length], std::to_string(got.body().size())) << upto;
    }

    // About 3 MB: past the disk budget for both.
    insert_documents(db, pn, stored + 1, 5000);
    EXPECT_EQ(t.get(D).result_int(), 503);
    EXPECT_EQ(head_of(t.port(), D).result_int(), 503);
}
