// The part-number routes against the running service and a real database.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;
using Db = testing_pg::SyncConnection;
using testing_pg::Value;

// Targets are built by appending to this prefix; the bare prefix is the target of the full create.
const std::string P = "/api/v1.0/partnumbers";

// Appends the RETURNING clause itself, so the statement passed in must be an INSERT that ends
// without one and without a semicolon. The new id comes back as text, ready for a path, a JSON
// body or a further parameter.
std::string insert(Db& db, const std::string& sql, const std::vector<Value>& params = {}) {
    return *db.scalar(sql + " RETURNING \"id\"", params);
}

// The master data a part refers to.
struct Masters {
    // Ids as text. Where a kind of record comes in two, one serves as the starting value and the
    // other as the changed value, or they fill two columns such as the primary and the secondary
    // vendor, so that a mix-up shows in the answer.
    std::string type, code, code2, status, status2, vendor, vendor2, customer, location, location2;
    // The part type is inserted first because both part codes store its id. Names differ within
    // each pair, which lets a test recognise the loaded record by its name.
    explicit Masters(Db& db) {
        type = insert(db, R"(INSERT INTO "PartType" ("name", "description") VALUES ('Pumps', 'd'))");
        code = insert(db, R"(INSERT INTO "PartCode" ("name", "code", "partTypeId") VALUES ('PC', 'P-1', $1))", {type});
        code2 = insert(db, R"(INSERT INTO "PartCode" ("name", "partTypeId") VALUES ('PC2', $1))", {type});
        status = insert(db, R"(INSERT INTO "Status" ("name") VALUES ('Active'))");
        status2 = insert(db, R"(INSERT INTO "Status" ("name") VALUES ('Obsolete'))");
        vendor = insert(db, R"(INSERT INTO "Vendor" ("name") VALUES ('V1'))");
        vendor2 = insert(db, R"(INSERT INTO "Vendor" ("name") VALUES ('V2'))");
        customer = insert(db, R"(INSERT INTO "Customer" ("name") VALUES ('C1'))");
        location = insert(db, R"(INSERT INTO "Location" ("name") VALUES ('L1'))");
        location2 = insert(db, R"(INSERT INTO "Location" ("name") VALUES ('L2'))");
    }

    // A part with its code (and no other reference); nullopt leaves a column NULL.
    std::string part(Db& db, Value number, Value status = std::nullopt, Value replaces = std::nullopt) const {
        // The description is always 'desc', which the minimal list shows for a part without a
        // number. The code is the first of the two, so an update to code2 is visible.
        return insert(db, R"(INSERT INTO "PartNumber" ("partNumber1", "partCodeId", "statusId", "replacesId",
            "description") VALUES ($1, $2, $3, $4, 'desc'))",
                      {number, code, status, replaces});
    }
    // A part that refers to every kind of record.
    std::string full_part(Db& db, const std::string& number, const std::string& other) const {
        // $4 is used twice, so the same part is both the replaced and the replacing one; it must
        // be stored beforehand. No description is given, so that column stays NULL and the single
        // read is expected to leave it out.
        return insert(db, R"(INSERT INTO "PartNumber" ("partNumber1", "partCodeId", "statusId", "replacesId",
            "replacedById", "primaryVendorId", "secondaryVendorId", "primaryCustomerId", "pickingLocationId",
            "packingLocationId", "stdCost", "weight", "createUserId")
            VALUES ($1, $2, $3, $4, $4, $5, $6, $7, $8, $9, 2.5, '3 kg', 11))",
                      {number, code, status, other, vendor, vendor2, customer, location, location2});
    }

    // Record JSON of a part code / part / status / vendor as a body embeds it.
    std::string code_json(const std::string& id) const {
        // The part type and the parent object are both written because a part code given by its id
        // alone is refused with 400, as the route table shows. An empty parent object stands for a
        // code without a parent.
        return "{\"id\":" + id + ",\"parttype\":{\"id\":" + type + "},\"parent\":{}}";
    }
    // Writes each relation of the embedded part, the unset ones as empty objects. The status id 1
    // is a constant and not one of the fixture's ids. The function is static because it uses its
    // arguments alone, so the caller supplies the part code.
    static std::string part_json(const std::string& id, const std::string& code_id) {
        return "{\"id\":" + id + ",\"partcode\":{\"id\":" + code_id +
               "},\"status\":{\"id\":1},\"replacedby\":{},\"replaces\":{},\"primaryvendor\":{},"
               "\"secondaryvendor\":{},\"primarycustomer\":{},\"pickinglocation\":{},\"packinglocation\":{}}";
    }
    // The name "V" matches neither stored vendor. An answer that says "V1" or "V2" therefore took
    // the name from the database and not from the body.
    static std::string vendor_json(const std::string& id) { return "{\"id\":" + id + ",\"name\":\"V\"}"; }

    // An update body naming every parent it needs.
    std::string update_body(const std::string& number, const std::string& replaces, const std::string& vendor_id,
                            const std::string& extra = {}) const {
        // The extra text must begin with a comma, as in ,"stdcost":4. It stands after the default
        // updateuserid, so an extra ,"updateuserid":null repeats the key with a later value, and
        // the route table expects 400 for that body. The code and the status are the second ones,
        // which differ from what part() and full_part() store, and the secondary vendor has a name
        // but no id.
        return "{\"number\":\"" + number + "\",\"createuserid\":1,\"updateuserid\":2" + extra +
               ",\"partcode\":" + code_json(code2) + ",\"replaces\":" + part_json(replaces, code) +
               ",\"replacedby\":" + part_json(replaces, code) + ",\"status\":{\"id\":" + status2 +
               "},\"primaryvendor\":" + vendor_json(vendor_id) + ",\"secondaryvendor\":{\"name\":\"none\"}}";
    }
};

