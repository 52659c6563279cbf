// The bill-of-material routes against the running service and a real database.
#include <gtest/gtest.h>

#include "support/design_fixture.hpp"
#include "support/test_app.hpp"

namespace {

using namespace testing_app;
using namespace testing_design;
namespace json = boost::json;
using verb = http::verb;

const std::string B = "/api/v1.0/boms";
// Body text that the cases expect alongside a 500 when the database refuses a statement or a
// stored row cannot be read. Cases that leave it out name a status alone.
const std::string failed = "Something went wrong.";

std::string text(const json::value& v) { return json::serialize(v); }

// Builds the body for /insert, where both references are JSON numbers. std::stoll throws on text
// that does not start with a number, so callers pass ids as digits, such as the text returned by
// add_spec or the literal "99999".
json::object flat(const std::string& spec, const std::string& part) {
    return {{"old", "o"}, {"new", "n"}, {"partnumberid", std::stoll(part)}, {"designspecid", std::stoll(spec)}};
}

// Builds the same four members for /wapplerinsert, but leaves the ids as strings. Tests can
// therefore hand the route texts that no JSON number could carry, such as "+1" or "1 ".
json::object wapp(const std::string& spec, const std::string& part) {
    return {{"old", "o"}, {"new", "n"}, {"partnumberid", part}, {"designspecid", spec}};
}

std::string lines_of(testing_pg::SyncConnection& db, const std::string& spec) {
    return db.scalar(R"(SELECT string_agg("id"::text, ',' ORDER BY "id") FROM "Bom" WHERE "designSpecId" = $1)",
                     {spec})
        .value_or("");
}

}  // namespace

// The refused requests run first against one snapshot, then the deletion, and last the half-filled
// row, because that row makes the list route fail from then on.
TEST(Boms, AnswerEveryStatusOfTheRouteTable) {
    TestApp t;
    auto db = t.sql();
    auto p = seed_parts(db);
    auto spec = add_spec(db, p.part, "1");
    auto line = add_line(db, spec, p.part);
    // A second line on the same specification, so that the deletion further down can show that its
    // neighbour stays.
    auto doomed = add_line(db, spec, p.part);
    // The line as the service answers it, sent back as a body.
    auto answered = body_json(t.get(B + "/" + line)).as_object();
    // A part number cut down to its id is refused on create, although the id names a real row. The
    // nested record has to come back in fuller form, as the service answered it.
    auto bare_part = answered;
    bare_part["partnumber"] = {{"id", std::stoll(p.part)}};
    // Used for both the create and the update, since the two routes each refuse a body without
    // this text.
    auto no_new = answered;
    no_new.erase("new");
    auto old_number = answered;
    old_number["old"] = 5;
    auto no_spec = answered;
    no_spec.erase("designspec");
    auto no_designspecid = flat(spec, p.part);
    no_designspecid.erase("designspecid");
    auto wapp_number = wapp(spec, p.part);
    wapp_number["id"] = 5;
    auto wapp_decimal = wapp(spec, p.part);
    // For part 1 this gives "1.0", and the next body gives "1 " for specification 1. Both are
    // refused: the text must be an integer to its very end, although a leading plus sign is
    // accepted, as the next test shows.
    wapp_decimal["partnumberid"] = p.part + ".0";
    auto wapp_blank = wapp(spec, p.part);
    wapp_blank["designspecid"] = spec + " ";
    // Taken after all seeding and before the first refused request, so the comparison after the
    // cases shows that none of them left a change behind.
    const auto before = snapshot(db);

    // The status for a bad id depends on the verb. An id that is no integer gives 400 on get and
    // post, but 404 on delete and copy. An integer that names no line gives 409 on get, 500 on
    // update and 404 on delete.
    run_cases(t, {
                     {verb::get, B + "/abc", "", 400},
                     {verb::get, B + "/99999", "", 409},
                     {verb::post, B, "{}", 400},
                     {verb::post, B, text(bare_part), 400},
                     {verb::post, B, text(no_new), 400},
                     {verb::post, B, text(old_number), 400},
                     {verb::post, B, text(no_spec), 400},
                     {verb::post, B + "/abc", text(answered), 400},
                     {verb::post, B + "/99999", text(answered), 500},
                     {verb::post, B + "/" + line, text(no_new), 400},
                     {verb::post, B + "/insert", text(no_designspecid), 400},
                     {verb::post, B + "/insert", R"({"old":"o","partnumberid":1,"designspecid":1})", 400},
                     {verb::post, B + "/wapplerinsert", text(wapp_number), 400},
                     {verb::post, B + "/wapplerinsert", text(wapp_decimal), 400},
                     {verb::post, B + "/wapplerinsert", text(wapp_blank), 400},
                     {verb::post, B + "/wapplerinsert", R"({"old":"o","new":"n","partnumberid":"1"})", 400},
                     {verb::post, B + "/wapplerinsert", R"({"old":"o","new":"n","partnumberid":"1",
                        "designspecid":"1","createuserid":7})", 400},
                     {verb::delete_, B + "/abc", "", 404},
                     {verb::delete_, B + "/99999", "", 404},
                     {verb::put, B + "/copy/5/abc", "", 404},
                     {verb::put, B + "/copy/abc/" + spec, "", 404},
                     // References that name no row: the table refuses them.
                     {verb::post, B + "/insert", text(flat("99999", p.part)), 500, failed},
                     {verb::post, B + "/insert", text(flat(spec, "99999")), 500, failed},
                     {verb::put, B + "/copy/99999/" + spec, "", 500, failed},
                 });
    EXPECT_EQ(snapshot(db), before);

    auto gone = t.del(B + "/" + doomed);
    EXPECT_EQ(gone.result_int(), 200);
    EXPECT_TRUE(gone.body().empty());
    // The first delete has removed the row, so repeating it gives the same 404 as an id that never
    // existed.
    EXPECT_EQ(t.del(B + "/" + doomed).result_int(), 404);
    EXPECT_EQ(lines_of(db, spec), line);

    // A row that is no line (a NULL text) fails every query that reads it,
    // and the copy of its design specification copies nothing.
    db.query(R"(INSERT INTO "Bom" ("designSpecId", "partNumberId", "old") VALUES ($1, $2, 'half'))", {spec, p.part});
    // A fresh snapshot is needed because the deletion and the half row have changed the table
    // since the first one.
    const auto with_half = snapshot(db);
    // Reading the good line by its id still works, because that query does not touch the half row.
    // The copy has one good line to work with and still adds nothing, so it succeeds or fails as a
    // whole.
    run_cases(t, {
                     {verb::get, B, "", 500, failed},
                     {verb::get, "/api/v1.0/designspecs/" + spec, "", 500, failed},
                     {verb::get, B + "/" + line, "", 200},
                     {verb::put, B + "/copy/" + spec + "/" + spec, "", 500, failed},
                 });
    EXPECT_EQ(snapshot(db), with_half);
}

