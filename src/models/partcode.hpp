#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/parttype.hpp"
#include "models/shared_members.hpp"

namespace models {

struct PartNumber;

// A class of parts under a part type. Codes form a tree through `parent`
// (no parent: a root code); the column has no reference constraint, so a
// parent id may name no stored code.
struct PartCode : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<db::Timestamp> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::int64_t> updateuserid;
    std::optional<std::string> code;
    std::optional<bool> isactive;
    std::optional<bool> ispartcode;
    db::Parent<PartType> parttype;
    db::Parent<PartCode> parent;
    db::List<PartNumber> partnumbers;  // loaded on request
    db::List<PartCode> children;       // loaded on request

    PartCode() = default;
    // A new code of the part type `parttypeid` (which must carry an id).
    // The parent reference takes the id of `parent`, or -1 where that has
    // none; `children` becomes the loaded child list, in memory only.
    PartCode(std::optional<std::int64_t> id, std::optional<std::string> name, std::optional<std::string> description,
             std::optional<db::Timestamp> createdate, std::optional<std::int64_t> createuserid,
             std::optional<db::Timestamp> updatedate, std::optional<std::int64_t> updateuserid,
             std::optional<std::string> code, std::optional<bool> isactive, std::optional<bool> ispartcode,
             const PartType& parttypeid, const PartCode* parent,
             std::optional<std::vector<PartCode>> children);

    // Body of the create and update routes.
    struct Input;
    // Answer of the read, create and update routes: members without a value
    // are left out, except the part type.
    struct Output;
};

struct PartCode::Input : Label, Audit {
    std::optional<std::string> code;
    std::optional<bool> isactive;
    std::optional<bool> ispartcode;
    std::optional<PartCode> parent;
    std::optional<std::vector<PartCode>> children;
    PartType parttype;
};

struct PartCode::Output : Key, Input {};

BOOST_DESCRIBE_STRUCT(PartCode::Input, (Label, Audit), (code, isactive, ispartcode, parent, children, parttype))
BOOST_DESCRIBE_STRUCT(PartCode::Output, (Key, PartCode::Input), ())

}  // namespace models

template <>
const db::Schema<models::PartCode>& db::schema<models::PartCode>();