// Turns an integer id from an answer into the text that SQL parameters and string comparisons
// need. as_int64() throws if the value is not a signed integer, which fails the test.
std::string s(const json::value& v) { return std::to_string(v.as_int64()); }

}  // namespace

// Sets up seven parts, several of them held by a different kind of reference, so that each ground
// for refusing a delete is tried on its own part.
TEST(PartNumbers, AnswerEveryStatusOfTheRouteTable) {
    TestApp t;
    auto db = t.sql();
    Masters m(db);
    auto part = m.part(db, "100", m.status);
    auto replaced = m.part(db, "101");
    // The reference runs from this part to the one before it. That blocks the delete of the
    // replaced part but not of this one, which is deleted at the end of the test.
    auto replacing = m.part(db, "102", std::nullopt, replaced);
    auto free = m.part(db, "103");
    auto specified = m.part(db, "104");
    auto spec = insert(db, R"(INSERT INTO "DesignSpec" ("partNumberId", "statusId") VALUES ($1, $2))",
                       {specified, m.status});
    auto listed = m.part(db, "105");
    // A bom line needs a part and a design spec. It takes the spec of the previous part but names
    // its own part, so this part is held by the bom line alone.
    db.query(R"(INSERT INTO "Bom" ("old", "new", "partNumberId", "designSpecId") VALUES ('o', 'n', $1, $2))",
             {listed, spec});
    auto customers = m.part(db, "106");
    db.query(R"(INSERT INTO "XCustomerPartNumber" ("customerId", "partNumberId") VALUES ($1, $2))",
             {m.customer, customers});
    const std::string failed = "Something went wrong.";
    const std::string count = R"(SELECT count(*) FROM "PartNumber")";
    // Enough for a create, but without the further members an update requires, so the same body is
    // sent to an existing part below and has to give 400.
    auto good = "{\"number\":\"1\",\"partcode\":" + m.code_json(m.code) + "}";
    // Complete and valid; it is sent to an id that does not exist, so the 500 comes from the
    // missing row and not from the body.
    auto upd = m.update_body("1", free, m.vendor);

    // The order of the rows matters. The free part is named in update bodies first and deleted
    // near the end, and the repeated delete expects 404 because the first one removed it. That
    // delete also relies on the refused update before it: had it been stored, the part would now
    // refer to the free one and block its removal.
    run_cases(t, {
                     {verb::get, P + "/all", "", 200},
                     {verb::get, P + "/id/abc", "", 400},
                     {verb::get, P + "/id/999999", "", 500},
                     {verb::get, P + "/id/" + part, "", 200},
                     {verb::get, P + "/num/999", "", 500},
                     {verb::get, P + "/minimal", "", 200},
                     {verb::get, P + "/getbyid/abc", "", 400},
                     {verb::get, P + "/getbyid/999999", "", 500},
                     {verb::get, P + "/getbyid/" + part, "", 200},
                     // Create: the number and a part code with an id are required;
                     // a nested part code is read as a whole part-code record.
                     {verb::post, P, "not json", 400},
                     {verb::post, P, "{\"partcode\":" + m.code_json(m.code) + "}", 400},
                     {verb::post, P, R"({"number":"1"})", 400},
                     {verb::post, P, "{\"number\":\"1\",\"partcode\":{\"id\":" + m.code + "}}", 400},
                     {verb::post, P, "{\"number\":\"1\",\"partcode\":{\"parttype\":{\"id\":1},\"parent\":{}}}", 400},
                     {verb::post, P, "{\"number\":1,\"partcode\":" + m.code_json(m.code) + "}", 400},
                     {verb::post, P, "{\"number\":\"1\",\"partcode\":" + m.code_json("999999") + "}", 500, failed},
                     {verb::post, P, "{\"id\":" + part + ",\"number\":\"1\",\"partcode\":" + m.code_json(m.code) + "}",
                      500, failed},
                     {verb::post, P, "{\"number\":\"1\",\"status\":{\"id\":999999},\"partcode\":" + m.code_json(m.code) + "}",
                      500, failed},
                     // The alternative create: createuserid is required, the ids have their own JSON types.
                     {verb::post, P + "/alt", "{\"partcodeid\":\"" + m.code + "\"}", 400},
                     {verb::post, P + "/alt", "{\"createuserid\":\"1\",\"partcodeid\":" + m.code + "}", 400},
                     {verb::post, P + "/alt", "{\"createuserid\":\"1\",\"statusid\":\"3\",\"partcodeid\":\"" + m.code + "\"}", 400},
                     {verb::post, P + "/alt", R"({"createuserid":"1"})", 500, failed},
                     {verb::post, P + "/alt", R"({"createuserid":"1","partcodeid":"x"})", 500, failed},
                     // The asynchronous create: a status and a part code, both as integer text.
                     {verb::post, P + "/async", "{\"statusid\":\"two\",\"partcodeid\":\"" + m.code + "\"}", 400},
                     {verb::post, P + "/async", "{\"statusid\":\"" + m.status + "\",\"partcodeid\":\"\"}", 400},
                     {verb::post, P + "/async", "{\"partcodeid\":\"" + m.code + "\"}", 400},
                     {verb::post, P + "/async", "{\"statusid\":" + m.status + ",\"partcodeid\":\"" + m.code + "\"}", 400},
                     {verb::post, P + "/async", "{\"statusid\":\"999999\",\"partcodeid\":\"" + m.code + "\"}", 500, failed},
                     // Update: the id is tested before the body is read; then the required members.
                     {verb::post, P + "/abc", "not json", 400},
                     {verb::post, P + "/" + part, "not json", 400},
                     {verb::post, P + "/" + part, good, 400},
                     {verb::post, P + "/" + part, m.update_body("1", free, m.vendor, ",\"updateuserid\":null"), 400},
                     {verb::post, P + "/999999", upd, 500},
                     {verb::post, P + "/" + part, m.update_body("1", free, "999999"), 500, failed},
                     // The range maximum needs two integer bounds.
                     {verb::get, P + "/max", "", 400, "Bad Request"},
                     {verb::get, P + "/max?minpn=1", "", 400, "Bad Request"},
                     {verb::get, P + "/max?minpn=1&maxpn=x", "", 400, "Bad Request"},
                     {verb::get, P + "/max?minpn=1.5&maxpn=2", "", 400, "Bad Request"},
                     {verb::get, P + "/max?minpn=1&maxpn=2", "", 200},
                     // Deletes: refused while other rows refer to the part.
                     {verb::delete_, P + "/abc", "", 400},
                     {verb::delete_, P + "/999999", "", 404},
                     {verb::delete_, P + "/" + replaced, "", 500, failed},
                     {verb::delete_, P + "/" + specified, "", 500, failed},
                     {verb::delete_, P + "/" + listed, "", 500, failed},
                     {verb::delete_, P + "/" + customers, "", 500, failed},
                     {verb::delete_, P + "/" + free, "", 200},
                     {verb::delete_, P + "/" + free, "", 404},
                 });
    // Seven parts were set up and one was deleted, which leaves six; a refused create that had
    // stored a row would raise the count.
    EXPECT_EQ(db.scalar(count), "6");
    // The refused updates carried the number "1", so "100" shows that none of them reached the
    // row, including the one that failed on its unknown vendor.
    EXPECT_EQ(db.scalar(R"(SELECT "partNumber1" FROM "PartNumber" WHERE "id" = $1)", {part}), "100");

    // The constant words win over :id, in any letter case.
    auto alt = t.post(P + "/ALT", "{\"createuserid\":\"1\",\"partcodeid\":\"" + m.code + "\"}");
    EXPECT_EQ(alt.result_int(), 200) << alt.body();
    auto async = t.post(P + "/async", "{\"statusid\":\"" + m.status + "\",\"partcodeid\":\"" + m.code + "\"}");
    EXPECT_EQ(async.result_int(), 200) << async.body();
    // The numbered parts left run from 100 to 106 and the two just created have no number, so
    // nothing lies between 1 and 2. An empty range answers a null id and the number 0, with status
    // 200.
    EXPECT_EQ(body_json(t.get(P + "/max?minpn=1&maxpn=2")), json::parse(R"({"id":null,"number":0})"));
    // No row refers to this part, though it refers to another itself; an outgoing reference does
    // not block a delete.
    auto del = t.del(P + "/" + replacing);
    EXPECT_EQ(del.result_int(), 200);
    EXPECT_TRUE(del.body().empty());
}

