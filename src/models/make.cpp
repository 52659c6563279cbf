/*
 * Describes how Make records map to columns and how a make finds its models.
 */
#include "models/make.hpp"

#include "models/model_do.hpp"

using namespace models;

template <>
const db::Schema<Make>& db::schema<Make>() {
    // The list entry takes &ModelDO::make, which needs the full type that make.hpp only
    // forward-declares. Its makeId must stay the column that ModelDO's own schema gives that
    // reference.
    static const db::Schema<Make> s{
        "Make",
        false,
        {
            db::value<&Make::id>("id", "id"),
            db::value<&Make::name>("name", "name"),
            db::value<&Make::description>("description", "description"),
            db::value<&Make::createdate>("createdate", "createDate"),
            db::value<&Make::createuserid>("createuserid", "createUserId"),
            db::value<&Make::updatedate>("updatedate", "updateDate"),
            db::value<&Make::updateuserid>("updateuserid", "updateUserId"),
            db::children<&Make::models, &ModelDO::make>("models", "makeId"),
        }};
    return s;
}
