#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/partnumber.hpp"
#include "models/shared_members.hpp"

namespace models {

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

    // The members that the forms share.
    struct Fields {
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
    };

    // Body of the create and the update. Its two audit dates are text
    // "yyyy-MM-dd HH:mm:ss"; of the part number only the id is used.
    struct Input : Fields, AuditText {
        std::optional<PartNumber> partnumber;
    };

    // Flat body of the insert and each element of the import: the Input
    // with the part number's id in place of the part number.
    struct Insert : Fields, AuditText {
        std::optional<std::int64_t> partnumberid;
    };

    // The answer: the part number where it was loaded.
    struct Output : Fields, Audit {
        std::optional<PartNumber> partnumber;
    };
};

BOOST_DESCRIBE_STRUCT(Document::Fields, (),
                      (id, description, revisionlevel, comment, efile, masterfile, engineering, shipping, motor,
                       swtch, purchasing, website, qualityproceduremanual, qualitymanual, productionengineer, type,
                       workinstructionlocation))
BOOST_DESCRIBE_STRUCT(Document::Input, (Document::Fields, AuditText), (partnumber))
BOOST_DESCRIBE_STRUCT(Document::Insert, (Document::Fields, AuditText), (partnumberid))
BOOST_DESCRIBE_STRUCT(Document::Output, (Document::Fields, Audit), (partnumber))

}  // namespace models

template <>
const db::Schema<models::Document>& db::schema<models::Document>();
