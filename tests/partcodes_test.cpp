// The part-code routes and tree walks against the running service and a real database.
#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;
using Db = testing_pg::SyncConnection;

const std::string C = "/api/v1.0/partcodes";

std::string add_type(Db& db, const std::string& name) {
    return *db.scalar(R"(INSERT INTO "PartType" ("name", "description") VALUES ($1, 'd') RETURNING "id")", {name});
}

std::string add_code(Db& db, const std::string& type, std::optional<std::string> parent, std::optional<std::string> code,
                     std::optional<std::string> active = "true", std::optional<std::string> partcode = "true") {
    return *db.scalar(R"(INSERT INTO "PartCode" ("name", "description", "partTypeId", "parentId", "code", "isActive",
        "isPartCode") VALUES ('n', 'kept', $1, $2, $3, $4::bool, $5::bool) RETURNING "id")",
                      {type, parent, code, active, partcode});
}

std::vector<std::int64_t> ids(const json::value& list) {
    std::vector<std::int64_t> out;
    for (auto& e : list.as_array()) out.push_back(e.at("id").as_int64());
    return out;
}

std::int64_t n(const std::string& id) { return std::stoll(id); }

// The depth of the loaded children below a code's record JSON.
int depth(const json::value& code) {
    auto& o = code.as_object();
    if (!o.contains("children")) return 0;
    int d = 1;
    for (auto& c : o.at("children").as_array()) d = std::max(d, 1 + depth(c));
    return d;
}

std::string type_json(const std::string& id, const std::string& name = "T") {
    return "{\"id\":" + id + ",\"name\":\"" + name + "\",\"description\":\"d\"}";
}

// A tree of part codes under two part types:
//   a "AB" ── a1 "AB-1" ── a11 ── a111 ── a1111
//         └── a2 "ABC" (inactive)
//   b "ab" (type 2), x "XAB", off "AB-2" (no part code), dash "-X", bare (no text, no flags), c297
struct Tree {
    std::string t1, t2, a, a1, a11, a111, a1111, a2, b, x, off, dash, bare;
    explicit Tree(Db& db) {
        t1 = add_type(db, "T1");
        t2 = add_type(db, "T2");
        a = add_code(db, t1, std::nullopt, "AB");
        a1 = add_code(db, t1, a, "AB-1");
        a11 = add_code(db, t1, a1, std::nullopt);
        a111 = add_code(db, t1, a11, std::nullopt);
        a1111 = add_code(db, t1, a111, std::nullopt);
        a2 = add_code(db, t1, a, "ABC", "false");
        b = add_code(db, t2, std::nullopt, "ab");
        x = add_code(db, t1, std::nullopt, "XAB");
        off = add_code(db, t1, std::nullopt, "AB-2", "true", "false");
        dash = add_code(db, t1, std::nullopt, "-X", "true", std::nullopt);
        bare = add_code(db, t1, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        db.query(R"(INSERT INTO "PartCode" ("id", "partTypeId", "isPartCode") OVERRIDING SYSTEM VALUE
            VALUES (297, $1, true))",
                 {t1});
    }
};

}  // namespace

