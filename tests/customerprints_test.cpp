// The customer-print routes against the running service and a real
// database: the status of every route, the nested customer and part number,
// the revision date's two patterns and the all-or-nothing import.
#include <gtest/gtest.h>

#include "support/part_rows.hpp"
#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;

const std::string P = "/api/v1.0/customerprints";

std::string text(const json::value& v) { return json::serialize(v); }

// Both ids stay as the text the database returns. Request bodies turn them into integers with
// std::stoll, while SQL checks compare them as text.
struct Fixture {
    std::string customer, part;
};

// Each call inserts a further "Acme" with its own id, so a second call yields a customer that
// differs from the first by id only. The part comes first, but neither row refers to the other.
Fixture fixture(testing_pg::SyncConnection& db) {
    auto part = insert_part_number(db, "P-1", false);
    auto customer = db.scalar(R"(INSERT INTO "Customer" ("name") VALUES ('Acme') RETURNING "id")");
    return {*customer, part};
}

// Gives the part as a full record. An object with only its id is refused, because the decoder also
// wants the part's required fields, such as partcode.
json::object part_json(const std::string& id) { return part_number_json(std::stoll(id)); }

// The nested form that create and update read. The tag ends up in the number, so "kept" is later
// found as "CPN-kept". There is no revision date here: a create accepts that, an update answers
// 400.
json::object input(const Fixture& f, const std::string& tag = "p") {
    return {{"customerpartnumber", "CPN-" + tag},
            {"customer", {{"id", std::stoll(f.customer)}, {"name", "Acme"}}},
            {"partnumber", part_json(f.part)}};
}

// The form for /insert and /import, which names both parents by plain integer ids instead of
// nested records.
json::object flat(const Fixture& f, const std::string& tag = "p") {
    return {{"customerpartnumber", "CPN-" + tag},
            {"customerid", std::stoll(f.customer)},
            {"partnumberid", std::stoll(f.part)}};
}

// Lists the part numbers in id order, with '-' for a NULL one. string_agg over no rows gives NULL,
// which the outer coalesce turns into "", so an empty table compares equal to "".
std::string stored(testing_pg::SyncConnection& db) {
    return db.scalar(R"(SELECT coalesce(string_agg(coalesce("customerPartNumber", '-'), ',' ORDER BY "id"), '')
        FROM "CustomerPrint")")
        .value_or("");
}

}  // namespace

