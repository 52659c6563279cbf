#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/make.hpp"
#include "models/product.hpp"
#include "models/shared_members.hpp"

namespace models {

// An equipment model: one make's model of one product. The data layer
// stamps its dates (both on insert, the update date on every update).
struct ModelDO : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> displacement;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;
    db::Parent<Make> make;        // required
    db::Parent<Product> product;  // required

    // Body of the update and answer of the read, the update and the insert.
    // Neither shows the displacement.
    struct Output : Key, Label, Audit {
        std::optional<Make> make;
        std::optional<Product> product;
    };
    using Input = Output;

    // Flat body of the create and the insert; dates as "yyyy-MM-dd HH:mm:ss".
    struct Insert : Key, Label {
        std::optional<std::string> displacement;
        std::optional<std::string> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<std::string> updatedate;
        std::optional<std::int64_t> updateuserid;
        std::optional<std::int64_t> makeid;
        std::optional<std::int64_t> productid;
    };
};

BOOST_DESCRIBE_STRUCT(ModelDO::Output, (Key, Label, Audit), (make, product))
BOOST_DESCRIBE_STRUCT(ModelDO::Insert, (Key, Label),
                      (displacement, createdate, createuserid, updatedate, updateuserid, makeid, productid))

}  // namespace models

template <>
const db::Schema<models::ModelDO>& db::schema<models::ModelDO>();