TEST(PartNumbers, ReadsLoadTheMasterData) {
    TestApp t;
    auto db = t.sql();
    Masters m(db);
    // Four parts are stored in this order: other, full, the one numbered "0234" and bare. The list
    // checks below use these positions, index 1 for full and index 3 for bare. The second status
    // here keeps the nested part's status distinct from that of the full part.
    auto other = m.part(db, "200", m.status2);
    auto full = m.full_part(db, "234", other);
    m.part(db, "0234");
    auto bare = m.part(db, std::nullopt);  // no number and no status

    // The Output: the base query's parents loaded, nested part numbers
    // without their own relations, no customer or locations.
    auto read = body_json(t.get(P + "/id/" + full)).as_object();
    EXPECT_EQ(read.at("number"), "234");
    EXPECT_EQ(read.at("stdcost"), 2.5);
    EXPECT_EQ(read.at("weight"), "3 kg");
    EXPECT_EQ(read.at("createuserid"), 11);
    EXPECT_FALSE(read.contains("description"));
    EXPECT_EQ(read.at("partcode").at("code"), "P-1");
    EXPECT_EQ(read.at("partcode").at("parttype").at("name"), "Pumps");
    EXPECT_EQ(read.at("status").at("name"), "Active");
    EXPECT_EQ(read.at("replaces").at("number"), "200");
    // The nested part keeps its links as bare ids: its status has an id but no name, and its
    // missing vendor is an object with a null id.
    EXPECT_EQ(read.at("replaces").at("status"), json::parse("{\"id\":" + m.status2 + "}"));
    EXPECT_EQ(read.at("replaces").at("primaryvendor"), json::parse(R"({"id":null})"));
    EXPECT_EQ(read.at("replacedby").at("id"), std::stoll(other));
    EXPECT_EQ(read.at("primaryvendor").at("name"), "V1");
    EXPECT_EQ(read.at("secondaryvendor").at("name"), "V2");
    // The full part does have a customer and both locations stored, so their absence comes from
    // the form of this answer and not from empty columns.
    for (auto k : {"primarycustomer", "pickinglocation", "packinglocation", "designspecs", "apps"})
        EXPECT_FALSE(read.contains(k)) << k;

    // A part without number, status or vendors: those members are left out,
    // and the row breaks no list.
    auto plain = body_json(t.get(P + "/id/" + bare)).as_object();
    for (auto k : {"number", "status", "primaryvendor", "replaces"}) EXPECT_FALSE(plain.contains(k)) << k;
    EXPECT_EQ(plain.at("partcode").at("name"), "PC");
    auto all = body_json(t.get(P + "/all")).as_array();
    ASSERT_EQ(all.size(), 4u);
    // Comparing the whole value shows that the list and the single read give the same members for
    // the same part.
    EXPECT_EQ(all[1], json::value(read));
    auto minimal = body_json(t.get(P + "/minimal")).as_array();
    ASSERT_EQ(minimal.size(), 4u);
    // The description is left out here because full_part() stores none. The entry for the bare
    // part is the reverse case, with a description but no number.
    EXPECT_EQ(minimal[1], json::parse("{\"id\":" + full + ",\"number\":\"234\"}"));
    EXPECT_EQ(minimal[3], json::parse("{\"id\":" + bare + ",\"description\":\"desc\"}"));

    // By number: the exact text.
    EXPECT_EQ(body_json(t.get(P + "/num/234")).at("id"), std::stoll(full));
    EXPECT_EQ(body_json(t.get(P + "/num/0234")).at("number"), "0234");

    // The record JSON of the full read: every parent, an absent one as a null id.
    auto graph = body_json(t.get(P + "/getbyid/" + bare)).as_object();
    EXPECT_EQ(graph.at("status"), json::parse(R"({"id":null})"));
    EXPECT_EQ(graph.at("primarycustomer"), json::parse(R"({"id":null})"));
    EXPECT_TRUE(graph.at("number").is_null());
    // An empty array means that the relation was loaded and has no rows, whereas the member
    // checked next is missing altogether.
    EXPECT_EQ(graph.at("designspecs"), json::array{});
    EXPECT_FALSE(graph.contains("apps"));
    auto whole = body_json(t.get(P + "/getbyid/" + full)).as_object();
    // This read gives the customer and the locations of the same part for which the read by /id/
    // leaves them out.
    EXPECT_EQ(whole.at("primarycustomer").at("name"), "C1");
    EXPECT_EQ(whole.at("pickinglocation").at("name"), "L1");
    EXPECT_EQ(whole.at("packinglocation").at("name"), "L2");
    EXPECT_EQ(whole.at("partcode").at("parttype").at("name"), "Pumps");
    EXPECT_EQ(whole.at("replaces").at("number"), "200");
}

