#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/shared_members.hpp"

namespace models {

// An engine of the catalogue. Its two dates are plain fields kept in DATE
// columns: only the calendar day of what a handler writes survives, and a
// row read back carries that day at midnight UTC.
struct Engine : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> description;
    std::optional<std::string> displacement;  // free text
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;

    // The members that the forms share.
    struct Fields {
        std::optional<std::string> description;
        std::optional<std::string> displacement;
    };

    // Body of the create and the update: no id, the path names the row.
    struct Input : Fields, Audit {};

    // Flat body of the insert; dates as "yyyy-MM-dd HH:mm:ss".
    struct Insert : Key, Fields, AuditText {};

    // Answer of the create, the update and the insert.
    struct Output : Key, Input {};
};

BOOST_DESCRIBE_STRUCT(Engine::Fields, (), (description, displacement))
BOOST_DESCRIBE_STRUCT(Engine::Input, (Engine::Fields, Audit), ())
BOOST_DESCRIBE_STRUCT(Engine::Insert, (Key, Engine::Fields, AuditText), ())
BOOST_DESCRIBE_STRUCT(Engine::Output, (Key, Engine::Input), ())

}  // namespace models

template <>
const db::Schema<models::Engine>& db::schema<models::Engine>();
