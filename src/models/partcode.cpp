/*
 * Builds part codes in memory and describes how they map to columns, including the tree they form.
 * The constructor fills the same references that the schema maps to partTypeId and parentId.
 * PartNumber's header is needed because partcode.hpp only forward-declares that type.
 */
#include "models/partcode.hpp"
#include "models/partnumber.hpp"

using namespace models;

PartCode::PartCode(std::optional<std::int64_t> id, std::optional<std::string> name,
                   std::optional<std::string> description, std::optional<db::Timestamp> createdate,
                   std::optional<std::int64_t> createuserid, std::optional<db::Timestamp> updatedate,
                   std::optional<std::int64_t> updateuserid, std::optional<std::string> code,
                   std::optional<bool> isactive, std::optional<bool> ispartcode, const PartType& parttypeid,
                   const PartCode* parent, std::optional<std::vector<PartCode>> children)
    : id(id), name(std::move(name)), description(std::move(description)), createdate(createdate),
      createuserid(createuserid), updatedate(updatedate), updateuserid(updateuserid), code(std::move(code)),
      isactive(isactive), ispartcode(ispartcode), parttype(parttypeid.id) {
    // The parameter hides the member, hence this->. A parent with id 7 gives the reference 7, one
    // without an id gives -1, and a null pointer leaves the reference unset, as for a root code.
    if (parent) this->parent.id = parent->id.value_or(-1);
    // An empty vector still creates a list, with no items in it, while an absent one leaves items
    // as it was. The children's own parent references are not changed.
    if (children) this->children.items = std::make_shared<std::vector<PartCode>>(std::move(*children));
}

template <>
const db::Schema<PartCode>& db::schema<PartCode>() {
    // The parent and children entries use parentId from opposite ends: a row with id 9 and
    // parentId 7 has code 7 as its parent and is listed among code 7's children.
    static const db::Schema<PartCode> s{
        "PartCode",
        true,
        {
            db::value<&PartCode::id>("id", "id"),
            db::value<&PartCode::name>("name", "name"),
            db::value<&PartCode::description>("description", "description"),
            db::value<&PartCode::createdate>("createdate", "createDate"),
            db::value<&PartCode::createuserid>("createuserid", "createUserId"),
            db::value<&PartCode::updatedate>("updatedate", "updateDate"),
            db::value<&PartCode::updateuserid>("updateuserid", "updateUserId"),
            db::value<&PartCode::code>("code", "code"),
            db::value<&PartCode::isactive>("isactive", "isActive"),
            db::value<&PartCode::ispartcode>("ispartcode", "isPartCode"),
            db::parent<&PartCode::parttype>("parttype", "partTypeId", true),
            db::parent<&PartCode::parent>("parent", "parentId", false),
            db::children<&PartCode::partnumbers, &PartNumber::partcode>("partnumbers", "partCodeId"),
            db::children<&PartCode::children, &PartCode::parent>("children", "parentId"),
        }};
    return s;
}