TEST(PartNumbers, CreatesStoreWhatTheirBodiesMayCarry) {
    TestApp t;
    auto db = t.sql();
    Masters m(db);
    // A stored part that the body can name under replaces, so that a NULL in that column means the
    // create ignored the member and not that the part was unknown.
    auto old = m.part(db, "9");

    // The full create: part code and status from the body, nothing else of
    // its nested records; both dates are the insert time.
    auto c = t.post(P, "{\"number\":\"501\",\"createdate\":\"2001-01-01T00:00:00Z\",\"partcode\":" +
                           m.code_json(m.code) + ",\"replaces\":" + Masters::part_json(old, m.code) +
                           ",\"primaryvendor\":" + Masters::vendor_json(m.vendor) + "}");
    ASSERT_EQ(c.result_int(), 200) << c.body();
    auto made = body_json(c).as_object();
    EXPECT_EQ(made.at("number"), "501");
    EXPECT_TRUE(recent(db, made.at("createdate"))) << made;
    // The body sent a creation date of 2001. Equal and recent dates show that it was replaced and
    // that both columns got the same time.
    EXPECT_EQ(made.at("createdate"), made.at("updatedate"));
    // The answer leaves out even the part code, which is stored, so what was written has to be
    // checked in the table.
    for (auto k : {"partcode", "status", "replaces", "primaryvendor"}) EXPECT_FALSE(made.contains(k)) << k;
    auto row = db.query(R"(SELECT "partCodeId"::text, "statusId"::text, "replacesId"::text, "primaryVendorId"::text
        FROM "PartNumber" WHERE "id" = $1)",
                        {s(made.at("id"))});
    EXPECT_EQ(row.at(0), (testing_pg::Row{m.code, std::nullopt, std::nullopt, std::nullopt}));

    // A body id becomes the key (here the one the database would choose
    // next), and keys generated later pass it by.
    auto key = *db.scalar(R"(SELECT max("id") + 1 FROM "PartNumber")");
    // The key is one above the highest id in the table: with ids 1 and 2 stored it would be 3. The
    // same id is sent again below and has to fail, and then a create without an id has to succeed
    // under another key.
    auto keyed = t.post(P, "{\"id\":" + key + ",\"number\":\"x\",\"status\":{},\"partcode\":" + m.code_json(m.code) + "}");
    ASSERT_EQ(keyed.result_int(), 200) << keyed.body();
    EXPECT_EQ(s(body_json(keyed).at("id")), key);
    EXPECT_EQ(t.post(P, "{\"id\":" + key + ",\"number\":\"y\",\"partcode\":" + m.code_json(m.code) + "}").result_int(),
              500);
    auto after = t.post(P, "{\"number\":\"z\",\"partcode\":" + m.code_json(m.code) + "}");
    ASSERT_EQ(after.result_int(), 200) << after.body();
    EXPECT_NE(s(body_json(after).at("id")), key);

    // The alternative create: a new key whatever the body's id; ids as text.
    auto alt = t.post(P + "/alt", "{\"id\":4,\"number\":\"502\",\"partcodeid\":\"" + m.code + "\",\"statusid\":" +
                                      m.status + ",\"parttypeid\":\"9\",\"createuserid\":\"15\"}");
    ASSERT_EQ(alt.result_int(), 200) << alt.body();
    auto alt_made = body_json(alt).as_object();
    EXPECT_NE(alt_made.at("id"), 4);
    // The answer is compared as a whole: the new id, the number and the user id as the text that
    // was sent. The part code, the status and the part type of the body do not come back.
    EXPECT_EQ(alt_made, json::parse("{\"id\":" + s(alt_made.at("id")) + R"(,"number":"502","createuserid":"15"})"));
    EXPECT_EQ(db.query(R"(SELECT "partCodeId"::text, "statusId"::text, "createUserId"::text FROM "PartNumber"
        WHERE "id" = $1)",
                       {s(alt_made.at("id"))})
                  .at(0),
              (testing_pg::Row{m.code, m.status, "15"}));
    // A user id that is no integer does not stop the create, and a part code id may carry a plus
    // sign. The user is not echoed in this case, and as no number was sent either, the id is the
    // single member left.
    auto alt_nouser = t.post(P + "/alt", "{\"createuserid\":\"someone\",\"partcodeid\":\"+" + m.code + "\"}");
    ASSERT_EQ(alt_nouser.result_int(), 200) << alt_nouser.body();
    EXPECT_EQ(body_json(alt_nouser).as_object().size(), 1u) << alt_nouser.body();

    // The asynchronous create answers the stored row's record JSON.
    auto async = t.post(P + "/async", "{\"number\":\"503\",\"partcodeid\":\"" + m.code + "\",\"statusid\":\"" +
                                          m.status + "\"}");
    ASSERT_EQ(async.result_int(), 200) << async.body();
    auto stored = body_json(async).as_object();
    EXPECT_EQ(stored.at("number"), "503");
    // The links of the stored row are bare ids here, without the names that the reads load.
    EXPECT_EQ(stored.at("partcode"), json::parse("{\"id\":" + m.code + "}"));
    EXPECT_EQ(stored.at("status"), json::parse("{\"id\":" + m.status + "}"));
    EXPECT_EQ(stored.at("primaryvendor"), json::parse(R"({"id":null})"));
    EXPECT_TRUE(stored.at("description").is_null());
    EXPECT_TRUE(recent(db, stored.at("createdate")));
    // The read by /getbyid/ gives an array for this relation even when it is empty; the
    // asynchronous create leaves the member out.
    EXPECT_FALSE(stored.contains("designspecs"));
    EXPECT_FALSE(stored.contains("apps"));
    EXPECT_EQ(db.scalar(R"(SELECT "partNumber1" FROM "PartNumber" WHERE "id" = $1)", {s(stored.at("id"))}), "503");

    // Two parts may share a number.
    EXPECT_EQ(t.post(P, "{\"number\":\"501\",\"partcode\":" + m.code_json(m.code) + "}").result_int(), 200);
    // One row comes from the first create of this test and one from the create just above.
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "PartNumber" WHERE "partNumber1" = '501')"), "2");
}

