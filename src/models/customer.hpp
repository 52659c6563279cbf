#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"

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
    struct Input {
        std::string name;
        std::optional<std::string> description;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
    };

    // Answer of every route but the delete.
    struct Output {
        std::optional<std::int64_t> id;
        std::string name;
        std::optional<std::string> description;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
    };
};

BOOST_DESCRIBE_STRUCT(Customer::Input, (), (name, description, createdate, createuserid, updatedate, updateuserid))
BOOST_DESCRIBE_STRUCT(Customer::Output, (),
                      (id, name, description, createdate, createuserid, updatedate, updateuserid))

}  // namespace models

template <>
const db::Schema<models::Customer>& db::schema<models::Customer>();
