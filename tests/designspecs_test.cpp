// The design-specification routes against the running service and a real database.
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <ctime>
#include <mutex>

#include "support/design_fixture.hpp"
#include "support/part_rows.hpp"
#include "support/test_app.hpp"

namespace {

using namespace testing_app;
using namespace testing_design;
namespace json = boost::json;
using verb = http::verb;

// Common prefix of the request paths below. Tests append an id, a sub-route such as /insert or
// /revup, or nothing at all.
const std::string D = "/api/v1.0/designspecs";
// Failure text expected with several of the 500 answers. The revision-up failure test reads it
// from the "reason" field of the body.
const std::string failed = "Something went wrong.";

// Turns a built JSON value into the string a request body needs, so that a test can change single
// keys first and serialize last.
std::string text(const json::value& v) { return json::serialize(v); }

// Builds the nested form, in which part number and status are objects. Ids arrive as text from the
// seeding helpers and go through stoll so that the JSON carries integers. The part number comes
// complete from part_number_json, because an object holding just an id is answered with 400.
json::object input(const std::string& part, const std::string& status) {
    return {{"revisionlevel", "3"},
            {"note", "n"},
            {"partnumber", part_number_json(std::stoll(part))},
            {"status", {{"id", std::stoll(status)}}}};
}

// Builds the smallest flat form, with both parents as plain integer ids. It leaves out "id", so
// the database generates the key unless a test adds one.
json::object insert(const std::string& part, const std::string& status) {
    return {{"partnumberid", std::stoll(part)}, {"statusid", std::stoll(status)}};
}

// Builds the short form for /alt. It carries two status ids with different values on purpose: a
// stored status of 3 shows that statusiddspec, not statusidpn, reached the design specification.
json::object alt(const std::string& part) {
    return {{"revisionlevel", "1"}, {"partnumberid", std::stoll(part)}, {"statusidpn", 1}, {"statusiddspec", 3},
            {"parttypeid", 1},      {"partcodeid", 1},                   {"note", "alt"}};
}

// The epoch seconds of a local date and time in the process's time zone, as
// the date texts of the flat forms are read.
std::string local_epoch(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so 2024-03-05 becomes tm_year 124, tm_mon
    // 2 and tm_mday 5.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    // With the 0 left by the initialiser, a summer date would be taken as standard time and could
    // come out an hour off.
    tm.tm_isdst = -1;
    return std::to_string(std::mktime(&tm));
}

// The table name is pasted between double quotes, so PostgreSQL matches its case exactly: "Bom"
// works, "bom" does not. Callers pass literals. The result can be dereferenced at once because
// count(*) yields a row even for an empty table.
std::int64_t count(testing_pg::SyncConnection& db, const std::string& table) {
    return std::stoll(*db.scalar("SELECT count(*) FROM \"" + table + "\""));
}

// Log sink that counts messages beginning with SELECT, which lets a test measure how many queries
// a request costs. The base class holds mutex_ while it calls sink_it_, and selects() takes the
// same mutex, so the count can be read while another thread logs.
class StatementCounter : public spdlog::sinks::base_sink<std::mutex> {
public:
    int selects() {
        std::lock_guard lock(mutex_);
        return selects_;
    }

protected:
    // Runs with mutex_ already held by base_sink. Locking it again here, or calling selects(),
    // would deadlock, since std::mutex is not recursive.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is the bare message without the time and level a formatter would add, so the
        // statement text starts at its first character. It is not null-terminated, hence the view
        // with an explicit size. The match is case-sensitive and skips statements that begin with
        // another word.
        if (std::string_view(msg.payload.data(), msg.payload.size()).starts_with("SELECT")) ++selects_;
    }
    // Nothing is buffered, but the base class declares this function pure virtual, so it has to
    // exist.
    void flush_() override {}

private:
    int selects_ = 0;
};

}  // namespace