TEST(CustomerPrints, AnswerEveryStatusOfTheRouteTable) {
    TestApp t;
    auto db = t.sql();
    // Asked before any row exists: an empty table must answer an empty array, not null or an
    // error.
    EXPECT_EQ(body_json(t.get(P)), json::array{});
    auto f = fixture(db);
    // One print outlives all the cases and the other is deleted among them. Should a create fail,
    // at("id") or as_int64 throws and the test ends here, before any path is built from a wrong
    // id.
    const auto kept = std::to_string(body_json(t.post(P, text(input(f, "kept")))).at("id").as_int64());
    const auto doomed = std::to_string(body_json(t.post(P, text(input(f, "doomed")))).at("id").as_int64());

    // Each body below departs from a valid one in a single place, so a refusal can be traced to
    // that place.
    auto no_customer = input(f);
    no_customer.erase("customer");
    auto no_part = input(f);
    no_part.erase("partnumber");
    auto customer_without_id = input(f);
    customer_without_id["customer"] = {{"name", "Acme"}};
    auto customer_without_name = input(f);
    customer_without_name["customer"] = {{"id", std::stoll(f.customer)}};
    auto bare_part = input(f);
    bare_part["partnumber"] = {{"id", std::stoll(f.part)}};
    auto part_without_id = input(f);
    part_without_id["partnumber"].as_object().erase("id");
    auto unknown_customer = input(f);
    // The record is well formed and only its id matches no row. It therefore passes decoding and
    // fails with 500 when stored, where a missing id is answered with 400.
    unknown_customer["customer"].as_object()["id"] = 99999;
    // Adds a revision date to an otherwise valid update body. It takes a json::value so that null
    // and a number can be tried as well as texts.
    auto revised = [&](json::value date) {
        auto in = input(f, "revised");
        in["revisiondate"] = date;
        return text(in);
    };
    auto flat_no_customer = flat(f);
    flat_no_customer.erase("customerid");
    auto flat_no_part = flat(f);
    flat_no_part.erase("partnumberid");
    auto flat_unknown_part = flat(f);
    flat_unknown_part["partnumberid"] = 99999;
    const std::string k = P + "/" + kept;

    // The cases share one database and their order counts: the first delete of the doomed print
    // answers 200, the repeat 500 because the row is gone. For "/abc" an incomplete part is
    // reported by its key, so the body is decoded before the path's id is judged. Updates aimed at
    // the kept print name a row that exists, which leaves the body as the reason for their 400.
    // The import with one bad element must not store its good one either.
    run_cases(t, {
                     {verb::get, P, "", 200},
                     {verb::get, k, "", 200},
                     {verb::get, P + "/abc", "", 400},
                     {verb::get, P + "/99999", "", 500, "Internal Server Error"},
                     {verb::post, P, "{}", 400, "Bad Request"},
                     {verb::post, P, "[]", 400},
                     {verb::post, P, text(no_customer), 400, "Bad Request"},
                     {verb::post, P, text(no_part), 400, "Bad Request"},
                     {verb::post, P, text(customer_without_id), 400, "Bad Request"},
                     {verb::post, P, text(part_without_id), 400, "Bad Request"},
                     {verb::post, P, text(customer_without_name), 400},
                     {verb::post, P, text(bare_part), 400},
                     {verb::post, P, text(unknown_customer), 500, "Something went wrong."},
                     {verb::post, P + "/abc", text(bare_part), 400, "Value required for key 'partnumber.partcode'."},
                     {verb::post, P + "/abc", revised("2024-01-02T03:04:05+0000"), 400},
                     {verb::post, P + "/99999", revised("2024-01-02T03:04:05+0000"), 500},
                     {verb::post, k, text(bare_part), 400},
                     // The update's revision date: a date, the T, a time and an offset of four digits.
                     {verb::post, k, text(input(f, "revised")), 400},
                     {verb::post, k, revised(nullptr), 400},
                     {verb::post, k, revised("2024-01-02 03:04:05"), 400},
                     {verb::post, k, revised("2024-01-02"), 400},
                     {verb::post, k, revised("2024-01-02T03:04:05Z"), 400},
                     {verb::post, k, revised("2024-01-02T03:04:05+01:00"), 400},
                     {verb::post, k, revised("2024-02-30T03:04:05+0100"), 400},
                     {verb::post, k, revised(20240102), 400},
                     {verb::post, P + "/insert", text(flat_no_customer), 400},
                     {verb::post, P + "/insert", text(flat_no_part), 400},
                     {verb::post, P + "/insert", text(flat_unknown_part), 500},
                     {verb::post, P + "/import", "{}", 400},
                     {verb::post, P + "/import", "[" + text(flat(f, "x")) + "," + text(flat_no_part) + "]", 400},
                     {verb::delete_, P + "/abc", "", 400},
                     {verb::delete_, P + "/99999", "", 500, "Internal Server Error"},
                     {verb::delete_, P + "/" + doomed, "", 200},
                     {verb::delete_, P + "/" + doomed, "", 500},
                 });
    // Only the kept print is left, untouched by the refused updates.
    EXPECT_EQ(stored(db), "CPN-kept");
    // The kept print goes last, since the refused updates above needed an existing row.
    auto del = t.del(k);
    EXPECT_EQ(del.result_int(), 200);
    EXPECT_TRUE(del.body().empty());
    EXPECT_EQ(stored(db), "");
}

TEST(CustomerPrints, CreatesReadTheFlatPatternAndStampTheDates) {
    TestApp t;
    auto db = t.sql();
    auto f = fixture(db);
    auto in = input(f, "a");
    // The flat pattern: a space instead of the T, and no offset. Without an offset the text fixes
    // no instant by itself, and the answer is checked only for holding a string.
    in["revisiondate"] = "2024-03-05 14:07:09";
    // A date from 2001 would not pass as recent, so the check below shows that the creation date
    // in the body is not used.
    in["createdate"] = "2001-02-03T04:05:06Z";
    in["file"] = "a.pdf";
    in["createuserid"] = 6;
    auto r = t.post(P, text(in));
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_object();
    EXPECT_TRUE(out.at("id").is_int64());
    EXPECT_TRUE(recent(db, out.at("createdate"))) << out.at("createdate");
    // Both stamps must hold one and the same value; two separate readings of the clock could
    // differ.
    EXPECT_EQ(out.at("createdate"), out.at("updatedate"));
    EXPECT_TRUE(out.at("revisiondate").is_string());
    EXPECT_EQ(out.at("file"), "a.pdf");
    EXPECT_EQ(out.at("createuserid"), 6);
    // The parents were in the body but are not in a create's answer, and a field without a value
    // is left out rather than written as null.
    EXPECT_FALSE(out.contains("customer"));
    EXPECT_FALSE(out.contains("partnumber"));
    EXPECT_FALSE(out.contains("revisionlevel"));

    // A revision date that is absent, or not in the flat pattern, stores no date.
    auto bare = input(f, "b");
    // A day without a time still creates the print, though the same kind of text makes an update
    // answer 400.
    bare["revisiondate"] = "2024-03-05";
    auto r2 = t.post(P, text(bare));
    ASSERT_EQ(r2.result_int(), 200) << r2.body();
    EXPECT_FALSE(body_json(r2).as_object().contains("revisiondate"));
    auto ins = flat(f, "c");
    // This is the pattern an update requires. The flat insert does not read it and stores no date.
    ins["revisiondate"] = "2024-03-05T14:07:09+0000";
    auto r3 = t.post(P + "/insert", text(ins));
    ASSERT_EQ(r3.result_int(), 200) << r3.body();
    EXPECT_FALSE(body_json(r3).as_object().contains("revisiondate"));
    EXPECT_FALSE(body_json(r3).as_object().contains("customer"));
    // One entry per print in id order. The first has a revision date, giving "false", and equal
    // stamps, giving "true", hence "falsetrue". Were a stamp NULL, the whole entry would be NULL
    // and string_agg would skip it, so the check also shows that both stamps are set.
    EXPECT_EQ(db.scalar(R"(SELECT string_agg(("revisionDate" IS NULL)::text || ("createDate" = "updateDate")::text,
        ',' ORDER BY "id") FROM "CustomerPrint")"),
              "falsetrue,truetrue,truetrue");

    // A read writes both parents as records.
    auto read = body_json(t.get(P + "/" + text(out.at("id")))).as_object();
    EXPECT_EQ(read.at("customer").at("name"), "Acme");
    EXPECT_EQ(read.at("partnumber").at("number"), "P-1");
    // The part has no status, yet the answer holds a status object with a null id instead of
    // leaving the key out.
    EXPECT_TRUE(read.at("partnumber").at("status").at("id").is_null());
    EXPECT_EQ(read.at("revisiondate"), out.at("revisiondate"));
}

