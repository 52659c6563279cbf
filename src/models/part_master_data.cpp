// The schemas of the part master data: part types, statuses, vendors,
// customers, locations and the customers' part numbers.
#include "models/customerprint.hpp"
#include "models/customerspec.hpp"
#include "models/design_spec.hpp"
#include "models/location.hpp"
#include "models/partcode.hpp"
#include "models/partnumber.hpp"
#include "models/parttype.hpp"
#include "models/status.hpp"
#include "models/vendor.hpp"
#include "models/xcustomerpartnumber.hpp"

using namespace models;

// The partcodes list is the reverse side of PartCode::parttype: a code whose partTypeId is 4
// belongs to the list of part type 4. The column name is repeated here as text, so it has to
// change together with the one in PartCode's schema.
template <>
const db::Schema<PartType>& db::schema<PartType>() {
    // A function-local static is built on the first call, so this schema does not depend on the
    // order in which source files initialize their globals. If building it throws, the next call
    // tries again.
    static const db::Schema<PartType> s{
        "PartType",
        false,
        {
            db::value<&PartType::id>("id", "id"),
            db::value<&PartType::name>("name", "name"),
            db::value<&PartType::description>("description", "description"),
            db::value<&PartType::starting>("starting", "starting"),
            db::value<&PartType::ending>("ending", "ending"),
            db::value<&PartType::createdate>("createdate", "createDate"),
            db::value<&PartType::createuserid>("createuserid", "createUserId"),
            db::value<&PartType::updatedate>("updatedate", "updateDate"),
            db::value<&PartType::updateuserid>("updateuserid", "updateUserId"),
            db::children<&PartType::partcodes, &PartCode::parttype>("partcodes", "partTypeId"),
        }};
    return s;
}

// Two kinds of record refer to a status, and each list reaches its own kind through that record's
// status reference. A part number stored without a status appears in no status's partnumbers list,
// so those lists together may not cover the part numbers.
template <>
const db::Schema<Status>& db::schema<Status>() {
    static const db::Schema<Status> s{
        "Status",
        false,
        {
            db::value<&Status::id>("id", "id"),
            db::value<&Status::name>("name", "name"),
            db::value<&Status::createdate>("createdate", "createDate"),
            db::value<&Status::createuserid>("createuserid", "createUserId"),
            db::value<&Status::updatedate>("updatedate", "updateDate"),
            db::value<&Status::updateuserid>("updateuserid", "updateUserId"),
            db::children<&Status::partnumbers, &PartNumber::status>("partnumbers", "statusId"),
            db::children<&Status::designspecs, &DesignSpec::status>("designspecs", "statusId"),
        }};
    return s;
}

// This schema has no list of part numbers. PartNumber points here through two separate columns,
// primaryVendorId and secondaryVendorId, so finding a vendor's parts means looking at both from
// the part's side.
template <>
const db::Schema<Vendor>& db::schema<Vendor>() {
    static const db::Schema<Vendor> s{
        "Vendor",
        false,
        {
            db::value<&Vendor::id>("id", "id"),
            db::value<&Vendor::name>("name", "name"),
            db::value<&Vendor::description>("description", "description"),
            db::value<&Vendor::erpid>("erpid", "erpId"),
            db::value<&Vendor::createdate>("createdate", "createDate"),
            db::value<&Vendor::createuserid>("createuserid", "createUserId"),
            db::value<&Vendor::updatedate>("updatedate", "updateDate"),
            db::value<&Vendor::updateuserid>("updateuserid", "updateUserId"),
        }};
    return s;
}

// Customers and part numbers are tied in two separate ways. The partnumbers list goes through
// XCustomerPartNumber link rows, while PartNumber's primarycustomer is a direct reference in
// primaryCustomerId; neither schema derives one from the other.
template <>
const db::Schema<Customer>& db::schema<Customer>() {
    // In the siblings entry the first column names this side and the second the far side: a link
    // row with customerId 3 and partNumberId 12 puts part 12 in the list of customer 3. Both names
    // must match the columns in XCustomerPartNumber's schema.
    static const db::Schema<Customer> s{
        "Customer",
        false,
        {
            db::value<&Customer::id>("id", "id"),
            db::value<&Customer::name>("name", "name"),
            db::value<&Customer::description>("description", "description"),
            db::value<&Customer::createdate>("createdate", "createDate"),
            db::value<&Customer::createuserid>("createuserid", "createUserId"),
            db::value<&Customer::updatedate>("updatedate", "updateDate"),
            db::value<&Customer::updateuserid>("updateuserid", "updateUserId"),
            db::children<&Customer::customerprints, &CustomerPrint::customer>("customerprints", "customerId"),
            db::children<&Customer::customerspecs, &CustomerSpec::customer>("customerspecs", "customerId"),
            db::siblings<&Customer::partnumbers, XCustomerPartNumber>("partnumbers", "customerId", "partNumberId"),
        }};
    return s;
}

template <>
const db::Schema<Location>& db::schema<Location>() {
    static const db::Schema<Location> s{
        "Location",
        false,
        {
            db::value<&Location::id>("id", "id"),
            db::value<&Location::name>("name", "name"),
            db::value<&Location::description>("description", "description"),
            db::value<&Location::createdate>("createdate", "createDate"),
            db::value<&Location::createuserid>("createuserid", "createUserId"),
            db::value<&Location::updatedate>("updatedate", "updateDate"),
            db::value<&Location::updateuserid>("updateuserid", "updateUserId"),
        }};
    return s;
}

// Each row links one customer to one part number and has a key of its own. The customerpartnumber
// value belongs to the link, not to the part, so one part can carry a different value for each
// customer.
template <>
const db::Schema<XCustomerPartNumber>& db::schema<XCustomerPartNumber>() {
    static const db::Schema<XCustomerPartNumber> s{
        "XCustomerPartNumber",
        false,
        {
            db::value<&XCustomerPartNumber::id>("id", "id"),
            db::parent<&XCustomerPartNumber::customer>("customer", "customerId", true),
            db::parent<&XCustomerPartNumber::partnumber>("partnumber", "partNumberId", true),
            db::value<&XCustomerPartNumber::customerpartnumber>("customerpartnumber", "customerPartNumber"),
            db::value<&XCustomerPartNumber::createdate>("createdate", "createDate"),
            db::value<&XCustomerPartNumber::createuserid>("createuserid", "createUserId"),
            db::value<&XCustomerPartNumber::updatedate>("updatedate", "updateDate"),
            db::value<&XCustomerPartNumber::updateuserid>("updateuserid", "updateUserId"),
        }};
    return s;
}