// Sends requests that must be refused first and compares database snapshots around them, then runs
// the deletes that succeed. Three specifications are seeded: one with a line, which blocks its
// deletion, and two without lines for the two delete routes.
TEST(DesignSpecs, AnswerEveryStatusOfTheRouteTable) {
    TestApp t;
    auto db = t.sql();
    auto p = seed_parts(db);
    auto lined = add_spec(db, p.part, "1");
    add_line(db, lined, p.part);
    auto bare = add_spec(db, p.part, "2");
    auto doomed = add_spec(db, p.part, "3");

    // Each body below starts as a complete form and gets a single defect, so the expected status
    // can be put down to that defect alone.
    auto no_part = input(p.part, "1");
    no_part.erase("partnumber");
    auto no_status = input(p.part, "1");
    no_status.erase("status");
    auto bare_part = input(p.part, "1");
    bare_part["partnumber"] = {{"id", std::stoll(p.part)}};  // a part number needs its parents' objects
    auto part_as_number = input(p.part, "1");
    part_as_number["partnumber"] = std::stoll(p.part);
    auto status_without_id = input(p.part, "1");
    status_without_id["status"] = json::object{};
    auto wrong_type = input(p.part, "1");
    wrong_type["note"] = 5;
    auto no_statusid = insert(p.part, "1");
    no_statusid.erase("statusid");
    // The record form for /async accepts a part number given by id alone, unlike the nested form
    // above. Its variants therefore break other things: the part number as a bare number, or no
    // status.
    auto record = json::parse(R"({"revisionlevel":"1","partnumber":{"id":)" + p.part + R"(},"status":{"id":1}})");
    auto record_part_as_number = record.as_object();
    record_part_as_number["partnumber"] = std::stoll(p.part);
    auto record_without_status = record.as_object();
    record_without_status.erase("status");
    // On /alt the id must be text. The number 5 gives 400, the text "abc" gives 500, and the
    // numeric text "99999", which matches no row, gives 404.
    auto alt_number_id = alt(p.part);
    alt_number_id["id"] = 5;
    auto alt_no_type = alt(p.part);
    alt_no_type.erase("parttypeid");
    auto alt_text_id = alt(p.part);
    alt_text_id["id"] = "abc";
    auto alt_missing_row = alt(p.part);
    alt_missing_row["id"] = "99999";
    auto missing_row = record.as_object();
    missing_row["id"] = 99999;
    // Taken after all seeding and before the first request, so that any row a refused request left
    // behind would show up as a difference.
    const std::string before = snapshot(db);

    // Each row holds method, path, body and expected status, and some add the failure text. The
    // plain and async routes differ for the same bad id: deleting 99999 gives 500 on the plain
    // route and 404 on the async one. The import with a defective middle element must be refused
    // as a whole, including the valid elements around it.
    run_cases(t, {
                     {verb::get, D + "/abc", "", 404},
                     {verb::get, D + "/99999", "", 404},
                     {verb::get, D + "/async/id/abc", "", 404},
                     {verb::get, D + "/async/id/99999", "", 404},
                     {verb::post, D, "{}", 400},
                     {verb::post, D, "[", 400},
                     {verb::post, D, text(no_part), 400},
                     {verb::post, D, text(no_status), 400},
                     {verb::post, D, text(bare_part), 400},
                     {verb::post, D, text(part_as_number), 400},
                     {verb::post, D, text(status_without_id), 400},
                     {verb::post, D, text(wrong_type), 400},
                     {verb::post, D + "/abc", text(input(p.part, "1")), 400},
                     {verb::post, D + "/99999", text(input(p.part, "1")), 500},
                     {verb::post, D + "/" + bare, text(no_part), 400},
                     {verb::post, D + "/" + bare, text(bare_part), 400},
                     {verb::delete_, D + "/abc", "", 400},
                     {verb::delete_, D + "/99999", "", 500},
                     {verb::delete_, D + "/" + lined, "", 500, failed},
                     {verb::delete_, D + "/async/" + lined, "", 500, failed},
                     {verb::delete_, D + "/async/abc", "", 404},
                     {verb::delete_, D + "/async/99999", "", 404},
                     {verb::post, D + "/insert", text(no_statusid), 400},
                     {verb::post, D + "/insert", "{\"partnumberid\":\"1\",\"statusid\":1}", 400},
                     {verb::post, D + "/import", text(json::array{insert(p.part, "1"), no_statusid, insert(p.part, "1")}),
                      400},
                     {verb::post, D + "/import", text(insert(p.part, "1")), 400},
                     {verb::post, D + "/async", text(record_part_as_number), 400},
                     {verb::post, D + "/async", text(record_without_status), 400},
                     {verb::post, D + "/async", text(missing_row), 404},
                     {verb::post, D + "/alt", text(alt_number_id), 400},
                     {verb::post, D + "/alt", text(alt_no_type), 400},
                     {verb::post, D + "/alt", text(alt_text_id), 500},
                     {verb::post, D + "/alt", text(alt_missing_row), 404},
                     {verb::post, D + "/create", R"({"partnumberid":")" + p.part + R"("})", 400},
                     {verb::post, D + "/create", R"({"createuserid":"7"})", 400},
                     {verb::post, D + "/create", R"({"partnumberid":12,"createuserid":"7"})", 400},
                     {verb::post, D + "/create", R"({"partnumberid":"x","createuserid":"7"})", 500, failed},
                     {verb::put, D + "/revup/abc/7", "", 404},
                     {verb::put, D + "/revup/" + bare + "/x", "", 404},
                     {verb::put, D + "/revup/99999/7", "", 404},
                     {verb::get, D + "/max/NOPE", "", 404},
                     // A parent that names no row: the table refuses it.
                     {verb::post, D + "/insert", text(insert("99999", "1")), 500, failed},
                     {verb::post, D + "/insert", text(insert(p.part, "99")), 500, failed},
                 });
    // A correct status is not enough; this shows that none of the requests above stored, changed
    // or deleted anything.
    EXPECT_EQ(snapshot(db), before);

    // Order matters here. The first async delete removes the row, so the same request right after
    // it finds nothing and gives 404. The upper-case path gets the same 400 as its lower-case twin
    // above, which shows that the route matches regardless of case.
    run_cases(t, {
                     {verb::delete_, D + "/" + bare, "", 200},
                     {verb::delete_, D + "/async/" + doomed, "", 204},
                     {verb::delete_, D + "/async/" + doomed, "", 404},
                     {verb::delete_, "/API/V1.0/DESIGNSPECS/abc", "", 400},
                 });
    // string_agg joins all remaining ids with commas, so equality with a single id proves both
    // that this row survived and that it is the only one left.
    EXPECT_EQ(*db.scalar(R"(SELECT string_agg("id"::text, ',') FROM "DesignSpec")"), lined);
    EXPECT_EQ(count(db, "Bom"), 1);
    // Deleting an id that existed a moment ago behaves like deleting one that never did: 500 on
    // the plain route.
    EXPECT_EQ(t.del(D + "/" + bare).result_int(), 500);
}

