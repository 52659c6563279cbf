/*
 * Maps a customer's own part number to its table, where the customer and the part are parents held
 * by key in customerId and partNumberId, while the remaining members are plain values with a
 * lower-case name and a column; the schema is built once, on the first call, and shared by
 * reference.
 */
#include "models/xcustomerpartnumber.hpp"

using namespace models;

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
