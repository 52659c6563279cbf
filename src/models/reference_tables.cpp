/*
 * Maps four record types to their tables: basic classes, ports, the links that join those two many
 * to many, and rotations, which stand alone. A class and a port reach each other through link
 * rows, so the names "classId" and "portId" must agree in the first three mappings. Each mapping
 * is built when it is first asked for and is shared from then on.
 */
#include "models/reference_tables.hpp"

using namespace models;

// In the sibling entry the first column is this record's side of the link and the second is the
// far side. A link row with classId 3 and portId 5 thus puts port 5 in the ports of class 3.
template <>
const db::Schema<mdl_BasicClass>& db::schema<mdl_BasicClass>() {
    static const db::Schema<mdl_BasicClass> s{
        "BasicClass",
        true,
        {
            db::value<&mdl_BasicClass::id>("id", "id"),
            db::value<&mdl_BasicClass::name>("name", "name"),
            db::value<&mdl_BasicClass::description>("description", "description"),
            db::value<&mdl_BasicClass::isactive>("isactive", "isActive"),
            db::siblings<&mdl_BasicClass::ports, mdl_XClassPort>("ports", "classId", "portId"),
            db::value<&mdl_BasicClass::createdate>("createdate", "createDate"),
            db::value<&mdl_BasicClass::createuserid>("createuserid", "createUserId"),
            db::value<&mdl_BasicClass::updatedate>("updatedate", "updateDate"),
            db::value<&mdl_BasicClass::updateuserid>("updateuserid", "updateUserId"),
        }};
    return s;
}

// The link columns stand in the reverse order of the basic class mapping, because the port is the
// near side here: the row with classId 3 and portId 5 puts class 3 in the basicclasses of port 5.
// Both are plain strings, so a swapped pair would still compile.
template <>
const db::Schema<mdl_Port>& db::schema<mdl_Port>() {
    static const db::Schema<mdl_Port> s{
        "Port",
        true,
        {
            db::value<&mdl_Port::id>("id", "id"),
            db::value<&mdl_Port::name>("name", "name"),
            db::value<&mdl_Port::description>("description", "description"),
            db::siblings<&mdl_Port::basicclasses, mdl_XClassPort>("basicclasses", "portId", "classId"),
            db::value<&mdl_Port::createdate>("createdate", "createDate"),
            db::value<&mdl_Port::createuserid>("createuserid", "createUserId"),
            db::value<&mdl_Port::updatedate>("updatedate", "updateDate"),
            db::value<&mdl_Port::updateuserid>("updateuserid", "updateUserId"),
        }};
    return s;
}

// The two foreign keys are mapped as parents, not as plain values, so each is reached through its
// parent member.
template <>
const db::Schema<mdl_XClassPort>& db::schema<mdl_XClassPort>() {
    static const db::Schema<mdl_XClassPort> s{
        "XClassPort",
        true,
        {
            db::value<&mdl_XClassPort::id>("id", "id"),
            db::parent<&mdl_XClassPort::basicclass>("basicclass", "classId", false),
            db::parent<&mdl_XClassPort::port>("port", "portId", false),
            db::value<&mdl_XClassPort::createdate>("createdate", "createDate"),
            db::value<&mdl_XClassPort::createuserid>("createuserid", "createUserId"),
            db::value<&mdl_XClassPort::updatedate>("updatedate", "updateDate"),
            db::value<&mdl_XClassPort::updateuserid>("updateuserid", "updateUserId"),
        }};
    return s;
}

template <>
const db::Schema<mdl_Rotation>& db::schema<mdl_Rotation>() {
    static const db::Schema<mdl_Rotation> s{
        "Rotation",
        true,
        {
            db::value<&mdl_Rotation::id>("id", "id"),
            db::value<&mdl_Rotation::name>("name", "name"),
            db::value<&mdl_Rotation::description>("description", "description"),
            db::value<&mdl_Rotation::createdate>("createdate", "createDate"),
            db::value<&mdl_Rotation::createuserid>("createuserid", "createUserId"),
            db::value<&mdl_Rotation::updatedate>("updatedate", "updateDate"),
            db::value<&mdl_Rotation::updateuserid>("updateuserid", "updateUserId"),
        }};
    // The reference stays valid after the call, since a local static lives until the program ends.
    return s;
}
