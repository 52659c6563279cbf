// The reference tables (basic classes, ports, their links, rotations) and
// the seeds of basic classes and rotations.
#include <array>
#include <string_view>

#include "db/query.hpp"
#include "db/schema.hpp"
#include "migrations/migrations.hpp"
#include "models/reference_tables.hpp"

namespace migrations {

using namespace db::ddl;
using boost::asio::awaitable;

namespace {

struct Rotation {
    std::string_view name, description;
};

constexpr std::array<Rotation, 2> rotations{{
    {"CW", "Clockwise"},
    {"CCW", "Counter-Clockwise"},
}};

struct BasicClass {
    std::string_view name;
    bool active;
};

// Seed order is the id order of a new database. Neighbouring rows with the
// same name are two classes that share a display name.
constexpr std::array<BasicClass, 32> basic_classes{{
    {"Starter, Direct Drive", true},
    {"Starter, Gear Reduction", true},
    {"Starter, Planetary Gear", true},
    {"Alternator, Internal Fan", true},
    {"Alternator, Internal Fan", true},
    {"Alternator, External Fan", true},
    {"Alternator, Brushless", true},
    {"Alternator, Brushless", true},
    {"Generator, DC", true},
    {"Generator, DC", true},
    {"Solenoid Switch", true},
    {"Starter Drive", true},
    {"Armature", true},
    {"Hydraulic Gear Pump", true},
    {"Hydraulic Gear Pump", true},
    {"Hydraulic Vane Pump", true},
    {"Hydraulic Piston Pump", true},
    {"Power Steering Pump", true},
    {"Power Steering Pump", true},
    {"Hydraulic Motor", true},
    {"DC Pump Motor", true},
    {"Voltage Regulator", true},
    {"Rectifier", true},
    {"Field Coil Set", true},
    {"Field Coil Set", true},
    {"Brush Holder", true},
    {"Magneto", false},
    {"Relief Valve", true},
    {"Tandem Pump", true},
    {"Tandem Pump", true},
    {"Generator, AC Belt-Driven", false},
    {"Starter-Generator", false},
}};

constexpr std::int64_t seed_user_id = -1;

// Each row is inserted through its record, one after another; the data layer
// stamps both of its dates with the time of its insert.
awaitable<void> seed_rotations(db::Connection& conn) {
    for (const auto& r : rotations) {
        models::mdl_Rotation row(std::nullopt, std::string(r.name), std::string(r.description), seed_user_id,
                                 seed_user_id);
        co_await db::create(conn, row);
    }
}

awaitable<void> seed_basic_classes(db::Connection& conn) {
    for (const auto& b : basic_classes) {
        models::mdl_BasicClass row(std::nullopt, std::string(b.name), std::nullopt, seed_user_id, seed_user_id,
                                   b.active);
        co_await db::create(conn, row);
    }
}

// Removes every row, seeded or not.
awaitable<void> delete_all(db::Connection& conn, std::string table) {
    const db::Params none;
    co_await conn.exec("DELETE FROM " + db::quote_ident(table), none);
}

db::Migration seed(std::string name, std::string table, awaitable<void> (*fill)(db::Connection&)) {
    return db::Migration{std::move(name), fill, [table = std::move(table)](db::Connection& c) {
                             return delete_all(c, table);
                         }};
}

}  // namespace

std::vector<db::Migration> reference_tables() {
    return {
        create_table("App.mdl_BasicClass.Create", "BasicClass", {text("name"), text("description"), audit()}),
        create_table("App.mdl_Port.Create", "Port", {text("name"), text("description"), audit()}),
        create_table("App.mdl_XClassPort.Create", "XClassPort", {bigint("classId"), bigint("portId"), audit()}),
        create_table("App.mdl_Rotation.Create", "Rotation", {text("name"), text("description"), audit()}),
        seed("App.mdl_Rotation.Seed", "Rotation", seed_rotations),
        migration("App.mdl_BasicClass.M1", {add_columns("BasicClass", {boolean("isActive")})},
                  {drop_columns("BasicClass", {"isActive"})}),
        seed("App.mdl_BasicClass.Seed", "BasicClass", seed_basic_classes),
    };
}

}  // namespace migrations
