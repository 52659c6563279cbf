#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/role.hpp"

namespace models {

// The account of a person who works with the service.
//
// Passwords are kept only as salted Argon2id hashes in `hashpwd`; the
// `password` column is left NULL by every write of this service (rows from
// earlier deployments may still hold a clear password until their next
// login). Neither is ever written into an answer: `password` is always null.
struct User : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> firstname;
    std::optional<std::string> lastname;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> email;
    std::optional<bool> isactive;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;
    std::optional<std::string> hashpwd;
    db::List<Role> roles;  // through XUserRole, loaded on request

    // Body of POST users and of each element of POST users/import.
    struct Input {
        std::optional<std::int64_t> id;
        std::string firstname;
        std::string lastname;
        std::string username;
        std::string password;
        std::string email;
        std::optional<bool> isactive;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
        std::vector<std::optional<Role>> roles;
    };

    // Answer of the create, the login and each item of the import.
    struct Output {
        std::optional<std::int64_t> id;
        wire::Nullable<std::string> firstname;
        wire::Nullable<std::string> lastname;
        wire::Nullable<std::string> username;
        wire::Nullable<std::string> password;  // always null
        wire::Nullable<std::string> email;
        std::optional<bool> isactive;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
        std::vector<std::optional<Role>> roles;
    };

    // Flat body of POST users/insert; the id comes as text.
    struct Insert {
        std::optional<std::string> id;
        std::optional<std::string> firstname;
        std::optional<std::string> lastname;
        std::optional<std::string> username;
        std::optional<std::string> password;
        std::optional<std::string> email;
        std::optional<bool> isactive;
        std::optional<std::int64_t> createuserid;
        std::optional<std::int64_t> updateuserid;
    };

    // The paging form of POST users/import.
    struct Page {
        struct Metadata {
            std::int64_t page;
            std::int64_t per;
            std::int64_t total;
        };
        std::vector<Output> items;
        Metadata metadata;
    };
};

BOOST_DESCRIBE_STRUCT(User::Input, (),
                      (id, firstname, lastname, username, password, email, isactive, createdate, createuserid,
                       updatedate, updateuserid, roles))
BOOST_DESCRIBE_STRUCT(User::Output, (),
                      (id, firstname, lastname, username, password, email, isactive, createdate, createuserid,
                       updatedate, updateuserid, roles))
BOOST_DESCRIBE_STRUCT(User::Insert, (),
                      (id, firstname, lastname, username, password, email, isactive, createuserid, updateuserid))
BOOST_DESCRIBE_STRUCT(User::Page::Metadata, (), (page, per, total))
BOOST_DESCRIBE_STRUCT(User::Page, (), (items, metadata))

}  // namespace models

template <>
const db::Schema<models::User>& db::schema<models::User>();
