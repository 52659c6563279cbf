#pragma once
#include <vector>

#include "db/migration.hpp"

namespace migrations {

// Every migration of the service, in the fixed order in which a database
// receives them. Their names are their identity in the migration log: never
// rename, reorder or edit one that has shipped; append a new one instead.
std::vector<db::Migration> app_migrations();

// The parts of that list, in list order.
std::vector<db::Migration> table_creations();         // App.CreateUser ... App.CreateApplication
std::vector<db::Migration> schema_changes();          // App.M0002 ... App.M0036
std::vector<db::Migration> reference_tables();        // App.mdl_BasicClass.Create ... App.mdl_BasicClass.Seed
std::vector<db::Migration> later_schema_changes();    // App.DesignSpec.M1, App.M0037 ... App.M0039

}  // namespace migrations
