#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/engine.hpp"
#include "models/model_do.hpp"
#include "models/partnumber.hpp"
#include "models/shared_members.hpp"

namespace models {

// One fitment of a part: a part number fitted to an equipment model with an
// engine. All three links are optional. The audit fields are plain fields:
// each route says what it writes there.
struct ApplicationDO : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> description;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;
    std::optional<std::string> arrangement;
    std::optional<std::string> serialprefix;
    std::optional<bool> oe;
    std::optional<std::string> motor;
    std::optional<std::string> electric;
    std::optional<std::string> plumbing;
    std::optional<std::string> voltage;
    std::optional<std::string> type;
    std::optional<std::string> enginecapacity;  // free text, not a number
    std::optional<std::string> transcapacity;   // free text, not a number
    std::optional<std::string> hydcapacity;     // free text, not a number
    std::optional<std::string> startingserial;
    std::optional<std::string> endingserial;
    db::Parent<ModelDO> model;
    db::Parent<PartNumber> partnumber;
    db::Parent<Engine> engine;

    // What every form carries: the key and the description first, and after
    // the audit members the details of the fitment.
    struct Heading : Key {
        std::optional<std::string> description;
    };
    struct Details {
        std::optional<std::string> arrangement;
        std::optional<std::string> serialprefix;
        std::optional<bool> oe;
        std::optional<std::string> motor;
        std::optional<std::string> electric;
        std::optional<std::string> plumbing;
        std::optional<std::string> voltage;
        std::optional<std::string> type;
        std::optional<std::string> enginecapacity;
        std::optional<std::string> transcapacity;
        std::optional<std::string> hydcapacity;
        std::optional<std::string> startingserial;
        std::optional<std::string> endingserial;
    };

    // Body of the create and the update. The nested records are read as
    // record JSON, and only their ids are used.
    struct Input : Heading, Audit, Details {
        std::optional<ModelDO> model;
        std::optional<PartNumber> partnumber;
        std::optional<Engine> engine;
    };

    // Answer of the create, the update and the insert: the model and the
    // part number where they were loaded, and never the engine.
    struct Output : Heading, Audit, Details {
        std::optional<ModelDO> model;
        std::optional<PartNumber> partnumber;
    };

    // Flat body of the insert and of the create-or-update; dates as
    // "yyyy-MM-dd HH:mm:ss".
    struct Insert : Heading, AuditText, Details {
        std::optional<std::int64_t> modelid;
        std::optional<std::int64_t> partnumberid;
        std::optional<std::int64_t> engineid;
    };
};

BOOST_DESCRIBE_STRUCT(ApplicationDO::Heading, (Key), (description))
BOOST_DESCRIBE_STRUCT(ApplicationDO::Details, (),
                      (arrangement, serialprefix, oe, motor, electric, plumbing, voltage, type, enginecapacity,
                       transcapacity, hydcapacity, startingserial, endingserial))
BOOST_DESCRIBE_STRUCT(ApplicationDO::Input, (ApplicationDO::Heading, Audit, ApplicationDO::Details),
                      (model, partnumber, engine))
BOOST_DESCRIBE_STRUCT(ApplicationDO::Output, (ApplicationDO::Heading, Audit, ApplicationDO::Details),
                      (model, partnumber))
BOOST_DESCRIBE_STRUCT(ApplicationDO::Insert, (ApplicationDO::Heading, AuditText, ApplicationDO::Details),
                      (modelid, partnumberid, engineid))

}  // namespace models

template <>
const db::Schema<models::ApplicationDO>& db::schema<models::ApplicationDO>();
