/*
 * Defines four record types whose plain columns are all optional, so a value that is not set stays
 * distinct from zero, false or an empty text. Classes and ports hold lists of each other, and a
 * link record holds one parent of each kind. The value constructors take the ids of the creating
 * and updating users but no dates, which start out empty. The declarations at the end give other
 * code access to the table mappings.
 */
#pragma once
// The reference tables: basic classes, ports, the links between them, and
// rotations. Only their migrations and seeds read or write them. The record
// types keep the system's own `mdl_` prefix.
#include <cstdint>
#include <optional>
#include <string>

#include "db/model.hpp"

namespace models {

// Classes and ports name each other, so one of them has to be declared ahead of its definition.
struct mdl_Port;

struct mdl_BasicClass : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<bool> isactive;
    db::List<mdl_Port> ports;  // through mdl_XClassPort
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;

    mdl_BasicClass() = default;
    // The active flag comes last here, although its member stands before the user ids. For
    // example, (1, "A", "B", 7, 8, true) sets createuserid to 7, updateuserid to 8 and isactive to
    // true.
    mdl_BasicClass(std::optional<std::int64_t> id, std::optional<std::string> name,
                   std::optional<std::string> description, std::optional<std::int64_t> createuserid,
                   std::optional<std::int64_t> updateuserid, std::optional<bool> isactive)
        : id(id), name(std::move(name)), description(std::move(description)), isactive(isactive),
          createuserid(createuserid), updateuserid(updateuserid) {}
};

struct mdl_Port : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    db::List<mdl_BasicClass> basicclasses;  // through mdl_XClassPort
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;

    mdl_Port() = default;
    mdl_Port(std::optional<std::int64_t> id, std::optional<std::string> name, std::optional<std::string> description,
             std::optional<std::int64_t> createuserid, std::optional<std::int64_t> updateuserid)
        : id(id), name(std::move(name)), description(std::move(description)), createuserid(createuserid),
          updateuserid(updateuserid) {}
};

// One record joins one class to one port. Nothing in this type stops two records from naming the
// same pair.
struct mdl_XClassPort : db::Record {
    std::optional<std::int64_t> id;
    db::Parent<mdl_BasicClass> basicclass;  // column "classId"
    db::Parent<mdl_Port> port;              // column "portId"
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;

    mdl_XClassPort() = default;
    // The port id comes before the class id, the reverse of the member order. Both have the same
    // type, so a swapped call still compiles. For example, (1, 5, 3, 7, 7) makes link 1 between
    // class 3 and port 5.
    mdl_XClassPort(std::optional<std::int64_t> id, std::optional<std::int64_t> portid,
                   std::optional<std::int64_t> classid, std::optional<std::int64_t> createuserid,
                   std::optional<std::int64_t> updateuserid)
        : id(id), basicclass(classid), port(portid), createuserid(createuserid), updateuserid(updateuserid) {}
};

struct mdl_Rotation : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;

    mdl_Rotation() = default;
    // Takes its arguments in the same order as the constructor of mdl_Port.
    mdl_Rotation(std::optional<std::int64_t> id, std::optional<std::string> name,
                 std::optional<std::string> description, std::optional<std::int64_t> createuserid,
                 std::optional<std::int64_t> updateuserid)
        : id(id), name(std::move(name)), description(std::move(description)), createuserid(createuserid),
          updateuserid(updateuserid) {}
};

}  // namespace models

// An explicit specialisation must be declared before the first use that would instantiate the
// template, in each source file with such a use, so code that needs these mappings should include
// this header.
template <>
const db::Schema<models::mdl_BasicClass>& db::schema<models::mdl_BasicClass>();
template <>
const db::Schema<models::mdl_Port>& db::schema<models::mdl_Port>();
template <>
const db::Schema<models::mdl_XClassPort>& db::schema<models::mdl_XClassPort>();
template <>
const db::Schema<models::mdl_Rotation>& db::schema<models::mdl_Rotation>();
