#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/shared_members.hpp"

namespace models {

struct PartNumber;
struct DesignSpec;
struct ApplicationDO;

// A named state of part numbers and design specifications. Nothing makes
// the name unique or required.
struct Status : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;
    db::List<PartNumber> partnumbers;  // loaded by no route
    db::List<DesignSpec> designspecs;  // loaded by no route

    Status() = default;
    Status(std::optional<std::int64_t> id, std::optional<std::string> name, std::optional<db::Timestamp> createdate,
           std::optional<std::int64_t> createuserid, std::optional<db::Timestamp> updatedate,
           std::optional<std::int64_t> updateuserid)
        : id(id), name(std::move(name)), createdate(createdate), createuserid(createuserid), updatedate(updatedate),
          updateuserid(updateuserid) {}

    // The member that the forms share.
    struct Fields {
        std::optional<std::string> name;
    };

    // Body of the create and update routes. The three lists are read (each
    // element must be a record of its type) and then dropped.
    struct Input : Fields, Audit {
        std::optional<std::vector<PartNumber>> partnumbers;
        std::optional<std::vector<ApplicationDO>> applications;
        std::optional<std::vector<DesignSpec>> designspecs;
    };

    // Answer of every route but the delete.
    struct Output : Key, Fields, Audit {};
};

BOOST_DESCRIBE_STRUCT(Status::Fields, (), (name))
BOOST_DESCRIBE_STRUCT(Status::Input, (Status::Fields, Audit), (partnumbers, applications, designspecs))
BOOST_DESCRIBE_STRUCT(Status::Output, (Key, Status::Fields, Audit), ())

}  // namespace models

template <>
const db::Schema<models::Status>& db::schema<models::Status>();
