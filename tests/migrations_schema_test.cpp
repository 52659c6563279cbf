// The schema and reference rows that the service's migrations produce on a
// real PostgreSQL database.
#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "db/migrator.hpp"
#include "db/schema.hpp"
#include "migrations/migrations.hpp"
#include "support/pg_admin.hpp"

namespace {

using testing_pg::block_on;
using testing_pg::Row;
using testing_pg::Rows;
using testing_pg::TempDatabase;

using testing_pg::read_fixture;
using testing_pg::Session;

// The logged names, in the order in which a database receives them.
const std::vector<std::string> expected_names = {
    "App.CreateUser", "App.CreateRole", "App.CreateXUserRole", "App.CreateStatus", "App.CreateProduct",
    "App.CreateMake", "App.CreateModelDO", "App.CreateEngine", "App.CreatePartType", "App.CreatePartCode",
    "App.CreateVendor", "App.CreateLocation", "App.CreateCustomer", "App.CreatePartNumber",
    "App.CreateXCustomerPartNumber", "App.CreateCustomerSpec", "App.CreateCustomerPrint", "App.CreateDocument",
    "App.CreateDeviation", "App.CreateDesignSpec", "App.CreateBOM", "App.CreateApplication", "App.M0002",
    "App.M0004", "App.M0006", "App.M0007", "App.M0008", "App.M0009", "App.M0010", "App.M0011", "App.M0012",
    "App.M0013", "App.M0014", "App.M0015", "App.M0016", "App.M0017", "App.M0018", "App.M0019", "App.M0020",
    "App.M0021", "App.M0022", "App.M0023", "App.M0024", "App.M0025", "App.M0026", "App.M0027",
    "App.ReCreateEngine", "App.M0028", "App.M0029", "App.M0030", "App.M0031", "App.M0032", "App.M0033",
    "App.M0034", "App.M0035", "App.M0036", "App.mdl_BasicClass.Create", "App.mdl_Port.Create",
    "App.mdl_XClassPort.Create", "App.mdl_Rotation.Create", "App.mdl_Rotation.Seed", "App.mdl_BasicClass.M1",
    "App.mdl_BasicClass.Seed", "App.DesignSpec.M1", "App.M0037", "App.M0038", "App.M0039",
};

// Takes the first cell of each row. A NULL becomes the text "<NULL>", so it shows up as a mismatch
// in a comparison instead of being skipped.
std::vector<std::string> first_column(const Rows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.at(0).value_or("<NULL>"));
    return out;
}

// Checks the list three ways: as pending before the run, as logged after it, and by the schema it
// leaves behind.
TEST(Migrations, EmptyDatabaseReachesTheFinalSchemaInOneBatch) {
    TempDatabase database;
    Session s(database.config());
    db::Migrator migrator(migrations::app_migrations(), testing_pg::quiet_logger());

    EXPECT_EQ(s.run(migrator.pending(s.conn)), expected_names);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.run(migrator.prepare_pending(s.conn)), 67u);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The duration is only recorded with the test's results; no limit is asserted, so a slow
    // machine does not fail the test.
    RecordProperty("migrate_ms", static_cast<int>(took.count()));

    auto sync = database.connect();
    const Rows log = sync.query("SELECT \"name\", \"batch\" FROM \"migration_log\" ORDER BY \"id\"");
    // The rows are sorted by log id, so this checks the order in which the migrations ran as well
    // as their names.
    EXPECT_EQ(first_column(log), expected_names);
    for (const auto& r : log) EXPECT_EQ(r.at(1), "1") << *r.at(0);

    const std::string expected = testing_pg::normalize_dump(read_fixture("final_schema.txt"));
    const std::string actual = testing_pg::schema_dump(sync, {"migration_log"});
    EXPECT_EQ(expected, actual) << testing_pg::line_diff(expected, actual);

    // A database that holds every migration runs nothing.
    EXPECT_TRUE(s.run(migrator.pending(s.conn)).empty());
    EXPECT_EQ(s.run(migrator.prepare_pending(s.conn)), 0u);
    // The second run must not add log rows either, so the count is still that of the first.
    EXPECT_EQ(sync.scalar("SELECT count(*) FROM \"migration_log\""), "67");
}

