/*
 * Maps statuses to the "Status" table and finds the part numbers and design specifications that
 * refer to a status.
 */
#include "models/status.hpp"

#include "models/design_spec.hpp"
#include "models/partnumber.hpp"

using namespace models;

// Both child lists use a column called "statusId", but each means the one on its own child's rows,
// so the two do not clash.
template <>
const db::Schema<Status>& db::schema<Status>() {
    static const db::Schema<Status> s{
        "Status",
        false,
        {
            db::value<&Status::id>("id", "id"),
            db::value<&Status::name>("name", "name"),
            db::value<&Status::createdate>("createdate", "createDate"),
            db::value<&Status::createuserid>("createuserid", "createUserId"),
            db::value<&Status::updatedate>("updatedate", "updateDate"),
            db::value<&Status::updateuserid>("updateuserid", "updateUserId"),
            db::children<&Status::partnumbers, &PartNumber::status>("partnumbers", "statusId"),
            db::children<&Status::designspecs, &DesignSpec::status>("designspecs", "statusId"),
        }};
    return s;
}