TEST(PartCodes, AnswerEveryStatusOfTheRouteTable) {
    TestApp t;
    auto db = t.sql();
    Tree tr(db);
    const std::string failed = "Something went wrong.";
    const std::string good = "{\"parttype\":" + type_json(tr.t1) + "}";
    const std::string count = R"(SELECT count(*) FROM "PartCode")";
    auto before = db.scalar(count);

    run_cases(t, {
                     {verb::get, C, "", 200},
                     {verb::get, C + "/abc", "", 400},
                     {verb::get, C + "/999999", "", 500},
                     {verb::get, C + "/" + tr.a, "", 200},
                     // Bodies that do not read as a part code, or whose part type names nothing.
                     {verb::post, C, "{}", 400},
                     {verb::post, C, R"({"parttype":null})", 400},
                     {verb::post, C, "{\"parttype\":{\"id\":" + tr.t1 + "}}", 400},
                     {verb::post, C, R"({"parttype":{"name":"T","description":"d"}})", 400},
                     {verb::post, C, "{\"parent\":{\"id\":" + tr.a + "},\"parttype\":" + type_json(tr.t1) + "}", 400},
                     {verb::post, C, "{\"children\":[{}],\"parttype\":" + type_json(tr.t1) + "}", 400},
                     {verb::post, C, "{\"name\":5,\"parttype\":" + type_json(tr.t1) + "}", 400},
                     {verb::post, C, "{\"parttype\":" + type_json("999999") + "}", 500, failed},
                     // The id is tested before the body is read.
                     {verb::post, C + "/abc", "not json", 400},
                     {verb::post, C + "/999999", good, 500},
                     {verb::post, C + "/" + tr.a, "not json", 400},
                     {verb::post, C + "/" + tr.a, R"({"parttype":{"name":"T","description":"d"}})", 400},
                     {verb::post, C + "/" + tr.a, "{\"parttype\":" + type_json("999999") + "}", 500, failed},
                     {verb::get, C + "/bytype/abc", "", 400},
                     {verb::get, C + "/byparent/abc", "", 400},
                     {verb::get, C + "/top/abc", "", 200},
                     {verb::get, C + "/children/abc", "", 400},
                     {verb::get, C + "/byid/abc", "", 400},
                     {verb::get, C + "/byid/999999", "", 500},
                     {verb::get, C + "/parent/abc", "", 400},
                     {verb::get, C + "/parent/999999", "", 500},
                     // Constant words win over :id.
                     {verb::get, C + "/masters", "", 200},
                     {verb::get, C + "/ispartcode", "", 200},
                     {verb::get, "/API/V1.0/PARTCODES/ISPARTCODE", "", 200},
                     {verb::get, C + "/cmasters/AB", "", 200},
                     // There is no delete.
                     {verb::delete_, C + "/" + tr.a, "", 404},
                 });
    EXPECT_EQ(db.scalar(count), before);
    EXPECT_EQ(db.scalar(R"(SELECT "name" FROM "PartCode" WHERE "id" = $1)", {tr.a}), "n");
}