// Compares the three shapes in which a specification is read: the full record with nulls, the
// output form that drops them, and the async form that names relations by id only.
TEST(DesignSpecs, ReadsAnswerTheFullGraphAsRecordJsonOrOutput) {
    TestApp t;
    auto db = t.sql();
    // Asked before anything is seeded: an empty table must give an empty array, not an error or
    // null.
    EXPECT_EQ(body_json(t.get(D)), json::array{});
    auto p = seed_parts(db);
    auto spec = add_spec(db, p.part, "1");
    // Written by SQL so that the reads are tested without depending on the write routes. The
    // column is "switch" while the JSON key is "swtch", and "signed" gets a value so that its
    // absence from the output form below cannot be put down to a null.
    db.query(R"(UPDATE "DesignSpec" SET "switch" = 'on', "pitch" = '4', "signed" = 'me' WHERE "id" = $1)", {spec});
    // The last three values become the line's old text, new text and view location, which is why
    // viewlocationid is expected to be 9.
    add_line(db, spec, p.other, "a", "b", "9");
    auto other_spec = add_spec(db, p.other, "5", "3");

    // Record JSON: every field, null where empty, loaded relations whole.
    auto one = t.get(D + "/" + spec);
    ASSERT_EQ(one.result_int(), 200) << one.body();
    auto r = body_json(one).as_object();
    EXPECT_EQ(r.at("swtch"), "on");
    EXPECT_EQ(r.at("signed"), "me");
    EXPECT_TRUE(r.at("note").is_null());
    EXPECT_TRUE(r.at("checkedDate").is_null());
    EXPECT_FALSE(r.contains("switch"));
    auto& part = r.at("partnumber").as_object();
    EXPECT_EQ(part.at("number"), "P-100");
    EXPECT_EQ(part.at("status").at("name"), "Active");
    EXPECT_EQ(part.at("replacedby").at("number"), "P-200");
    EXPECT_TRUE(part.at("replaces").is_object());
    EXPECT_EQ(part.at("partcode").at("parttype").at("name"), "Pumps");
    // A relation that is not set appears as an object with a null id rather than as null.
    EXPECT_EQ(part.at("primaryvendor"), json::parse(R"({"id":null})"));
    ASSERT_EQ(part.at("apps").as_array().size(), 1u);
    EXPECT_EQ(part.at("apps").at(0).at("model").at("name"), "Md");
    EXPECT_EQ(part.at("apps").at(0).at("engine").at("description"), "V8");
    // The part number does not list its specifications. Otherwise the graph would lead from the
    // specification to the part and back again.
    EXPECT_FALSE(part.contains("designspecs"));
    EXPECT_EQ(r.at("status").at("name"), "Active");
    ASSERT_EQ(r.at("boms").as_array().size(), 1u);
    auto& line = r.at("boms").at(0).as_object();
    EXPECT_EQ(line.at("viewlocationid"), 9);
    EXPECT_EQ(line.at("partnumber").at("number"), "P-200");
    // The line points back to its specification by id only, which ends the cycle between the two.
    EXPECT_EQ(line.at("designspec"), json::parse("{\"id\":" + spec + "}"));
    EXPECT_TRUE(line.at("createdate").is_null());

    auto all = body_json(t.get(D)).as_array();
    ASSERT_EQ(all.size(), 2u);
    // Comparing the whole object ties the list route to the single read: the same fields, the same
    // nulls and the same depth of relations. It also relies on the first seeded row coming first.
    EXPECT_EQ(all[0], r);
    // In this form a specification without lines has an empty array; the key is still present.
    EXPECT_EQ(all[1].at("boms"), json::array{});

    // Output lists of one part number: apps without model or engine, no nulls.
    auto by_part = body_json(t.get(D + "/num/" + p.part)).as_array();
    ASSERT_EQ(by_part.size(), 1u);
    auto& o = by_part[0].as_object();
    EXPECT_EQ(o.at("swtch"), "on");
    EXPECT_EQ(o.at("pitch"), "4");
    // Most of these keys are missing because their columns are null. "signed" is different: it
    // holds 'me' and is still left out, so the output form does not carry it. "switch" is a column
    // name, and the JSON key is "swtch".
    for (auto key : {"note", "signed", "checked", "weight", "signedDate", "checkedDate", "switch"})
        EXPECT_FALSE(o.contains(key)) << key;
    EXPECT_EQ(o.at("partnumber").at("apps").at(0).at("model"), json::parse("{\"id\":" + p.model + "}"));
    EXPECT_EQ(o.at("partnumber").at("apps").at(0).at("engine"), json::parse("{\"id\":" + p.engine + "}"));
    EXPECT_EQ(o.at("boms").at(0).at("partnumber").at("number"), "P-200");
    // Text that is not a number does not narrow the list, so both specifications come back. A
    // number that matches no part gives an empty list with no error.
    EXPECT_EQ(body_json(t.get(D + "/num/abc")).as_array().size(), 2u);
    EXPECT_EQ(body_json(t.get(D + "/num/99999")), json::array{});

    // Nothing loaded on the async reads.
    auto bare = body_json(t.get(D + "/async/id/" + other_spec)).as_object();
    // Without loading, a relation is still named by its id, taken from the row itself. The lines
    // have no such column, so "boms" is missing instead of being an empty array.
    EXPECT_EQ(bare.at("partnumber"), json::parse("{\"id\":" + p.other + "}"));
    EXPECT_EQ(bare.at("status"), json::parse("{\"id\":3}"));
    EXPECT_FALSE(bare.contains("boms"));
    EXPECT_EQ(body_json(t.get(D + "/async")).as_array().size(), 2u);
}

