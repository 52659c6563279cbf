/*
 * Maps roles to the "Role" table and ties them to their users through the rows of XUserRole.
 */
#include "models/role.hpp"

#include "models/xuserrole.hpp"

using namespace models;

// "roleId" comes first because the role is the near side of the link: a row with roleId 2 and
// userId 7 puts user 7 in the users of role 2.
template <>
const db::Schema<Role>& db::schema<Role>() {
    static const db::Schema<Role> s{
        "Role",
        true,
        {
            db::value<&Role::id>("id", "id"),
            db::value<&Role::name>("name", "name"),
            db::value<&Role::description>("description", "description"),
            db::value<&Role::isdepartment>("isdepartment", "isDepartment"),
            db::value<&Role::createdate>("createdate", "createDate"),
            db::value<&Role::createuserid>("createuserid", "createUserId"),
            db::value<&Role::updatedate>("updatedate", "updateDate"),
            db::value<&Role::updateuserid>("updateuserid", "updateUserId"),
            db::siblings<&Role::users, XUserRole>("users", "roleId", "userId"),
        }};
    return s;
}