TEST(PartNumbers, UpdateAnswersThePartAsStored) {
    TestApp t;
    auto db = t.sql();
    Masters m(db);
    auto other = m.part(db, "300");
    // Starts from a part with its references, cost and weight filled in, so that a value the
    // update clears can be told from one that was never set.
    auto part = m.full_part(db, "5", other);
    auto seven = m.part(db, "7");
    // Dates both columns back for the stored parts. Without this a recent update date could stem
    // from the insert.
    db.query(R"(UPDATE "PartNumber" SET "createDate" = '2001-01-01T00:00:00Z', "updateDate" = '2001-01-01T00:00:00Z')");

    // The body names another code, status and vendor; its id and its
    // createdate are absent, so the row keeps its id and loses its creation date.
    auto u = t.post(P + "/" + part, m.update_body("5b", other, m.vendor2, ",\"id\":" + seven + ",\"stdcost\":4"));
    ASSERT_EQ(u.result_int(), 200) << u.body();
    auto out = body_json(u).as_object();
    // The body carries the id of part seven, but the id in the path decides which row is written.
    EXPECT_EQ(out.at("id"), std::stoll(part));
    EXPECT_EQ(out.at("number"), "5b");
    EXPECT_EQ(out.at("stdcost"), 4.0);
    EXPECT_FALSE(out.contains("createdate"));
    // The weight was '3 kg' and is absent from the body, so the update clears it, while the cost
    // goes from 2.5 to the 4 that was sent.
    EXPECT_FALSE(out.contains("weight"));
    EXPECT_TRUE(recent(db, out.at("updatedate"))) << out;
    EXPECT_EQ(out.at("updateuserid"), 2);
    EXPECT_EQ(out.at("partcode").at("name"), "PC2");
    EXPECT_EQ(out.at("status").at("name"), "Obsolete");
    EXPECT_EQ(out.at("primaryvendor").at("name"), "V2");
    // The part had a second vendor. The body names one without an id, which removes the link.
    EXPECT_FALSE(out.contains("secondaryvendor"));
    EXPECT_EQ(out.at("replaces").at("number"), "300");
    // The answer of the update must equal a fresh read of the part, so stored names such as "V2"
    // win over the "V" of the body.
    EXPECT_EQ(json::value(out), body_json(t.get(P + "/id/" + part)));

    // Row 7 is untouched; the customer and the locations stay.
    EXPECT_EQ(db.scalar(R"(SELECT "partNumber1" FROM "PartNumber" WHERE "id" = $1)", {seven}), "7");
    // The body names no customer and no locations, yet these columns keep their ids. An absent
    // createdate, in contrast, sets its column to NULL, seen here as "t".
    EXPECT_EQ(db.query(R"(SELECT "primaryCustomerId"::text, "pickingLocationId"::text, "packingLocationId"::text,
        "createDate" IS NULL FROM "PartNumber" WHERE "id" = $1)",
                       {part})
                  .at(0),
              (testing_pg::Row{m.customer, m.location, m.location2, "t"}));
}