// Sends each write form with more than it accepts, or less than the row holds, and then reads the
// columns by SQL. This separates what is stored from what the answer shows.
TEST(DesignSpecs, WritesStoreWhatTheirFormsCarry) {
    TestApp t;
    auto db = t.sql();
    auto p = seed_parts(db);

    // The create ignores the body's id, pitch, faccompleted and lines.
    auto body = input(p.part, "3");
    // An id supplied by the caller must not become the key here. The flat insert further down does
    // the opposite and stores the given 42.
    body["id"] = 777;
    body["pitch"] = "p";
    body["faccompleted"] = true;
    body["swtch"] = "s";
    body["effectivedate"] = "2024-03-05T14:07:09Z";
    body["boms"] = json::parse(R"([{"old":"x","new":"y","partnumber":{"id":1},"designspec":{"id":1}}])");
    auto created = t.post(D, text(body));
    ASSERT_EQ(created.result_int(), 200) << created.body();
    auto c = body_json(created).as_object();
    auto id = std::to_string(c.at("id").as_int64());
    EXPECT_NE(id, "777");
    EXPECT_EQ(c.at("swtch"), "s");
    EXPECT_EQ(c.at("effectivedate"), "2024-03-05T14:07:09Z");
    // The answer leaves out partnumber and status although both were sent and stored; the query
    // that follows finds them in the row.
    for (auto key : {"pitch", "faccompleted", "partnumber", "status", "boms", "signed", "approvedate"})
        EXPECT_FALSE(c.contains(key)) << key;
    // Ids are cast to text because a Row holds optional texts, with nullopt standing for SQL NULL.
    // Both pitch and facCompleted must be NULL even though the body carried values.
    EXPECT_EQ(db.query(R"(SELECT "pitch", "facCompleted", "switch", "partNumberId"::text, "statusId"::text
        FROM "DesignSpec" WHERE "id" = $1)",
                       {id})[0],
              (testing_pg::Row{std::nullopt, std::nullopt, "s", p.part, "3"}));
    EXPECT_EQ(count(db, "Bom"), 0);

    // The update moves the part number, keeps the status and the fields no
    // form carries, and empties what the body leaves out.
    db.query(R"(UPDATE "DesignSpec" SET "pitch" = 'kept', "signed" = 'me', "facCompleted" = true WHERE "id" = $1)",
             {id});
    // Asks for status 1 while the row has 3, so that the kept status can be told from a stored
    // one. The part number does change, from the first part to the other.
    auto change = input(p.other, "1");
    // A key missing from the body is not read as "leave it alone": the note stored by the create
    // must be NULL afterwards.
    change.erase("note");
    change["swtch"] = "t";
    auto moved = t.post(D + "/" + id, text(change));
    ASSERT_EQ(moved.result_int(), 200) << moved.body();
    auto m = body_json(moved).as_object();
    EXPECT_EQ(m.at("partnumber").at("id"), std::stoll(p.other));
    EXPECT_EQ(m.at("partnumber").at("number"), "P-200");
    EXPECT_EQ(m.at("status").at("id"), 3);
    EXPECT_EQ(m.at("pitch"), "kept");
    EXPECT_FALSE(m.contains("note"));
    EXPECT_EQ(db.query(R"(SELECT "partNumberId"::text, "statusId"::text, "pitch", "signed", "facCompleted"::text,
        "note", "switch" FROM "DesignSpec" WHERE "id" = $1)",
                       {id})[0],
              (testing_pg::Row{p.other, "3", "kept", "me", "true", std::nullopt, "t"}));

    // The flat insert: its id, its date texts and swtch into "switch".
    auto flat = insert(p.part, "1");
    flat["id"] = 42;
    flat["swtch"] = "sw";
    // This form wants date and time separated by a space. The two dates below, one without a time
    // and one in the T...Z style, are accepted without an error but end up empty.
    flat["effectivedate"] = "2024-03-05 14:07:09";
    flat["approvedate"] = "2024-03-05";
    flat["createdate"] = "2024-03-05T14:07:09Z";
    auto inserted = t.post(D + "/insert", text(flat));
    ASSERT_EQ(inserted.result_int(), 200) << inserted.body();
    auto i = body_json(inserted).as_object();
    EXPECT_EQ(i.at("id"), 42);
    EXPECT_EQ(i.at("swtch"), "sw");
    EXPECT_FALSE(i.contains("approvedate"));
    EXPECT_FALSE(i.contains("createdate"));
    // Comparing epoch seconds avoids depending on how the session prints a timestamp. The expected
    // value comes from local_epoch because the text is read as local time, not as UTC.
    EXPECT_EQ(db.query(R"(SELECT "switch", extract(epoch FROM "effectiveDate")::bigint::text, "approveDate"::text
        FROM "DesignSpec" WHERE "id" = 42)")[0],
              (testing_pg::Row{"sw", local_epoch(2024, 3, 5, 14, 7, 9), std::nullopt}));
    // The same body again carries id 42, now in use, so the duplicate key is refused with 500.
    EXPECT_EQ(t.post(D + "/insert", text(flat)).result_int(), 500);
    auto keyless = t.post(D + "/insert", text(insert(p.part, "1")));
    ASSERT_EQ(keyless.result_int(), 200) << keyless.body();
    EXPECT_NE(body_json(keyless).at("id").as_int64(), 42);  // generated keys pass explicit ones by

    // The import answers the whole table, the new rows in array order among them.
    auto before = count(db, "DesignSpec");
    auto empty = t.post(D + "/import", "[]");
    ASSERT_EQ(empty.result_int(), 200) << empty.body();
    // size() is unsigned and count() returns a signed integer; the cast keeps the comparison
    // between equal types. An empty import still answers with the whole table.
    EXPECT_EQ(std::int64_t(body_json(empty).as_array().size()), before);
    json::array three;
    for (auto rev : {"a", "b", "c"}) {
        auto e = insert(p.part, "1");
        e["revisionlevel"] = rev;
        three.push_back(e);
    }
    auto imported = t.post(D + "/import", text(three));
    ASSERT_EQ(imported.result_int(), 200) << imported.body();
    auto list = body_json(imported).as_array();
    ASSERT_EQ(std::int64_t(list.size()), before + 3);
    // The list ends with the last element of the array, and its part number is loaded, not just
    // named by id.
    EXPECT_EQ(list.back().at("revisionlevel"), "c");
    EXPECT_EQ(list.back().at("partnumber").at("number"), "P-100");
    // Joining the levels in id order gives "abc" only if the keys were assigned in the order of
    // the array.
    EXPECT_EQ(*db.scalar(R"(SELECT string_agg("revisionLevel", '' ORDER BY "id") FROM "DesignSpec"
        WHERE "revisionLevel" IN ('a', 'b', 'c'))"),
              "abc");

    // The record itself: without an id a new row, with one every column of that row.
    auto rec = R"({"revisionlevel":"7","note":"x","partnumber":{"id":)" + p.part + R"(},"status":{"id":1},
        "signed":"s","boms":[1]})";
    // The body's "boms" holds a bare number, which is no valid line. The request succeeds all the
    // same, because this form does not read that key.
    auto added = t.post(D + "/async", rec);
    ASSERT_EQ(added.result_int(), 200) << added.body();
    auto a = body_json(added).as_object();
    EXPECT_EQ(a.at("signed"), "s");
    EXPECT_TRUE(a.at("pitch").is_null());
    EXPECT_EQ(a.at("partnumber"), json::parse("{\"id\":" + p.part + "}"));
    EXPECT_FALSE(a.contains("boms"));
    // Names only the id, level, part and status. Unlike the update by path, which kept pitch and
    // signed, this form replaces the row, so each column it leaves out is expected to become NULL.
    auto rewrite = R"({"id":)" + id + R"(,"revisionlevel":"8","partnumber":{"id":)" + p.part +
                   R"(},"status":{"id":2}})";
    ASSERT_EQ(t.post(D + "/async", rewrite).result_int(), 200);
    EXPECT_EQ(db.query(R"(SELECT "revisionLevel", "statusId"::text, "pitch", "signed", "switch", "facCompleted"::text
        FROM "DesignSpec" WHERE "id" = $1)",
                       {id})[0],
              (testing_pg::Row{"8", "2", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

// Fills the old specification as far as possible, raises its revision, and checks three things
// separately: the old row, the new row and the copied lines. A copied field that was NULL on both
// sides would prove nothing, hence the long update.
TEST(DesignSpecs, RevisionUpCopiesTheListedFieldsAndTheLines) {
    TestApp t;
    auto db = t.sql();
    auto p = seed_parts(db);
    auto old = add_spec(db, p.part, "3");
    // Every column the record maps holds a value.
    db.query(R"(UPDATE "DesignSpec" SET "reasonForChange" = 'r', "workInstruction" = 'w',
        "customerNotification" = true, "facRequired" = false, "validation" = 'v', "approveUserId" = 5,
        "approveDate" = now(), "oereman" = 'o', "basicClass" = 'bc', "built" = true, "except" = 'e', "makeFrom" = 11,
        "floatStock" = 'f', "voltage" = '12', "rotation" = 'cw', "terminalPosition" = 't', "drive" = 'd',
        "pinion" = 'p', "switchPosition" = 'sp', "ho" = 'h', "sae" = 's', "ftf" = 'ff', "opening" = 'op',
        "treatment" = 'tr', "curve" = 'c', "remarks" = 'rm', "jsp" = true, "suctionPort" = 'su',
        "pressurePort" = 'pp', "suctionFitting" = 'sf', "pressureFitting" = 'pf', "serviceReplacementRef" = 'srr',
        "tagNumber" = 'tn', "plrv" = false, "rtv" = true, "frequency" = 'fq', "note" = 'n', "additionalParts" = 'ap',
        "gasket" = 'g', "metalTag" = 'mt', "paperTag" = 'pt', "otherTag" = 'ot', "bracket" = 'br', "box" = 'bx',
        "createDate" = '2020-01-01', "createUserId" = 1, "updateDate" = '2020-01-02', "updateUserId" = 2,
        "switch" = 'sw', "mtgh" = 'mg', "pitch" = 'pi', "application" = 'app', "facCompleted" = true,
        "effectiveDate" = '2021-01-01', "signed" = 'si', "checked" = 'ch', "weight" = 'wt',
        "signedDate" = now(), "checkedDate" = now() WHERE "id" = $1)",
             {old});
    // The two lines differ in part and texts, and only the first has a view location, so a swapped
    // order or a lost NULL would be noticed.
    auto first = add_line(db, old, p.part, "a", "b", "4");
    auto second = add_line(db, old, p.other, "c", "d");
    // Turns the whole row into one JSON text without its status, the only column allowed to
    // change. Any other change, even to the update date, makes the two texts differ.
    const std::string unchanged = R"(SELECT (to_jsonb(t) - 'statusId')::text FROM "DesignSpec" t WHERE "id" = $1)";
    const auto old_row = db.query(unchanged, {old});

    auto up = t.request(verb::put, D + "/revup/" + old + "/7");
    ASSERT_EQ(up.result_int(), 200) << up.body();
    auto n = body_json(up).as_object();
    auto next = std::to_string(n.at("id").as_int64());
    // The level is text, read as a number and raised by one: "3" becomes "4".
    EXPECT_EQ(n.at("revisionlevel"), "4");
    EXPECT_EQ(n.at("partnumber"), json::parse("{\"id\":" + p.part + "}"));
    EXPECT_EQ(n.at("status"), json::parse("{\"id\":1}"));
    EXPECT_FALSE(n.contains("boms"));
    EXPECT_TRUE(n.at("signed").is_null());
    EXPECT_TRUE(recent(db, n.at("createdate")));

    // The old row: status 2 and nothing else changed.
    EXPECT_EQ(db.query(unchanged, {old}), old_row);
    // scalar returns an optional, compared here without dereferencing, so a missing row fails the
    // check instead of being read.
    EXPECT_EQ(db.scalar(R"(SELECT "statusId"::text FROM "DesignSpec" WHERE "id" = $1)", {old}), "2");

    // The new row: the 47 copied fields equal, the rest as revision-up sets them.
    const std::string copied = R"("effectiveDate", "validation", "reasonForChange", "note", "built", "pinion", "sae",
        "additionalParts", "application", "basicClass", "box", "bracket", "curve", "customerNotification", "drive",
        "except", "facRequired", "floatStock", "frequency", "ftf", "gasket", "ho", "jsp", "makeFrom", "metalTag",
        "mtgh", "oereman", "opening", "otherTag", "paperTag", "pitch", "plrv", "pressureFitting", "pressurePort",
        "remarks", "rotation", "rtv", "serviceReplacementRef", "suctionFitting", "suctionPort", "switchPosition",
        "switch", "tagNumber", "terminalPosition", "treatment", "voltage", "workInstruction", "partNumberId")";
    // ROW(...)::text folds the copied columns of a row into one text, so a single comparison
    // covers them all, NULLs included.
    EXPECT_EQ(db.query("SELECT ROW(" + copied + ")::text FROM \"DesignSpec\" WHERE \"id\" = $1", {next}),
              db.query("SELECT ROW(" + copied + ")::text FROM \"DesignSpec\" WHERE \"id\" = $1", {old}));
    // These columns are deliberately not equal to the old row. Approval, signature and check are
    // emptied, facCompleted goes from true to false, and creator and updater are the 7 from the
    // path. The dates are compared with now() within 60 seconds because their exact value cannot
    // be predicted.
    EXPECT_EQ(db.query(R"(SELECT "revisionLevel", "statusId"::text, "createUserId"::text, "updateUserId"::text,
        "approveDate"::text, "approveUserId"::text, "facCompleted"::text, "signed", "checked", "weight",
        "signedDate"::text, "checkedDate"::text, "applicatoin", "sameAsId"::text, "makeFromId"::text, "oldId"::text,
        (abs(extract(epoch FROM now() - "createDate")) < 60 AND abs(extract(epoch FROM now() - "updateDate")) < 60)::text
        FROM "DesignSpec" WHERE "id" = $1)",
                       {next})[0],
              (testing_pg::Row{"4", "1", "7", "7", std::nullopt, std::nullopt, "false", std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, "true"}));

    // The lines: one copy each, in order, with the path's user id; the old ones unchanged.
    auto lines = db.query(R"(SELECT "old", "new", "viewLocationId"::text, "partNumberId"::text, "createUserId"::text,
        "updateUserId"::text, (abs(extract(epoch FROM now() - "createDate")) < 60)::text FROM "Bom"
        WHERE "designSpecId" = $1 ORDER BY "id")",
                          {next});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (testing_pg::Row{"a", "b", "4", p.part, "7", "7", "true"}));
    EXPECT_EQ(lines[1], (testing_pg::Row{"c", "d", std::nullopt, p.other, "7", "7", "true"}));
    // The seeded lines have no creator, while the copies carry user 7. Finding both original ids
    // with a NULL creator on the old specification shows they were neither moved nor rewritten.
    EXPECT_EQ(*db.scalar(R"(SELECT string_agg("id"::text, ',' ORDER BY "id") FROM "Bom" WHERE "designSpecId" = $1
        AND "createUserId" IS NULL)",
                         {old}),
              first + "," + second);

    // Without lines: the status update and the new row only.
    auto lonely = add_spec(db, p.part, "09");
    // Counted after the first revision-up, so it already includes the copies made above. The
    // specification raised next has level "09", read as decimal 9, and gives "10" without the
    // leading zero.
    const auto lines_before = count(db, "Bom");
    auto ten = t.request(verb::put, D + "/revup/" + lonely + "/8");
    ASSERT_EQ(ten.result_int(), 200) << ten.body();
    EXPECT_EQ(body_json(ten).at("revisionlevel"), "10");
    EXPECT_EQ(count(db, "Bom"), lines_before);
}

