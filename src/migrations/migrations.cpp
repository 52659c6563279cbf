/*
 * Joins the four partial lists into one; the order of the append calls is the order in which a
 * database receives the migrations.
 */
#include "migrations/migrations.hpp"

namespace migrations {

std::vector<db::Migration> app_migrations() {
    std::vector<db::Migration> all;
    auto append = [&all](std::vector<db::Migration> part) {
        for (auto& m : part) all.push_back(std::move(m));
    };
    append(table_creations());
    append(schema_changes());
    append(reference_tables());
    append(later_schema_changes());
    return all;
}

}  // namespace migrations
