// The application routes against the running service and a real database:
// the status of every route, the two load depths, the lookups by part
// number, the answer forms, and what each write stores.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;

const std::string A = "/api/v1.0/applications";
const std::string failed = "Something went wrong.";

// Two part numbers, one model of a make and a product, and two engines.
struct Catalogue {
    // Row ids, kept as the text the database returns, so they can be bound as query parameters and
    // spliced into paths and JSON without conversion.
    std::string code, status, part, bare_part, make, product, model, engine, other_engine;

    // The inserts follow the links: the type comes before the code, the code and status before the
    // part, the make and product before the model, because each later row needs the id returned by
    // an earlier one.
    explicit Catalogue(testing_pg::SyncConnection& db) {
        auto type = *db.scalar(R"(INSERT INTO "PartType" ("name") VALUES ('t') RETURNING "id")");
        code = *db.scalar(R"(INSERT INTO "PartCode" ("name", "partTypeId") VALUES ('c', $1) RETURNING "id")", {type});
        status = *db.scalar(R"(INSERT INTO "Status" ("name") VALUES ('active') RETURNING "id")");
        part = *db.scalar(R"(INSERT INTO "PartNumber" ("partNumber1", "partCodeId", "statusId")
            VALUES ('10-100', $1, $2) RETURNING "id")",
                          {code, status});
        // This part has no status and no application is added for it, so a lookup by it has to
        // come back empty; the create-or-update test later uses it as a new link.
        bare_part = *db.scalar(
            R"(INSERT INTO "PartNumber" ("partNumber1", "partCodeId") VALUES ('10-200', $1) RETURNING "id")", {code});
        make = *db.scalar(R"(INSERT INTO "Make" ("name") VALUES ('Deere') RETURNING "id")");
        product = *db.scalar(R"(INSERT INTO "Product" ("name") VALUES ('Tractor') RETURNING "id")");
        model = *db.scalar(R"(INSERT INTO "Model" ("name", "makeId", "productId") VALUES ('6120', $1, $2)
            RETURNING "id")",
                           {make, product});
        engine = *db.scalar(R"(INSERT INTO "Engine" ("description") VALUES ('V8') RETURNING "id")");
        other_engine = *db.scalar(R"(INSERT INTO "Engine" ("description") VALUES ('V6') RETURNING "id")");
    }

    // The nested records of an Input, as the service's own answers write them.
    std::string model_json() const {
        // With model 3, make 1 and product 2 this gives
        // {"id":3,"name":"6120","make":{"id":1},"product":{"id":2}}. Make and product are needed:
        // the status table expects 400 for a model written with its id alone.
        return "{\"id\":" + model + ",\"name\":\"6120\",\"make\":{\"id\":" + make + "},\"product\":{\"id\":" +
               product + "}}";
    }
    std::string part_json() const {
        // The raw literal starts with the brace that closes status, and its last brace closes the
        // whole record. The line break inside it ends up in the body, where JSON allows white
        // space between members.
        return "{\"id\":" + part + ",\"number\":\"10-100\",\"partcode\":{\"id\":" + code + "},\"status\":{\"id\":" +
               status + R"(},"replacedby":{"id":null},"replaces":{"id":null},"primaryvendor":{},
               "secondaryvendor":{},"primarycustomer":{},"pickinglocation":{},"packinglocation":{}})";
    }
    // An Input with the given members after the three links.
    std::string input(const std::string& engine_json, const std::string& more = "") const {
        // The text in `more` must bring its own leading comma. It may name a link again, as the
        // cases that append a bare model or part number do.
        return "{\"model\":" + model_json() + ",\"partnumber\":" + part_json() + ",\"engine\":" + engine_json + more +
               "}";
    }
    std::string flat(const std::string& more) const {
        // Here the links are plain numbers, not nested records. Neither id nor oe is included, so
        // flat("") is refused by /insert for the missing id and by /create for the missing oe.
        return "{\"modelid\":" + model + ",\"partnumberid\":" + part + ",\"engineid\":" + engine + more + "}";
    }
    std::string add_application(testing_pg::SyncConnection& db, const std::string& description) const {
        // Only the description and the links are set; the other columns stay null, which the deep
        // read relies on when it expects a null oe.
        return *db.scalar(R"(INSERT INTO "Application" ("description", "modelId", "partNumberId", "engineId")
            VALUES ($1, $2, $3, $4) RETURNING "id")",
                          {description, model, part, engine});
    }
};