// Levels are stored as text but treated as numbers in three places, each with its own rule for
// unreadable text: revision-up refuses it, the maximum counts it as 0, and the short form stores
// "0".
TEST(DesignSpecs, RevisionLevelsReadAsIntegers) {
    TestApp t;
    auto db = t.sql();
    auto p = seed_parts(db);

    // Levels that revision-up cannot raise are refused before anything is written.
    for (testing_pg::Value level : {testing_pg::Value("A"), testing_pg::Value(""), testing_pg::Value(std::nullopt),
                                    testing_pg::Value("9223372036854775807"), testing_pg::Value(" 1")}) {
        // The levels tried are a letter, an empty text, NULL, the largest 64-bit integer, which
        // has no successor in that type, and a number after a space. Each gets its own
        // specification with a line, so a partial copy would change the snapshot.
        auto spec = add_spec(db, p.part, level);
        add_line(db, spec, p.part);
        auto before = snapshot(db);
        EXPECT_EQ(t.request(verb::put, D + "/revup/" + spec + "/7").result_int(), 500) << level.value_or("null");
        EXPECT_EQ(snapshot(db), before);
    }
    // A leading sign is part of a readable number: "+7" rises to "8", and "-3" below rises to
    // "-2".
    auto signed_level = add_spec(db, p.part, "+7");
    EXPECT_EQ(body_json(t.request(verb::put, D + "/revup/" + signed_level + "/7")).at("revisionlevel"), "8");
    auto negative = add_spec(db, p.part, "-3");
    EXPECT_EQ(body_json(t.request(verb::put, D + "/revup/" + negative + "/7")).at("revisionlevel"), "-2");

    // The highest revision of a part number, by number.
    auto spare = *db.scalar(R"(INSERT INTO "PartNumber" ("partNumber1", "partCodeId") VALUES ('P-300', $1)
        RETURNING "id")",
                            {p.code});
    // The part exists but has no specification, so the answer is level 0 with no id. An unknown
    // part number gives 404 instead.
    EXPECT_EQ(body_json(t.get(D + "/max/P-300")), json::parse(R"({"rev":0})"));
    // All three levels added here count as 0. The id expected is that of the first row, so among
    // equal levels the earliest one wins.
    auto unreadable = add_spec(db, spare, "");
    add_spec(db, spare, "abc");
    add_spec(db, spare, std::nullopt);
    EXPECT_EQ(body_json(t.get(D + "/max/P-300")), json::parse(R"({"id":)" + unreadable + R"(,"rev":0})"));
    add_spec(db, spare, "2");
    // Comparing as text would put "9" above "10"; comparing as numbers picks 10. The "010" added
    // later also reads as 10, but the earlier row keeps its place.
    auto ten = add_spec(db, spare, "10");
    add_spec(db, spare, "9");
    add_spec(db, spare, "010");
    EXPECT_EQ(body_json(t.get(D + "/max/P-300")), json::parse(R"({"id":)" + ten + R"(,"rev":10})"));
    // The part number itself is matched with regard to case, so the lower-case spelling finds
    // nothing.
    EXPECT_EQ(t.get(D + "/max/p-300").result_int(), 404);

    // The short form normalises its level.
    for (auto [given, stored] : std::vector<std::pair<std::string, std::string>>{
             {"07", "7"}, {"+7", "7"}, {"A", "0"}, {"", "0"}, {"-0", "0"}, {"12", "12"}}) {
        auto body = alt(p.part);
        body["revisionlevel"] = given;
        auto r = t.post(D + "/alt", text(body));
        ASSERT_EQ(r.result_int(), 200) << r.body();
        // Checks the answer and then the column, since the normalised level must be what is stored
        // and not just what is shown. For example "07" and "+7" both become "7", and "A" becomes
        // "0".
        EXPECT_EQ(body_json(r).at("revisionlevel"), json::value(stored)) << given;
        EXPECT_EQ(db.scalar(R"(SELECT "revisionLevel" FROM "DesignSpec" WHERE "id" = $1)",
                            {std::to_string(body_json(r).at("id").as_int64())}),
                  stored);
    }
}

