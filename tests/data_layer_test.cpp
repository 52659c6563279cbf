// The data layer on its own: eager loads of every relation kind over a
// whole list, and the record JSON that comes from the same description.
#include <gtest/gtest.h>

#include "jsontext/writer.hpp"
#include "db/migrator.hpp"
#include "db/query.hpp"
#include "db/wire.hpp"
#include "migrations/migrations.hpp"
#include "models/xuserrole.hpp"
#include "support/pg_admin.hpp"

namespace {

// A user seen from the link table: its links as children.
struct UserWithLinks : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> username;
    db::List<models::XUserRole> links;
};

}  // namespace

template <>
const db::Schema<UserWithLinks>& db::schema<UserWithLinks>() {
    static const db::Schema<UserWithLinks> s{
        "User",
        false,
        {
            db::value<&UserWithLinks::id>("id", "id"),
            db::value<&UserWithLinks::username>("username", "userName"),
            db::children<&UserWithLinks::links, &models::XUserRole::user>("links", "userId"),
        }};
    return s;
}

TEST(DataLayer, LoadsChildrenParentsAndSiblingsForAWholeList) {
    testing_pg::TempDatabase database;
    testing_pg::Session session(database.config());
    db::Migrator migrator(migrations::app_migrations(), testing_pg::quiet_logger());
    session.run(migrator.prepare_pending(session.conn));
    auto sql = database.connect();
    sql.exec(R"(INSERT INTO "User" ("id", "userName") VALUES (1, 'a'), (2, 'b'), (3, 'c');
                INSERT INTO "Role" ("id", "name") VALUES (10, 'x'), (20, 'y');
                INSERT INTO "XUserRole" ("userId", "roleId") VALUES (1, 10), (1, 20), (2, 20);)");

    auto users = session.run([](db::Connection& c) -> boost::asio::awaitable<std::vector<UserWithLinks>> {
        db::Query<UserWithLinks> q(c);
        q.with("links", {db::Load{"role"}});
        co_return co_await q.all();
    }(session.conn));
    ASSERT_EQ(users.size(), 3u);
    std::map<std::string, std::vector<std::string>> roles_of;
    for (auto& u : users) {
        ASSERT_TRUE(u.links.loaded());
        for (auto& link : u.links.get()) {
            ASSERT_TRUE(link.role.loaded());
            roles_of[*u.username].push_back(*link.role.value->name);
        }
    }
    EXPECT_EQ(roles_of["a"], (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(roles_of["b"], (std::vector<std::string>{"y"}));
    EXPECT_EQ(roles_of.count("c"), 0u);
    // A loaded empty list is written as []; the parents as whole records.
    const auto record_json = [](const auto& r) { return boost::json::parse(wire::serialize(r)).as_object(); };
    auto c = record_json(users[2]);
    EXPECT_EQ(c.at("links"), boost::json::array{});
    auto a = record_json(users[0]);
    EXPECT_EQ(a.at("links").at(0).at("role").at("name"), "x");
    EXPECT_EQ(a.at("links").at(0).at("user"), boost::json::parse(R"({"id":1})"));

    // The siblings of the same users, from the other side of the links.
    auto with_roles = session.run([](db::Connection& c) -> boost::asio::awaitable<std::vector<models::User>> {
        co_return co_await db::Query<models::User>(c).with("roles").all();
    }(session.conn));
    ASSERT_EQ(with_roles.size(), 3u);
    EXPECT_EQ(with_roles[0].roles.get().size(), 2u);
    EXPECT_EQ(with_roles[1].roles.get().size(), 1u);
    EXPECT_TRUE(with_roles[2].roles.loaded());
    EXPECT_TRUE(with_roles[2].roles.get().empty());
}

TEST(DataLayer, RecordJsonReadsParentsAsObjectsAndRequiredFieldsAsPresent) {
    using models::XUserRole;
    struct Case {
        const char* body;
        bool ok;
    };
    const Case cases[] = {
        {R"({"user":{"id":1},"role":{"id":2}})", true},
        {R"({"user":{"id":1,"username":"kept out"},"role":{"id":2},"createuserid":null})", true},
        {R"({"user":{"id":1}})", false},                       // a required parent is absent
        {R"({"user":1,"role":{"id":2}})", false},              // a parent must be an object
        {R"({"user":{},"role":{"id":2}})", false},             // a required parent needs its id
        {R"({"user":{"id":"1"},"role":{"id":2}})", false},     // ... as an integer
        {R"({"user":{"id":1},"role":{"id":2},"createuserid":"x"})", false},
        {R"([])", false},
    };
    for (auto& c : cases) {
        bool ok = true;
        try {
            auto link = db::record_from_json<XUserRole>(boost::json::parse(c.body));
            EXPECT_EQ(link.user.id, 1);
        } catch (const jsontext::DecodeError&) {
            ok = false;
        }
        EXPECT_EQ(ok, c.ok) << c.body;
    }
}

TEST(JsonWriter, WritesEveryValueAsTheLibrarySerializesIt) {
    namespace json = boost::json;
    // Every single byte (a lone byte of 0x80 or more is no valid UTF-8, but
    // is still written as the library writes it), escapes among plain text,
    // and multi-byte characters.
    std::vector<std::string> texts;
    for (int c = 0; c < 256; ++c) texts.push_back(std::string(1, char(c)));
    texts.push_back("plain text");
    texts.push_back("say \"hi\"\\ \n\t\r\b\f \x01\x1f end");
    texts.push_back("Zürich \xe2\x82\xac 1/2");
    for (auto& t : texts) {
        jsontext::JsonWriter w;
        w.string(t);
        EXPECT_EQ(w.text(), json::serialize(json::string(t))) << int((unsigned char)t[0]);
    }
    for (double d : {0.0, -0.0, 1.0, 1.5, -2.25, 1e300, 3.141592653589793, 1e-7, 123456789.0}) {
        jsontext::JsonWriter w;
        w.number(d);
        EXPECT_EQ(w.text(), json::serialize(json::value(d))) << d;
    }
    // Nesting and the commas between members and elements.
    jsontext::JsonWriter w;
    w.begin_object();
    w.key("id");
    w.integer(INT64_MIN);
    w.key("empty");
    w.begin_array();
    w.end_array();
    w.key("list");
    w.begin_array();
    w.integer(1);
    w.begin_object();
    w.end_object();
    w.null();
    w.boolean(false);
    w.end_array();
    w.key("doc");
    w.value(json::parse(R"({"a":[1,true,"x"],"b":null})"));
    w.key("last");
    w.boolean(true);
    w.end_object();
    EXPECT_EQ(w.text(), R"({"id":-9223372036854775808,"empty":[],"list":[1,{},null,false],"doc":{"a":[1,true,"x"],"b":null},"last":true})");
}
