#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"

namespace models {

struct PartNumber;

// A controlled document kept for one part number. The data layer stamps its
// creation date on insert and its update date on insert and update.
struct Document : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> description;
    std::optional<std::int64_t> revisionlevel;
    std::optional<std::string> comment;
    std::optional<bool> efile;
    std::optional<bool> masterfile;
    std::optional<bool> engineering;
    std::optional<bool> shipping;
    std::optional<bool> motor;
    std::optional<bool> swtch;
    std::optional<bool> purchasing;
    std::optional<bool> website;
    std::optional<bool> qualityproceduremanual;
    std::optional<bool> qualitymanual;
    std::optional<bool> productionengineer;
    std::optional<std::string> type;
    std::optional<std::string> workinstructionlocation;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;
    db::Parent<PartNumber> partnumber;  // required

    struct Input;   // body of the create and the update
    struct Insert;  // flat body of the insert and each element of the import
    struct Output;  // the answer
};

}  // namespace models

template <>
const db::Schema<models::Document>& db::schema<models::Document>();
