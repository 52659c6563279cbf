#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/shared_members.hpp"

namespace models {

struct PartCode;

// The top level of part classification: every part code belongs to one part
// type. `starting` and `ending` are kept as the client gives them; nothing
// reads them.
struct PartType : db::Record {
    std::optional<std::int64_t> id;
    std::string name;
    std::string description;
    std::optional<std::int64_t> starting;
    std::optional<std::int64_t> ending;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;
    db::List<PartCode> partcodes;  // codes whose parttype names this one, loaded on request

    PartType() = default;
    PartType(std::optional<std::int64_t> id, std::string name, std::string description,
             std::optional<std::int64_t> starting, std::optional<std::int64_t> ending,
             std::optional<db::Timestamp> createdate, std::optional<std::int64_t> createuserid,
             std::optional<db::Timestamp> updatedate, std::optional<std::int64_t> updateuserid)
        : id(id), name(std::move(name)), description(std::move(description)), starting(starting), ending(ending),
          createdate(createdate), createuserid(createuserid), updatedate(updatedate), updateuserid(updateuserid) {}

    // Body of the create route. `partcodes` is read (each element must be a
    // part code) and then dropped.
    struct Input {
        std::string name;
        std::string description;
        std::optional<std::int64_t> starting;
        std::optional<std::int64_t> ending;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
        std::optional<std::vector<PartCode>> partcodes;
    };

    // Answer of the read, create and update routes, and body of the update.
    struct Output : Key, Input {};
};

BOOST_DESCRIBE_STRUCT(PartType::Input, (),
                      (name, description, starting, ending, createdate, createuserid, updatedate, updateuserid,
                       partcodes))
BOOST_DESCRIBE_STRUCT(PartType::Output, (Key, PartType::Input), ())

}  // namespace models

template <>
const db::Schema<models::PartType>& db::schema<models::PartType>();
