#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/customer.hpp"
#include "models/location.hpp"
#include "models/partcode.hpp"
#include "models/shared_members.hpp"
#include "models/status.hpp"
#include "models/vendor.hpp"

namespace models {

struct DesignSpec;
struct ApplicationDO;

// One part: its number (free text, not unique), its texts, costs and weight,
// and its references to the part master data and to the parts it replaces
// and is replaced by. The data layer stamps both dates.
struct PartNumber : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> number;  // column "partNumber1"
    std::optional<std::string> description;
    std::optional<std::string> comments;
    std::optional<std::string> primarycustomerpartnumber;
    std::optional<std::string> primaryvendorpartnumber;
    std::optional<std::string> secondaryvendorpartnumber;
    std::optional<std::string> ppap;
    std::optional<std::string> file;
    std::optional<double> stdcost;
    std::optional<double> listprice;
    std::optional<std::string> weight;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;
    db::Parent<PartCode> partcode;
    db::Parent<Status> status;  // a body must name one; a stored row may have none
    db::Parent<PartNumber> replacedby;
    db::Parent<PartNumber> replaces;
    db::Parent<Vendor> primaryvendor;
    db::Parent<Vendor> secondaryvendor;
    db::List<DesignSpec> designspecs;
    db::List<ApplicationDO> apps;
    db::Parent<Customer> primarycustomer;
    db::Parent<Location> pickinglocation;
    db::Parent<Location> packinglocation;

    PartNumber() = default;
    PartNumber(std::optional<std::int64_t> id, std::optional<std::string> number,
               std::optional<std::string> description, std::optional<std::string> comments,
               std::optional<std::string> primarycustomerpartnumber, std::optional<std::string> primaryvendorpartnumber,
               std::optional<std::string> secondaryvendorpartnumber, std::optional<std::string> ppap,
               std::optional<std::string> file, std::optional<double> stdcost, std::optional<double> listprice,
               std::optional<std::string> weight, std::optional<db::Timestamp> createdate,
               std::optional<std::int64_t> createuserid, std::optional<db::Timestamp> updatedate,
               std::optional<std::int64_t> updateuserid, std::int64_t partcodeid,
               std::optional<std::int64_t> replacesid = {}, std::optional<std::int64_t> replacedbyid = {},
               std::optional<std::int64_t> statusid = {}, std::optional<std::int64_t> primaryvendorid = {},
               std::optional<std::int64_t> secondaryvendorid = {},
               std::optional<std::int64_t> primarycustomerid = {},
               std::optional<std::int64_t> pickinglocationid = {},
               std::optional<std::int64_t> packinglocationid = {})
        : id(id), number(std::move(number)), description(std::move(description)), comments(std::move(comments)),
          primarycustomerpartnumber(std::move(primarycustomerpartnumber)),
          primaryvendorpartnumber(std::move(primaryvendorpartnumber)),
          secondaryvendorpartnumber(std::move(secondaryvendorpartnumber)), ppap(std::move(ppap)),
          file(std::move(file)), stdcost(stdcost), listprice(listprice), weight(std::move(weight)),
          createdate(createdate), createuserid(createuserid), updatedate(updatedate), updateuserid(updateuserid),
          partcode(partcodeid), status(statusid), replacedby(replacedbyid), replaces(replacesid),
          primaryvendor(primaryvendorid), secondaryvendor(secondaryvendorid), primarycustomer(primarycustomerid),
          pickinglocation(pickinglocationid), packinglocation(packinglocationid) {}

    // The members that every form begins with.
    struct Brief {
        std::optional<std::int64_t> id;
        std::optional<std::string> number;
        std::optional<std::string> description;
    };

    // Body of the create and update routes, and the answer of the reads,
    // with the same members. In a body, nested records are read as record
    // JSON and only their id is used; in an answer they are the loaded
    // records, left out where they were not loaded or have no value.
    struct Input;
    using Output = Input;

    // Body and answer of the alternative create; two ids come as text.
    struct AltInput : Brief {
        std::optional<std::string> comments;
        std::optional<std::int64_t> statusid;
        std::optional<std::string> partcodeid;
        std::optional<std::string> parttypeid;
        std::optional<std::string> createuserid;
    };

    // An element of the minimal list.
    struct AltOutput : Brief {};

    // Body of the asynchronous create; every member is text.
    struct NewPart {
        std::optional<std::string> number;
        std::optional<std::string> partcodeid;
        std::optional<std::string> statusid;
    };
};

struct PartNumber::Input : Brief {
    std::optional<std::string> comments;
    std::optional<std::string> primarycustomerpartnumber;
    std::optional<std::string> primaryvendorpartnumber;
    std::optional<std::string> secondaryvendorpartnumber;
    std::optional<std::string> ppap;
    std::optional<std::string> file;
    std::optional<double> stdcost;
    std::optional<double> listprice;
    std::optional<std::string> weight;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;
    std::optional<PartCode> partcode;
    std::optional<PartNumber> replaces;
    std::optional<PartNumber> replacedby;
    std::optional<Status> status;
    std::optional<Vendor> primaryvendor;
    std::optional<Vendor> secondaryvendor;
};

// The answer of the range maximum: the highest number in a range, never
// with an id. Its name, lower case first, is the system's own.
struct maxPN {
    wire::Nullable<std::int64_t> id;
    std::int64_t number = 0;
};

BOOST_DESCRIBE_STRUCT(PartNumber::Brief, (), (id, number, description))
BOOST_DESCRIBE_STRUCT(PartNumber::Input, (PartNumber::Brief),
                      (comments, primarycustomerpartnumber, primaryvendorpartnumber, secondaryvendorpartnumber, ppap,
                       file, stdcost, listprice, weight, createdate, createuserid, updatedate, updateuserid, partcode,
                       replaces, replacedby, status, primaryvendor, secondaryvendor))
BOOST_DESCRIBE_STRUCT(PartNumber::AltInput, (PartNumber::Brief),
                      (comments, statusid, partcodeid, parttypeid, createuserid))
BOOST_DESCRIBE_STRUCT(PartNumber::AltOutput, (PartNumber::Brief), ())
BOOST_DESCRIBE_STRUCT(PartNumber::NewPart, (), (number, partcodeid, statusid))
BOOST_DESCRIBE_STRUCT(maxPN, (), (id, number))

}  // namespace models

template <>
const db::Schema<models::PartNumber>& db::schema<models::PartNumber>();
