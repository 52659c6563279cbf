// The migration runner on a real PostgreSQL database: batches, reverting the
// last batch, resuming after a failure and concurrent starts.
#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

#include "db/migrator.hpp"
#include "migrations/migrations.hpp"
#include "support/pg_admin.hpp"

namespace {

using boost::asio::awaitable;
using testing_pg::block_on;
using testing_pg::Rows;
using testing_pg::SyncConnection;
using testing_pg::TempDatabase;

using testing_pg::Session;

// Goes through normalize_dump so that the fixture can be compared as a string with what dump()
// returns.
std::string final_schema() { return testing_pg::normalize_dump(testing_pg::read_fixture("final_schema.txt")); }

// Names migration_log so that the runner's own table stays out of the text. This is why a fully
// reverted database dumps as an empty string while that table still exists.
std::string dump(SyncConnection& sync) { return testing_pg::schema_dump(sync, {"migration_log"}); }

// The range is half open: 56 to 67 gives the 11 names at indexes 56 to 66. Nothing checks the
// bounds, so `to` must not exceed the list's size.
std::vector<std::string> names_of(const std::vector<db::Migration>& list, std::size_t from, std::size_t to) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < to; ++i) out.push_back(list[i].name);
    return out;
}

// Name and batch of every log row, in the order they were written.
Rows log_rows(SyncConnection& sync) {
    return sync.query("SELECT \"name\", \"batch\"::text FROM \"migration_log\" ORDER BY \"id\"");
}

// Builds rows in the shape log_rows returns, so whole logs compare with ==. All rows get the same
// batch; a log of two batches is made by appending the result of a second call.
Rows as_log(const std::vector<std::string>& names, const std::string& batch) {
    Rows rows;
    for (const auto& n : names) rows.push_back({n, batch});
    return rows;
}

// Runs the original step and then fails, so the test can tell whether the
// step's own work was rolled back.
awaitable<void> then_fail(db::Connection& conn, std::function<awaitable<void>(db::Connection&)> step) {
    // The step is awaited to its end before the failing statement is sent, so its changes exist
    // when the error arises. It is taken by value because the coroutine outlives the lambda call
    // that starts it, and the frame needs its own copy.
    co_await step(conn);
    co_await conn.exec_script("SELECT * FROM \"no such table\"");
}

// With `prepare` true the forward step fails, otherwise the revert does. `op` is a reference into
// the migration, so the capture copies the old function before the assignment replaces it;
// capturing by reference would make the step call itself.
void make_failing(db::Migration& m, bool prepare) {
    auto& op = prepare ? m.prepare : m.revert;
    op = [step = op](db::Connection& c) { return then_fail(c, step); };
}

// Answers the count as text, "1" or "0". A table that does not exist also gives "0", so that
// answer alone does not prove the table is there.
std::string column_count(SyncConnection& sync, const std::string& table, const std::string& column) {
    return *sync.scalar(
        "SELECT count(*) FROM information_schema.columns WHERE table_schema = 'public' AND table_name = $1 "
        "AND column_name = $2",
        {table, column});
}