TEST(Boms, AnswersCarryTheirFormsShapes) {
    TestApp t;
    auto db = t.sql();
    // Asked before anything is seeded: an empty table is answered with an empty array and not with
    // an error.
    EXPECT_EQ(body_json(t.get(B)), json::array{});
    auto p = seed_parts(db);
    auto spec = add_spec(db, p.part, "1");
    auto other_spec = add_spec(db, p.other, "1");
    // The line uses one part while its specification belongs to the other, so an answer that mixed
    // up the two part numbers would fail the checks below.
    auto line = add_line(db, spec, p.other, "a", "b", "6");

    // Output: the loaded part number and design specification whole, the
    // view location as viewlocation, empty members left out.
    auto list = body_json(t.get(B)).as_array();
    ASSERT_EQ(list.size(), 1u);
    auto o = list[0].as_object();
    EXPECT_EQ(o.at("new"), "b");
    EXPECT_EQ(o.at("viewlocation"), 6);
    EXPECT_FALSE(o.contains("viewlocationid"));
    EXPECT_FALSE(o.contains("createdate"));
    EXPECT_EQ(o.at("partnumber").at("number"), "P-200");
    EXPECT_EQ(o.at("partnumber").at("status"), json::parse("{\"id\":3}"));
    EXPECT_EQ(o.at("designspec").at("revisionlevel"), "1");
    // Nesting stops after one level: the line's own part number is loaded whole, but the part
    // number inside the specification is given by its id alone.
    EXPECT_EQ(o.at("designspec").at("partnumber"), json::parse("{\"id\":" + p.part + "}"));
    EXPECT_FALSE(o.at("designspec").as_object().contains("boms"));
    EXPECT_EQ(body_json(t.get(B + "/" + line)), o);
    // AltOutput: the part number's number and description, the view location as tab.
    EXPECT_EQ(body_json(t.get(B + "/bydspec/" + spec)),
              json::parse(R"([{"id":)" + line + R"(,"old":"a","new":"b","partnumber":"P-200","partnumberid":)" +
                          p.other + R"(,"description":"Seal","tab":6}])"));
    EXPECT_EQ(body_json(t.get(B + "/bydspec/" + other_spec)), json::array{});
    // A specification id that is no integer is not refused here, unlike GET on a line. It answers
    // one element while the table holds exactly one line.
    EXPECT_EQ(body_json(t.get(B + "/bydspec/abc")).as_array().size(), 1u);

    // The create takes the answer's nested records back, not its id; it
    // answers without parents.
    auto body = o;
    body["id"] = 500;
    // Replaces the nested specification with the other one, fetched from its own route. The
    // created line must therefore land there, where no line exists yet, and lines_of can be
    // compared with a single id.
    body["designspec"] = body_json(t.get("/api/v1.0/designspecs/async/id/" + other_spec));
    body["createdate"] = "2024-03-05T14:07:09Z";
    auto created = t.post(B, text(body));
    ASSERT_EQ(created.result_int(), 200) << created.body();
    auto c = body_json(created).as_object();
    EXPECT_NE(c.at("id"), 500);
    EXPECT_FALSE(c.contains("partnumber"));
    EXPECT_FALSE(c.contains("designspec"));
    EXPECT_EQ(c.at("viewlocation"), 6);
    EXPECT_EQ(c.at("createdate"), "2024-03-05T14:07:09Z");
    EXPECT_EQ(lines_of(db, other_spec), std::to_string(c.at("id").as_int64()));

    // The update: texts, dates and user ids only; a missing date is cleared.
    auto change = body;
    // The body still names the other specification, and now a different view location as well.
    // Both serve to show which members the update passes over.
    change["old"] = "A";
    change["viewlocation"] = 99;
    change["createuserid"] = 3;
    change.erase("createdate");
    auto id = std::to_string(c.at("id").as_int64());
    db.query(R"(UPDATE "Bom" SET "updateDate" = now() WHERE "id" = $1)", {id});
    auto updated = t.post(B + "/" + line, text(change));
    ASSERT_EQ(updated.result_int(), 200) << updated.body();
    auto u = body_json(updated).as_object();
    EXPECT_EQ(u.at("old"), "A");
    // The stored 6 survives the 99 in the body, and below the line keeps its first specification.
    // Moving a line to another specification is not something this route does.
    EXPECT_EQ(u.at("viewlocation"), 6);
    EXPECT_EQ(u.at("partnumber").at("number"), "P-200");
    EXPECT_EQ(u.at("designspec").at("id"), std::stoll(spec));
    EXPECT_FALSE(u.contains("createdate"));
    // Reads the row itself, so the check does not rest on the answer alone. The cleared date is a
    // real NULL in the column, which arrives as std::nullopt.
    EXPECT_EQ(db.query(R"(SELECT "old", "viewLocationId"::text, "designSpecId"::text, "partNumberId"::text,
        "createUserId"::text, "createDate"::text FROM "Bom" WHERE "id" = $1)",
                       {line})[0],
              (testing_pg::Row{"A", "6", spec, p.other, "3", std::nullopt}));

    // The flat insert takes its id and its date texts; a second time the id is taken.
    auto f = flat(spec, p.part);
    f["id"] = 500;
    f["createdate"] = "2024-03-05 14:07:09";
    // The two dates differ in form on purpose. The one with a blank between day and time is read,
    // while the one with T and Z is dropped without an error, so the answer lacks updatedate.
    f["updatedate"] = "2024-03-05T14:07:09Z";
    f["viewlocationid"] = 2;
    auto inserted = t.post(B + "/insert", text(f));
    ASSERT_EQ(inserted.result_int(), 200) << inserted.body();
    auto i = body_json(inserted).as_object();
    EXPECT_EQ(i.at("id"), 500);
    EXPECT_EQ(i.at("viewlocation"), 2);
    EXPECT_TRUE(i.contains("createdate"));
    EXPECT_FALSE(i.contains("updatedate"));
    EXPECT_FALSE(i.contains("partnumber"));
    EXPECT_EQ(t.post(B + "/insert", text(f)).result_int(), 500);

    // The form builder's texts: ids read as integers, user ids -1.
    auto w = wapp(spec, "+" + p.part);
    // An empty id text asks for a generated key, and a view location that is no integer is left
    // empty. Neither leads to a refusal, in contrast to a malformed part or specification id.
    w["id"] = "";
    // The value has to be a text, since a number here is refused with 400, yet its content is
    // ignored: the answer carries -1 for both user ids.
    w["createuserid"] = "7";
    w["viewlocationid"] = "x";
    auto wrote = t.post(B + "/wapplerinsert", text(w));
    ASSERT_EQ(wrote.result_int(), 200) << wrote.body();
    auto wr = body_json(wrote).as_object();
    EXPECT_NE(wr.at("id").as_int64(), 500);  // generated keys pass explicit ones by
    EXPECT_EQ(wr.at("createuserid"), -1);
    EXPECT_EQ(wr.at("updateuserid"), -1);
    EXPECT_FALSE(wr.contains("viewlocation"));
    EXPECT_EQ(db.query(R"(SELECT "partNumberId"::text, "designSpecId"::text FROM "Bom" WHERE "id" = $1)",
                       {std::to_string(wr.at("id").as_int64())})[0],
              (testing_pg::Row{p.part, spec}));
    // The same body with an integer in the id text: now that id is used instead of a generated
    // one.
    w["id"] = "700";
    EXPECT_EQ(body_json(t.post(B + "/wapplerinsert", text(w))).at("id"), 700);

    // One view location, three names: record JSON inside a design specification.
    auto in_spec = body_json(t.get("/api/v1.0/designspecs/" + spec)).at("boms").at(0).as_object();
    EXPECT_EQ(in_spec.at("viewlocationid"), 6);
    EXPECT_TRUE(in_spec.at("createdate").is_null());
}

