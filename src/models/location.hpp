#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/shared_members.hpp"

namespace models {

// A place where parts are picked or packed.
struct Location : db::Record {
    std::optional<std::int64_t> id;
    std::string name;
    std::optional<std::string> description;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;

    Location() = default;
    Location(std::optional<std::int64_t> id, std::string name, std::optional<std::string> description,
             std::optional<db::Timestamp> createdate, std::optional<std::int64_t> createuserid,
             std::optional<db::Timestamp> updatedate, std::optional<std::int64_t> updateuserid)
        : id(id), name(std::move(name)), description(std::move(description)), createdate(createdate),
          createuserid(createuserid), updatedate(updatedate), updateuserid(updateuserid) {}

    // Body of the create and update routes and answer of every route but the
    // delete. The create keeps a body's `id` as the row's key; the update
    // ignores it.
    struct Input : Key, NamedLabel, Audit {};
    using Output = Input;
};

BOOST_DESCRIBE_STRUCT(Location::Input, (Key, NamedLabel, Audit), ())

}  // namespace models

template <>
const db::Schema<models::Location>& db::schema<models::Location>();