TEST(PartCodes, TreeWalksLoadTheirDepths) {
    TestApp t;
    auto db = t.sql();
    Tree tr(db);

    // The list: every code with its part type and two levels of children.
    auto all = body_json(t.get(C)).as_array();
    ASSERT_EQ(all.size(), 12u);
    for (auto& c : all) {
        EXPECT_TRUE(c.at("parttype").as_object().contains("name")) << c;
        EXPECT_FALSE(c.as_object().contains("partnumbers"));
    }
    EXPECT_EQ(depth(all[0]), 2);  // a: a1, a11 (a111 is not loaded)
    EXPECT_EQ(depth(all[1]), 2);  // a1: a11, a111
    EXPECT_EQ(all[0].at("children").as_array().size(), 2u);
    EXPECT_EQ(all[0].at("parent"), json::parse(R"({"id":null})"));
    EXPECT_EQ(all[10].at("children"), json::array{});

    // The read: Output with part type, parent and one level of children.
    auto root = body_json(t.get(C + "/" + tr.a)).as_object();
    EXPECT_FALSE(root.contains("parent"));
    EXPECT_EQ(root.at("parttype").at("name"), "T1");
    EXPECT_EQ(ids(root.at("children")), (std::vector{n(tr.a1), n(tr.a2)}));
    EXPECT_EQ(depth(root), 1);
    auto bare = body_json(t.get(C + "/" + tr.bare)).as_object();
    EXPECT_EQ(bare.at("children"), json::array{});
    for (auto k : {"code", "isactive", "ispartcode", "createdate", "parent"}) EXPECT_FALSE(bare.contains(k)) << k;
    auto child = body_json(t.get(C + "/" + tr.a1)).as_object();
    EXPECT_EQ(child.at("parent").at("id"), n(tr.a));
    EXPECT_EQ(child.at("parent").at("code"), "AB");
    // A parent id that names no stored code is left out of the answer.
    db.query(R"(UPDATE "PartCode" SET "parentId" = 999999 WHERE "id" = $1)", {tr.x});
    EXPECT_FALSE(body_json(t.get(C + "/" + tr.x)).as_object().contains("parent"));

    // byid: the same loads, as record JSON; a root code's parent is an object with a null id.
    auto byid = body_json(t.get(C + "/byid/" + tr.a)).as_object();
    EXPECT_EQ(byid.at("parent"), json::parse(R"({"id":null})"));
    EXPECT_EQ(byid.at("parttype").at("name"), "T1");
    EXPECT_EQ(depth(byid), 1);
    EXPECT_TRUE(byid.at("description").is_string());
    EXPECT_EQ(body_json(t.get(C + "/byid/" + tr.a1)).at("parent").at("code"), "AB");

    // top and children: the codes under a parent, inactive ones included.
    auto top = body_json(t.get(C + "/top/" + tr.a));
    EXPECT_EQ(top, body_json(t.get(C + "/children/" + tr.a)));
    EXPECT_EQ(ids(top), (std::vector{n(tr.a1), n(tr.a2)}));
    EXPECT_EQ(depth(top.at(0)), 1);
    EXPECT_EQ(top.at(0).at("parttype").at("name"), "T1");
    EXPECT_EQ(top.at(0).at("parent"), json::parse("{\"id\":" + tr.a + "}"));
    // top with no integer: the root codes (x now has a parent id, so it is not one).
    EXPECT_EQ(ids(body_json(t.get(C + "/top/abc"))),
              (std::vector{n(tr.a), n(tr.b), n(tr.off), n(tr.dash), n(tr.bare), std::int64_t{297}}));

    // byparent: the active children, each with its parent and three levels below.
    auto under_a = body_json(t.get(C + "/byparent/" + tr.a)).as_array();
    ASSERT_EQ(ids(under_a), (std::vector{n(tr.a1)}));
    EXPECT_EQ(under_a[0].at("parent").at("code"), "AB");
    EXPECT_EQ(depth(under_a[0]), 3);
    EXPECT_EQ(under_a[0].at("children").at(0).at("children").at(0).at("children").at(0).at("id"), n(tr.a1111));
    EXPECT_EQ(body_json(t.get(C + "/byparent/0")), json::array{});

    // bytype: 0 lists every code with its part type and no children; a type
    // lists its active part codes with one level of children.
    auto every = body_json(t.get(C + "/bytype/0")).as_array();
    EXPECT_EQ(every.size(), 12u);
    for (auto& c : every) {
        EXPECT_FALSE(c.as_object().contains("children"));
        EXPECT_TRUE(c.at("parttype").as_object().contains("name"));
    }
    auto of_t1 = body_json(t.get(C + "/bytype/" + tr.t1));
    EXPECT_EQ(ids(of_t1), (std::vector{n(tr.a), n(tr.a1), n(tr.a11), n(tr.a111), n(tr.a1111), n(tr.x)}));
    EXPECT_EQ(depth(of_t1.at(0)), 1);
    EXPECT_EQ(ids(body_json(t.get(C + "/bytype/" + tr.t2))), (std::vector{n(tr.b)}));

    // masters: root codes but 297, inactive and non-part codes included; nothing loaded.
    auto masters = body_json(t.get(C + "/masters")).as_array();
    EXPECT_EQ(ids(masters), (std::vector{n(tr.a), n(tr.b), n(tr.off), n(tr.dash), n(tr.bare)}));
    EXPECT_FALSE(masters[0].as_object().contains("children"));
    EXPECT_EQ(masters[0].at("parttype"), json::parse("{\"id\":" + tr.t1 + "}"));

    // cmasters: part codes whose text begins with the prefix, case counting;
    // LIKE wildcards in the prefix are plain characters.
    EXPECT_EQ(ids(body_json(t.get(C + "/cmasters/AB"))), (std::vector{n(tr.a), n(tr.a1), n(tr.a2)}));
    EXPECT_EQ(ids(body_json(t.get(C + "/cmasters/ab"))), (std::vector{n(tr.b)}));
    EXPECT_EQ(body_json(t.get(C + "/cmasters/A_")), json::array{});
    EXPECT_EQ(body_json(t.get(C + "/cmasters/%25")), json::array{});

    // ispartcode: the codes whose flag is true, whatever isActive says.
    auto flagged = ids(body_json(t.get(C + "/ispartcode")));
    std::sort(flagged.begin(), flagged.end());
    EXPECT_EQ(flagged, (std::vector{n(tr.a), n(tr.a1), n(tr.a11), n(tr.a111), n(tr.a1111), n(tr.a2), n(tr.b), n(tr.x), std::int64_t{297}}));

    // parent: the leading segment of the code text, as plain text.
    db.query(R"(UPDATE "PartCode" SET "code" = 'AB-12-3' WHERE "id" = $1)", {tr.a11});
    for (auto [id, text] : std::vector<std::pair<std::string, std::string>>{
             {tr.a11, "AB"}, {tr.a, "AB"}, {tr.dash, ""}, {tr.bare, "0"}}) {
        auto r = t.get(C + "/parent/" + id);
        EXPECT_EQ(r.result_int(), 200);
        EXPECT_EQ(r.body(), text) << id;
        EXPECT_EQ(r[bhttp::field::content_type].substr(0, 10), "text/plain");
    }
}

