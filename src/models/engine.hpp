#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"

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

    // Body of the create and the update: no id, the path names the row.
    struct Input {
        std::optional<std::string> description;
        std::optional<std::string> displacement;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
    };

    // Flat body of the insert; dates as "yyyy-MM-dd HH:mm:ss".
    struct Insert {
        std::optional<std::int64_t> id;
        std::optional<std::string> description;
        std::optional<std::string> displacement;
        std::optional<std::string> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<std::string> updatedate;
        std::optional<std::int64_t> updateuserid;
    };

    // Answer of the create, the update and the insert.
    struct Output {
        std::optional<std::int64_t> id;
        std::optional<std::string> description;
        std::optional<std::string> displacement;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
    };
};

BOOST_DESCRIBE_STRUCT(Engine::Input, (),
                      (description, displacement, createdate, createuserid, updatedate, updateuserid))
BOOST_DESCRIBE_STRUCT(Engine::Insert, (),
                      (id, description, displacement, createdate, createuserid, updatedate, updateuserid))
BOOST_DESCRIBE_STRUCT(Engine::Output, (),
                      (id, description, displacement, createdate, createuserid, updatedate, updateuserid))

}  // namespace models

template <>
const db::Schema<models::Engine>& db::schema<models::Engine>();
