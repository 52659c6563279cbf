// Makes, products and engines against the running service and a real
// database: the status of every route, record JSON against the answer
// forms, what the creates and updates store, and the DATE columns of engines.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;

const std::string API = "/api/v1.0/";
const std::string failed = "Something went wrong.";

// Returns the generated id as text, ready to be joined into a path or a JSON body. The product
// helper below does the same.
std::string add_make(testing_pg::SyncConnection& db, const std::string& name) {
    return *db.scalar(R"(INSERT INTO "Make" ("name") VALUES ($1) RETURNING "id")", {name});
}
std::string add_product(testing_pg::SyncConnection& db, const std::string& name) {
    return *db.scalar(R"(INSERT INTO "Product" ("name") VALUES ($1) RETURNING "id")", {name});
}
// The row refers to both a make and a product, which is what keeps either of them from being
// deleted.
std::string add_model(testing_pg::SyncConnection& db, const std::string& make, const std::string& product) {
    return *db.scalar(R"(INSERT INTO "Model" ("name", "makeId", "productId") VALUES ('m', $1, $2) RETURNING "id")",
                      {make, product});
}

// tzset makes the C library take up the changed variable for its local time conversions. The
// setting belongs to the whole process, so it stays in force after the calling test until it is
// set again.
void use_time_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

}  // namespace

