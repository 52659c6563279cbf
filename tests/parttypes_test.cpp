// The part-type routes against the running service and a real database:
// what they store, and which part codes and part numbers they answer.
#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;

// A single type is addressed by appending "/" and its id to this path.
const std::string G = "/api/v1.0/parttypes";

// Uses EXPECT, since gtest's ASSERT macros need a function returning void. A wrong status is
// therefore recorded along with the body, and the parse still runs.
json::object answer(const Response& r) {
    EXPECT_EQ(r.result_int(), 200) << r.body();
    return body_json(r).as_object();
}

std::string s(std::int64_t v) { return std::to_string(v); }

}  // namespace

TEST(PartTypes, CreateStoresTheTypeAloneAndRefusesIncompleteBodies) {
    TestApp t;
    auto db = t.sql();
    // The first three bodies break the type itself: a missing text, a null text, a number sent as
    // a string. The other three break the codes: an empty code, a code with a parttype but no id
    // or parent, and an object where the list belongs.
    for (auto bad : {R"({"name":"no description"})", R"({"name":null,"description":"d"})",
                     R"({"name":"n","description":"d","starting":"900"})",
                     R"({"name":"n","description":"d","partcodes":[{}]})",
                     R"({"name":"n","description":"d","partcodes":[{"parttype":{"id":1}}]})",
                     R"({"name":"n","description":"d","partcodes":{}})"}) {
        auto r = t.post(G, bad);
        EXPECT_EQ(r.result_int(), 400) << bad << "\n" << r.body();
    }
    // Checked once after the whole loop, so a row left behind by any of the refused bodies shows
    // up here.
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "PartType")"), "0");

    // Numbers are kept as given, in any order; a valid list of codes is read and dropped.
    auto created = answer(t.post(G, R"({"name":"Hose","description":"Hoses","starting":900,"ending":100,
        "createdate":"2001-02-03T04:05:06Z","createuserid":3,"updatedate":"2002-03-04T05:06:07Z","updateuserid":4,
        "partcodes":[{"id":77,"code":"H-1","parttype":{"id":1},"parent":{}}]})"));
    auto id = s(created.at("id").as_int64());
    // The whole object is compared, so a "partcodes" member in the answer would fail the test too.
    EXPECT_EQ(created, json::parse(R"({"id":)" + id + R"(,"name":"Hose","description":"Hoses","starting":900,
        "ending":100,"createdate":"2001-02-03T04:05:06Z","createuserid":3,"updatedate":"2002-03-04T05:06:07Z",
        "updateuserid":4})"));
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "PartCode")"), "0");
    // Starting above ending is stored without being swapped or refused. In SQL, || yields NULL if
    // either side is NULL, so "900/100" also proves that both columns were filled.
    EXPECT_EQ(db.scalar(R"(SELECT "starting" || '/' || "ending" FROM "PartType" WHERE "id" = $1)", {id}), "900/100");

    // A type with nothing but its two texts answers nothing else.
    auto bare = answer(t.post(G, R"({"name":"","description":""})"));
    // Empty strings pass where null was refused above: the two texts must be present, but may be
    // blank.
    EXPECT_EQ(bare, json::parse(R"({"id":)" + s(bare.at("id").as_int64()) + R"(,"name":"","description":""})"));
}

