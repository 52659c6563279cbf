// The schemas of users, roles and the links between them.
#include "models/xuserrole.hpp"

using namespace models;

// An explicit specialisation has to be declared before its first use in each translation unit that
// calls it, or the primary template would be picked there.
template <>
const db::Schema<User>& db::schema<User>() {
    // Built on the first call and shared by later ones; C++ makes concurrent first callers wait
    // for the one initialisation. An entry ties a member to its lower-case name and then its
    // column, as lastname to lastName. The flags on password and hashpwd differ: both are secret,
    // but only hashpwd is hidden.
    static const db::Schema<User> s{
        "User",
        true,
        {
            db::value<&User::id>("id", "id"),
            db::value<&User::firstname>("firstname", "firstName"),
            db::value<&User::lastname>("lastname", "lastName"),
            db::value<&User::username>("username", "userName"),
            db::value<&User::password>("password", "password", {.secret = true}),
            db::value<&User::email>("email", "email"),
            db::value<&User::isactive>("isactive", "isActive"),
            db::value<&User::createdate>("createdate", "createDate"),
            db::value<&User::createuserid>("createuserid", "createUserId"),
            db::value<&User::updatedate>("updatedate", "updateDate"),
            db::value<&User::updateuserid>("updateuserid", "updateUserId"),
            db::value<&User::hashpwd>("hashpwd", "hashpwd", {.secret = true, .hidden = true}),
            db::siblings<&User::roles, XUserRole>("roles", "userId", "roleId"),
        }};
    return s;
}

template <>
const db::Schema<Role>& db::schema<Role>() {
    // The users link runs through XUserRole with the keys in the opposite order to User's roles:
    // first the column that points at this record, roleId, then the far side's userId. Swapped,
    // role ids would be matched against user ids.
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

template <>
const db::Schema<XUserRole>& db::schema<XUserRole>() {
    // The columns userId and roleId are also named by the sibling links of User and Role above, so
    // renaming one means changing all three schemas.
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