// Covers /alt, which creates or overwrites depending on its id, and /create, which takes its ids
// as text and sets the status itself.
TEST(DesignSpecs, ShortFormsCreateAndOverwrite) {
    TestApp t;
    auto db = t.sql();
    auto p = seed_parts(db);

    // Without an id, "null" or "undefined": a new row with the seven fields.
    for (auto id : {json::value(nullptr), json::value("null"), json::value("undefined")}) {
        auto body = alt(p.part);
        body["id"] = id;
        body["effectivedate"] = "2024-03-05";
        body["validation"] = "v";
        auto r = t.post(D + "/alt", text(body));
        ASSERT_EQ(r.result_int(), 200) << r.body();
        auto a = body_json(r).as_object();
        EXPECT_EQ(a.at("validation"), "v");
        // The note is missing from the answer but present in the row, as the query below shows, so
        // the answer alone does not tell what was stored.
        for (auto key : {"partnumber", "status", "note"}) EXPECT_FALSE(a.contains(key)) << key;
        EXPECT_EQ(db.query(R"(SELECT "revisionLevel", "partNumberId"::text, "statusId"::text, "note",
            extract(epoch FROM "effectiveDate")::bigint::text, "createDate"::text FROM "DesignSpec" WHERE "id" = $1)",
                           {std::to_string(a.at("id").as_int64())})[0],
                  (testing_pg::Row{"1", p.part, "3", "alt", local_epoch(2024, 3, 5), std::nullopt}));
    }

    // With the id of a row: those seven columns, nothing else, no line.
    auto spec = add_spec(db, p.part, "5");
    // Gives the row a pitch, which the short form does not carry, and a validation, which the body
    // below leaves out. The first must survive and the second must be emptied.
    db.query(R"(UPDATE "DesignSpec" SET "pitch" = 'kept', "note" = 'old', "validation" = 'old' WHERE "id" = $1)",
             {spec});
    add_line(db, spec, p.part);
    // Only the snapshot text from the first '#' on is kept, because the specification itself is
    // meant to change and the lines are not. If the text had no '#', find would return npos and
    // substr would throw, ending the test.
    auto lines = snapshot(db).substr(snapshot(db).find('#'));
    auto body = alt(p.other);
    // The id goes in as text, as the seeding helper returned it; a JSON number would be answered
    // with 400.
    body["id"] = spec;
    body["effectivedate"] = "2024-03-05 10:00:00";  // not a date alone: no date
    auto r = t.post(D + "/alt", text(body));
    ASSERT_EQ(r.result_int(), 200) << r.body();
    EXPECT_EQ(body_json(r).at("id"), std::stoll(spec));
    EXPECT_EQ(db.query(R"(SELECT "revisionLevel", "partNumberId"::text, "statusId"::text, "note", "validation",
        "effectiveDate"::text, "pitch" FROM "DesignSpec" WHERE "id" = $1)",
                       {spec})[0],
              (testing_pg::Row{"1", p.other, "3", "alt", std::nullopt, std::nullopt, "kept"}));
    EXPECT_EQ(snapshot(db).substr(snapshot(db).find('#')), lines);

    // The text form: status 4, its texts as they stand.
    auto made = t.post(D + "/create", R"({"id":99,"partnumberid":")" + p.part +
                                          R"(","createuserid":"7","revisionlevel":"A","effectivedate":"2024-03-05",
                                          "note":"n"})");
    ASSERT_EQ(made.result_int(), 200) << made.body();
    auto m = body_json(made).as_object();
    // The 99 in the body is ignored, so the key is a generated one.
    EXPECT_NE(m.at("id"), 99);
    EXPECT_EQ(m.at("status"), json::parse("{\"id\":4}"));
    EXPECT_EQ(m.at("createuserid"), 7);
    EXPECT_TRUE(m.at("createdate").is_null());
    // The level "A" is stored unchanged, whereas /alt would turn it into "0". The date alone is
    // read as local midnight.
    EXPECT_EQ(db.query(R"(SELECT "revisionLevel", "statusId"::text, "partNumberId"::text, "createUserId"::text,
        extract(epoch FROM "effectiveDate")::bigint::text, "createDate"::text FROM "DesignSpec" WHERE "id" = $1)",
                       {std::to_string(m.at("id").as_int64())})[0],
              (testing_pg::Row{"A", "4", p.part, "7", local_epoch(2024, 3, 5), std::nullopt}));
    // An unreadable creator is tolerated and stored as none. An unreadable part number on the same
    // route gives 500, as the status table at the top expects.
    auto nobody = t.post(D + "/create", R"({"partnumberid":")" + p.part + R"(","createuserid":"x"})");
    ASSERT_EQ(nobody.result_int(), 200) << nobody.body();
    EXPECT_TRUE(body_json(nobody).at("createuserid").is_null());
}

