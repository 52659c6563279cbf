// The schema of customer prints.
#include "models/customerprint.hpp"

using namespace models;

// Each print joins one customer to one part number, and the customer's list of prints reads the
// same customerId column in reverse.
template <>
const db::Schema<CustomerPrint>& db::schema<CustomerPrint>() {
    // The true after the table name turns on the stamping of the creation and update dates, so the
    // revision date is the one date left to the caller. That date has no date option here, unlike
    // its namesake in CustomerSpec. Both parents are required.
    static const db::Schema<CustomerPrint> s{
        "CustomerPrint",
        true,
        {
            db::value<&CustomerPrint::id>("id", "id"),
            db::value<&CustomerPrint::customerpartnumber>("customerpartnumber", "customerPartNumber"),
            db::value<&CustomerPrint::revisionlevel>("revisionlevel", "revisionLevel"),
            db::value<&CustomerPrint::revisiondate>("revisiondate", "revisionDate"),
            db::value<&CustomerPrint::customerspecification>("customerspecification", "customerSpecification"),
            db::value<&CustomerPrint::customertabnumber>("customertabnumber", "customerTabNumber"),
            db::value<&CustomerPrint::file>("file", "file"),
            db::value<&CustomerPrint::createdate>("createdate", "createDate"),
            db::value<&CustomerPrint::createuserid>("createuserid", "createUserId"),
            db::value<&CustomerPrint::updatedate>("updatedate", "updateDate"),
            db::value<&CustomerPrint::updateuserid>("updateuserid", "updateUserId"),
            db::parent<&CustomerPrint::customer>("customer", "customerId", true),
            db::parent<&CustomerPrint::partnumber>("partnumber", "partNumberId", true),
        }};
    return s;
}
