/*
 * Describes how ModelDO records map to columns and tie a make to a product.
 */
#include "models/model_do.hpp"

using namespace models;

template <>
const db::Schema<ModelDO>& db::schema<ModelDO>() {
    // The schema is named Model, not ModelDO. Both references are marked required, and makeId is
    // also the column by which Make's schema gathers its models list.
    static const db::Schema<ModelDO> s{
        "Model",
        true,
        {
            db::value<&ModelDO::id>("id", "id"),
            db::value<&ModelDO::name>("name", "name"),
            db::value<&ModelDO::description>("description", "description"),
            db::value<&ModelDO::displacement>("displacement", "displacement"),
            db::value<&ModelDO::createdate>("createdate", "createDate"),
            db::value<&ModelDO::createuserid>("createuserid", "createUserId"),
            db::value<&ModelDO::updatedate>("updatedate", "updateDate"),
            db::value<&ModelDO::updateuserid>("updateuserid", "updateUserId"),
            db::parent<&ModelDO::make>("make", "makeId", true),
            db::parent<&ModelDO::product>("product", "productId", true),
        }};
    return s;
}
