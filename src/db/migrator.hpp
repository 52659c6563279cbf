#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/migration.hpp"

namespace spdlog { class logger; }

namespace db {

// Applies and reverts a fixed, ordered list of migrations and records the
// applied ones, with the batch (run) that applied them, in its own log table.
//
// Every operation holds a session advisory lock on the given connection
// while it reads or changes the log, so processes starting together against
// one database do not migrate twice: the second waits for the first and then
// finds nothing left to do.
class Migrator {
public:
    // The log table: "id" identity, "name" TEXT NOT NULL UNIQUE,
    // "batch" BIGINT NOT NULL, "created_at"/"updated_at" TIMESTAMPTZ.
    static constexpr std::string_view log_table = "migration_log";
    // Key of the advisory lock that serialises migration runs.
    static constexpr std::int64_t lock_key = 0x6d69766f72614d47;

    Migrator(std::vector<Migration> migrations, std::shared_ptr<spdlog::logger> log);

    const std::vector<Migration>& migrations() const { return migrations_; }

    // Names of the registered migrations not in the log, in list order.
    boost::asio::awaitable<std::vector<std::string>> pending(Connection& conn);
    // Names of the registered migrations logged under the highest batch, in
    // list order (they are reverted in the reverse of this order).
    boost::asio::awaitable<std::vector<std::string>> last_batch(Connection& conn);

    // Applies the pending migrations in list order as one new batch. Each one
    // runs in its own transaction together with its log row, so a failure
    // leaves nothing half-applied. Stops at the first failure and rethrows it;
    // the migrations before it stay applied. Returns how many were applied.
    boost::asio::awaitable<std::size_t> prepare_pending(Connection& conn);

    // Reverts the migrations of the highest batch in reverse list order, each
    // in one transaction with the removal of its log row. Stops at the first
    // failure and rethrows it. Returns how many were reverted.
    boost::asio::awaitable<std::size_t> revert_last_batch(Connection& conn);

private:
    enum class Op { list_pending, list_last_batch, prepare, revert };
    struct Outcome {
        std::vector<std::string> names;
        std::size_t count = 0;
    };

    boost::asio::awaitable<Outcome> locked(Connection& conn, Op op);
    boost::asio::awaitable<Outcome> run(Connection& conn, Op op);
    boost::asio::awaitable<void> ensure_log(Connection& conn);
    boost::asio::awaitable<std::vector<std::string>> pending_names(Connection& conn);
    boost::asio::awaitable<std::vector<const Migration*>> last_batch_migrations(Connection& conn);
    boost::asio::awaitable<std::size_t> apply_pending(Connection& conn);
    boost::asio::awaitable<std::size_t> revert_batch(Connection& conn);

    std::vector<Migration> migrations_;
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace db