TEST(Migrations, SeedsFillOnlyTheBasicClassAndRotationTables) {
    TempDatabase database;
    Session s(database.config());
    db::Migrator migrator(migrations::app_migrations(), testing_pg::quiet_logger());
    s.run(migrator.prepare_pending(s.conn));
    auto sync = database.connect();

    // The dates differ from run to run, so the query only compares them with each other. The cast
    // to text makes PostgreSQL answer "true" where a plain boolean would come back as "t".
    const Rows rotations = sync.query(
        "SELECT \"id\", \"name\", \"description\", \"createUserId\", \"updateUserId\", "
        "(\"createDate\" = \"updateDate\")::text FROM \"Rotation\" ORDER BY \"id\"");
    const Rows expected_rotations = {
        {"1", "CW", "Clockwise", "-1", "-1", "true"},
        {"2", "CCW", "Counter-Clockwise", "-1", "-1", "true"},
    };
    EXPECT_EQ(rotations, expected_rotations);

    // lag() gives the createDate of the row before. The first row has none and is compared with
    // -infinity, which makes it true. Equal dates pass, but a NULL date would give NULL and fail
    // the check for "true".
    const Rows classes = sync.query(
        "SELECT \"id\", \"name\", \"isActive\"::text, \"description\", \"createUserId\", \"updateUserId\", "
        "(\"createDate\" = \"updateDate\")::text, "
        "(\"createDate\" >= lag(\"createDate\", 1, '-infinity') OVER (ORDER BY \"id\"))::text "
        "FROM \"BasicClass\" ORDER BY \"id\"");
    // Must stop the test on a mismatch, because the loop below indexes 32 rows without checking.
    ASSERT_EQ(classes.size(), 32u);
    const std::set<int> inactive = {27, 31, 32};
    // Ids whose name repeats that of the id just before: 5 repeats 4, 8 repeats 7, and so on. Id 1
    // must not be listed, since the loop looks at the row before.
    const std::set<int> second_of_pair = {5, 8, 10, 15, 19, 25, 30};
    std::set<std::string> distinct;
    for (int i = 0; i < 32; ++i) {
        const Row& r = classes[i];
        const int id = i + 1;
        SCOPED_TRACE("basic class " + std::to_string(id));
        EXPECT_EQ(r[0], std::to_string(id));
        // Stops here on a NULL name, because the lines below dereference it.
        ASSERT_TRUE(r[1].has_value());
        EXPECT_FALSE(r[1]->empty());
        EXPECT_EQ(r[2], inactive.contains(id) ? "false" : "true");
        EXPECT_EQ(r[3], std::nullopt);
        EXPECT_EQ(r[4], "-1");
        EXPECT_EQ(r[5], "-1");
        EXPECT_EQ(r[6], "true");
        EXPECT_EQ(r[7], "true") << "rows are inserted one after another in id order";
        // Pairs of neighbours share a name; every other row has a name of its own.
        if (second_of_pair.contains(id)) {
            // For id 5, i is 4 and the row compared is classes[3], which holds id 4.
            EXPECT_EQ(r[1], classes[i - 1][1]);
        } else {
            // insert() reports false for a name already in the set, so a repeat anywhere outside
            // the listed pairs fails here.
            EXPECT_TRUE(distinct.insert(*r[1]).second) << *r[1];
        }
    }
    // 32 rows less the 7 second members of pairs leave 25 names.
    EXPECT_EQ(distinct.size(), 25u);

    // The tables come from the catalog, so one added by a later migration is checked without a
    // change here. migration_log is left out because the run itself fills it. The loop walks the
    // vector that first_column returns, which holds copies and does not depend on the query's
    // rows.
    for (const auto& table : first_column(sync.query(
             "SELECT tablename FROM pg_tables WHERE schemaname = 'public' "
             "AND tablename NOT IN ('migration_log', 'BasicClass', 'Rotation') ORDER BY 1"))) {
        // A table name cannot be a bound parameter, and these have capitals, which PostgreSQL
        // would fold to lower case without the quotes.
        EXPECT_EQ(sync.scalar("SELECT count(*) FROM " + db::quote_ident(table)), "0") << table;
    }
}

