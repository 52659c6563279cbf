#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/shared_members.hpp"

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
    struct Input : Label, Audit {
        std::optional<std::vector<ModelDO>> models;  // never stored
    };

    // Flat body of the insert.
    struct Insert : Key, Label, AuditText {
        std::optional<std::vector<ModelDO>> models;  // never stored
    };

    // Answer of the create, the update and the insert.
    struct Output : Key, Input {};
};

BOOST_DESCRIBE_STRUCT(Make::Input, (Label, Audit), (models))
BOOST_DESCRIBE_STRUCT(Make::Insert, (Key, Label, AuditText), (models))
BOOST_DESCRIBE_STRUCT(Make::Output, (Key, Make::Input), ())

}  // namespace models

template <>
const db::Schema<models::Make>& db::schema<models::Make>();
