/*
 * Maps part type records to the "PartType" table, pairing plain members with columns, while the
 * part codes are found through the "partTypeId" column on their own rows.
 */
#include "models/parttype.hpp"

#include "models/partcode.hpp"

using namespace models;

template <>
const db::Schema<PartType>& db::schema<PartType>() {
    // Built on the first call only; the language makes concurrent first calls wait until it is
    // complete.
    static const db::Schema<PartType> s{
        "PartType",
        false,
        {
            db::value<&PartType::id>("id", "id"),
            db::value<&PartType::name>("name", "name"),
            db::value<&PartType::description>("description", "description"),
            db::value<&PartType::starting>("starting", "starting"),
            db::value<&PartType::ending>("ending", "ending"),
            db::value<&PartType::createdate>("createdate", "createDate"),
            db::value<&PartType::createuserid>("createuserid", "createUserId"),
            db::value<&PartType::updatedate>("updatedate", "updateDate"),
            db::value<&PartType::updateuserid>("updateuserid", "updateUserId"),
            db::children<&PartType::partcodes, &PartCode::parttype>("partcodes", "partTypeId"),
        }};
    return s;
}
