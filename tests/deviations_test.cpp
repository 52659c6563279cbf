// The deviation routes against the running service and a real database:
// the status of every route, the eleven required texts, and updates that
// replace every member as the body gives it.
#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;

const std::string D = "/api/v1.0/deviations";

// Leaving out remarks or sending a null customer is answered with 400, while an empty remarks is
// stored as it is.
const char* const kRequired[] = {"ordernumber", "type",     "reason",   "caplan",     "contact",    "comment",
                                 "effect",      "remarks",  "customer", "partnumber", "description"};

// A Deviation.Input with the eleven required texts and nothing else.
json::object input(const std::string& tag = "d") {
    json::object o;
    // The value is the key, a dash and the tag, so input("kept") holds "remarks-kept", the text
    // the SQL checks look for.
    for (auto* k : kRequired) o[k] = std::string(k) + "-" + tag;
    return o;
}

// An integer id serializes to bare digits, so the result serves as a path segment and as an SQL
// parameter; a JSON string would keep its quotes.
std::string text(const json::value& v) { return json::serialize(v); }

// Creates a row through the service and returns its id as text. EXPECT_EQ records a wrong status
// without stopping, so the answer is still parsed for an id afterwards.
std::string create(TestApp& t, json::object in) {
    auto r = t.post(D, text(in));
    EXPECT_EQ(r.result_int(), 200) << r.body();
    return std::to_string(body_json(r).at("id").as_int64());
}

}  // namespace

TEST(Deviations, AnswerEveryStatusOfTheRouteTable) {
    TestApp t;
    auto db = t.sql();
    // This has to come before the first create, while the table is still empty.
    EXPECT_EQ(body_json(t.get(D)), json::array{});
    const auto kept = create(t, input("kept"));
    const auto doomed = create(t, input("doomed"));
    auto no_remarks = input();
    no_remarks.erase("remarks");
    auto null_customer = input();
    null_customer["customer"] = nullptr;
    auto bad_date = input();
    // A space in place of the T and no zone: the create refuses this form, whereas
    // "2024-02-03T04:05:06Z" is accepted in the tests below.
    bad_date["verfydate"] = "2024-01-02 03:04:05";
    auto bad_flag = input();
    bad_flag["fff"] = "yes";
    const std::string ok = text(input());

    // The order of the cases matters: the first delete of the doomed row succeeds and the second
    // meets a missing row, so the same request gives 200 and then 500.
    run_cases(t, {
                     {verb::get, D, "", 200},
                     {verb::get, D + "/" + kept, "", 200},
                     {verb::get, D + "/abc", "", 400},
                     {verb::get, D + "/99999", "", 500, "Internal Server Error"},
                     {verb::post, D, "{}", 400},
                     {verb::post, D, text(no_remarks), 400},
                     {verb::post, D, text(null_customer), 400},
                     {verb::post, D, text(bad_date), 400},
                     {verb::post, D, text(bad_flag), 400},
                     {verb::post, D, "[]", 400},
                     // The body is read first, then the path's id.
                     {verb::post, D + "/abc", "{}", 400, "Value required for key 'ordernumber'."},
                     {verb::post, D + "/abc", ok, 400, "Bad Request"},
                     {verb::post, D + "/insert", ok, 400, "Bad Request"},
                     {verb::post, D + "/import", "[]", 400},
                     {verb::post, D + "/99999", ok, 500},
                     {verb::post, D + "/" + kept, text(no_remarks), 400},
                     {verb::delete_, D + "/abc", "", 400},
                     {verb::delete_, D + "/99999", "", 500},
                     {verb::delete_, D + "/" + doomed, "", 200},
                     {verb::delete_, D + "/" + doomed, "", 500},
                 });
    // A further row is created and deleted because the empty body of a successful delete is
    // checked here, which the table's entry for it does not state.
    auto gone = create(t, input("gone"));
    auto del = t.del(D + "/" + gone);
    EXPECT_EQ(del.result_int(), 200);
    EXPECT_TRUE(del.body().empty());
    // Only the kept row is left, untouched by the refused update.
    EXPECT_EQ(db.scalar(R"(SELECT string_agg("remarks", ',' ORDER BY "id") FROM "Deviation")"), "remarks-kept");
}