TEST(Boms, CopyAnswersTheNewIdsInSourceOrder) {
    TestApp t;
    auto db = t.sql();
    auto p = seed_parts(db);
    auto source = add_spec(db, p.part, "1");
    auto target = add_spec(db, p.part, "2");
    add_line(db, source, p.part, "a", "b", "1");
    // This line has no view location. concat_ws skips NULL, so its entry in the check below is one
    // field shorter than its neighbours: "c:d:", the part, then the two user ids.
    add_line(db, source, p.other, "c", "d");
    add_line(db, source, p.part, "e", "f", "3");

    // The path names the target first and the source second. Swapping them would read from the
    // empty specification and answer an empty array.
    auto copy = t.request(verb::put, B + "/copy/" + target + "/" + source);
    ASSERT_EQ(copy.result_int(), 200) << copy.body();
    auto ids = body_json(copy).as_array();
    ASSERT_EQ(ids.size(), 3u);
    std::string expected;
    // Joins the ids in the order answered, with a comma before each but the first, such as
    // "4,5,6". lines_of sorts by id, so equality also proves that the answer is ascending.
    for (auto& id : ids) expected += (expected.empty() ? "" : ",") + std::to_string(id.as_int64());
    EXPECT_EQ(lines_of(db, target), expected);
    // Texts, view location and part come from the source, while both user ids become -1. The
    // distinct count of 1 shows that the copies share one creation time, and the last column that
    // it equals the update time and lies within 60 seconds of the database's clock.
    EXPECT_EQ(db.query(R"(SELECT string_agg(concat_ws(':', "old", "new", "viewLocationId", "partNumberId",
        "createUserId", "updateUserId"), ',' ORDER BY "id"), count(DISTINCT "createDate"),
        bool_and("createDate" = "updateDate" AND abs(extract(epoch FROM now() - "createDate")) < 60)
        FROM "Bom" WHERE "designSpecId" = $1)",
                       {target})[0],
              (testing_pg::Row{"a:b:1:" + p.part + ":-1:-1,c:d:" + p.other + ":-1:-1,e:f:3:" + p.part + ":-1:-1",
                               "1", "t"}));

    // A line rewritten since it was added is read after the others: the
    // copies follow the lines in the order the database reads them.
    db.query(R"(UPDATE "Bom" SET "new" = 'b2' WHERE "designSpecId" = $1 AND "old" = 'a')", {source});
    // A target without lines of its own, so that what is read back consists of this copy alone.
    auto later = add_spec(db, p.part, "4");
    auto reordered = body_json(t.request(verb::put, B + "/copy/" + later + "/" + source)).as_array();
    std::string copied;
    // Looks up each new id separately, so the texts are joined in the order of the answer and not
    // in an order chosen by a query.
    for (auto& id : reordered)
        copied += (copied.empty() ? "" : ",") +
                  *db.scalar(R"(SELECT "old" FROM "Bom" WHERE "id" = $1)", {std::to_string(id.as_int64())});
    // The aggregate has no ORDER BY on purpose: it must see the rows as the database reads them.
    // Sorting by id would give "a,c,e" and miss what is tested.
    EXPECT_EQ(db.scalar(R"(SELECT string_agg("old", ',') FROM "Bom" WHERE "designSpecId" = $1)", {source}), copied);
    EXPECT_EQ(copied, "c,e,a");

    // Onto itself: the lines doubled, only the new ids answered.
    auto self = t.request(verb::put, B + "/copy/" + source + "/" + source);
    ASSERT_EQ(self.result_int(), 200) << self.body();
    // The source has three lines when the copy starts, so three ids are answered and six lines
    // remain. The copy does not pick up the lines it is adding.
    EXPECT_EQ(body_json(self).as_array().size(), 3u);
    EXPECT_EQ(*db.scalar(R"(SELECT count(*) FROM "Bom" WHERE "designSpecId" = $1)", {source}), "6");

    // Nothing to copy.
    auto empty = add_spec(db, p.part, "3");
    EXPECT_EQ(body_json(t.request(verb::put, B + "/copy/" + target + "/" + empty)), json::array{});
    // An unknown source counts as one without lines and gives an empty array. An unknown target,
    // by contrast, fails with 500 in the first test, because the new rows would refer to nothing.
    EXPECT_EQ(body_json(t.request(verb::put, B + "/copy/" + target + "/99999")), json::array{});
}