TEST(PartCodes, CreateAndUpdate) {
    TestApp t;
    auto db = t.sql();
    auto t1 = add_type(db, "T1");
    auto t2 = add_type(db, "T2");
    auto parent = add_code(db, t1, std::nullopt, "P");

    // The code text, the flags and the parent of a body are never stored;
    // the answer carries the body's part type and children.
    auto c = t.post(C, "{\"name\":\"N\",\"description\":\"D\",\"code\":\"Z-1\",\"isactive\":true,\"ispartcode\":true,"
                       "\"createdate\":\"2001-01-01T00:00:00Z\",\"updatedate\":\"2001-01-01T00:00:00Z\",\"createuserid\":"
                       "4,\"parent\":{\"id\":" +
                           parent + ",\"parttype\":{\"id\":" + t1 +
                           "},\"parent\":{}},\"children\":[],\"parttype\":" + type_json(t1, "as sent") + "}");
    ASSERT_EQ(c.result_int(), 200) << c.body();
    auto made = body_json(c).as_object();
    for (auto k : {"code", "isactive", "ispartcode", "parent", "updateuserid"}) EXPECT_FALSE(made.contains(k)) << k;
    EXPECT_EQ(made.at("name"), "N");
    EXPECT_EQ(made.at("createuserid"), 4);
    EXPECT_EQ(made.at("children"), json::array{});
    EXPECT_EQ(made.at("parttype").at("name"), "as sent");
    EXPECT_EQ(made.at("parttype").at("id"), n(t1));
    EXPECT_TRUE(recent(db, made.at("createdate"))) << made;
    EXPECT_EQ(made.at("createdate"), made.at("updatedate"));
    auto id = std::to_string(made.at("id").as_int64());
    auto row = db.query(R"(SELECT "code", "isActive", "isPartCode", "parentId", "partTypeId"::text
        FROM "PartCode" WHERE "id" = $1)",
                        {id});
    EXPECT_EQ(row.at(0), (testing_pg::Row{std::nullopt, std::nullopt, std::nullopt, std::nullopt, t1}));
    // Without children in the body, the answer has none.
    auto plain = body_json(t.post(C, "{\"parttype\":" + type_json(t1) + "}")).as_object();
    EXPECT_FALSE(plain.contains("children"));
    EXPECT_FALSE(plain.contains("name"));

    // The update: name, part type and audit fields; an absent one clears,
    // the description and the parent stay.
    db.query(R"(UPDATE "PartCode" SET "parentId" = $2, "code" = 'Q' WHERE "id" = $1)", {id, parent});
    auto u = t.post(C + "/" + id, "{\"createuserid\":9,\"description\":\"ignored\",\"parttype\":" +
                                      type_json(t2, "as sent") + "}");
    ASSERT_EQ(u.result_int(), 200) << u.body();
    auto upd = body_json(u).as_object();
    EXPECT_FALSE(upd.contains("name"));
    EXPECT_FALSE(upd.contains("createdate"));
    EXPECT_EQ(upd.at("description"), "D");
    EXPECT_EQ(upd.at("code"), "Q");
    EXPECT_EQ(upd.at("createuserid"), 9);
    EXPECT_EQ(upd.at("parent").at("code"), "P");
    EXPECT_EQ(upd.at("parttype").at("name"), "as sent");
    EXPECT_EQ(upd.at("parttype").at("id"), n(t2));
    EXPECT_TRUE(recent(db, upd.at("updatedate")));
    auto read = body_json(t.get(C + "/" + id)).as_object();
    EXPECT_EQ(read.at("parttype").at("name"), "T2");
    EXPECT_FALSE(read.contains("name"));
    EXPECT_EQ(db.scalar(R"(SELECT "createDate" IS NULL FROM "PartCode" WHERE "id" = $1)", {id}), "t");
}
