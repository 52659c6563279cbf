/*
 * Describes how Engine records map to columns, in one schema object built on first use and then
 * shared.
 */
#include "models/engine.hpp"

using namespace models;

template <>
const db::Schema<Engine>& db::schema<Engine>() {
    // With the date option, a createdate written as 2024-03-05 17:40 UTC reads back as 2024-03-05
    // 00:00 UTC.
    static const db::Schema<Engine> s{
        "Engine",
        false,
        {
            db::value<&Engine::id>("id", "id"),
            db::value<&Engine::description>("description", "description"),
            db::value<&Engine::displacement>("displacement", "displacement"),
            db::value<&Engine::createdate>("createdate", "createDate", {.date = true}),
            db::value<&Engine::createuserid>("createuserid", "createUserId"),
            db::value<&Engine::updatedate>("updatedate", "updateDate", {.date = true}),
            db::value<&Engine::updateuserid>("updateuserid", "updateUserId"),
        }};
    return s;
}
