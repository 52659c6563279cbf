#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/shared_members.hpp"

namespace models {

// A supplier that part numbers name as their primary or secondary vendor.
// `erpid` is kept and answered, and read for nothing else.
struct Vendor : db::Record {
    std::optional<std::int64_t> id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> erpid;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;

    Vendor() = default;
    Vendor(std::optional<std::int64_t> id, std::string name, std::optional<std::string> description,
           std::optional<std::string> erpid, std::optional<db::Timestamp> createdate,
           std::optional<std::int64_t> createuserid, std::optional<db::Timestamp> updatedate,
           std::optional<std::int64_t> updateuserid)
        : id(id), name(std::move(name)), description(std::move(description)), erpid(std::move(erpid)),
          createdate(createdate), createuserid(createuserid), updatedate(updatedate), updateuserid(updateuserid) {}

    // Body of the create and update routes and answer of every route but the
    // delete; the two forms have the same members. A body's `id` is not used.
    struct Output : Key, NamedLabel {
        std::optional<std::string> erpid;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
    };
    using Input = Output;
};

BOOST_DESCRIBE_STRUCT(Vendor::Output, (Key, NamedLabel),
                      (erpid, createdate, createuserid, updatedate, updateuserid))

}  // namespace models

template <>
const db::Schema<models::Vendor>& db::schema<models::Vendor>();
