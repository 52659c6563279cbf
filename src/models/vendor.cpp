/*
 * Maps the vendor record to its table by pairing each member with a lower-case name and a
 * camel-case column, such as erpid with erpId; the schema is built on the first call and the same
 * object returned afterwards.
 */
#include "models/vendor.hpp"

using namespace models;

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
