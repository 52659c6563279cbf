#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"

namespace models {

// One deviation from a drawing or a process, with its plan, its checks and
// its approvals. It stands alone: customer and part number are free text.
// The eleven texts that are not optional must be present in every body and
// every stored row (an empty text counts).
struct Deviation : db::Record {
    std::optional<std::int64_t> id;
    std::string ordernumber;
    std::string type;
    std::optional<bool> renew;
    std::optional<std::string> previousid;
    std::string reason;
    std::optional<std::int64_t> pieces;
    std::optional<db::Timestamp> startdate;
    std::optional<db::Timestamp> enddate;
    std::string caplan;
    std::optional<std::string> responsibleuserid;
    std::optional<db::Timestamp> caplandate;
    std::optional<bool> revalidate;
    std::optional<bool> fff;
    std::optional<bool> marking;
    std::string contact;
    std::optional<db::Timestamp> contactdate;
    std::string comment;
    std::optional<std::string> verifyuserid;
    std::optional<db::Timestamp> verfydate;  // so spelled, as its column "verfyDate": the system's own name
    std::optional<bool> materialsub;
    std::optional<bool> partsub;
    std::string effect;
    std::optional<std::string> adjustuserid;
    std::optional<db::Timestamp> adjustdate;
    std::string remarks;
    std::optional<std::int64_t> qtyofmaterial;
    std::string customer;
    std::string partnumber;
    std::string description;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;

    // Body of the create and the update (both ignore its id), and the
    // answer form: the record's members, absent ones left out.
    struct Input {
        std::optional<std::int64_t> id;
        std::string ordernumber;
        std::string type;
        std::optional<bool> renew;
        std::optional<std::string> previousid;
        std::string reason;
        std::optional<std::int64_t> pieces;
        std::optional<db::Timestamp> startdate;
        std::optional<db::Timestamp> enddate;
        std::string caplan;
        std::optional<std::string> responsibleuserid;
        std::optional<db::Timestamp> caplandate;
        std::optional<bool> revalidate;
        std::optional<bool> fff;
        std::optional<bool> marking;
        std::string contact;
        std::optional<db::Timestamp> contactdate;
        std::string comment;
        std::optional<std::string> verifyuserid;
        std::optional<db::Timestamp> verfydate;
        std::optional<bool> materialsub;
        std::optional<bool> partsub;
        std::string effect;
        std::optional<std::string> adjustuserid;
        std::optional<db::Timestamp> adjustdate;
        std::string remarks;
        std::optional<std::int64_t> qtyofmaterial;
        std::string customer;
        std::string partnumber;
        std::string description;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
    };
    using Output = Input;
};

BOOST_DESCRIBE_STRUCT(Deviation::Input, (),
                      (id, ordernumber, type, renew, previousid, reason, pieces, startdate, enddate, caplan,
                       responsibleuserid, caplandate, revalidate, fff, marking, contact, contactdate, comment,
                       verifyuserid, verfydate, materialsub, partsub, effect, adjustuserid, adjustdate, remarks,
                       qtyofmaterial, customer, partnumber, description, createdate, createuserid, updatedate,
                       updateuserid))

}  // namespace models

template <>
const db::Schema<models::Deviation>& db::schema<models::Deviation>();