TEST(MigrationRunner, MissingMigrationsRunAsOneNewBatchAndTheLastBatchRevertsInReverseOrder) {
    TempDatabase database;
    Session s(database.config());
    auto sync = database.connect();
    const auto all = migrations::app_migrations();

    // Knows only the first 56 migrations, so the full list later finds 11 pending (67 - 56) and
    // must log them as batch 2.
    db::Migrator older(std::vector<db::Migration>(all.begin(), all.begin() + 56), testing_pg::quiet_logger());
    ASSERT_EQ(s.run(older.prepare_pending(s.conn)), 56u);

    // Record the order in which reverts run.
    std::vector<std::string> reverted;
    // A second copy, because its reverts are wrapped and it is then moved into the migrator, while
    // `all` is still needed for the expected names.
    auto recorded = migrations::app_migrations();
    for (auto& m : recorded)
        m.revert = [inner = m.revert, name = m.name, &reverted](db::Connection& c) {
            // The name is noted when the revert is called, before its work is awaited. The vector
            // is captured by reference and must outlive the migrator that holds these lambdas.
            reverted.push_back(name);
            return inner(c);
        };
    db::Migrator current(std::move(recorded), testing_pg::quiet_logger());

    const auto added = names_of(all, 56, 67);
    EXPECT_EQ(s.run(current.pending(s.conn)), added);
    EXPECT_EQ(s.run(current.prepare_pending(s.conn)), 11u);
    Rows expected_log = as_log(names_of(all, 0, 56), "1");
    for (auto& r : as_log(added, "2")) expected_log.push_back(r);
    EXPECT_EQ(log_rows(sync), expected_log);
    // last_batch lists the names in the order they were applied, not in the order they will be
    // reverted.
    EXPECT_EQ(s.run(current.last_batch(s.conn)), added);
    const std::string applied = dump(sync);
    EXPECT_EQ(final_schema(), applied) << testing_pg::line_diff(final_schema(), applied);

    // A run with nothing pending leaves batch 2 as the last one, which the revert below relies on.
    EXPECT_EQ(s.run(current.prepare_pending(s.conn)), 0u);

    EXPECT_EQ(s.run(current.revert_last_batch(s.conn)), 11u);
    // The last migration applied is undone first, from index 66 down to 56.
    EXPECT_EQ(reverted, std::vector<std::string>(added.rbegin(), added.rend()));
    EXPECT_EQ(log_rows(sync), as_log(names_of(all, 0, 56), "1"));
    EXPECT_EQ(sync.scalar("SELECT count(*) FROM pg_tables WHERE schemaname = 'public' "
                          "AND tablename IN ('BasicClass', 'Port', 'XClassPort', 'Rotation')"),
              "0");
    EXPECT_EQ(column_count(sync, "DesignSpec", "signed"), "0");
    EXPECT_EQ(column_count(sync, "DesignSpec", "oldId"), "0");
    EXPECT_EQ(column_count(sync, "Make", "isActive"), "0");
    EXPECT_EQ(column_count(sync, "Engine", "name"), "0");

    // The reverted batch number is used again: the same expected log, with 2 and not 3, must
    // match.
    EXPECT_EQ(s.run(current.prepare_pending(s.conn)), 11u);
    EXPECT_EQ(log_rows(sync), expected_log);
    EXPECT_EQ(dump(sync), applied);
    // The table was dropped and created anew, so seeding a second time gives 32 rows and not 64.
    EXPECT_EQ(sync.scalar("SELECT count(*) FROM \"BasicClass\""), "32");
}

// All 67 migrations go in as one batch, so reverting the last batch undoes everything.
TEST(MigrationRunner, RevertingTheWholeFirstBatchEmptiesTheDatabaseAndItCanBeMigratedAgain) {
    TempDatabase database;
    Session s(database.config());
    auto sync = database.connect();
    db::Migrator migrator(migrations::app_migrations(), testing_pg::quiet_logger());

    ASSERT_EQ(s.run(migrator.prepare_pending(s.conn)), 67u);
    EXPECT_EQ(s.run(migrator.revert_last_batch(s.conn)), 67u);
    EXPECT_EQ(dump(sync), "");
    EXPECT_EQ(sync.scalar("SELECT count(*) FROM \"migration_log\""), "0");
    // With an empty log there is no last batch, and the call answers 0 instead of throwing.
    EXPECT_EQ(s.run(migrator.revert_last_batch(s.conn)), 0u);

    EXPECT_EQ(s.run(migrator.prepare_pending(s.conn)), 67u);
    const std::string again = dump(sync);
    EXPECT_EQ(final_schema(), again) << testing_pg::line_diff(final_schema(), again);
    // Numbering starts at 1 again once the log is empty.
    EXPECT_EQ(log_rows(sync), as_log(names_of(migrator.migrations(), 0, 67), "1"));
}

