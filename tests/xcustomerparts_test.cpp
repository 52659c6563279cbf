// The customer part numbers against the running service and a real
// database: the links between customers and part numbers.
#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;

// Both tests build every address from this base: alone it is the collection, with a query it
// creates, and with "/id" it names one link.
const std::string G = "/api/v1.0/xcustomerparts";

// The ids stay as the text the database returns, so they can be spliced into addresses and JSON or
// bound as query parameters without conversion.
struct Rows {
    std::string customer, other_customer, part, other_part;
};

// Inserts parents before children: the part code needs the type's id, and both part numbers share
// that one code. Any test using this starts with two customers, two part numbers and no links.
Rows arrange(testing_pg::SyncConnection& db) {
    auto type = db.scalar(R"(INSERT INTO "PartType" ("name", "description") VALUES ('t', 'd') RETURNING "id")");
    auto code = db.scalar(R"(INSERT INTO "PartCode" ("partTypeId") VALUES ($1) RETURNING "id")", {type});
    auto part = [&](const char* n) {
        // The dereference relies on RETURNING giving a row for the insert.
        return *db.scalar(R"(INSERT INTO "PartNumber" ("partCodeId", "partNumber1") VALUES ($1, $2) RETURNING "id")",
                          {code, std::string(n)});
    };
    auto customer = [&](const char* n) {
        return *db.scalar(R"(INSERT INTO "Customer" ("name") VALUES ($1) RETURNING "id")", {std::string(n)});
    };
    // Braced initialisers run left to right, so Acme is inserted before Bolt and 1001 before 1002.
    // The order must match the fields of Rows.
    return {customer("Acme"), customer("Bolt"), part("1001"), part("1002")};
}

// Flattens the link table into one string in id order, so a single comparison covers row count,
// ids and customer part number. A link of customer 1 to part 2 without a number reads "1/2/-". The
// inner coalesce matters because a null would turn the whole concatenation null and string_agg
// would skip the row; the outer one turns an empty table into "".
std::string links(testing_pg::SyncConnection& db) {
    return db.scalar(R"(SELECT coalesce(string_agg("customerId" || '/' || "partNumberId" || '/' ||
        coalesce("customerPartNumber", '-'), ',' ORDER BY "id"), '') FROM "XCustomerPartNumber")")
        .value_or("");
}

// A customer and a part number as an update body carries them.
std::string customer_json(const std::string& id) { return R"({"id":)" + id + R"(,"name":"sent"})"; }
// The name and number "sent" differ from the stored ones, so a test can tell an echoed body from a
// loaded row. The id is spliced in unquoted to stay a JSON number.
std::string part_json(const std::string& id) {
    return R"({"id":)" + id + R"(,"number":"sent","partcode":{"id":1},"status":{"id":1},"replacedby":{},
        "replaces":{},"primaryvendor":{},"secondaryvendor":{},"primarycustomer":{},"pickinglocation":{},
        "packinglocation":{}})";
}

}  // namespace

TEST(XCustomerParts, CreateLinksExistingRowsGivenByQueryOrBody) {
    TestApp t;
    auto db = t.sql();
    auto r = arrange(db);
    // Ends in an open "partid=", so each case appends just the value it tries.
    const std::string q = G + "?customerid=" + r.customer + "&partid=";
    // Missing or malformed ids expect 400, well-formed ids without a row 404. An unreadable
    // customerid in the query expects 400 even when the body holds a good one, and a quoted number
    // in the body is refused too.
    run_cases(t, {
                     {verb::get, G, "", 200},
                     {verb::post, G, "", 400},
                     {verb::post, G + "?customerid=" + r.customer, "", 400},
                     {verb::post, G + "?partid=" + r.part, "", 400},
                     {verb::post, G + "?customerid=abc&partid=" + r.part, "", 400, "Bad Request"},
                     {verb::post, G + "?customerid=abc&partid=" + r.part, R"({"customerid":)" + r.customer + "}",
                      400},
                     {verb::post, q + "1.5", "", 400},
                     {verb::post, G, R"({"customerid":")" + r.customer + R"(","partid":)" + r.part + "}", 400},
                     {verb::post, G, "not json", 400},
                     {verb::post, q + "999999", "", 404},
                     {verb::post, G + "?customerid=999999&partid=" + r.part, "", 404},
                 });
    // No refused post may leave a row behind; the exact string compared further down also depends
    // on this empty start.
    EXPECT_EQ(links(db), "");

    // The pair is linked each time it is asked for; the answer is a bare 200.
    auto first = t.post(q + r.part);
    EXPECT_EQ(first.result_int(), 200);
    EXPECT_TRUE(first.body().empty());
    EXPECT_EQ(t.post(q + r.part).result_int(), 200);
    // The third link takes both ids from the body alone, as plain numbers.
    EXPECT_EQ(t.post(G, R"({"customerid":)" + r.other_customer + R"(,"partid":)" + r.other_part + "}").result_int(),
              200);
    // With customers 1 and 2 and parts 1 and 2 this is "1/1/-,1/1/-,2/2/-": the repeated pair
    // gives two rows.
    EXPECT_EQ(links(db), r.customer + "/" + r.part + "/-," + r.customer + "/" + r.part + "/-," + r.other_customer +
                             "/" + r.other_part + "/-");
    // Three matches cover all three links, so creating one sets none of the four audit columns.
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "XCustomerPartNumber" WHERE "createDate" IS NULL AND
        "createUserId" IS NULL AND "updateDate" IS NULL AND "updateUserId" IS NULL)"), "3");
}