// Provokes a failure in the middle of three writes that touch several rows, and requires each to
// be undone completely. The failing item is the second one, so there is earlier work that has to
// be rolled back.
TEST(DesignSpecs, FailedMultiRowWritesLeaveTheDatabaseAsItWas) {
    TestApp t;
    auto db = t.sql();
    auto p = seed_parts(db);
    auto spec = add_spec(db, p.part, "1");
    add_line(db, spec, p.part, "a", "b");
    add_line(db, spec, p.part, "boom", "b");
    add_line(db, spec, p.part, "c", "d");
    auto target = add_spec(db, p.part, "2");
    // Has to come after the lines are added, since the trigger it sets up would refuse the "boom"
    // line itself. The snapshot follows, so that it describes the state all three failures must
    // return to.
    refuse_boom_lines(db);
    const auto before = snapshot(db);

    // Revision-up fails at its second line, the copy at its second line, and
    // the import at its second element (an id already in use).
    auto up = t.request(verb::put, D + "/revup/" + spec + "/7");
    EXPECT_EQ(up.result_int(), 500);
    EXPECT_EQ(body_json(up).at("reason"), json::value(failed));
    EXPECT_EQ(snapshot(db), before);

    // The path names the target first and the source second. The target starts without lines, so a
    // first line left over from the failed copy would show in the snapshot.
    auto copy = t.request(verb::put, "/api/v1.0/boms/copy/" + target + "/" + spec);
    EXPECT_EQ(copy.result_int(), 500);
    EXPECT_EQ(snapshot(db), before);

    // Id 500 is free, so this element could be stored by itself. It stands before the colliding
    // one to show that it does not remain when the import fails.
    auto fresh = insert(p.part, "1");
    fresh["id"] = 500;
    auto taken = insert(p.part, "1");
    taken["id"] = std::stoll(spec);
    auto imported = t.post(D + "/import", text(json::array{fresh, taken, insert(p.part, "1")}));
    EXPECT_EQ(imported.result_int(), 500);
    EXPECT_EQ(snapshot(db), before);

    // The same writes succeed once nothing refuses them.
    db.exec("DROP TRIGGER refuse_boom ON \"Bom\"");
    EXPECT_EQ(t.request(verb::put, D + "/revup/" + spec + "/7").result_int(), 200);
    // Without its id the element no longer collides and gets a generated key. Nothing else about
    // it changes, so the id was the cause of the failure.
    taken.erase("id");
    EXPECT_EQ(t.post(D + "/import", text(json::array{fresh, taken})).result_int(), 200);
    // Two seeded specifications, one from the revision-up and two from the import make five. A row
    // left over from the failed attempts would raise the number.
    EXPECT_EQ(count(db, "DesignSpec"), 5);
}

