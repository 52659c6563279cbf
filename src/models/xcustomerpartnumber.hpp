#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/customer.hpp"

namespace models {

struct PartNumber;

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

    // Body of the update route and answer of the read and update routes;
    // they embed the part number's record JSON.
    struct Input;
    struct Output;
};

}  // namespace models

template <>
const db::Schema<models::XCustomerPartNumber>& db::schema<models::XCustomerPartNumber>();
