/*
 * Describes how part numbers map to columns and join the rest of the part data. References to
 * single records are held as id columns of the part, while design specs and applications hold the
 * part's id on their own side. Their headers are needed because partnumber.hpp only
 * forward-declares both types and the list entries point to their members.
 */
#include "models/partnumber.hpp"

#include "models/application.hpp"
#include "models/bom.hpp"
#include "models/design_spec.hpp"

using namespace models;

template <>
const db::Schema<PartNumber>& db::schema<PartNumber>() {
    // The number member is stored in partNumber1, the one value here whose column differs by more
    // than letter case. The status is marked required although a stored row may have none, so code
    // that reads rows must still handle its absence. The replacedby and replaces references have
    // separate columns: a replacesId of 5 on one part does not by itself set replacedById on part
    // 5.
    static const db::Schema<PartNumber> s{
        "PartNumber",
        true,
        {
            db::value<&PartNumber::id>("id", "id"),
            db::value<&PartNumber::number>("number", "partNumber1"),
            db::value<&PartNumber::description>("description", "description"),
            db::value<&PartNumber::comments>("comments", "comments"),
            db::value<&PartNumber::primarycustomerpartnumber>("primarycustomerpartnumber", "primaryCustomerPartNumber"),
            db::value<&PartNumber::primaryvendorpartnumber>("primaryvendorpartnumber", "primaryVendorPartNumber"),
            db::value<&PartNumber::secondaryvendorpartnumber>("secondaryvendorpartnumber", "secondaryVendorPartNumber"),
            db::value<&PartNumber::ppap>("ppap", "ppap"),
            db::value<&PartNumber::file>("file", "file"),
            db::value<&PartNumber::stdcost>("stdcost", "stdCost"),
            db::value<&PartNumber::listprice>("listprice", "listPrice"),
            db::value<&PartNumber::weight>("weight", "weight"),
            db::value<&PartNumber::createdate>("createdate", "createDate"),
            db::value<&PartNumber::createuserid>("createuserid", "createUserId"),
            db::value<&PartNumber::updatedate>("updatedate", "updateDate"),
            db::value<&PartNumber::updateuserid>("updateuserid", "updateUserId"),
            db::parent<&PartNumber::partcode>("partcode", "partCodeId", true),
            db::parent<&PartNumber::status>("status", "statusId", true),
            db::parent<&PartNumber::replacedby>("replacedby", "replacedById", false),
            db::parent<&PartNumber::replaces>("replaces", "replacesId", false),
            db::parent<&PartNumber::primaryvendor>("primaryvendor", "primaryVendorId", false),
            db::parent<&PartNumber::secondaryvendor>("secondaryvendor", "secondaryVendorId", false),
            db::children<&PartNumber::designspecs, &DesignSpec::partnumber>("designspecs", "partNumberId"),
            db::children<&PartNumber::apps, &ApplicationDO::partnumber>("apps", "partNumberId"),
            db::parent<&PartNumber::primarycustomer>("primarycustomer", "primaryCustomerId", false),
            db::parent<&PartNumber::pickinglocation>("pickinglocation", "pickingLocationId", false),
            db::parent<&PartNumber::packinglocation>("packinglocation", "packingLocationId", false),
        }};
    return s;
}
