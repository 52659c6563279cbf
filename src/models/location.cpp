/*
 * Describes how Location records map to columns, in one schema object built on first use.
 */
#include "models/location.hpp"

using namespace models;

template <>
const db::Schema<Location>& db::schema<Location>() {
    // The name is a plain string in the record, so an unset one is an empty string, while an unset
    // description has no value at all.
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
