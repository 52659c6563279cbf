#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/model.hpp"
#include "db/wire.hpp"

namespace models {

struct ModelDO;  // models/model_do.hpp: each model refers back to its make

// The maker of a piece of equipment. Its dates are plain fields: they hold
// what a body sent.
struct Make : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;
    db::List<ModelDO> models;  // the models of this make, loaded on request

    // Body of the create and the update; it has no id.
    struct Input {
        std::optional<std::string> name;
        std::optional<std::string> description;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
        std::optional<std::vector<ModelDO>> models;  // never stored
    };

    // Flat body of the insert.
    struct Insert {
        std::optional<std::int64_t> id;
        std::optional<std::string> name;
        std::optional<std::string> description;
        std::optional<std::string> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<std::string> updatedate;
        std::optional<std::int64_t> updateuserid;
        std::optional<std::vector<ModelDO>> models;  // never stored
    };

    // Answer of the create, the update and the insert.
    struct Output {
        std::optional<std::int64_t> id;
        std::optional<std::string> name;
        std::optional<std::string> description;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
        std::optional<std::vector<ModelDO>> models;
    };
};

BOOST_DESCRIBE_STRUCT(Make::Input, (),
                      (name, description, createdate, createuserid, updatedate, updateuserid, models))
BOOST_DESCRIBE_STRUCT(Make::Insert, (),
                      (id, name, description, createdate, createuserid, updatedate, updateuserid, models))
BOOST_DESCRIBE_STRUCT(Make::Output, (),
                      (id, name, description, createdate, createuserid, updatedate, updateuserid, models))

}  // namespace models

template <>
const db::Schema<models::Make>& db::schema<models::Make>();
