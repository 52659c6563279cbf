// The document routes against the running service and a real database: the
// status of every route, the nested part number, the dates the data layer
// stamps, the update's two date forms and the all-or-nothing import.
#include <gtest/gtest.h>

#include "support/part_rows.hpp"
#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;

const std::string D = "/api/v1.0/documents";

std::string text(const json::value& v) { return json::serialize(v); }

std::string part_number(testing_pg::SyncConnection& db, const std::string& number = "P-1") {
    return insert_part_number(db, number);
}

// Builds the nested form from an id in text. The id need not exist: "99999" gives a well-formed
// record that passes the body checks and fails later, with 500 instead of 400.
json::object nested(const std::string& id) { return part_number_json(std::stoll(id)); }

// The nested form that create and update read. It carries no id, so a create leaves the choice to
// the database unless the test adds one.
json::object input(const std::string& pn, const std::string& tag = "d") {
    return {{"description", "Doc " + tag}, {"partnumber", nested(pn)}};
}

// The flat form that insert and import read: the part number is a plain id in partnumberid, and
// the row's own id is required. flat(7, pn) is described as "Doc 7".
json::object flat(std::int64_t id, const std::string& pn) {
    return {{"id", id}, {"partnumberid", std::stoll(pn)}, {"description", "Doc " + std::to_string(id)}};
}

std::string ids(testing_pg::SyncConnection& db) {
    // string_agg over no rows gives NULL, which coalesce turns into an empty string, so an empty
    // table reads as "". The order follows the numeric id, not its text.
    return db.scalar(R"(SELECT coalesce(string_agg("id"::text, ',' ORDER BY "id"), '') FROM "Document")").value_or("");
}

}  // namespace

TEST(Documents, AnswerEveryStatusOfTheRouteTable) {
    TestApp t;
    auto db = t.sql();
    EXPECT_EQ(body_json(t.get(D)), json::array{});
    auto pn = part_number(db);
    // Rows 10 and 11 get fixed ids, so that the cases below can name them in paths and collide
    // with them.
    ASSERT_EQ(t.post(D + "/insert", text(flat(10, pn))).result_int(), 200);
    ASSERT_EQ(t.post(D + "/insert", text(flat(11, pn))).result_int(), 200);

    auto no_pn = input(pn);
    no_pn.erase("partnumber");
    auto pn_without_id = input(pn);
    pn_without_id["partnumber"].as_object().erase("id");
    auto bare_pn = input(pn);  // a part number without its parent references is no part number
    bare_pn["partnumber"] = {{"id", std::stoll(pn)}};
    auto pn_without_code = input(pn);
    pn_without_code["partnumber"].as_object().erase("partcode");
    auto pn_code_without_id = input(pn);
    // The partcode is present here but empty, a different case from the missing one above; both
    // are answered with 400.
    pn_code_without_id["partnumber"].as_object()["partcode"] = json::object{};
    auto taken = input(pn);
    // The body is well formed, but row 10 already has this id, so the failure is a 500 and not a
    // 400.
    taken["id"] = 10;
    auto unknown_pn = input("99999");
    auto bad_level = input(pn);
    bad_level["revisionlevel"] = "A";
    auto flat_no_id = flat(12, pn);
    flat_no_id.erase("id");
    auto flat_no_pn = flat(12, pn);
    flat_no_pn.erase("partnumberid");
    const std::string ok = text(input(pn));

    // Bodies that cannot be read give 400, while well-formed ones that clash with stored rows or
    // name an unknown part number give 500. In the import of 13 the first element is valid and the
    // second is not. Row 10 must survive the table, since it is deleted afterwards.
    run_cases(t, {
                     {verb::get, D, "", 200},
                     {verb::get, D + "/10", "", 200},
                     {verb::get, D + "/abc", "", 400},
                     {verb::get, D + "/99999", "", 500, "Internal Server Error"},
                     {verb::post, D, "{}", 400, "Bad Request"},
                     {verb::post, D, "[]", 400},
                     {verb::post, D, text(no_pn), 400, "Bad Request"},
                     {verb::post, D, text(pn_without_id), 400, "Bad Request"},
                     {verb::post, D, text(bare_pn), 400},
                     {verb::post, D, text(pn_without_code), 400},
                     {verb::post, D, text(pn_code_without_id), 400},
                     {verb::post, D, text(bad_level), 400},
                     {verb::post, D, text(taken), 500, "Something went wrong."},
                     {verb::post, D, text(unknown_pn), 500, "Something went wrong."},
                     {verb::post, D + "/abc", "{}", 400},
                     {verb::post, D + "/abc", text(bare_pn), 400, "Value required for key 'partnumber.partcode'."},
                     {verb::post, D + "/abc", ok, 400, "Bad Request"},
                     {verb::post, D + "/99999", ok, 500, "Internal Server Error"},
                     {verb::post, D + "/10", text(bare_pn), 400},
                     {verb::post, D + "/insert", text(flat_no_id), 400},
                     {verb::post, D + "/insert", text(flat_no_pn), 400},
                     {verb::post, D + "/insert", text(flat(10, pn)), 500},
                     {verb::post, D + "/insert", text(flat(12, "99999")), 500},
                     {verb::post, D + "/import", "{}", 400},
                     {verb::post, D + "/import", "[" + text(flat(13, pn)) + "," + text(flat_no_pn) + "]", 400},
                     {verb::delete_, D + "/abc", "", 400},
                     {verb::delete_, D + "/99999", "", 500, "Internal Server Error"},
                     {verb::delete_, D + "/11", "", 200},
                     {verb::delete_, D + "/11", "", 500},
                 });
    auto del = t.del(D + "/10");
    EXPECT_EQ(del.result_int(), 200);
    EXPECT_TRUE(del.body().empty());
    // With 10 and 11 deleted, an empty table also proves that no refused request stored a row,
    // among them the import whose first element was valid.
    EXPECT_EQ(ids(db), "");
}