TEST(Deviations, CreateStoresTheBodyAndTheDatabaseChoosesTheId) {
    TestApp t;
    auto db = t.sql();
    // The first row occupies an id that the second body then claims.
    auto taken = create(t, input("first"));

    // The body's id is ignored, also one that is taken; absent members are left out.
    auto in = input("second");
    in["id"] = std::stoll(taken);
    in["remarks"] = "";
    in["pieces"] = 12;
    in["renew"] = false;
    in["verfydate"] = "2024-02-03T04:05:06Z";
    in["responsibleuserid"] = "u17";
    auto r = t.post(D, text(in));
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_object();
    EXPECT_NE(text(out.at("id")), taken);
    auto expected = input("second");
    // The generated id cannot be known beforehand, so it is taken from the answer; the check above
    // has already shown that it differs from the taken one.
    expected["id"] = out.at("id");
    expected["remarks"] = "";
    expected["pieces"] = 12;
    expected["renew"] = false;
    expected["verfydate"] = "2024-02-03T04:05:06Z";
    expected["responsibleuserid"] = "u17";
    // Whole objects are compared, so an extra member such as createdate or a null for an absent
    // one would fail here.
    EXPECT_EQ(out, expected);
    // Nothing is stamped: no audit member in the answer, NULL in the row.
    auto row = db.query(R"(SELECT "remarks", "createDate", "createUserId", "updateDate", "updateUserId", "pieces",
        "verfyDate" = '2024-02-03T04:05:06Z' FROM "Deviation" WHERE "id" = $1)",
                        {text(out.at("id"))});
    ASSERT_EQ(row.size(), 1u);
    // The date is compared inside SQL and arrives as "t", which keeps the check independent of how
    // the session prints timestamps. The four nullopts are the audit columns.
    EXPECT_EQ(row[0], (testing_pg::Row{"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "12", "t"}));
    // A read answers the same form.
    EXPECT_EQ(body_json(t.get(D + "/" + text(out.at("id")))), expected);
}

TEST(Deviations, UpdateReplacesEveryMemberAndStampsNothing) {
    TestApp t;
    auto db = t.sql();
    // The first body fills members that the second one omits, so that the update has something to
    // clear.
    auto in = input("old");
    in["verifyuserid"] = "v1";
    in["verfydate"] = "2024-02-03T04:05:06Z";
    in["materialsub"] = true;
    in["createdate"] = "2020-01-01T00:00:00Z";
    in["createuserid"] = 3;
    in["qtyofmaterial"] = 4;
    auto id = create(t, in);

    auto changed = input("new");
    changed["verifyuserid"] = "v2";
    changed["materialsub"] = false;
    // The id in the path decides which row is updated; the answer must carry that one and not
    // 424242.
    changed["id"] = 424242;
    auto r = t.post(D + "/" + id, text(changed));
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto expected = input("new");
    expected["id"] = std::stoll(id);
    expected["verifyuserid"] = "v2";
    expected["materialsub"] = false;
    // The omitted verfydate, createdate, createuserid and qtyofmaterial must be missing from the
    // answer, not present as null.
    EXPECT_EQ(body_json(r), expected);
    // The verification date, the creation date and the quantity are cleared.
    auto row = db.query(R"(SELECT "id", "verifyUserId", "verfyDate", "materialSub", "createDate", "createUserId",
        "updateDate", "qtyOfMaterial", "remarks" FROM "Deviation")");
    ASSERT_EQ(row.size(), 1u);
    // No WHERE is needed, as the table holds this single row. The "f" shows that an explicit false
    // is stored as a value, unlike the omitted members, which become NULL.
    EXPECT_EQ(row[0], (testing_pg::Row{id, "v2", std::nullopt, "f", std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, "remarks-new"}));
}

TEST(Deviations, ARowWithoutARequiredTextCannotBeRead) {
    TestApp t;
    auto db = t.sql();
    auto good = create(t, input());
    // Inserted directly, because the service would refuse such a body. The table itself accepts
    // NULL in the other texts.
    auto bad = db.scalar(R"(INSERT INTO "Deviation" ("orderNumber") VALUES ('o') RETURNING "id")");
    // One unreadable row makes the whole list fail, while the good row can still be read by its
    // id.
    run_cases(t, {
                     {verb::get, D, "", 500, "Something went wrong."},
                     {verb::get, D + "/" + *bad, "", 500},
                     {verb::post, D + "/" + *bad, text(input()), 500},
                     {verb::delete_, D + "/" + *bad, "", 500},
                     {verb::get, D + "/" + good, "", 200},
                 });
    // The delete answered 500 and must also have left its row in place.
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Deviation")"), "2");
    // The update's body supplied every required text, so a remarks that is still NULL proves that
    // the refused update wrote nothing.
    EXPECT_EQ(db.scalar(R"(SELECT "remarks" IS NULL FROM "Deviation" WHERE "id" = $1)", {bad}), "t");
}
