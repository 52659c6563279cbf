// The equipment-model routes against the running service and a real
// database: the status of every route, the required make and product, the
// answer forms, and what the create, the insert and the update store.
#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;

// Targets are built by appending to this prefix, so a row such as M + "/insert" gives the whole
// path of the request.
const std::string M = "/api/v1.0/models";
const std::string failed = "Something went wrong.";

struct Fixture {
    std::string make, other_make, product, model;
};

// The make and the product go in before the model, because the model row stores their generated
// ids. The ids come back as text, so they can be spliced into JSON bodies and paths or passed as
// SQL parameters. The second make is linked to nothing; the update test names it in a body to show
// that the link does not move.
Fixture arrange(testing_pg::SyncConnection& db) {
    Fixture f;
    f.make = *db.scalar(R"(INSERT INTO "Make" ("name") VALUES ('Deere') RETURNING "id")");
    f.other_make = *db.scalar(R"(INSERT INTO "Make" ("name") VALUES ('Case') RETURNING "id")");
    f.product = *db.scalar(R"(INSERT INTO "Product" ("name") VALUES ('Tractor') RETURNING "id")");
    // The displacement and the creation date are set to known values so that the update test can
    // tell them apart: the first has to survive an update, the second has to be cleared by one.
    f.model = *db.scalar(R"(INSERT INTO "Model" ("name", "displacement", "createDate", "makeId", "productId")
        VALUES ('6120', '4.5 l', '2001-02-03 04:05:06+00', $1, $2) RETURNING "id")",
                         {f.make, f.product});
    return f;
}

// Gives the nested form that the update reads, without the outer braces, so that a caller can put
// other members in front. With make 1 and product 2 it yields "make":{"id":1},"product":{"id":2}.
std::string links(const std::string& make, const std::string& product) {
    return "\"make\":{\"id\":" + make + "},\"product\":{\"id\":" + product + "}";
}

}  // namespace

TEST(Models, AnswerEveryStatusOfTheRouteTable) {
    TestApp t;
    auto db = t.sql();
    // The list is read before arrange() runs, since that adds a model and the empty answer could
    // no longer be seen.
    auto empty = t.get(M);
    EXPECT_EQ(empty.result_int(), 200);
    EXPECT_EQ(body_json(empty), json::array{});
    auto f = arrange(db);
    auto before = db.query(R"(SELECT * FROM "Model")");
    // The flat form of the links, as the create and the insert read it. It starts with a comma, so
    // it has to follow another member, such as "name" or "id".
    const auto flat = ",\"makeid\":" + f.make + ",\"productid\":" + f.product;

    // Of the writes below, one is expected to succeed: the update that names both links. It sends
    // displacement as a number and still gets 200, whereas a makeid sent as text is refused with
    // 400.
    run_cases(t, {
                     {verb::get, M + "/abc", "", 400},
                     {verb::get, M + "/99999", "", 500},
                     {verb::get, M + "/" + f.model, "", 200},
                     {verb::post, M + "/abc", "{" + links(f.make, f.product) + "}", 400},
                     {verb::post, M + "/99999", "{" + links(f.make, f.product) + "}", 500},
                     // A model needs its make and product.
                     {verb::post, M, "{}", 500, failed},
                     {verb::post, M, "{\"makeid\":" + f.make + "}", 500, failed},
                     {verb::post, M, "{\"productid\":" + f.product + "}", 500, failed},
                     {verb::post, M, "{\"makeid\":99999,\"productid\":" + f.product + "}", 500, failed},
                     {verb::post, M, "{\"makeid\":\"" + f.make + "\"}", 400},
                     {verb::post, M + "/insert", "{\"name\":\"x\"" + flat + "}", 400},
                     {verb::post, M + "/insert", "{\"id\":60,\"productid\":" + f.product + "}", 400},
                     {verb::post, M + "/insert", "{\"id\":60,\"makeid\":" + f.make + "}", 400},
                     {verb::post, M + "/insert", "{\"id\":" + f.model + flat + "}", 500, failed},
                     {verb::post, M + "/" + f.model, "{\"product\":{\"id\":" + f.product + "}}", 400},
                     {verb::post, M + "/" + f.model, "{\"make\":{\"id\":" + f.make + "}}", 400},
                     {verb::post, M + "/" + f.model, "{\"make\":5,\"product\":{}}", 400},
                     {verb::post, M + "/" + f.model, "{\"make\":{\"id\":\"1\"},\"product\":{}}", 400},
                     {verb::post, M + "/" + f.model, "{\"displacement\":1," + links(f.make, f.product) + "}", 200},
                     {verb::post, M + "/INSERT", "{}", 400},
                     {verb::delete_, M + "/" + f.model, "", 404},
                 });
    // The refused writes changed nothing but the one update.
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Model")"), "1");
    // The successful update sent 1 as displacement, so the old text shows that the update does not
    // store this member.
    EXPECT_EQ(db.scalar(R"(SELECT "displacement" FROM "Model")"), "4.5 l");
    // The row count alone would also hold if the update had done nothing; the comparison with the
    // earlier snapshot shows that it reached the row.
    EXPECT_NE(db.query(R"(SELECT * FROM "Model")"), before);
}