TEST(CatalogueEntries, AnswerEveryStatusOfTheRouteTables) {
    TestApp t;
    auto db = t.sql();
    // Runs before any row is added, since the expected answer is an empty array.
    for (auto group : {"makes", "products", "engines"}) {
        auto r = t.get(API + group);
        EXPECT_EQ(r.result_int(), 200);
        EXPECT_EQ(body_json(r), json::array{}) << group;
    }
    // Each kind gets two rows: "used" is referred to by another table and must resist deletion,
    // while "spare" has no reference and can go.
    auto make = add_make(db, "used"), product = add_product(db, "used");
    auto spare_make = add_make(db, "spare"), spare_product = add_product(db, "spare");
    add_model(db, make, product);
    auto engine = *db.scalar(R"(INSERT INTO "Engine" ("description") VALUES ('used') RETURNING "id")");
    auto spare_engine = *db.scalar(R"(INSERT INTO "Engine" ("description") VALUES ('spare') RETURNING "id")");
    // Engines are held by an application and not by a model, so they need a reference of their
    // own.
    db.query(R"(INSERT INTO "Application" ("engineId") VALUES ($1))", {engine});

    const std::string M = API + "makes", P = API + "products", E = API + "engines";
    // The order of the cases matters: the spare rows are deleted before they are asked for again
    // with 404. The upper-case products path shows that routes match without regard to case.
    run_cases(t, {
                     // A path id that is no integer: 404 on read, 400 on update and delete.
                     {verb::get, M + "/abc", "", 404},
                     {verb::get, P + "/abc", "", 404},
                     {verb::get, E + "/abc", "", 404},
                     {verb::post, M + "/abc", R"({"name":"x"})", 400},
                     {verb::post, P + "/abc", R"({"name":"x"})", 400},
                     {verb::post, E + "/abc", R"({"description":"x"})", 400},
                     // Both faults: makes and products refuse the id first, engines the body.
                     {verb::post, M + "/abc", R"({"name":5})", 400, "Bad Request"},
                     {verb::post, P + "/abc", R"({"name":5})", 400, "Bad Request"},
                     {verb::post, E + "/abc", R"({"description":5})", 400,
                      "Type mismatch for key 'description': expected string."},
                     {verb::delete_, M + "/abc", "", 400},
                     {verb::delete_, P + "/abc", "", 400},
                     {verb::delete_, E + "/abc", "", 400},
                     // A missing row: 404 for makes and products; engines update and delete 500.
                     {verb::get, M + "/99999", "", 404},
                     {verb::get, P + "/99999", "", 404},
                     {verb::get, E + "/99999", "", 404},
                     {verb::post, M + "/99999", "{}", 404},
                     {verb::post, P + "/99999", "{}", 404},
                     {verb::post, E + "/99999", "{}", 500},
                     {verb::delete_, M + "/99999", "", 404},
                     {verb::delete_, P + "/99999", "", 404},
                     {verb::delete_, E + "/99999", "", 500},
                     {verb::get, M + "/" + make, "", 200},
                     {verb::get, "/API/V1.0/PRODUCTS/" + product, "", 200},
                     {verb::get, E + "/" + engine, "", 200},
                     // Bodies that do not decode.
                     {verb::post, M, R"({"createdate":"2024-03-05 14:07:09"})", 400},
                     {verb::post, P, R"({"name":5})", 400},
                     {verb::post, E, R"({"displacement":2.5})", 400},
                     {verb::post, M, R"({"models":[{"id":1}]})", 400},
                     {verb::post, M + "/" + make, "[]", 400},
                     {verb::post, E + "/" + engine, R"({"createuserid":"1"})", 400},
                     {verb::post, E + "/insert", R"({"id":"5"})", 400},
                     // The inserts need an id, and a free one.
                     {verb::post, M + "/insert", R"({"name":"no id"})", 400},
                     {verb::post, P + "/insert", R"({"name":"no id"})", 400},
                     {verb::post, E + "/insert", R"({"description":"no id"})", 400},
                     {verb::post, M + "/insert", "{\"id\":" + make + "}", 500, failed},
                     {verb::post, P + "/insert", "{\"id\":" + product + "}", 500, failed},
                     {verb::post, E + "/insert", "{\"id\":" + engine + "}", 500, failed},
                     // Rows that others refer to stay.
                     {verb::delete_, M + "/" + make, "", 500, failed},
                     {verb::delete_, P + "/" + product, "", 500, failed},
                     {verb::delete_, E + "/" + engine, "", 500, failed},
                     {verb::delete_, M + "/" + spare_make, "", 200},
                     {verb::delete_, P + "/" + spare_product, "", 200},
                     {verb::delete_, E + "/" + spare_engine, "", 200},
                     {verb::get, M + "/" + spare_make, "", 404},
                     {verb::get, P + "/" + spare_product, "", 404},
                     {verb::get, E + "/" + spare_engine, "", 404},
                 });
    // Joining with || gives NULL as soon as one part is NULL, so a table left without names would
    // break the whole text. The expected value shows that the three used rows are still there and
    // the spare ones gone.
    EXPECT_EQ(db.scalar(R"(SELECT (SELECT string_agg("name", ',') FROM "Make") || '/' ||
        (SELECT string_agg("name", ',') FROM "Product") || '/' || (SELECT string_agg("description", ',') FROM "Engine"))"),
              "used/used/used");
    // A row of defaults that nothing refers to, deleted outside the case list so that the empty
    // body can be checked along with the status.
    auto del = t.del(E + "/" + *db.scalar(R"(INSERT INTO "Engine" DEFAULT VALUES RETURNING "id")"));
    EXPECT_EQ(del.result_int(), 200);
    EXPECT_TRUE(del.body().empty());
}