TEST(CustomerPrints, UpdateReplacesTheFieldsAndKeepsTheParents) {
    TestApp t;
    auto db = t.sql();
    auto f = fixture(db);
    // The level and the user id are set here so that the update has something to clear.
    auto in = input(f, "old");
    in["revisionlevel"] = "B";
    in["createuserid"] = 3;
    const auto id = std::to_string(body_json(t.post(P, text(in))).at("id").as_int64());
    // A second pair of parents, which the update body names. The checks below expect the ids of
    // the first pair.
    auto other = fixture(db);

    // Only a revision date: the offset fixes the instant; every other field
    // is cleared, the creation date too; the parents stay.
    json::object only{{"revisiondate", "2024-03-05T14:07:09+0130"},
                      {"customer", {{"id", std::stoll(other.customer)}, {"name", "Other"}}},
                      {"partnumber", part_json(other.part)}};
    auto r = t.post(P + "/" + id, text(only));
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_object();
    // 14:07:09 at an offset of +01:30 is one and a half hours earlier in UTC: 12:37:09.
    EXPECT_EQ(out.at("revisiondate"), "2024-03-05T12:37:09Z");
    EXPECT_FALSE(out.contains("customerpartnumber"));
    EXPECT_FALSE(out.contains("createdate"));
    EXPECT_TRUE(recent(db, out.at("updatedate")));
    EXPECT_EQ(out.at("customer").at("id"), std::stoll(f.customer));
    EXPECT_EQ(out.at("partnumber").at("id"), std::stoll(f.part));
    // Checks the stored row as well as the answer. The uncast boolean arrives as "t", whereas a
    // cast to text would give "true". Comparing with a single row also shows that the update added
    // no print.
    EXPECT_EQ(db.query(R"(SELECT "customerPartNumber", "revisionLevel", "createDate", "createUserId",
        "customerId"::text, "partNumberId"::text, "revisionDate" = '2024-03-05T12:37:09Z' FROM "CustomerPrint")"),
              (testing_pg::Rows{{std::nullopt, std::nullopt, std::nullopt, std::nullopt, f.customer, f.part, "t"}}));
}

TEST(CustomerPrints, ImportStoresAllOrNothing) {
    TestApp t;
    auto db = t.sql();
    auto f = fixture(db);
    // One print is stored beforehand, so the answers to the imports can be seen to list the whole
    // table and not just the new elements.
    ASSERT_EQ(t.post(P + "/insert", text(flat(f, "first"))).result_int(), 200);
    auto empty = t.post(P + "/import", "[]");
    ASSERT_EQ(empty.result_int(), 200);
    ASSERT_EQ(body_json(empty).as_array().size(), 1u);

    // The last element names no customer that exists: nothing is stored.
    auto unknown = flat(f, "bad");
    unknown["customerid"] = 99999;
    // Two good elements precede the failing one. If each were stored for good on its own, CPN-a
    // and CPN-b would remain after the 500.
    const std::string failing = "[" + text(flat(f, "a")) + "," + text(flat(f, "b")) + "," + text(unknown) + "]";
    EXPECT_EQ(t.post(P + "/import", failing).result_int(), 500);
    EXPECT_EQ(stored(db), "CPN-first");

    auto r = t.post(P + "/import", "[" + text(flat(f, "a")) + "," + text(flat(f, "b")) + "]");
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_array();
    // The earlier print plus the two imported ones. Each must come with both parents loaded.
    ASSERT_EQ(out.size(), 3u);
    for (auto& p : out) {
        EXPECT_EQ(p.at("customer").at("name"), "Acme");
        EXPECT_EQ(p.at("partnumber").at("id"), std::stoll(f.part));
    }
    // The generated ids follow the order of the elements, so a comes before b.
    EXPECT_EQ(stored(db), "CPN-first,CPN-a,CPN-b");
}
