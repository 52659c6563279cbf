// The schema of customer specifications.
#include "models/customerspec.hpp"

using namespace models;

// A specification belongs to a customer alone and has no link to a part number, unlike a print.
template <>
const db::Schema<CustomerSpec>& db::schema<CustomerSpec>() {
    // The date option on three fields matches their DATE columns, so a revision date of 2024-03-05
    // 14:30 is stored as 2024-03-05. The false flag leaves both audit dates to the caller, and the
    // true on the parent makes the customer required.
    static const db::Schema<CustomerSpec> s{
        "CustomerSpec",
        false,
        {
            db::value<&CustomerSpec::id>("id", "id"),
            db::value<&CustomerSpec::specificationnumber>("specificationnumber", "specificationNumber"),
            db::value<&CustomerSpec::revisionlevel>("revisionlevel", "revisionLevel"),
            db::value<&CustomerSpec::revisiondate>("revisiondate", "revisionDate", {.date = true}),
            db::value<&CustomerSpec::file>("file", "file"),
            db::value<&CustomerSpec::createdate>("createdate", "createDate", {.date = true}),
            db::value<&CustomerSpec::createuserid>("createuserid", "createUserId"),
            db::value<&CustomerSpec::updatedate>("updatedate", "updateDate", {.date = true}),
            db::value<&CustomerSpec::updateuserid>("updateuserid", "updateUserId"),
            db::parent<&CustomerSpec::customer>("customer", "customerId", true),
        }};
    return s;
}
