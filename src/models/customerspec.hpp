#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/customer.hpp"

namespace models {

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

    // Body of the create and the update; both ignore its id, and the update
    // its customer. The three texts are required.
    struct Input {
        std::optional<std::int64_t> id;
        std::string specificationnumber;
        std::string revisionlevel;
        std::optional<db::Timestamp> revisiondate;
        std::string file;
        std::optional<db::Timestamp> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<db::Timestamp> updatedate;
        std::optional<std::int64_t> updateuserid;
        std::optional<Customer> customer;
    };

    // Flat body of the insert and each element of the import: the key, the
    // customer's id, and the dates as text "yyyy-MM-dd HH:mm:ss".
    struct Insert {
        std::optional<std::int64_t> id;
        std::optional<std::string> specificationnumber;
        std::optional<std::string> revisionlevel;
        std::optional<std::string> revisiondate;
        std::optional<std::string> file;
        std::optional<std::string> createdate;
        std::optional<std::int64_t> createuserid;
        std::optional<std::string> updatedate;
        std::optional<std::int64_t> updateuserid;
        std::optional<std::int64_t> customerid;
    };

    // The answer: the members of the body, the three texts always ("" where
    // the row has none), the customer where it was loaded.
    struct Output : Input {};
};

BOOST_DESCRIBE_STRUCT(CustomerSpec::Input, (),
                      (id, specificationnumber, revisionlevel, revisiondate, file, createdate, createuserid,
                       updatedate, updateuserid, customer))
BOOST_DESCRIBE_STRUCT(CustomerSpec::Insert, (),
                      (id, specificationnumber, revisionlevel, revisiondate, file, createdate, createuserid,
                       updatedate, updateuserid, customerid))
BOOST_DESCRIBE_STRUCT(CustomerSpec::Output, (CustomerSpec::Input), ())

}  // namespace models

template <>
const db::Schema<models::CustomerSpec>& db::schema<models::CustomerSpec>();