TEST(XCustomerParts, ReadsLoadTheRowsAndUpdatesEchoTheBody) {
    TestApp t;
    auto db = t.sql();
    auto r = arrange(db);
    // Inserted by SQL because the create route leaves the customer part number and the audit
    // columns null, and the update needs filled values to show that it clears them.
    auto link = *db.scalar(R"(INSERT INTO "XCustomerPartNumber" ("customerId", "partNumberId", "customerPartNumber",
        "createUserId") VALUES ($1, $2, 'C-77', 5) RETURNING "id")", {r.customer, r.part});
    const std::string L = G + "/" + link;
    // Points at the other customer and part number, so a write by mistake would show in the links
    // check after the table.
    const std::string valid = R"({"customer":)" + customer_json(r.other_customer) + R"(,"partnumber":)" +
                              part_json(r.other_part) + "}";
    // "{}" expects 404 for an unknown link but 400 for an existing one, so the link is looked up
    // before the body's contents are judged. An unknown customer in the body expects 500 here,
    // where the create route expects 404.
    run_cases(t, {
                     {verb::get, G + "/abc", "", 400},
                     {verb::get, G + "/999999", "", 500},
                     {verb::post, G + "/abc", valid, 400},
                     {verb::post, G + "/999999", valid, 404},
                     {verb::post, G + "/999999", "{}", 404},
                     {verb::post, L, "[]", 400},
                     {verb::post, L, "{}", 400},
                     {verb::post, L, R"({"customer":)" + customer_json(r.customer) + "}", 400},
                     {verb::post, L, R"({"customer":{"name":"no id"},"partnumber":)" + part_json(r.part) + "}", 400},
                     // A customer read from a body needs its name; a part number its part code and status.
                     {verb::post, L, R"({"customer":{"id":1},"partnumber":)" + part_json(r.part) + "}", 400},
                     {verb::post, L, R"({"customer":)" + customer_json(r.customer) + R"(,"partnumber":{"id":1}})",
                      400},
                     {verb::post, L, R"({"customer":)" + customer_json("999999") + R"(,"partnumber":)" +
                                         part_json(r.part) + "}",
                      500, "Something went wrong."},
                     {verb::delete_, G + "/abc", "", 400},
                     {verb::delete_, G + "/999999", "", 404},
                 });
    EXPECT_EQ(links(db), r.customer + "/" + r.part + "/C-77");

    // The read: the stored customer and part number as record JSON.
    auto read = body_json(t.get(L)).as_object();
    EXPECT_EQ(read.at("id"), std::stoll(link));
    EXPECT_EQ(read.at("customerpartnumber"), "C-77");
    EXPECT_EQ(read.at("createuserid"), 5);
    // A null date of the link itself is left out, while the customer below carries its empty
    // fields as explicit nulls.
    EXPECT_FALSE(read.contains("createdate"));
    EXPECT_EQ(read.at("customer"), json::parse(R"({"id":)" + r.customer + R"(,"name":"Acme","description":null,
        "createdate":null,"createuserid":null,"updatedate":null,"updateuserid":null})"));
    EXPECT_EQ(read.at("partnumber").at("number"), "1001");
    EXPECT_TRUE(read.at("partnumber").at("description").is_null());
    EXPECT_EQ(read.at("partnumber").at("primaryvendor"), json::parse(R"({"id":null})"));
    EXPECT_FALSE(read.at("partnumber").as_object().contains("designspecs"));
    // With one link stored, the list's first element must equal the single read in full.
    EXPECT_EQ(json::value(body_json(t.get(G)).at(0)), json::value(read));

    // The update stores the two ids and empties what the body leaves out;
    // its answer echoes the objects sent.
    auto up = t.post(L, R"({"customer":)" + customer_json(r.other_customer) + R"(,"partnumber":)" +
                            part_json(r.other_part) + R"(,"updateuserid":9})");
    ASSERT_EQ(up.result_int(), 200) << up.body();
    auto out = body_json(up).as_object();
    // "sent" is not the stored name Bolt, so the answer is built from the body and not reloaded.
    EXPECT_EQ(out.at("customer").at("name"), "sent");
    EXPECT_TRUE(out.at("customer").at("description").is_null());
    EXPECT_EQ(out.at("partnumber").at("number"), "sent");
    EXPECT_EQ(out.at("partnumber").at("partcode"), json::parse(R"({"id":1})"));
    EXPECT_EQ(out.at("updateuserid"), 9);
    EXPECT_FALSE(out.contains("customerpartnumber"));
    EXPECT_FALSE(out.contains("createuserid"));
    // The trailing "-" shows that C-77 was cleared because the body left it out.
    EXPECT_EQ(links(db), r.other_customer + "/" + r.other_part + "/-");
    // Still Bolt: the update moves the link but does not write the sent name into the customer's
    // row.
    EXPECT_EQ(body_json(t.get(L)).at("customer").at("name"), "Bolt");

    // Deleting the link leaves its customer and part number.
    auto del = t.del(L);
    EXPECT_EQ(del.result_int(), 200);
    EXPECT_TRUE(del.body().empty());
    EXPECT_EQ(t.del(L).result_int(), 404);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Customer")"), "2");
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "PartNumber")"), "2");
    EXPECT_EQ(body_json(t.get(G)), json::array{});
}
