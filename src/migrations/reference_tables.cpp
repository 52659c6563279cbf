// The reference tables (basic classes, ports, their links, rotations) and
// the seeds of basic classes and rotations.
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "db/schema.hpp"
#include "migrations/migrations.hpp"

namespace migrations {

using namespace db::schema;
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

constexpr std::string_view seed_user_id = "-1";

// The current time as a timestamptz literal (UTC, microseconds). One value
// per inserted row serves as both its createDate and updateDate.
std::string now_text() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto secs = time_point_cast<seconds>(now);
    const auto micros = duration_cast<microseconds>(now - secs).count();
    const std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06lld+00", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
    return buf;
}

awaitable<void> seed_rotations(db::Connection& conn) {
    for (const auto& r : rotations) {
        const db::Params row = db::Params{}
                                   .add(std::string(r.name))
                                   .add(std::string(r.description))
                                   .add(now_text())
                                   .add(std::string(seed_user_id));
        co_await conn.exec(
            "INSERT INTO \"Rotation\" (\"name\", \"description\", \"createDate\", \"createUserId\", "
            "\"updateDate\", \"updateUserId\") VALUES ($1, $2, $3, $4, $3, $4)",
            row);
    }
}

awaitable<void> seed_basic_classes(db::Connection& conn) {
    for (const auto& b : basic_classes) {
        const db::Params row = db::Params{}
                                   .add(std::string(b.name))
                                   .add(std::nullopt)
                                   .add(b.active ? "true" : "false")
                                   .add(now_text())
                                   .add(std::string(seed_user_id));
        co_await conn.exec(
            "INSERT INTO \"BasicClass\" (\"name\", \"description\", \"isActive\", \"createDate\", "
            "\"createUserId\", \"updateDate\", \"updateUserId\") VALUES ($1, $2, $3, $4, $5, $4, $5)",
            row);
    }
}

// Removes every row, seeded or not.
awaitable<void> delete_all(db::Connection& conn, std::string table) {
    const db::Params none;
    co_await conn.exec("DELETE FROM " + quote_ident(table), none);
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