void use_time_zone(const char* tz) {
    // The 1 overwrites a TZ that is already set, and tzset makes the C library take up the new
    // value. The setting belongs to the whole process and outlasts the calling test.
    setenv("TZ", tz, 1);
    tzset();
}

// Keeps the order of the list, so comparing the result checks the order too. A null description
// would make as_string throw, so it suits only lists whose rows all have one.
std::vector<std::string> descriptions(const json::value& list) {
    std::vector<std::string> out;
    for (auto& a : list.as_array()) out.emplace_back(a.at("description").as_string());
    return out;
}

}  // namespace

// The steps build on each other: empty lists first, then two rows, then the table of cases, and
// last the delete of the row that the cases needed.
TEST(Applications, AnswerEveryStatusOfTheRouteTable) {
    TestApp t;
    auto db = t.sql();
    Catalogue c(db);
    // The part exists but no application names it yet, so all three lists must answer 200 with an
    // empty array, not a 404.
    for (auto path : {A, A + "/all", A + "/pn/" + c.part}) {
        auto r = t.get(path);
        EXPECT_EQ(r.result_int(), 200);
        EXPECT_EQ(body_json(r), json::array{}) << path;
    }
    // The first row has to survive the table, as the target of reads, refused updates and the id
    // clash; the second is there to be deleted.
    auto app = c.add_application(db, "kept");
    auto doomed = c.add_application(db, "doomed");
    const std::string engine_id = "{\"id\":" + c.engine + "}";
    // An id already taken: added to an otherwise good flat insert, it gets past the reading of the
    // body and fails at storing, hence 500 and not 400.
    const std::string id_flat = ",\"id\":" + app;

    // The cases depend on their order: the doomed row answers 204 once and 404 after that, and the
    // engine's refusal needs the kept row still in place. The id 99999 stands for no row. Similar
    // routes differ on purpose: a missing row is 500 on the plain read but 404 under /byid, and a
    // word for an id is 400 on the first and 404 on the second.
    run_cases(t, {
                     {verb::get, A + "/abc", "", 400},
                     {verb::get, A + "/byid/abc", "", 404},
                     {verb::get, A + "/99999", "", 500},
                     {verb::get, A + "/byid/99999", "", 404},
                     {verb::get, A + "/" + app, "", 200},
                     {verb::get, A + "/BYID/" + app, "", 200},
                     {verb::get, "/API/V1.0/APPLICATIONS/ALL", "", 200},
                     // The create needs its three links, each with an id.
                     {verb::post, A, "{}", 400},
                     {verb::post, A, "{\"partnumber\":" + c.part_json() + ",\"engine\":" + engine_id + "}", 400},
                     {verb::post, A, "{\"model\":" + c.model_json() + ",\"engine\":" + engine_id + "}", 400},
                     {verb::post, A, "{\"model\":" + c.model_json() + ",\"partnumber\":" + c.part_json() + "}", 400},
                     {verb::post, A, c.input("{}"), 400},
                     {verb::post, A, c.input("{\"description\":\"no id\"}"), 400},
                     // Nested records must read as their records.
                     {verb::post, A, c.input(engine_id, ",\"model\":{\"id\":" + c.model + "}"), 400},
                     {verb::post, A, c.input(engine_id, ",\"partnumber\":{\"id\":" + c.part + "}"), 400},
                     {verb::post, A, c.input("{\"id\":\"7\"}"), 400},
                     {verb::post, A, c.input(engine_id, R"(,"enginecapacity":12.5)"), 400},
                     {verb::post, A, c.input(engine_id, R"(,"oe":"yes")"), 400},
                     {verb::post, A, c.input(engine_id, R"(,"createdate":"2024-03-05 14:07:09")"), 400},
                     {verb::post, A, c.input("{\"id\":99999}"), 500, failed},
                     // The update reads the body first, then the path.
                     {verb::post, A + "/abc", c.input(engine_id), 400},
                     {verb::post, A + "/99999", c.input(engine_id), 500},
                     {verb::post, A + "/" + app, c.input(engine_id, ",\"model\":{\"id\":" + c.model + "}"), 400},
                     {verb::post, A + "/" + app, R"({"oe":1})", 400},
                     // The flat insert needs its id and links, and a free id.
                     {verb::post, A + "/insert", c.flat(""), 400},
                     {verb::post, A + "/insert", R"({"id":70,"partnumberid":1,"engineid":1})", 400},
                     {verb::post, A + "/insert", R"({"id":70,"modelid":1,"engineid":1})", 400},
                     {verb::post, A + "/insert", R"({"id":70,"modelid":1,"partnumberid":1})", 400},
                     {verb::post, A + "/insert", R"({"id":70,"modelid":"1","partnumberid":1,"engineid":1})", 400},
                     {verb::post, A + "/insert", c.flat(id_flat), 500, failed},
                     {verb::post, A + "/INSERT", R"({"id":70,"modelid":99999,"partnumberid":1,"engineid":1})", 500},
                     // The create-or-update needs oe, and a row for a positive id.
                     {verb::post, A + "/create", c.flat(""), 400},
                     {verb::post, A + "/create", c.flat(R"(,"oe":null)"), 400},
                     {verb::post, A + "/create", c.flat(R"(,"id":99999,"oe":true)"), 404},
                     {verb::post, A + "/create", R"({"oe":true,"modelid":99999})", 500, failed},
                     {verb::delete_, A + "/abc", "", 404},
                     {verb::delete_, A + "/99999", "", 404},
                     {verb::delete_, A + "/" + doomed, "", 204},
                     {verb::delete_, A + "/" + doomed, "", 404},
                     // What an application names cannot be deleted.
                     {verb::delete_, "/api/v1.0/engines/" + c.engine, "", 500, failed},
                 });
    // One name in the result shows that the doomed row is gone and that the refused updates left
    // the kept row's description alone. string_agg skips nulls, so a row without a description
    // would not appear here.
    EXPECT_EQ(db.scalar(R"(SELECT string_agg("description", ',') FROM "Application")"), "kept");
    auto del = t.del(A + "/" + app);
    EXPECT_EQ(del.result_int(), 204);
    EXPECT_TRUE(del.body().empty());
    // Both engines remain: deleting an application does not take along the engine it named, and
    // the earlier delete of that engine was refused.
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Engine")"), "2");
}

