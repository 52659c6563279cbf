// The customer-specification routes against the running service and a real
// database: the status of every route, the DATE columns, the "" of absent
// texts, the flat forms' date texts and the all-or-nothing import.
#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;

const std::string S = "/api/v1.0/customerspecs";

std::string text(const json::value& v) { return json::serialize(v); }

// Returns the new id as text. Callers convert it for request bodies and use it unchanged when
// comparing with rows.
std::string customer(testing_pg::SyncConnection& db, const std::string& name) {
    return *db.scalar(R"(INSERT INTO "Customer" ("name") VALUES ($1) RETURNING "id")", {name});
}

// A CustomerSpec.Input with the three required texts and a customer.
json::object input(const std::string& customer_id, const std::string& tag = "s") {
    // The customer's name must be present for the record to decode, but it is not matched against
    // the table: reads answer "Acme", not "whoever".
    return {{"specificationnumber", "N-" + tag},
            {"revisionlevel", "R-" + tag},
            {"file", "F-" + tag},
            {"customer", {{"id", std::stoll(customer_id)}, {"name", "whoever"}}}};
}

// The smallest body the flat forms accept. The caller picks the id here, whereas a create leaves
// it to the database.
json::object flat(std::int64_t id, const std::string& customer_id) {
    return {{"id", id}, {"customerid", std::stoll(customer_id)}};
}

// Gives "id:number" pairs in id order, with '-' for a NULL number, as in "5:-,6:six". No rows give
// "" through the outer coalesce.
std::string rows(testing_pg::SyncConnection& db) {
    return db.scalar(R"(SELECT coalesce(string_agg("id" || ':' || coalesce("specificationNumber", '-'), ','
        ORDER BY "id"), '') FROM "CustomerSpec")")
        .value_or("");
}

}  // namespace

TEST(CustomerSpecs, AnswerEveryStatusOfTheRouteTable) {
    TestApp t;
    auto db = t.sql();
    EXPECT_EQ(body_json(t.get(S)), json::array{});
    auto c = customer(db, "Acme");
    // Chosen ids let the cases below use fixed paths: 11 is deleted among them and 10 after them.
    ASSERT_EQ(t.post(S + "/insert", text(flat(10, c))).result_int(), 200);
    ASSERT_EQ(t.post(S + "/insert", text(flat(11, c))).result_int(), 200);

    auto no_file = input(c);
    no_file.erase("file");
    auto null_level = input(c);
    // A null in a required text is refused just like a missing key.
    null_level["revisionlevel"] = nullptr;
    auto no_customer = input(c);
    no_customer.erase("customer");
    auto customer_without_id = input(c);
    customer_without_id["customer"] = {{"name", "Acme"}};
    auto customer_without_name = input(c);  // a customer record needs its name
    customer_without_name["customer"] = {{"id", std::stoll(c)}};
    auto customer_not_object = input(c);
    // A plain id is how the flat form names a customer; the nested form wants an object.
    customer_not_object["customer"] = std::stoll(c);
    // This body decodes without fault. The customer it names does not exist, so the failure comes
    // on storing, as 500 and not 400.
    auto unknown_customer = input("99999");
    // Id 12 appears only in bodies that are refused, so no row may ever carry it.
    auto flat_no_id = flat(12, c);
    flat_no_id.erase("id");
    auto flat_no_customer = flat(12, c);
    flat_no_customer.erase("customerid");
    const std::string ok = text(input(c));

    // The order matters, as the cases share one database: id 10 must exist when it is inserted
    // again and answers 500, and 11 is found by the first delete but not by the second. For "/abc"
    // an empty body is reported by its missing key and a full body gets the plain message, so the
    // body is read before the path's id. An absent spec answers 404 on delete but 500 on get and
    // update.
    run_cases(t, {
                     {verb::get, S, "", 200},
                     {verb::get, S + "/10", "", 200},
                     {verb::get, S + "/abc", "", 400},
                     {verb::get, S + "/99999", "", 500, "Internal Server Error"},
                     {verb::post, S, "{}", 400},
                     {verb::post, S, text(no_file), 400},
                     {verb::post, S, text(null_level), 400},
                     {verb::post, S, text(no_customer), 400, "Bad Request"},
                     {verb::post, S, text(customer_without_id), 400, "Bad Request"},
                     {verb::post, S, text(customer_without_name), 400},
                     {verb::post, S, text(customer_not_object), 400},
                     {verb::post, S, text(unknown_customer), 500},
                     {verb::post, S + "/abc", "{}", 400, "Value required for key 'specificationnumber'."},
                     {verb::post, S + "/abc", ok, 400, "Bad Request"},
                     {verb::post, S + "/99999", ok, 500},
                     {verb::post, S + "/10", text(no_file), 400},
                     {verb::post, S + "/insert", text(flat_no_id), 400},
                     {verb::post, S + "/insert", text(flat_no_customer), 400},
                     {verb::post, S + "/insert", text(flat(10, c)), 500},
                     {verb::post, S + "/insert", text(flat(12, "99999")), 500},
                     {verb::post, S + "/import", "{}", 400},
                     {verb::post, S + "/import", "[" + text(flat(13, c)) + "," + text(flat_no_id) + "]", 400},
                     {verb::delete_, S + "/abc", "", 400},
                     {verb::delete_, S + "/99999", "", 404, "Not Found"},
                     {verb::delete_, S + "/11", "", 200},
                     {verb::delete_, S + "/11", "", 404},
                 });
    auto del = t.del(S + "/10");
    EXPECT_EQ(del.result_int(), 200);
    EXPECT_TRUE(del.body().empty());
    // With 10 and 11 deleted, an empty table shows that none of the refused bodies left a row,
    // including id 13, the good element of the refused import.
    EXPECT_EQ(rows(db), "");
}