// Part numbers are free text, so the maximum has to be taken over those that read as integers,
// without failing on the others.
TEST(PartNumbers, RangeMaximumSkipsNumbersThatAreNoIntegers) {
    TestApp t;
    auto db = t.sql();
    Masters m(db);
    auto max = [&](const std::string& q) { return body_json(t.get(P + "/max?" + q)); };
    EXPECT_EQ(max("minpn=0&maxpn=1000"), json::parse(R"({"id":null,"number":0})"));
    // Spaces around a number and a leading plus sign are accepted, so " 160 " and "+170" count as
    // 160 and 170. Text with letters, the empty text and the value too large for 64 bits are
    // passed over.
    for (auto n : {"110", "150", "250", " 160 ", "12A", "abc", "", "99999999999999999999999", "+170"})
        m.part(db, std::string(n));
    m.part(db, std::nullopt);
    // From 100 to 199 the candidates are 110, 150, 160 and 170. Lowering the upper bound to 165
    // drops 170 and leaves 160.
    EXPECT_EQ(max("minpn=100&maxpn=199"), json::parse(R"({"id":null,"number":170})"));
    EXPECT_EQ(max("minpn=100&maxpn=165").at("number"), 160);
    // 110 lies below this range, 150 above it, and "12A" is not read as 12 or 120, so nothing is
    // found and the number is 0.
    EXPECT_EQ(max("minpn=111&maxpn=149").at("number"), 0);
    // The upper bound is the largest signed 64-bit integer and is still accepted; one more, in the
    // next check, no longer fits and gives 400. The oversized stored number does not win even
    // here, so the answer is 250.
    EXPECT_EQ(max("minpn=-5&maxpn=9223372036854775807").at("number"), 250);
    EXPECT_EQ(t.get(P + "/max?minpn=1&maxpn=9223372036854775808").result_int(), 400);
}