TEST(Documents, CreatesStampTheDatesAndLeaveOutThePartNumber) {
    TestApp t;
    auto db = t.sql();
    auto pn = part_number(db, "P-77");

    // A create without an id gets one from the database; the body's dates have no effect.
    auto in = input(pn, "a");
    // Old dates make the difference visible: had they been taken over, the recent() check on the
    // answer would fail.
    in["createdate"] = "2001-02-03 04:05:06";
    in["updatedate"] = "2001-02-03 04:05:06";
    in["revisionlevel"] = 3;
    in["swtch"] = true;
    in["createuserid"] = 8;
    auto r = t.post(D, text(in));
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_object();
    EXPECT_TRUE(out.at("id").is_int64());
    EXPECT_TRUE(recent(db, out.at("createdate"))) << out.at("createdate");
    // Equal values show that both dates of a new row come from one stamp.
    EXPECT_EQ(out.at("createdate"), out.at("updatedate"));
    // A create's answer has no nested part number, while the reads and updates further down do
    // have one.
    EXPECT_FALSE(out.contains("partnumber"));
    EXPECT_FALSE(out.contains("comment"));
    EXPECT_FALSE(out.contains("updateuserid"));
    EXPECT_EQ(out.at("revisionlevel"), 3);
    EXPECT_EQ(out.at("swtch"), true);
    EXPECT_EQ(out.at("createuserid"), 8);

    // A create with an id and an insert store the row under their id.
    auto with_id = input(pn, "b");
    with_id["id"] = 500;
    auto r2 = t.post(D, text(with_id));
    ASSERT_EQ(r2.result_int(), 200) << r2.body();
    EXPECT_EQ(body_json(r2).at("id"), 500);
    auto f = flat(600, pn);
    f["createdate"] = "2001-02-03 04:05:06";
    auto r3 = t.post(D + "/insert", text(f));
    ASSERT_EQ(r3.result_int(), 200) << r3.body();
    EXPECT_TRUE(recent(db, body_json(r3).at("createdate")));
    EXPECT_FALSE(body_json(r3).as_object().contains("partnumber"));
    // The three rows are the one with a generated id, 500 and 600. A row that had kept its 2001
    // date would fall outside the last minute and lower the count.
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Document" WHERE "partNumberId" = $1
        AND "createDate" > now() - interval '1 minute' AND "createDate" = "updateDate")",
                          {pn}),
              "3");

    // A read writes the part number as a record, its parents as ids.
    auto read = body_json(t.get(D + "/500")).as_object();
    // This is a reference into read, which must stay alive while part is used.
    auto& part = read.at("partnumber").as_object();
    EXPECT_EQ(part.at("id"), std::stoll(pn));
    EXPECT_EQ(part.at("number"), "P-77");
    EXPECT_TRUE(part.at("description").is_null());
    EXPECT_TRUE(part.at("partcode").at("id").is_int64());
    // A part that replaces nothing still has a replaces object, with a null id, so clients find
    // the same shape either way.
    EXPECT_TRUE(part.at("replaces").at("id").is_null());
    EXPECT_FALSE(part.contains("designspecs"));
}