TEST(CustomerSpecs, DatesKeepTheirDayAndTheAnswersTheirShape) {
    TestApp t;
    auto db = t.sql();
    auto c = customer(db, "Acme");
    auto in = input(c, "a");
    // A create ignores an id in the body; the check below expects a different one.
    in["id"] = 777;
    in["revisiondate"] = "2024-03-05T14:07:09Z";
    // Half an hour before midnight UTC: if the day were taken in a zone further east, 2024-03-07
    // would be stored.
    in["createdate"] = "2024-03-06T23:30:00Z";
    in["createuserid"] = 5;
    auto r = t.post(S, text(in));
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_object();
    // The database chose the id; the answer gives the dates as the body did, and no customer.
    const auto id = out.at("id").as_int64();
    EXPECT_NE(id, 777);
    json::object expected{{"id", id},
                          {"specificationnumber", "N-a"},
                          {"revisionlevel", "R-a"},
                          {"file", "F-a"},
                          {"revisiondate", "2024-03-05T14:07:09Z"},
                          {"createdate", "2024-03-06T23:30:00Z"},
                          {"createuserid", 5}};
    // The whole object is compared, so an extra key fails too. The update date and update user,
    // absent from the body, must not show up even as null.
    EXPECT_EQ(out, expected);
    // Only the days reach the DATE columns. The '-' stands for a NULL update date: a create does
    // not stamp one.
    EXPECT_EQ(db.scalar(R"(SELECT "revisionDate"::text || ' ' || "createDate"::text || ' ' ||
        coalesce("updateDate"::text, '-') FROM "CustomerSpec" WHERE "id" = $1)",
                        {std::to_string(id)}),
              "2024-03-05 2024-03-06 -");

    // A read gives back only the days, and the customer as a record.
    auto read = body_json(t.get(S + "/" + std::to_string(id))).as_object();
    // The time of day was lost on storing, so a read answers midnight UTC of the same day.
    expected["revisiondate"] = "2024-03-05T00:00:00Z";
    expected["createdate"] = "2024-03-06T00:00:00Z";
    // The nested customer writes its empty fields as null, while the spec around it leaves its own
    // out.
    expected["customer"] = {{"id", std::stoll(c)},   {"name", "Acme"},      {"description", nullptr},
                            {"createdate", nullptr}, {"createuserid", nullptr}, {"updatedate", nullptr},
                            {"updateuserid", nullptr}};
    EXPECT_EQ(read, expected);

    // Flat forms: absent texts are stored as NULL and answered as "", a date
    // text that does not match "yyyy-MM-dd HH:mm:ss" is no date.
    json::object f{{"id", 900}, {"customerid", std::stoll(c)}, {"revisiondate", "2024-07-08"},
                   {"createdate", "2024-07-09 12:00:00"}, {"updatedate", "2024-07-09T12:00:00Z"}};
    auto ins = t.post(S + "/insert", text(f));
    ASSERT_EQ(ins.result_int(), 200) << ins.body();
    auto ins_out = body_json(ins).as_object();
    // The flat insert keeps the id from the body, in contrast to the create above.
    EXPECT_EQ(ins_out.at("id"), 900);
    EXPECT_EQ(ins_out.at("specificationnumber"), "");
    EXPECT_EQ(ins_out.at("revisionlevel"), "");
    EXPECT_EQ(ins_out.at("file"), "");
    EXPECT_FALSE(ins_out.contains("revisiondate"));
    EXPECT_FALSE(ins_out.contains("updatedate"));
    EXPECT_FALSE(ins_out.contains("customer"));
    // The four parts join without separators: "true", "true", "2024-07-09" and "true". Only the
    // creation date matched the pattern and kept its day.
    EXPECT_EQ(db.scalar(R"(SELECT ("specificationNumber" IS NULL)::text || ("revisionDate" IS NULL)::text ||
        "createDate"::text || ("updateDate" IS NULL)::text FROM "CustomerSpec" WHERE "id" = 900)"),
              "truetrue2024-07-09true");
    auto all = body_json(t.get(S)).as_array();
    // The created spec and the inserted one. The second element is number 900, and its NULL file
    // is answered as "" on a read too.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].at("file"), "");
    EXPECT_EQ(all[1].at("customer").at("name"), "Acme");
}

