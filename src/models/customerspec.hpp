#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"

namespace models {

struct Customer;

// One revision of a specification that a customer issues. Its three dates
// live in DATE columns, so only their calendar day is stored; the data
// layer stamps none of them.
struct CustomerSpec : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> specificationnumber;
    std::optional<std::string> revisionlevel;
    std::optional<db::Timestamp> revisiondate;
    std::optional<std::string> file;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;
    db::Parent<Customer> customer;  // required

    struct Input;   // body of the create and the update
    struct Insert;  // flat body of the insert and each element of the import
    struct Output;  // the answer
};

}  // namespace models

template <>
const db::Schema<models::CustomerSpec>& db::schema<models::CustomerSpec>();
