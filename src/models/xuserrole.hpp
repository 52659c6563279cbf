#pragma once
#include <cstdint>
#include <optional>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/role.hpp"
#include "models/user.hpp"

namespace models {

// One user having one role. Nothing makes a pair unique.
struct XUserRole : db::Record {
    std::optional<std::int64_t> id;
    db::Parent<User> user;
    db::Parent<Role> role;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> updateuserid;
    std::optional<db::Timestamp> updatedate;

    // Body of the update route: the two parents as whole records.
    struct Input {
        User userid;
        Role roleid;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
    };

    // Answer of the read and update routes.
    struct Output {
        std::optional<std::int64_t> id;
        std::optional<User> userid;
        std::optional<Role> roleid;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
    };
};

BOOST_DESCRIBE_STRUCT(XUserRole::Input, (), (userid, roleid, createdate, createuserid, updatedate, updateuserid))
BOOST_DESCRIBE_STRUCT(XUserRole::Output, (),
                      (id, userid, roleid, createdate, createuserid, updatedate, updateuserid))

}  // namespace models

template <>
const db::Schema<models::XUserRole>& db::schema<models::XUserRole>();