// The body sends an id, a creating user and a creation date that must all be replaced: 99 by a
// generated key, 5 by -1 and the 2001 date by the current time.
TEST(Models, CreateStoresTheBodysFieldsForUserMinusOne) {
    TestApp t;
    auto db = t.sql();
    auto f = arrange(db);
    auto r = t.post(M, R"({"id":99,"name":"7R","description":"row crop","displacement":"9 l","createuserid":5,
        "createdate":"2001-01-01 00:00:00","makeid":)" + f.make + ",\"productid\":" + f.product + "}");
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_object();
    EXPECT_NE(out.at("id"), 99);
    const auto id = std::to_string(out.at("id").as_int64());
    EXPECT_EQ(out.at("description"), "row crop");
    EXPECT_EQ(out.at("displacement"), "9 l");
    EXPECT_EQ(out.at("createuserid"), -1);
    EXPECT_EQ(out.at("updateuserid"), -1);
    EXPECT_TRUE(recent(db, out.at("createdate")));
    // The create answers its links as bare ids, while the list and the single read further down
    // carry the loaded records with their names.
    EXPECT_EQ(out.at("make"), json::parse("{\"id\":" + f.make + "}"));
    EXPECT_EQ(out.at("product"), json::parse("{\"id\":" + f.product + "}"));
    EXPECT_EQ(db.query(R"(SELECT "name", "description", "displacement", "createUserId", "updateUserId"
        FROM "Model" WHERE "id" = $1)", {id}),
              (testing_pg::Rows{{"7R", "row crop", "9 l", "-1", "-1"}}));

    // The list: record JSON with the displacement and whole makes and products.
    auto list = body_json(t.get(M)).as_array();
    // The model from arrange() comes first in the list, so the created one is at index 1.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].at("displacement"), "9 l");
    EXPECT_EQ(list[1].at("make"), json::parse("{\"id\":" + f.make + R"(,"name":"Deere","description":null,
        "createdate":null,"createuserid":null,"updatedate":null,"updateuserid":null})"));
    EXPECT_EQ(list[1].at("product").at("name"), "Tractor");
    EXPECT_FALSE(list[1].at("make").as_object().contains("models"));

    // The read: the answer form, without displacement and without empty members.
    auto read = body_json(t.get(M + "/" + id)).as_object();
    EXPECT_FALSE(read.contains("displacement"));
    EXPECT_EQ(read.at("name"), "7R");
    EXPECT_EQ(read.at("make").at("name"), "Deere");
    EXPECT_EQ(read.at("product").at("name"), "Tractor");
    // The member count catches an unexpected extra member, which the checks by name above would
    // miss.
    EXPECT_EQ(read.size(), 9u) << json::serialize(read);
}

// Unlike the create, the insert keeps the id and the creating user of the body, here 50 and 3. The
// two 2001 dates are still replaced by the current time.
TEST(Models, InsertStampsTheDatesAndTakesNoDisplacement) {
    TestApp t;
    auto db = t.sql();
    auto f = arrange(db);
    auto r = t.post(M + "/insert", R"({"id":50,"name":"8R","description":"d","displacement":"9 l",
        "createdate":"2001-01-01 00:00:00","updatedate":"2001-01-01 00:00:00","createuserid":3,"updateuserid":4,
        "makeid":)" + f.make + ",\"productid\":" + f.product + "}");
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_object();
    EXPECT_EQ(out.at("id"), 50);
    EXPECT_EQ(out.at("description"), "d");
    EXPECT_EQ(out.at("createuserid"), 3);
    EXPECT_TRUE(recent(db, out.at("createdate")));
    EXPECT_TRUE(recent(db, out.at("updatedate")));
    for (auto key : {"make", "product", "displacement"}) EXPECT_FALSE(out.contains(key)) << key;
    // The age of the date is judged inside the database, against its own clock, and comes back as
    // the text "t". The displacement that was sent ends up as NULL.
    EXPECT_EQ(db.query(R"(SELECT "displacement", "makeId"::text, "createDate" > now() - interval '1 minute'
        FROM "Model" WHERE "id" = 50)"),
              (testing_pg::Rows{{std::nullopt, f.make, "t"}}));
}

// The path picks the row, so the body's id 12345 has no effect. Product 99999 does not exist, yet
// the update succeeds, because the links in the body must be present but are not stored.
TEST(Models, UpdateKeepsTheLinksAndAnswersTheStoredMakeAndProduct) {
    TestApp t;
    auto db = t.sql();
    auto f = arrange(db);
    // The body names another make; the row keeps its own, and so does the answer.
    auto r = t.post(M + "/" + f.model, R"({"id":12345,"name":"6130","updatedate":"2001-01-01T00:00:00Z",
        "updateuserid":9,"make":{"id":)" + f.other_make + R"(,"name":"Case"},"product":{"id":99999}})");
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_object();
    EXPECT_EQ(out.at("id").as_int64(), std::stoll(f.model));
    EXPECT_EQ(out.at("name"), "6130");
    EXPECT_EQ(out.at("updateuserid"), 9);
    EXPECT_TRUE(recent(db, out.at("updatedate")));
    EXPECT_FALSE(out.contains("createdate"));
    EXPECT_FALSE(out.contains("displacement"));
    EXPECT_EQ(out.at("make").at("id").as_int64(), std::stoll(f.make));
    EXPECT_EQ(out.at("make").at("name"), "Deere");
    EXPECT_EQ(out.at("product").at("name"), "Tractor");
    // The creation date set by arrange() is NULL now, because the body had no createdate, while
    // the displacement, also absent from the body, is unchanged.
    EXPECT_EQ(db.query(R"(SELECT "name", "displacement", "createDate", "makeId"::text, "productId"::text,
        "updateDate" > now() - interval '1 minute' FROM "Model" WHERE "id" = $1)", {f.model}),
              (testing_pg::Rows{{"6130", "4.5 l", std::nullopt, f.make, f.product, "t"}}));
}
