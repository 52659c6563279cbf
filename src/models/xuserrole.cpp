/*
 * Maps the row that joins one user to one role: both sides are parents held by key in userId and
 * roleId, the rest are plain values, and the schema is built once, on the first call.
 */
#include "models/xuserrole.hpp"

using namespace models;

template <>
const db::Schema<XUserRole>& db::schema<XUserRole>() {
    static const db::Schema<XUserRole> s{
        "XUserRole",
        true,
        {
            db::value<&XUserRole::id>("id", "id"),
            db::parent<&XUserRole::user>("user", "userId", true),
            db::parent<&XUserRole::role>("role", "roleId", true),
            db::value<&XUserRole::createuserid>("createuserid", "createUserId"),
            db::value<&XUserRole::createdate>("createdate", "createDate"),
            db::value<&XUserRole::updateuserid>("updateuserid", "updateUserId"),
            db::value<&XUserRole::updatedate>("updatedate", "updateDate"),
        }};
    return s;
}