TEST(CatalogueEntries, MakesAndProductsStoreWhatTheBodySaysAndNoModels) {
    TestApp t;
    auto db = t.sql();
    auto make = add_make(db, "m"), product = add_product(db, "p");
    // The model names a make and a product that exist, so nothing in its references would stop it
    // from being stored. The count at the end can then show that the routes do not store it.
    const std::string model = "{\"id\":1,\"name\":\"echoed\",\"make\":{\"id\":" + make + "},\"product\":{\"id\":" +
                              product + "}}";
    for (auto group : {"makes", "products"}) {
        SCOPED_TRACE(group);
        const std::string G = API + group;
        // The create: the database chooses the id; the dates and user ids are the body's.
        auto c = t.post(G, R"({"id":99,"name":"Cat","createdate":"2001-02-03T04:05:06Z","createuserid":7,
            "updateuserid":8,"models":[)" + model + "]}");
        ASSERT_EQ(c.result_int(), 200) << c.body();
        auto created = body_json(c).as_object();
        EXPECT_NE(created.at("id"), 99);
        const auto id = std::to_string(created.at("id").as_int64());
        // Compares the whole object: the answer has neither the empty description and updatedate
        // nor the models sent in the body, so empty members are left out and not given as null.
        EXPECT_EQ(created, json::parse("{\"id\":" + id + R"(,"name":"Cat","createdate":"2001-02-03T04:05:06Z",
            "createuserid":7,"updateuserid":8})"));

        // Record JSON: every field, null where empty; the model list is not loaded.
        auto read = body_json(t.get(G + "/" + id));
        EXPECT_EQ(read, json::parse("{\"id\":" + id + R"(,"name":"Cat","description":null,
            "createdate":"2001-02-03T04:05:06Z","createuserid":7,"updatedate":null,"updateuserid":8})"));
        auto list = body_json(t.get(G)).as_array();
        // The row seeded at the top plus the one just created.
        ASSERT_EQ(list.size(), 2u);
        EXPECT_FALSE(list[0].as_object().contains("models"));

        // The update copies all six fields, clearing what the body lacks.
        auto u = t.post(G + "/" + id, R"({"id":5,"description":"d","updatedate":"2002-01-01T00:00:00Z",
            "models":[)" + model + "]}");
        ASSERT_EQ(u.result_int(), 200) << u.body();
        auto updated = body_json(u).as_object();
        // The id in the path decides which row is written, and the 5 in the body is ignored.
        EXPECT_EQ(updated.at("id"), created.at("id"));
        EXPECT_FALSE(updated.contains("name"));
        EXPECT_FALSE(updated.contains("createuserid"));
        EXPECT_EQ(updated.at("description"), "d");
        // Makes repeat the body's models; products have no such member.
        if (std::string(group) == "makes") {
            auto echoed = updated.at("models").as_array();
            ASSERT_EQ(echoed.size(), 1u);
            EXPECT_EQ(echoed[0].at("name"), "echoed");
            // The body's model had no displacement, yet the echo shows one as null. The models are
            // thus decoded and written out again in record form, not passed through as received.
            EXPECT_TRUE(echoed[0].at("displacement").is_null());
        } else {
            EXPECT_FALSE(updated.contains("models"));
        }
        // The update answer leaves cleared fields out, while this read shows the same fields as
        // null. The creation date and user id are gone as well, because the update body did not
        // repeat them.
        EXPECT_EQ(body_json(t.get(G + "/" + id)),
                  json::parse("{\"id\":" + id + R"(,"name":null,"description":"d","createdate":null,
                      "createuserid":null,"updatedate":"2002-01-01T00:00:00Z","updateuserid":null})"));
    }
    // Checked after both groups have run, so it covers the models sent with two creates and two
    // updates.
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Model")"), "0");
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Make" WHERE "isActive" IS NOT NULL)"), "0");
}