TEST(Documents, UpdateReplacesTheFieldsAndReadsBothDateForms) {
    TestApp t;
    auto db = t.sql();
    auto pn = part_number(db);
    // The second part number exists, so when the update below ignores it, that cannot be put down
    // to an unknown id.
    auto other = part_number(db, "P-2");
    auto in = input(pn, "old");
    in["comment"] = "c";
    in["createuserid"] = 4;
    const auto id = std::to_string(body_json(t.post(D, text(in))).at("id").as_int64());
    // Moves both dates into the past, past the service, so that a kept creation date and a freshly
    // stamped update date can be told apart. The table has one row, hence no WHERE.
    db.query(R"(UPDATE "Document" SET "createDate" = '2020-01-02T03:04:05Z', "updateDate" = '2020-01-02T03:04:05Z')");

    // Sending back what a read answered changes nothing but the update date.
    auto read = body_json(t.get(D + "/" + id));
    // The body is the read answer as it came, so the nested part number that a read writes must
    // also be accepted as input.
    auto r = t.post(D + "/" + id, text(read));
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_object();
    EXPECT_EQ(out.at("createdate"), "2020-01-02T03:04:05Z");
    EXPECT_TRUE(recent(db, out.at("updatedate")));
    EXPECT_EQ(out.at("comment"), "c");
    EXPECT_EQ(out.at("partnumber").at("id"), std::stoll(pn));

    // The flat pattern is read too.
    auto flat_date = input(pn, "flat");
    flat_date["createdate"] = "2019-05-06 07:08:09";
    auto r2 = t.post(D + "/" + id, text(flat_date));
    ASSERT_EQ(r2.result_int(), 200) << r2.body();
    // The flat form names no zone, so the check allows a window of two days: 07:08:09 on 6 May
    // stays inside it even when shifted by fourteen hours either way.
    EXPECT_EQ(db.scalar(R"(SELECT "createDate" BETWEEN '2019-05-05Z' AND '2019-05-07Z' FROM "Document")"), "t");

    // Only a description: every other field is cleared, the creation date
    // too; the id and part number of the body are ignored.
    json::object only{{"description", "new"}, {"id", 4242}, {"partnumber", nested(other)}};
    auto r3 = t.post(D + "/" + id, text(only));
    ASSERT_EQ(r3.result_int(), 200) << r3.body();
    auto out3 = body_json(r3).as_object();
    EXPECT_EQ(text(out3.at("id")), id);
    EXPECT_FALSE(out3.contains("comment"));
    EXPECT_FALSE(out3.contains("createdate"));
    EXPECT_FALSE(out3.contains("createuserid"));
    EXPECT_EQ(out3.at("partnumber").at("id"), std::stoll(pn));
    // The row itself is checked as well as the answer: the part number is still pn, not other, and
    // the update date is new although the other optional columns are NULL.
    EXPECT_EQ(db.query(R"(SELECT "description", "comment", "createDate", "createUserId", "partNumberId"::text,
        "updateDate" > now() - interval '1 minute' FROM "Document")"),
              (testing_pg::Rows{{"new", std::nullopt, std::nullopt, std::nullopt, pn, "t"}}));

    // Any other date text is no date.
    auto odd = input(pn, "odd");
    odd["createdate"] = "06.05.2019";
    // The previous update left the creation date NULL, so a value is put back first; otherwise the
    // NULL found below would prove nothing.
    db.query(R"(UPDATE "Document" SET "createDate" = now())");
    // The unreadable date does not refuse the request: it is answered with 200 and the field is
    // cleared.
    ASSERT_EQ(t.post(D + "/" + id, text(odd)).result_int(), 200);
    EXPECT_EQ(db.scalar(R"(SELECT "createDate" IS NULL FROM "Document")"), "t");
}

TEST(Documents, ImportStoresAllOrNothing) {
    TestApp t;
    auto db = t.sql();
    auto pn = part_number(db);
    ASSERT_EQ(t.post(D + "/insert", text(flat(5, pn))).result_int(), 200);
    auto empty = t.post(D + "/import", "[]");
    ASSERT_EQ(empty.result_int(), 200);
    // The import answers with the whole table and not just its own elements, so an empty import
    // returns the one row already there.
    ASSERT_EQ(body_json(empty).as_array().size(), 1u);

    // The last element's id is taken: nothing of the import is stored.
    const std::string colliding = "[" + text(flat(6, pn)) + "," + text(flat(7, pn)) + "," + text(flat(5, pn)) + "]";
    EXPECT_EQ(t.post(D + "/import", colliding).result_int(), 500);
    EXPECT_EQ(ids(db), "5");

    // The same ids 6 and 7 are accepted now, which again shows that the failed import left nothing
    // behind.
    auto r = t.post(D + "/import", "[" + text(flat(6, pn)) + "," + text(flat(7, pn)) + "]");
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_array();
    // Row 5 from before and the two new ones. ASSERT stops the test here on another size, since
    // out[2] is read below.
    ASSERT_EQ(out.size(), 3u);
    for (auto& d : out) EXPECT_EQ(d.at("partnumber").at("id"), std::stoll(pn));
    EXPECT_EQ(out[2].at("description"), "Doc 7");
    EXPECT_EQ(ids(db), "5,6,7");
}