// Compares a part with 3 specs of 20 bom lines each with a part that has 1 spec and 1 line. If
// relations were loaded row by row, the first would take far more statements.
TEST(PartNumbers, FullReadTakesABoundedNumberOfQueries) {
    TestApp t;
    auto db = t.sql();
    Masters m(db);
    auto other = m.part(db, "1");
    auto big = m.full_part(db, "big", other);
    auto small = m.full_part(db, "small", other);
    // Gives a part the wanted number of specs and fills each with bom lines through one INSERT
    // over generate_series. The lines name the other part and not the owner of the spec, so the
    // two references can be told apart in the answer.
    auto add_specs = [&](const std::string& part, int specs, int lines) {
        for (int i = 0; i < specs; ++i) {
            auto spec = insert(db, R"(INSERT INTO "DesignSpec" ("partNumberId", "statusId", "revisionLevel")
                VALUES ($1, $2, $3))",
                               {part, m.status, std::to_string(i)});
            db.query(R"(INSERT INTO "Bom" ("old", "new", "partNumberId", "designSpecId")
                SELECT 'o' || g, 'n', $1, $2 FROM generate_series(1, $3::int) g)",
                     {other, spec, std::to_string(lines)});
        }
    };
    add_specs(big, 3, 20);
    add_specs(small, 1, 1);

    // Counts the statements in the SQL log while one request runs.
    auto statements = [&](const std::string& target, json::value& answer) {
        // The sink writes into this local stream, so it must be removed from the logger before the
        // function returns.
        std::ostringstream out;
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
        // Printing the bare message puts the statement at the start of its line, which the count
        // below depends on; a time or level in front would make it find nothing.
        sink->set_pattern("%v");
        auto& log = *t.app->log;
        // The level is saved because the logger belongs to the running service, and it is put back
        // after the request along with the list of sinks.
        auto level = log.level();
        log.sinks().push_back(sink);
        log.set_level(spdlog::level::debug);
        auto r = t.get(target);
        log.flush();
        log.set_level(level);
        // Removes the last sink, which is the one added above as long as nothing else adds one
        // during the request.
        log.sinks().pop_back();
        // An ASSERT cannot stand here, as it returns without a value and this lambda returns the
        // count.
        EXPECT_EQ(r.result_int(), 200) << r.body();
        answer = body_json(r);
        std::istringstream lines(out.str());
        int n = 0;
        // rfind with position 0 tests the start of the line alone, and the comparison adds 1 or 0.
        // Lines that begin with anything else are not counted.
        for (std::string line; std::getline(lines, line);) n += line.rfind("SELECT ", 0) == 0;
        return n;
    };
    json::value big_answer, small_answer;
    auto big_count = statements(P + "/getbyid/" + big, big_answer);
    auto small_count = statements(P + "/getbyid/" + small, small_answer);
    // One query for the part and one per loaded relation.
    EXPECT_EQ(big_count, 13);
    // The big part has 60 bom lines and the small one has 1, so equal counts show that the number
    // of statements does not grow with the rows.
    EXPECT_EQ(big_count, small_count);

    auto specs = big_answer.at("designspecs").as_array();
    ASSERT_EQ(specs.size(), 3u);
    for (auto& spec : specs) {
        // A spec points back to its part by id alone, which keeps the answer from nesting the part
        // inside itself; the bom lines do the same with their spec.
        EXPECT_EQ(spec.at("partnumber"), json::parse("{\"id\":" + big + "}"));
        EXPECT_EQ(spec.at("status"), json::parse("{\"id\":" + m.status + "}"));
        auto& lines = spec.at("boms").as_array();
        ASSERT_EQ(lines.size(), 20u);
        EXPECT_EQ(lines[0].at("designspec"), json::parse("{\"id\":" + s(spec.at("id")) + "}"));
        // This is the id of the other part, which add_specs put into the lines, and not that of
        // the part being read.
        EXPECT_EQ(lines[0].at("partnumber"), json::parse("{\"id\":" + other + "}"));
    }
    EXPECT_FALSE(big_answer.as_object().contains("apps"));
    // The small part still gets its one line, so the equal count was not reached by leaving out
    // its relations.
    EXPECT_EQ(small_answer.at("designspecs").at(0).at("boms").as_array().size(), 1u);
}
