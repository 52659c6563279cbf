/*
 * Writes the parent rows of a part number before the part number itself, passing each returned id
 * on to the insert that needs it, and separately builds a part number as JSON.
 */
#include "support/part_rows.hpp"

namespace testing_app {

std::string insert_part_number(testing_pg::SyncConnection& db, const std::string& number, bool with_status) {
    auto type = db.scalar(R"(INSERT INTO "PartType" ("name") VALUES ('type') RETURNING "id")");
    auto code = db.scalar(R"(INSERT INTO "PartCode" ("name", "partTypeId") VALUES ('code', $1) RETURNING "id")",
                          {type});
    // Left empty it is bound as NULL, which stores a part number without a status.
    testing_pg::Value status;
    if (with_status) status = db.scalar(R"(INSERT INTO "Status" ("name") VALUES ('active') RETURNING "id")");
    return *db.scalar(R"(INSERT INTO "PartNumber" ("partNumber1", "partCodeId", "statusId") VALUES ($1, $2, $3)
        RETURNING "id")",
                      {number, code, status});
}

boost::json::object part_number_json(std::int64_t id) {
    boost::json::object pn{{"id", id}, {"partcode", {{"id", 1}}}, {"status", {{"id", 1}}}};
    // These references stay empty objects and name no row.
    for (auto* k : {"replacedby", "replaces", "primaryvendor", "secondaryvendor", "primarycustomer",
                    "pickinglocation", "packinglocation"})
        pn[k] = boost::json::object{};
    return pn;
}

}  // namespace testing_app
