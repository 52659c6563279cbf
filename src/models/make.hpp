#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"

namespace models {

struct ModelDO;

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

    // The forms hold model records, so they are defined with ModelDO
    // (models/model_do.hpp).
    struct Input;   // body of the create and the update; it has no id
    struct Insert;  // flat body of the insert
    struct Output;  // answer of the create, the update and the insert
};

}  // namespace models

template <>
const db::Schema<models::Make>& db::schema<models::Make>();
