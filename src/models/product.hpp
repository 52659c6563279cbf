#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/make.hpp"
#include "models/shared_members.hpp"

namespace models {

struct ModelDO;

// A kind of equipment (a product line). It has the fields of a make and
// takes the same bodies; its answers carry no model list.
struct Product : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;
    db::List<ModelDO> models;  // the models of this product, loaded on request

    using Input = Make::Input;
    using Insert = Make::Insert;

    // The answer: a make's, without the model list.
    struct Output : Key, Label, Audit {};
};

BOOST_DESCRIBE_STRUCT(Product::Output, (Key, Label, Audit), ())

}  // namespace models

template <>
const db::Schema<models::Product>& db::schema<models::Product>();
