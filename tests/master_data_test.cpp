// The five-route collections of the part master data (vendors, customers,
// locations, statuses, part types) against the running service and a real
// database: the status matrix each collection has, and what each stores and
// answers.
#include <functional>

#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;

const std::string API = "/api/v1.0/";
const std::string kFailed = "Something went wrong.";
const std::string kBadRequest = "Bad Request";

// A part code (with its part type) that part numbers can belong to; its id.
std::string part_code(testing_pg::SyncConnection& db) {
    auto type = db.scalar(R"(INSERT INTO "PartType" ("name", "description") VALUES ('t', 'd') RETURNING "id")");
    return *db.scalar(R"(INSERT INTO "PartCode" ("partTypeId") VALUES ($1) RETURNING "id")", {type});
}

// A part number whose `column` names the row `id`.
void part_number_naming(testing_pg::SyncConnection& db, const std::string& column, const std::string& id) {
    db.query(R"(INSERT INTO "PartNumber" ("partCodeId", ")" + column + R"(") VALUES ($1, $2))", {part_code(db), id});
}

// The statuses that differ between the collections.
struct Collection {
    std::string group;
    std::string body;                // a valid create and update body
    int read_missing, update_missing, delete_missing;
    bool id_before_body;             // the update tests :id before it reads its body
    std::function<void(testing_pg::SyncConnection&, const std::string&)> refer;  // a row that names the id
};

std::vector<Collection> collections() {
    auto from_part_number = [](std::string column) {
        return [column](testing_pg::SyncConnection& db, const std::string& id) { part_number_naming(db, column, id); };
    };
    return {
        {"vendors", R"({"name":"v"})", 500, 404, 404, true, from_part_number("secondaryVendorId")},
        {"customers", R"({"name":"c"})", 500, 500, 500, false, from_part_number("primaryCustomerId")},
        {"locations", R"({"name":"l"})", 500, 500, 500, false, from_part_number("packingLocationId")},
        {"statuses", R"({"name":"s"})", 500, 404, 404, true, from_part_number("statusId")},
        {"parttypes", R"({"name":"t","description":"d"})", 500, 500, 404, true,
         [](testing_pg::SyncConnection& db, const std::string& id) {
             db.query(R"(INSERT INTO "PartCode" ("partTypeId") VALUES ($1))", {id});
         }},
    };
}

}  // namespace

TEST(MasterData, EachCollectionAnswersItsStatusMatrix) {
    for (auto& c : collections()) {
        SCOPED_TRACE(c.group);
        TestApp t;
        auto db = t.sql();
        const std::string g = API + c.group;
        const std::string bad = R"({"name":5,"description":5})";
        auto empty = t.get(g);
        EXPECT_EQ(empty.result_int(), 200);
        EXPECT_EQ(body_json(empty), json::array{});
        run_cases(t, {
                         {verb::get, g + "/abc", "", 400, kBadRequest},
                         {verb::get, g + "/999999", "", c.read_missing},
                         {verb::post, g + "/999999", c.body, c.update_missing},
                         {verb::post, g + "/999999", bad, 400},
                         {verb::post, g + "/abc", c.body, 400, kBadRequest},
                         {verb::post, g, bad, 400},
                         {verb::post, g, "[]", 400},
                         {verb::post, g, "not json", 400},
                         {verb::delete_, g + "/abc", "", 400, kBadRequest},
                         {verb::delete_, g + "/999999", "", c.delete_missing},
                     });
        // Which of the two faults of an update is answered shows which is tested first.
        auto both = t.post(g + "/abc", bad);
        EXPECT_EQ(both.result_int(), 400);
        EXPECT_EQ(body_json(both).at("reason") == json::value(kBadRequest), c.id_before_body) << both.body();

        auto created = t.post(g, c.body);
        ASSERT_EQ(created.result_int(), 200) << created.body();
        auto id = std::to_string(body_json(created).at("id").as_int64());
        auto kept = std::to_string(body_json(t.post(g, c.body)).at("id").as_int64());
        c.refer(db, kept);
        run_cases(t, {
                         {verb::get, g + "/" + id, "", 200},
                         {verb::post, g + "/" + id, c.body, 200},
                         {verb::delete_, g + "/" + kept, "", 500, kFailed},
                         {verb::get, g + "/" + kept, "", 200},
                         {verb::get, g, "", 200},
                     });
        auto del = t.del(g + "/" + id);
        EXPECT_EQ(del.result_int(), 200);
        EXPECT_TRUE(del.body().empty());
        run_cases(t, {{verb::delete_, g + "/" + id, "", c.delete_missing},
                      {verb::get, g + "/" + id, "", c.read_missing}});
        EXPECT_EQ(body_json(t.get(g)).as_array().size(), 1u);
    }
}