TEST(Applications, ReadsLoadAtTwoDepthsAndLookUpByPartNumber) {
    TestApp t;
    auto db = t.sql();
    Catalogue c(db);
    // Inserted first, so the indexed checks on the lists below expect it at 0 and the row without
    // links at 1.
    auto app = c.add_application(db, "full");
    auto bare = *db.scalar(R"(INSERT INTO "Application" ("description", "oe") VALUES ('bare', true) RETURNING "id")");

    // The deep load: the model with its make and product as whole records.
    auto deep = body_json(t.get(A + "/" + app)).as_object();
    // Null fields count here, since this answer writes them as null: the id, eighteen plain fields
    // and three links make 22.
    EXPECT_EQ(deep.size(), 22u) << json::serialize(deep);
    EXPECT_TRUE(deep.at("arrangement").is_null());
    EXPECT_TRUE(deep.at("oe").is_null());
    EXPECT_EQ(deep.at("model").at("make").at("name"), "Deere");
    EXPECT_EQ(deep.at("model").at("product").at("name"), "Tractor");
    EXPECT_EQ(deep.at("engine").at("description"), "V8");
    EXPECT_EQ(deep.at("partnumber").at("number"), "10-100");
    // The deep load goes further down for the model only; the part number's own links stay as bare
    // ids.
    EXPECT_EQ(deep.at("partnumber").at("status"), json::parse("{\"id\":" + c.status + "}"));
    EXPECT_FALSE(deep.at("partnumber").as_object().contains("apps"));

    // The shallow load: the same model with its make and product as ids.
    auto shallow = body_json(t.get(A + "/byid/" + app)).as_object();
    EXPECT_EQ(shallow.at("model").at("make"), json::parse("{\"id\":" + c.make + "}"));
    EXPECT_EQ(shallow.at("model").at("product"), json::parse("{\"id\":" + c.product + "}"));
    EXPECT_EQ(shallow.at("model").at("name"), "6120");
    EXPECT_EQ(shallow.at("engine"), deep.at("engine"));
    EXPECT_EQ(shallow.at("partnumber"), deep.at("partnumber"));

    auto all = body_json(t.get(A + "/all")).as_array();
    ASSERT_EQ(all.size(), 2u);
    // The /all list uses the shallow form, equal to the /byid answer, while the plain list further
    // down must equal the deep one.
    EXPECT_EQ(all[0], json::value(shallow));
    // A row without links: each link an object with a null id.
    for (auto& link : {"model", "partnumber", "engine"})
        EXPECT_EQ(all[1].at(link), json::parse(R"({"id":null})")) << link;
    EXPECT_EQ(all[1].at("oe"), true);

    auto list = body_json(t.get(A)).as_array();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], json::value(deep));
    EXPECT_EQ(list[1].at("id").as_int64(), std::stoll(bare));

    // By part number: its own applications; a word that is no integer lists every one.
    EXPECT_EQ(body_json(t.get(A + "/pn/" + c.part)), json::array{json::value(deep)});
    // A known part without applications gives an empty list, whereas the word in the next check
    // drops the filter altogether.
    EXPECT_EQ(body_json(t.get(A + "/pn/" + c.bare_part)), json::array{});
    EXPECT_EQ(descriptions(body_json(t.get(A + "/pn/abc"))), (std::vector<std::string>{"full", "bare"}));
}