// Rows beyond the seeded ones are added first, to show that a seed's revert empties the table and
// does not just remove the rows it inserted.
TEST(Migrations, SeedRevertsDeleteEveryRowOfTheirTable) {
    TempDatabase database;
    Session s(database.config());
    const auto all = migrations::app_migrations();
    // The migrator gets a copy, so `all` can still supply the reverts called below.
    db::Migrator migrator(all, testing_pg::quiet_logger());
    s.run(migrator.prepare_pending(s.conn));
    auto sync = database.connect();
    sync.exec("INSERT INTO \"BasicClass\" (\"name\") VALUES ('added later')");
    sync.exec("INSERT INTO \"Rotation\" (\"id\", \"name\") VALUES (9, 'added later')");

    for (const auto& m : all) {
        // Calls the two reverts directly, not through the migrator. The steps that created the
        // tables are not undone, so the counts below can still query them.
        if (m.name == "App.mdl_BasicClass.Seed" || m.name == "App.mdl_Rotation.Seed") s.run(m.revert(s.conn));
    }
    EXPECT_EQ(sync.scalar("SELECT count(*) FROM \"BasicClass\""), "0");
    EXPECT_EQ(sync.scalar("SELECT count(*) FROM \"Rotation\""), "0");
}

TEST(Migrations, EarlyDesignSpecKeepsBothApplicationColumnsAndATextRevisionLevelAtTheEnd) {
    TempDatabase database;
    Session s(database.config());
    auto list = migrations::app_migrations();
    // Keeps indexes 0 to 24. The later migrations do not run, so the columns are seen as they
    // stand at this point.
    list.resize(25);  // up to App.M0006
    db::Migrator migrator(std::move(list), testing_pg::quiet_logger());
    s.run(migrator.prepare_pending(s.conn));

    auto sync = database.connect();
    // Sorted from the last column backwards. PostgreSQL appends added columns, so the first row is
    // the newest of the seven and the last row the oldest.
    const Rows tail = sync.query(
        "SELECT column_name, data_type FROM information_schema.columns "
        "WHERE table_schema = 'public' AND table_name = 'DesignSpec' ORDER BY ordinal_position DESC LIMIT 7");
    // Both "application" and "applicatoin" are real columns at this stage, so the odd spelling has
    // to stay for the comparison to hold.
    const Rows expected = {
        {"revisionLevel", "text"}, {"facCompleted", "boolean"}, {"application", "text"}, {"pitch", "text"},
        {"mtgh", "text"},          {"switch", "text"},          {"applicatoin", "text"},
    };
    EXPECT_EQ(tail, expected);
    // None of these three other spellings may exist next to the columns listed above.
    EXPECT_EQ(sync.scalar("SELECT count(*) FROM information_schema.columns WHERE table_schema = 'public' "
                          "AND table_name = 'DesignSpec' AND column_name IN ('applications', 'swtch', 'mtfh')"),
              "0");
}

// Compares generated text only and needs no database.
TEST(SchemaBuilder, AlterIsOneStatementWithDeletionsFirstAndQuotedIdentifiers) {
    using namespace db::ddl;
    // Column "a" is both dropped and added, so the order matters: with the drops first, one
    // statement can replace a column by another of the same name. The quote inside the table name
    // is doubled, and NOT NULL comes before REFERENCES although not_null() is called on the
    // finished reference.
    EXPECT_EQ(to_sql(alter("Design\"Spec", {"a", "b"}, {text("a"), ref("pId", "Part").not_null()})),
              "ALTER TABLE \"Design\"\"Spec\" DROP COLUMN \"a\", DROP COLUMN \"b\", ADD COLUMN \"a\" TEXT, "
              "ADD COLUMN \"pId\" BIGINT NOT NULL REFERENCES \"Part\" (\"id\") ON DELETE NO ACTION ON UPDATE NO "
              "ACTION");
    // The "id" key is not in the column list passed in; create() puts it in front by itself.
    EXPECT_EQ(to_sql(create("PN", {bigint("number"), float_("f"), double_("d")})),
              "CREATE TABLE \"PN\" (\"id\" BIGINT PRIMARY KEY GENERATED BY DEFAULT AS IDENTITY, \"number\" BIGINT, "
              "\"f\" FLOAT, \"d\" DOUBLE PRECISION)");
}

}  // namespace