namespace {

const std::string kDates = R"("createdate":"2001-02-03T04:05:06Z","createuserid":3,
    "updatedate":"2002-03-04T05:06:07Z","updateuserid":4)";

json::object answer(const Response& r) {
    EXPECT_EQ(r.result_int(), 200) << r.body();
    return body_json(r).as_object();
}

std::string id_of(const json::object& o) { return std::to_string(o.at("id").as_int64()); }

}  // namespace

// Vendors, customers and locations: the create answers only what it stored,
// an update rewrites every field from its body, and the body's id is the
// row's key only in a location create.
TEST(MasterData, CreatesAndUpdatesOfVendorsCustomersAndLocations) {
    TestApp t;
    auto db = t.sql();
    struct Kind {
        std::string group, table, extra;  // extra: members beyond name and the audit fields
        bool create_keeps_id;
    };
    for (const Kind& k : {Kind{"vendors", "Vendor", R"("description":"d","erpid":"E-1",)", false},
                          Kind{"customers", "Customer", R"("description":"d",)", false},
                          Kind{"locations", "Location", R"("description":"d",)", true}}) {
        SCOPED_TRACE(k.group);
        const std::string g = API + k.group;
        const auto count = [&] { return db.scalar(R"(SELECT count(*) FROM ")" + k.table + R"(")"); };

        // Only a name: the answer holds id and name.
        auto bare = answer(t.post(g, R"({"name":""})"));
        EXPECT_EQ(bare, json::parse(R"({"id":)" + id_of(bare) + R"(,"name":""})"));

        // Every member, with an id of 4000: dates are kept as sent, never stamped.
        auto full = answer(t.post(g, R"({"id":4000,"name":"Full",)" + k.extra + kDates + "}"));
        EXPECT_EQ(full.at("id") == json::value(4000), k.create_keeps_id);
        auto expected = json::parse(R"({"id":)" + id_of(full) + R"(,"name":"Full",)" + k.extra + kDates + "}");
        EXPECT_EQ(full, expected);
        EXPECT_EQ(answer(t.get(g + "/" + id_of(full))), expected);
        EXPECT_EQ(db.scalar(R"(SELECT "createDate" = '2001-02-03T04:05:06Z' FROM ")" + k.table +
                            R"(" WHERE "id" = $1)", {id_of(full)}),
                  "t");

        // A body without a name stores nothing.
        auto before = count();
        EXPECT_EQ(t.post(g, R"({"description":"no name"})").result_int(), 400);
        EXPECT_EQ(t.post(g, R"({"name":null})").result_int(), 400);
        EXPECT_EQ(count(), before);

        // The update writes the row the path names, whatever id the body
        // carries, and empties every field the body leaves out.
        auto other = db.query(R"(SELECT * FROM ")" + k.table + R"(" WHERE "id" = $1)", {id_of(bare)});
        auto updated = answer(t.post(g + "/" + id_of(full), R"({"id":)" + id_of(bare) + R"(,"name":"Renamed"})"));
        EXPECT_EQ(updated, json::parse(R"({"id":)" + id_of(full) + R"(,"name":"Renamed"})"));
        EXPECT_EQ(answer(t.get(g + "/" + id_of(full))), updated);
        EXPECT_EQ(db.query(R"(SELECT * FROM ")" + k.table + R"(" WHERE "id" = $1)", {id_of(bare)}), other);

        // The list answers the Output form of every row.
        auto list = body_json(t.get(g)).as_array();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_TRUE(list[0] == updated || list[1] == updated) << json::serialize(list);
    }
    // A second location under a taken id is refused and changes nothing.
    auto taken = t.post(API + "locations", R"({"id":4000,"name":"again"})");
    EXPECT_EQ(taken.result_int(), 500);
    EXPECT_EQ(body_json(taken).at("reason"), json::value(kFailed));
    EXPECT_EQ(db.scalar(R"(SELECT "name" FROM "Location" WHERE "id" = 4000)"), "Renamed");
}