TEST(PartTypes, ReadsBringCodesAndTheirPartNumbers) {
    TestApp t;
    auto db = t.sql();
    auto hose = *db.scalar(R"(INSERT INTO "PartType" ("name", "description", "starting") VALUES ('Hose', 'h', 1)
        RETURNING "id")");
    auto empty = *db.scalar(R"(INSERT INTO "PartType" ("name", "description") VALUES ('Empty', 'e') RETURNING "id")");
    // The root code has no parent and gets no part number, while its child has both, so the reads
    // below meet each case.
    auto root = *db.scalar(R"(INSERT INTO "PartCode" ("partTypeId", "code", "isActive") VALUES ($1, 'H', true)
        RETURNING "id")", {hose});
    auto child = *db.scalar(R"(INSERT INTO "PartCode" ("partTypeId", "code", "parentId") VALUES ($1, 'H-1', $2)
        RETURNING "id")", {hose, root});
    auto pn = *db.scalar(R"(INSERT INTO "PartNumber" ("partCodeId", "partNumber1") VALUES ($1, '1001') RETURNING "id")",
                         {child});

    // The list: record JSON of every type, every field (an empty one as
    // null), its codes without their part numbers or children.
    auto list = body_json(t.get(G)).as_array();
    ASSERT_EQ(list.size(), 2u);
    // The list's order is not relied on: the Hose entry is found by its id, converted from the
    // text the database returned to a JSON integer.
    const auto& first = list[0].as_object().at("id") == json::value(std::stoll(hose)) ? list[0] : list[1];
    // Comparing addresses picks whichever entry the line above did not. Both references point into
    // list, which must stay unchanged while they are used.
    const auto& second = &first == &list[0] ? list[1] : list[0];
    EXPECT_EQ(second, json::parse(R"({"id":)" + empty + R"(,"name":"Empty","description":"e","starting":null,
        "ending":null,"createdate":null,"createuserid":null,"updatedate":null,"updateuserid":null,"partcodes":[]})"));
    auto codes = first.at("partcodes").as_array();
    // Root and child stand side by side in one flat list, not nested.
    ASSERT_EQ(codes.size(), 2u);
    for (auto& c : codes) {
        EXPECT_FALSE(c.as_object().contains("partnumbers")) << c;
        EXPECT_FALSE(c.as_object().contains("children")) << c;
        EXPECT_EQ(c.at("parttype"), json::parse(R"({"id":)" + hose + "}"));
    }
    EXPECT_TRUE(first.at("ending").is_null());

    // The read: the Output form, each code with its part numbers and no children.
    auto read = answer(t.get(G + "/" + hose));
    // The same unset column that the list answered as null is left out here.
    EXPECT_FALSE(read.contains("ending"));
    EXPECT_EQ(read.at("starting"), 1);
    auto read_codes = read.at("partcodes").as_array();
    ASSERT_EQ(read_codes.size(), 2u);
    for (auto& c : read_codes) {
        EXPECT_FALSE(c.as_object().contains("children")) << c;
        auto numbers = c.at("partnumbers").as_array();
        // Codes may come in any order, so the id decides which expectations apply; the other
        // branch is the root.
        if (c.at("id") == json::value(std::stoll(child))) {
            ASSERT_EQ(numbers.size(), 1u);
            EXPECT_EQ(numbers[0].at("id"), std::stoll(pn));
            EXPECT_EQ(numbers[0].at("number"), "1001");
            EXPECT_EQ(numbers[0].at("partcode"), json::parse(R"({"id":)" + child + "}"));
            EXPECT_EQ(c.at("parent"), json::parse(R"({"id":)" + root + "}"));
        } else {
            EXPECT_EQ(numbers, json::array{});
            // A code without a parent still carries a parent object, with a null id inside.
            EXPECT_EQ(c.at("parent"), json::parse(R"({"id":null})"));
        }
    }
    auto bare = answer(t.get(G + "/" + empty));
    // Unset fields disappear, but the code list stays as an empty array.
    EXPECT_EQ(bare, json::parse(R"({"id":)" + empty + R"(,"name":"Empty","description":"e","partcodes":[]})"));
}

TEST(PartTypes, UpdateRewritesTheRowAndEchoesTheBodysCodes) {
    TestApp t;
    auto db = t.sql();
    // Without a column list the values follow the table's column order, DEFAULT standing for the
    // id. Every column is filled, so that the update below has something to clear.
    auto full = *db.scalar(R"(INSERT INTO "PartType" VALUES (DEFAULT, 'Old', 'old', 1, 2, now(), 3, now(), 4)
        RETURNING "id")");
    auto other = *db.scalar(R"(INSERT INTO "PartType" ("name", "description") VALUES ('Other', 'o') RETURNING "id")");
    db.query(R"(INSERT INTO "PartCode" ("partTypeId", "code") VALUES ($1, 'K'))", {full});
    auto codes_before = db.query(R"(SELECT * FROM "PartCode")");
    auto other_before = db.query(R"(SELECT * FROM "PartType" WHERE "id" = $1)", {other});

    // Only the two texts, and another row's id: the path's row loses its other six fields.
    auto r = answer(t.post(G + "/" + full, R"({"id":)" + other + R"(,"name":"New","description":"new"})"));
    // There is no "partcodes" member although code K is stored for this type: the answer follows
    // the body, which had none.
    EXPECT_EQ(r, json::parse(R"({"id":)" + full + R"(,"name":"New","description":"new"})"));
    EXPECT_EQ(db.query(R"(SELECT "name", "description", "starting", "ending", "createDate", "createUserId",
        "updateDate", "updateUserId" FROM "PartType" WHERE "id" = $1)", {full}),
              (testing_pg::Rows{{"New", "new", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt}}));
    // The row named by the body's id must be untouched, since the path alone chooses what is
    // written.
    EXPECT_EQ(db.query(R"(SELECT * FROM "PartType" WHERE "id" = $1)", {other}), other_before);
    EXPECT_EQ(answer(t.get(G + "/" + full)).at("partcodes").as_array().size(), 1u);

    // Codes in the body come back as read, and the stored codes stay as they were.
    auto echoed = answer(t.post(G + "/" + full, R"({"name":"New","description":"new",
        "partcodes":[{"id":500,"name":"ghost","parttype":{"id":)" + other + R"(},"parent":{"id":9}}]})"));
    auto codes = echoed.at("partcodes").as_array();
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].at("id"), 500);
    EXPECT_EQ(codes[0].at("name"), "ghost");
    // A field missing from an echoed code comes back as null, whereas the type's own unset fields
    // are left out.
    EXPECT_TRUE(codes[0].at("code").is_null());
    EXPECT_EQ(codes[0].at("parttype"), json::parse(R"({"id":)" + other + "}"));
    EXPECT_EQ(codes[0].at("parent"), json::parse(R"({"id":9})"));
    // Comparing full rows shows that 500 was not inserted and K was neither changed nor removed.
    // With a single row, the missing ORDER BY cannot matter.
    EXPECT_EQ(db.query(R"(SELECT * FROM "PartCode")"), codes_before);
}