TEST(MigrationRunner, AFailingMigrationLeavesTheEarlierOnesAppliedAndTheNextRunResumesThere) {
    TempDatabase database;
    Session s(database.config());
    auto sync = database.connect();
    const auto all = migrations::app_migrations();

    auto broken = migrations::app_migrations();
    // Guards the hard-coded index: if the list's order changes, the test stops here instead of
    // breaking some other migration.
    ASSERT_EQ(broken[29].name, "App.M0011");
    make_failing(broken[29], true);
    db::Migrator failing(std::move(broken), testing_pg::quiet_logger());
    EXPECT_THROW(s.run(failing.prepare_pending(s.conn)), db::DbError);

    // Indexes 0 to 28 stay logged although the run threw, and the failing migration at 29 has no
    // row.
    EXPECT_EQ(log_rows(sync), as_log(names_of(all, 0, 29), "1"));
    EXPECT_EQ(column_count(sync, "PartCode", "code"), "0") << "the failed migration's work is rolled back";
    EXPECT_EQ(sync.scalar("SELECT count(*) FROM pg_tables WHERE tablename = 'PN'"), "1");

    db::Migrator fixed(migrations::app_migrations(), testing_pg::quiet_logger());
    // The failed migration is the first one pending again, followed by the rest: 67 - 29 = 38.
    EXPECT_EQ(s.run(fixed.pending(s.conn)), names_of(all, 29, 67));
    EXPECT_EQ(s.run(fixed.prepare_pending(s.conn)), 38u);
    Rows expected_log = as_log(names_of(all, 0, 29), "1");
    // The resumed run gets a batch of its own, so a later revert of the last batch would undo
    // these 38 and not the first 29.
    for (auto& r : as_log(names_of(all, 29, 67), "2")) expected_log.push_back(r);
    EXPECT_EQ(log_rows(sync), expected_log);
    const std::string resumed = dump(sync);
    EXPECT_EQ(final_schema(), resumed) << testing_pg::line_diff(final_schema(), resumed);
}

TEST(MigrationRunner, AFailingRevertStopsTheUndoingWithTheRemainingMigrationsStillApplied) {
    TempDatabase database;
    Session s(database.config());
    auto sync = database.connect();
    const auto all = migrations::app_migrations();
    db::Migrator older(std::vector<db::Migration>(all.begin(), all.begin() + 56), testing_pg::quiet_logger());
    s.run(older.prepare_pending(s.conn));

    auto broken = migrations::app_migrations();
    ASSERT_EQ(broken[59].name, "App.mdl_Rotation.Create");
    // Only the revert is broken, so the migration still applies normally in the run below.
    make_failing(broken[59], false);
    db::Migrator migrator(std::move(broken), testing_pg::quiet_logger());
    s.run(migrator.prepare_pending(s.conn));

    // Reverts go down from index 66; 66 to 60 succeed and 59 throws, so 56 to 58 are never tried.
    EXPECT_THROW(s.run(migrator.revert_last_batch(s.conn)), db::DbError);
    Rows expected_log = as_log(names_of(all, 0, 56), "1");
    // Four rows of batch 2 remain, indexes 56 to 59, the failing one among them.
    for (auto& r : as_log(names_of(all, 56, 60), "2")) expected_log.push_back(r);
    EXPECT_EQ(log_rows(sync), expected_log);
    // Its own drop was rolled back with it, and the seed revert before it ran.
    EXPECT_EQ(sync.scalar("SELECT count(*) FROM \"Rotation\""), "0");
    // The table's create step is index 56, which the undoing never reached, while its isActive
    // column went with the later steps already reverted.
    EXPECT_EQ(sync.scalar("SELECT count(*) FROM pg_tables WHERE tablename = 'BasicClass'"), "1");
    EXPECT_EQ(column_count(sync, "BasicClass", "isActive"), "0");
}

TEST(MigrationRunner, TwoProcessesStartingTogetherMigrateOnce) {
    TempDatabase database;
    const auto cfg = database.config();
    // Both threads connect first and then wait for each other, so that the two runs overlap.
    std::latch start(2);
    // Each thread writes only its own slot, and the slots are read after both joins, so no lock is
    // needed.
    std::size_t applied[2] = {0, 0};
    std::exception_ptr errors[2];
    auto worker = [&](int i) {
        try {
            Session s(cfg);
            db::Migrator migrator(migrations::app_migrations(), testing_pg::quiet_logger());
            start.arrive_and_wait();
            applied[i] = s.run(migrator.prepare_pending(s.conn));
        } catch (...) {
            // An exception leaving a thread's function would end the whole process, so it is kept
            // and rethrown on the test's thread after the joins.
            errors[i] = std::current_exception();
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);

    EXPECT_EQ(applied[0] + applied[1], 67u);
    // The sum alone would accept a split such as 40 and 27. A maximum of 67 as well means that one
    // run did everything and the other nothing.
    EXPECT_EQ(std::max(applied[0], applied[1]), 67u);
    auto sync = database.connect();
    EXPECT_EQ(log_rows(sync), as_log(names_of(migrations::app_migrations(), 0, 67), "1"));
    EXPECT_EQ(sync.scalar("SELECT count(*) FROM \"BasicClass\""), "32");
}

}  // namespace