// Statuses: every member is optional, and the three lists of a body are
// read, each element as its record, and dropped.
TEST(MasterData, StatusesStoreTheirFieldsAndDropTheBodysLists) {
    TestApp t;
    auto db = t.sql();
    const std::string g = API + "statuses";
    auto bare = answer(t.post(g, "{}"));
    EXPECT_EQ(bare, json::parse(R"({"id":)" + id_of(bare) + "}"));
    EXPECT_EQ(answer(t.get(g + "/" + id_of(bare))), bare);

    auto code = part_code(db);
    auto other = *db.scalar(R"(INSERT INTO "Status" ("name") VALUES ('other') RETURNING "id")");
    auto part = *db.scalar(R"(INSERT INTO "PartNumber" ("partCodeId", "statusId") VALUES ($1, $2) RETURNING "id")",
                           {code, other});
    auto parts_before = db.query(R"(SELECT * FROM "PartNumber")");
    const std::string part_json = R"({"id":)" + part + R"(,"number":"changed","partcode":{"id":)" + code +
                                  R"(},"status":{"id":)" + other + R"(},"replacedby":{},"replaces":{},
        "primaryvendor":{},"secondaryvendor":{},"primarycustomer":{},"pickinglocation":{},"packinglocation":{}})";
    auto named = answer(t.post(g, R"({"name":"Released",)" + kDates + R"(,"partnumbers":[)" + part_json +
                                      R"(],"applications":[],"designspecs":[]})"));
    EXPECT_EQ(named, json::parse(R"({"id":)" + id_of(named) + R"(,"name":"Released",)" + kDates + "}"));
    EXPECT_EQ(db.query(R"(SELECT * FROM "PartNumber")"), parts_before);

    // A list that does not read as its records fails the whole body.
    auto count = db.scalar(R"(SELECT count(*) FROM "Status")");
    for (auto bad : {R"({"name":"x","designspecs":5})", R"({"name":"x","partnumbers":[{}]})",
                     R"({"name":"x","applications":[{"id":"1"}]})", R"({"name":5})"})
        EXPECT_EQ(t.post(g, bad).result_int(), 400) << bad;
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Status")"), count);

    // An update with only a name empties the four audit fields.
    auto renamed = answer(t.post(g + "/" + id_of(named), R"({"name":"Obsolete","partnumbers":[]})"));
    EXPECT_EQ(renamed, json::parse(R"({"id":)" + id_of(named) + R"(,"name":"Obsolete"})"));
    EXPECT_EQ(db.query(R"(SELECT "createDate", "createUserId", "updateDate", "updateUserId" FROM "Status"
        WHERE "id" = $1)", {id_of(named)}),
              (testing_pg::Rows{{std::nullopt, std::nullopt, std::nullopt, std::nullopt}}));
    auto list = body_json(t.get(g)).as_array();
    EXPECT_EQ(list.size(), 3u);
}