TEST(Applications, CreateAndUpdateTakeTheInputForm) {
    TestApp t;
    auto db = t.sql();
    Catalogue c(db);
    // The engine is read as an engine record: its id alone will do.
    auto r = t.post(A, c.input("{\"id\":" + c.other_engine + "}",
                               R"(,"id":99,"description":"loader","oe":false,"enginecapacity":"12.5",
                                  "createdate":"2001-02-03T04:05:06Z","createuserid":7,"updateuserid":8)"));
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_object();
    // The 99 in the body is ignored and the key is generated, so the later checks use the id from
    // the answer.
    EXPECT_NE(out.at("id"), 99);
    const auto id = std::to_string(out.at("id").as_int64());
    // Comparing the whole object also proves what is absent: this answer leaves out empty fields
    // and the three links, so the links are checked in the table instead.
    EXPECT_EQ(out, json::parse("{\"id\":" + id + R"(,"description":"loader","oe":false,"enginecapacity":"12.5",
        "createdate":"2001-02-03T04:05:06Z","createuserid":7,"updateuserid":8})"));
    // updateDate and webPublish were not in the body and must be null. The engine capacity is text
    // throughout; the status table expects 400 for it as a number.
    EXPECT_EQ(db.query(R"(SELECT "modelId"::text, "partNumberId"::text, "engineId"::text, "engineCapacity",
        "updateDate", "webPublish" FROM "Application" WHERE "id" = $1)", {id}),
              (testing_pg::Rows{{c.model, c.part, c.other_engine, "12.5", std::nullopt, std::nullopt}}));

    // An engine written as a model record, as earlier clients send it, still reads.
    auto as_model = "{\"id\":" + c.engine + ",\"name\":\"x\",\"make\":{\"id\":" + c.make + "},\"product\":{\"id\":" +
                    c.product + "}}";
    // The name, make and product of the model form are extra to an engine; the id is what ends up
    // in engineId.
    auto second = t.post(A, c.input(as_model, R"(,"description":"second")"));
    ASSERT_EQ(second.result_int(), 200) << second.body();
    EXPECT_EQ(db.scalar(R"(SELECT "engineId"::text FROM "Application" WHERE "description" = 'second')"), c.engine);

    // The update copies the eighteen fields and keeps the links; it answers
    // the loaded model and part number, never the engine.
    auto u = t.post(A + "/" + id, c.input("{\"id\":" + c.engine + "}", R"(,"description":"only")"));
    // The body names c.engine while the row holds other_engine. Model and part number are the same
    // on both sides, so the engine is the link that shows whether the update leaves links alone.
    ASSERT_EQ(u.result_int(), 200) << u.body();
    auto updated = body_json(u).as_object();
    EXPECT_EQ(updated.at("description"), "only");
    // The create had set the first five of these. Leaving them out of the update's body clears
    // them, so a caller has to send every field it wants to keep.
    for (auto key : {"oe", "enginecapacity", "createdate", "createuserid", "updateuserid", "engine"})
        EXPECT_FALSE(updated.contains(key)) << key;
    EXPECT_EQ(updated.at("model").at("make").at("name"), "Deere");
    EXPECT_EQ(updated.at("partnumber").at("id").as_int64(), std::stoll(c.part));
    // The row confirms both halves: the omitted fields are now null, and engineId is still the
    // engine given at creation.
    EXPECT_EQ(db.query(R"(SELECT "description", "oe", "engineCapacity", "createDate", "createUserId",
        "engineId"::text FROM "Application" WHERE "id" = $1)", {id}),
              (testing_pg::Rows{{"only", std::nullopt, std::nullopt, std::nullopt, std::nullopt, c.other_engine}}));
}

TEST(Applications, FlatInsertAndCreateOrUpdate) {
    // Set before the service starts, so that it runs with this zone. India is 5:30 ahead of UTC
    // and has no summer time, which makes a local time read as UTC easy to tell apart.
    use_time_zone("Asia/Kolkata");
    TestApp t;
    auto db = t.sql();
    Catalogue c(db);
    // The flat form takes dates as local time with a space. 14:07:09 less 5:30 is 08:37:09Z. The
    // updatedate, in the T and Z form, is not refused but ends up null, the reverse of the nested
    // form, where the spaced date is a 400.
    auto r = t.post(A + "/insert", c.flat(R"(,"id":70,"description":"flat","oe":true,"createuserid":3,
        "createdate":"2024-03-05 14:07:09","updatedate":"2024-03-05T14:07:09Z","updateuserid":4)"));
    ASSERT_EQ(r.result_int(), 200) << r.body();
    EXPECT_EQ(body_json(r), json::parse(R"({"id":70,"description":"flat","oe":true,"createuserid":3,
        "createdate":"2024-03-05T08:37:09Z","updateuserid":4})"));
    // Reading the columns back shows that the null updatedate was stored and not merely left out
    // of the answer. The +00 appears because the test's session prints times in UTC.
    EXPECT_EQ(db.query(R"(SELECT "createDate"::text, "updateDate", "engineId"::text FROM "Application"
        WHERE "id" = 70)"),
              (testing_pg::Rows{{"2024-03-05 08:37:09+00", std::nullopt, c.engine}}));

    // A create-or-update without a positive id inserts, for user -1, now.
    auto n = t.post(A + "/create", R"({"id":0,"oe":true,"description":"new","modelid":-3,"engineid":)" +
                                       c.engine + R"(,"createuserid":5,"createdate":"2001-01-01 00:00:00"})");
    // Id 0 counts as no id, modelid -3 and the missing partnumberid as no link; none of them is an
    // error.
    ASSERT_EQ(n.result_int(), 200) << n.body();
    auto created = body_json(n).as_object();
    EXPECT_NE(created.at("id").as_int64(), 70);  // generated keys pass explicit ones by
    // The body asked for user 5 and a date in 2001; both are overruled on an insert.
    EXPECT_EQ(created.at("createuserid"), -1);
    EXPECT_EQ(created.at("updateuserid"), -1);
    EXPECT_TRUE(recent(db, created.at("createdate")));
    // Unlike the flat insert, this answer writes empty fields as null and includes the links.
    EXPECT_TRUE(created.at("arrangement").is_null());
    EXPECT_EQ(created.at("model"), json::parse(R"({"id":null})"));
    EXPECT_EQ(created.at("partnumber"), json::parse(R"({"id":null})"));
    EXPECT_EQ(created.at("engine"), json::parse("{\"id\":" + c.engine + "}"));

    // With the id of a row it updates that row: the creation stays, the
    // links change only where the body gives a positive id.
    auto u = t.post(A + "/create", R"({"id":70,"oe":false,"arrangement":"left","modelid":0,"partnumberid":)" +
                                       c.bare_part + ",\"engineid\":" + c.other_engine + "}");
    // Here modelid 0 means keep, so the model from the flat insert must stay, while the two
    // positive ids replace the part number and the engine.
    ASSERT_EQ(u.result_int(), 200) << u.body();
    auto updated = body_json(u).as_object();
    EXPECT_EQ(updated.at("id"), 70);
    EXPECT_EQ(updated.at("createdate"), "2024-03-05T08:37:09Z");
    EXPECT_EQ(updated.at("createuserid"), 3);
    EXPECT_EQ(updated.at("updateuserid"), -1);
    EXPECT_TRUE(recent(db, updated.at("updatedate")));
    // Plain fields are not kept as links are: the body had no description, so "flat" is cleared.
    EXPECT_TRUE(updated.at("description").is_null());
    EXPECT_EQ(updated.at("model"), json::parse("{\"id\":" + c.model + "}"));
    // The full row: user 3 and the first creation time survive, the updater is -1, and oe reads
    // "f", PostgreSQL's text for false.
    EXPECT_EQ(db.query(R"(SELECT "description", "arrangement", "oe", "createDate"::text, "createUserId",
        "updateUserId", "modelId"::text, "partNumberId"::text, "engineId"::text FROM "Application" WHERE "id" = 70)"),
              (testing_pg::Rows{{std::nullopt, "left", "f", "2024-03-05 08:37:09+00", "3", "-1", c.model, c.bare_part,
                                 c.other_engine}}));
}