// Guards against loading relations line by line. It counts the SELECT statements for one
// specification with 3 lines and one with 50 and requires the same number for both.
TEST(DesignSpecs, ReadingTakesTheSameNumberOfQueriesWhateverTheLines) {
    TestApp t(1);
    auto db = t.sql();
    auto p = seed_parts(db);
    auto few = add_spec(db, p.part, "1");
    auto many = add_spec(db, p.part, "2");
    // Alternating the parts gives both specifications lines for the same two part numbers, so they
    // differ in the number of lines and not in which parts have to be loaded.
    for (int i = 0; i < 3; ++i) add_line(db, few, i % 2 ? p.part : p.other);
    for (int i = 0; i < 50; ++i) add_line(db, many, i % 2 ? p.part : p.other);

    auto counter = std::make_shared<StatementCounter>();
    // The logger shares ownership of the sink, so the test can go on reading the counter. It is
    // attached before the first request because the list of sinks is not protected against changes
    // while messages are being logged.
    t.app->log->sinks().push_back(counter);
    // Messages below the logger's level are dropped before they reach a sink, so the level is
    // lowered to debug for the counter to see them.
    t.app->log->set_level(spdlog::level::debug);
    // Returns the growth of the counter during one request. The counter is not reset, so the
    // difference is what keeps earlier requests out of the result.
    auto selects = [&](const std::string& path) {
        int before = counter->selects();
        auto r = t.get(path);
        EXPECT_EQ(r.result_int(), 200) << r.body();
        return counter->selects() - before;
    };
    auto with_few = selects(D + "/" + few);
    auto with_many = selects(D + "/" + many);
    // Equal query counts would mean little if lines were missing, so this confirms that all 50 are
    // returned. It runs after both measurements and does not affect them.
    EXPECT_EQ(body_json(t.get(D + "/" + many)).at("boms").as_array().size(), 50u);
    EXPECT_EQ(with_many, with_few);
    // The row, then one query per loaded relation.
    EXPECT_LE(with_many, 13);
}