TEST(CustomerSpecs, UpdateReplacesTheFieldsAndKeepsTheCustomer) {
    TestApp t;
    auto db = t.sql();
    auto c = customer(db, "Acme");
    auto other = customer(db, "Other");
    auto in = input(c, "old");
    // Both dates and the update user are set so that the update below, which omits them, can be
    // seen to clear them.
    in["revisiondate"] = "2024-03-05T00:00:00Z";
    in["createdate"] = "2024-03-05T00:00:00Z";
    in["updateuserid"] = 9;
    auto id = std::to_string(body_json(t.post(S, text(in))).at("id").as_int64());

    // The body names the other customer, but the spec must stay with the one it was created for.
    auto changed = input(other, "new");
    changed["updatedate"] = "2025-01-02T03:04:05Z";
    auto r = t.post(S + "/" + id, text(changed));
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_object();
    EXPECT_EQ(out.at("specificationnumber"), "N-new");
    // The update date comes from the body, not from a clock. The answer repeats its time of day,
    // while the row checked below holds only 2025-01-02.
    EXPECT_EQ(out.at("updatedate"), "2025-01-02T03:04:05Z");
    EXPECT_FALSE(out.contains("revisiondate"));
    EXPECT_FALSE(out.contains("createdate"));
    EXPECT_FALSE(out.contains("updateuserid"));
    EXPECT_EQ(out.at("customer").at("name"), "Acme");
    auto row = db.query(R"(SELECT "specificationNumber", "revisionDate", "createDate", "updateDate"::text,
        "updateUserId", "customerId" FROM "CustomerSpec")");
    // Stops the test before row[0] is read if there is no row; more than one would mean that the
    // update had added a spec.
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], (testing_pg::Row{"N-new", std::nullopt, std::nullopt, "2025-01-02", std::nullopt, c}));
}

TEST(CustomerSpecs, ImportStoresAllOrNothing) {
    TestApp t;
    auto db = t.sql();
    auto c = customer(db, "Acme");
    // Id 5 serves twice: as the row already in the table and as the id that the colliding import
    // runs into.
    ASSERT_EQ(t.post(S + "/insert", text(flat(5, c))).result_int(), 200);

    // An empty import answers the unchanged table.
    auto empty = t.post(S + "/import", "[]");
    ASSERT_EQ(empty.result_int(), 200);
    ASSERT_EQ(body_json(empty).as_array().size(), 1u);

    // The last element's id is taken: nothing of the import is stored.
    auto a = flat(6, c);
    a["specificationnumber"] = "six";
    auto b = flat(7, c);
    // The two free ids come first, so 6 and 7 would be left behind if the elements before the
    // collision were kept.
    const std::string colliding = "[" + text(a) + "," + text(b) + "," + text(flat(5, c)) + "]";
    EXPECT_EQ(t.post(S + "/import", colliding).result_int(), 500);
    EXPECT_EQ(rows(db), "5:-");
    // A customer that does not exist fails the same way.
    EXPECT_EQ(t.post(S + "/import", "[" + text(a) + "," + text(flat(8, "99999")) + "]").result_int(), 500);
    EXPECT_EQ(rows(db), "5:-");

    // Retried without the collision, it stores every element and answers the whole table.
    auto r = t.post(S + "/import", "[" + text(a) + "," + text(b) + "]");
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_array();
    // The row from before and the two new ones, answered in id order: 5, 6, 7.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].at("id"), 5);
    EXPECT_EQ(out[1].at("specificationnumber"), "six");
    EXPECT_EQ(out[2].at("customer").at("id"), std::stoll(c));
    EXPECT_EQ(rows(db), "5:-,6:six,7:-");
    // Imported ids leave the identity alone; a generated id keeps clear of them.
    auto created = t.post(S, text(input(c)));
    ASSERT_EQ(created.result_int(), 200) << created.body();
    // Each row stored so far brought its own id, so the identity has not handed out a number yet
    // and starts at 1, which is free.
    EXPECT_EQ(body_json(created).at("id").as_int64(), 1);
}
