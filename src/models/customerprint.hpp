#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/customer.hpp"
#include "models/partnumber.hpp"
#include "models/shared_members.hpp"

namespace models {

// A customer's drawing of one of the maker's parts. The data layer stamps
// its creation date on insert and its update date on insert and update.
struct CustomerPrint : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> customerpartnumber;
    std::optional<std::string> revisionlevel;
    std::optional<db::Timestamp> revisiondate;
    std::optional<std::string> customerspecification;
    std::optional<std::string> customertabnumber;
    std::optional<std::string> file;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;
    db::Parent<Customer> customer;      // required
    db::Parent<PartNumber> partnumber;  // required

    // The members that the two bodies share.
    struct Fields {
        std::optional<std::string> customerpartnumber;
        std::optional<std::string> revisionlevel;
        std::optional<std::string> revisiondate;
        std::optional<std::string> customerspecification;
        std::optional<std::string> customertabnumber;
        std::optional<std::string> file;
    };

    // Body of the create and the update. The revision date is text, in the
    // pattern of the route that reads it; of the customer and the part
    // number only the ids are used.
    struct Input : Fields, Audit {
        std::optional<Customer> customer;
        std::optional<PartNumber> partnumber;
    };

    // Flat body of the insert and each element of the import. It has no id;
    // its revision date is text "yyyy-MM-dd HH:mm:ss".
    struct Insert : Fields, Audit {
        std::optional<std::int64_t> customerid;
        std::optional<std::int64_t> partnumberid;
    };

    // The answer: customer and part number where they were loaded.
    struct Output {
        std::optional<std::int64_t> id;
        std::optional<std::string> customerpartnumber;
        std::optional<std::string> revisionlevel;
        std::optional<db::Timestamp> revisiondate;
        std::optional<std::string> customerspecification;
        std::optional<std::string> customertabnumber;
        std::optional<std::string> file;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
        std::optional<Customer> customer;
        std::optional<PartNumber> partnumber;
    };
};

BOOST_DESCRIBE_STRUCT(CustomerPrint::Fields, (),
                      (customerpartnumber, revisionlevel, revisiondate, customerspecification, customertabnumber,
                       file))
BOOST_DESCRIBE_STRUCT(CustomerPrint::Input, (CustomerPrint::Fields, Audit), (customer, partnumber))
BOOST_DESCRIBE_STRUCT(CustomerPrint::Insert, (CustomerPrint::Fields, Audit), (customerid, partnumberid))
BOOST_DESCRIBE_STRUCT(CustomerPrint::Output, (),
                      (id, customerpartnumber, revisionlevel, revisiondate, customerspecification, customertabnumber,
                       file, createdate, createuserid, updatedate, updateuserid, customer, partnumber))

}  // namespace models

template <>
const db::Schema<models::CustomerPrint>& db::schema<models::CustomerPrint>();
