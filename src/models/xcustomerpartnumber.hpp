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

// A customer's link to a part number, with the customer's own number for
// the part. Nothing makes a pair unique.
struct XCustomerPartNumber : db::Record {
    std::optional<std::int64_t> id;
    db::Parent<Customer> customer;
    db::Parent<PartNumber> partnumber;
    std::optional<std::string> customerpartnumber;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;

    // Body of the update route: the customer and the part number as record
    // JSON, of which only the ids are stored.
    struct Input {
        std::optional<Customer> customer;
        std::optional<PartNumber> partnumber;
        std::optional<std::string> customerpartnumber;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
    };

    // Answer of the list, the read and the update.
    struct Output : Key, Input {};
};

BOOST_DESCRIBE_STRUCT(XCustomerPartNumber::Input, (),
                      (customer, partnumber, customerpartnumber, createdate, createuserid, updatedate, updateuserid))
BOOST_DESCRIBE_STRUCT(XCustomerPartNumber::Output, (Key, XCustomerPartNumber::Input), ())

}  // namespace models

template <>
const db::Schema<models::XCustomerPartNumber>& db::schema<models::XCustomerPartNumber>();
