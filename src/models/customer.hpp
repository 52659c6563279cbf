#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/shared_members.hpp"

namespace models {

struct CustomerPrint;
struct CustomerSpec;
struct PartNumber;

// A customer of the maker. Part numbers name their primary customer;
// customer prints, customer specifications and customer part numbers name
// their customer.
struct Customer : db::Record {
    std::optional<std::int64_t> id;
    std::string name;
    std::optional<std::string> description;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;
    db::List<CustomerPrint> customerprints;  // loaded by no route
    db::List<CustomerSpec> customerspecs;    // loaded by no route
    db::List<PartNumber> partnumbers;        // through XCustomerPartNumber, loaded by no route

    Customer() = default;
    Customer(std::optional<std::int64_t> id, std::string name, std::optional<std::string> description,
             std::optional<db::Timestamp> createdate, std::optional<std::int64_t> createuserid,
             std::optional<db::Timestamp> updatedate, std::optional<std::int64_t> updateuserid)
        : id(id), name(std::move(name)), description(std::move(description)), createdate(createdate),
          createuserid(createuserid), updatedate(updatedate), updateuserid(updateuserid) {}

    // Body of the create and update routes; it has no id.
    struct Input : NamedLabel, Audit {};

    // Answer of every route but the delete.
    struct Output : Key, Input {};
};

BOOST_DESCRIBE_STRUCT(Customer::Input, (NamedLabel, Audit), ())
BOOST_DESCRIBE_STRUCT(Customer::Output, (Key, Customer::Input), ())

}  // namespace models

template <>
const db::Schema<models::Customer>& db::schema<models::Customer>();
