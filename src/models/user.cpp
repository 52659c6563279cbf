/*
 * Maps accounts to the "User" table and ties them to their roles through XUserRole, with the link
 * columns in the reverse order of the role mapping.
 */
#include "models/user.hpp"

#include "models/xuserrole.hpp"

using namespace models;

// Both password columns are marked secret, and hashpwd is marked hidden as well; keep these marks
// when an entry is moved or renamed. The member pointers are checked by the compiler, but the
// column names are plain strings, so a misspelt one still compiles.
template <>
const db::Schema<User>& db::schema<User>() {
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
