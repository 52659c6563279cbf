#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"

namespace models {

struct Customer;
struct PartNumber;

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

    struct Input;   // body of the create and the update
    struct Insert;  // flat body of the insert and each element of the import
    struct Output;  // the answer
};

}  // namespace models

template <>
const db::Schema<models::CustomerPrint>& db::schema<models::CustomerPrint>();