TEST(CatalogueEntries, InsertsTakeTheBodysIdAndReadDateTextsAsLocalTime) {
    // Set before the service is built and before any date is read. The zone is 5 hours 30 minutes
    // ahead of UTC with no summer time, so a text read as UTC by mistake would give a visibly
    // different hour.
    use_time_zone("Asia/Kolkata");
    TestApp t;
    auto db = t.sql();
    for (auto group : {"makes", "products", "engines"}) {
        SCOPED_TRACE(group);
        const std::string G = API + group;
        auto r = t.post(G + "/insert", R"({"id":40,"description":"flat","createdate":"2024-03-05 14:07:09",
            "updatedate":"2024-03-05","createuserid":3,"models":[]})");
        ASSERT_EQ(r.result_int(), 200) << r.body();
        auto out = body_json(r).as_object();
        EXPECT_EQ(out.at("id"), 40);
        EXPECT_EQ(out.at("description"), "flat");
        // 14:07:09 local time less 5:30 is 08:37:09 UTC. The update date has a day but no time,
        // which is not accepted as a date text, so it is left empty without an error.
        EXPECT_EQ(out.at("createdate"), "2024-03-05T08:37:09Z");
        EXPECT_FALSE(out.contains("updatedate"));
        EXPECT_FALSE(out.contains("models"));
        // A later create does not collide with the inserted id.
        auto next = t.post(G, "{}");
        ASSERT_EQ(next.result_int(), 200) << next.body();
        EXPECT_NE(body_json(next).at("id").as_int64(), 40);
        // The fixed word wins over the id parameter.
        EXPECT_EQ(t.post(G + "/INSERT", "{}").result_int(), 400);
    }
    // The make's column keeps the full moment, printed with the offset of the database session.
    // The engine's column is a DATE, so the same body leaves just the day.
    EXPECT_EQ(db.scalar(R"(SELECT "createDate"::text FROM "Make" WHERE "id" = 40)"), "2024-03-05 08:37:09+00");
    EXPECT_EQ(db.scalar(R"(SELECT "createDate"::text FROM "Engine" WHERE "id" = 40)"), "2024-03-05");
}

TEST(CatalogueEntries, EnginesKeepTheDayOfTheirDates) {
    TestApp t;
    auto db = t.sql();
    const std::string E = API + "engines";
    // Both times lie close to midnight UTC. In a zone 5:30 ahead, 23:30 on the 5th would already
    // be 05:00 on the 6th, so the stored days show that the day is taken in UTC.
    auto c = t.post(E, R"({"id":77,"description":"V8","displacement":"5.7 l","createdate":"2024-03-05T23:30:00Z",
        "updatedate":"2024-03-06T00:15:00.25Z","createuserid":1,"updateuserid":2})");
    ASSERT_EQ(c.result_int(), 200) << c.body();
    auto created = body_json(c).as_object();
    EXPECT_NE(created.at("id"), 77);
    const auto id = std::to_string(created.at("id").as_int64());
    // The answer shows what was written; the row keeps the day.
    EXPECT_EQ(created.at("createdate"), "2024-03-05T23:30:00Z");
    EXPECT_EQ(created.at("displacement"), "5.7 l");
    // The last four columns have no value in the body and stay NULL after the create.
    EXPECT_EQ(db.query(R"(SELECT "createDate"::text, "updateDate"::text, "make", "model", "arrangement", "name"
        FROM "Engine" WHERE "id" = $1)", {id}),
              (testing_pg::Rows{{"2024-03-05", "2024-03-06", std::nullopt, std::nullopt, std::nullopt, std::nullopt}}));
    // Reading back gives midnight UTC of the stored day: the 23:30 of the create answer is lost,
    // and so is the 00:15:00.25 of the update date.
    EXPECT_EQ(body_json(t.get(E + "/" + id)),
              json::parse("{\"id\":" + id + R"(,"description":"V8","displacement":"5.7 l",
                  "createdate":"2024-03-05T00:00:00Z","createuserid":1,"updatedate":"2024-03-06T00:00:00Z",
                  "updateuserid":2})"));

    // The update rewrites every field: what the body lacks is cleared.
    auto u = t.post(E + "/" + id, R"({"description":"V6","createdate":"2025-01-02T10:00:00Z"})");
    ASSERT_EQ(u.result_int(), 200) << u.body();
    // The answer again repeats the time as sent, 10:00, whereas the list below reads the row and
    // gives 00:00 for the same day. The displacement, user ids and update date of the create are
    // gone from both.
    EXPECT_EQ(body_json(u), json::parse("{\"id\":" + id +
                                        R"(,"description":"V6","createdate":"2025-01-02T10:00:00Z"})"));
    auto list = body_json(t.get(E)).as_array();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], json::parse("{\"id\":" + id + R"(,"description":"V6","displacement":null,
        "createdate":"2025-01-02T00:00:00Z","createuserid":null,"updatedate":null,"updateuserid":null})"));
}
