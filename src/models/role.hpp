#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/model.hpp"
#include "db/wire.hpp"

namespace models {

struct User;  // models/user.hpp: a user carries its roles

// A named group of users; a role may stand for a department.
struct Role : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<bool> isdepartment;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;
    db::List<User> users;  // through XUserRole, loaded on request

    // The answer of the read route. It has no isdepartment.
    struct Output {
        std::optional<std::int64_t> id;
        wire::Nullable<std::string> name;
        wire::Nullable<std::string> description;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
        std::optional<std::vector<User>> users;
    };
};

BOOST_DESCRIBE_STRUCT(Role::Output, (),
                      (id, name, description, createdate, createuserid, updatedate, updateuserid, users))

}  // namespace models

template <>
const db::Schema<models::Role>& db::schema<models::Role>();
