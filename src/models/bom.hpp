#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/design_spec.hpp"
#include "models/partnumber.hpp"
#include "models/shared_members.hpp"
#include "models/status.hpp"

namespace models {

// One bill-of-material line of a design specification: a part number with
// its old and new texts and a view-location number (which refers to no table).
//
// `old`, `new` and both references are required: a line is never built or
// stored without them, and a row missing one cannot be read as a line.
struct Bom : db::Record {
    std::optional<std::int64_t> id;
    std::string old;
    std::string new_;  // JSON key "new"
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;
    std::optional<std::int64_t> viewlocationid;
    db::Parent<PartNumber> partnumber;
    db::Parent<DesignSpec> designspec;

    // The members that the forms share.
    struct Fields {
        std::optional<std::int64_t> id;
        std::optional<std::string> old;
        std::optional<std::string> new_;
    };

    // Body of POST boms and POST boms/:id: the parents as nested records,
    // the view location as `viewlocation`.
    struct Input : Fields, Audit {
        std::optional<PartNumber> partnumber;
        std::optional<DesignSpec> designspec;
        std::optional<std::int64_t> viewlocation;
    };

    // Answer of the single-line routes and element of GET boms: the same
    // members, the parents only where they were loaded.
    struct Output : Input {};

    // Flat body of POST boms/insert: parents as ids, dates as "yyyy-MM-dd HH:mm:ss".
    struct Insert : Fields, AuditText {
        std::optional<std::int64_t> partnumberid;
        std::optional<std::int64_t> designspecid;
        std::optional<std::int64_t> viewlocationid;
    };

    // Body of POST boms/wapplerinsert, posted by a form builder: every member
    // is text, numbers included.
    struct WappData {
        std::optional<std::string> id;
        std::optional<std::string> old;
        std::optional<std::string> new_;
        std::optional<std::string> createdate;
        std::optional<std::string> createuserid;
        std::optional<std::string> updatedate;
        std::optional<std::string> updateuserid;
        std::optional<std::string> partnumberid;
        std::optional<std::string> designspecid;
        std::optional<std::string> viewlocationid;
    };

    // Element of GET boms/bydspec/:dspec: the line with its part number's
    // number and description, the view location as `tab`.
    struct AltOutput : Fields {
        std::optional<std::string> partnumber;
        std::optional<std::int64_t> partnumberid;
        std::optional<std::string> description;
        std::optional<std::int64_t> tab;
    };

    // A new line from flat parts: the two date texts are read with the
    // shared date-text parser; an id, when given, becomes the row's key.
    static Bom from_flat(std::optional<std::int64_t> id, std::string old, std::string new_,
                         const std::optional<std::string>& createdate, std::optional<std::int64_t> createuserid,
                         const std::optional<std::string>& updatedate, std::optional<std::int64_t> updateuserid,
                         std::int64_t partnumberid, std::optional<std::int64_t> viewlocationid,
                         std::int64_t designspecid);
};

BOOST_DESCRIBE_STRUCT(Bom::Fields, (), (id, old, new_))
BOOST_DESCRIBE_STRUCT(Bom::Input, (Bom::Fields, Audit), (partnumber, designspec, viewlocation))
BOOST_DESCRIBE_STRUCT(Bom::Output, (Bom::Input), ())
BOOST_DESCRIBE_STRUCT(Bom::Insert, (Bom::Fields, AuditText), (partnumberid, designspecid, viewlocationid))
BOOST_DESCRIBE_STRUCT(Bom::WappData, (),
                      (id, old, new_, createdate, createuserid, updatedate, updateuserid, partnumberid,
                       designspecid, viewlocationid))
BOOST_DESCRIBE_STRUCT(Bom::AltOutput, (Bom::Fields), (partnumber, partnumberid, description, tab))

}  // namespace models

template <>
const db::Schema<models::Bom>& db::schema<models::Bom>();
