/*
 * Maps bill-of-material lines to the Bom table and builds new lines from flat values. Two helpers
 * take the ordinary field mappings and replace their reading step, so that a NULL in a required
 * column raises a DbError instead of producing a half-filled line. The schema uses them for both
 * texts and both references, while the remaining columns stay nullable.
 */
#include "models/bom.hpp"

using namespace models;

namespace {

// A line's required text: a row that holds NULL there is no line, and the
// query that read it fails.
template <auto M>
db::Field<Bom> required_text(const char* key, const char* column) {
    auto f = db::value<M>(key, column);
    // The lambda captures nothing, since the member is the template argument M. The null test must
    // come first, because assigning a null char pointer to a std::string is undefined.
    f.from_sql = [](Bom& r, const char* s) {
        if (!s) throw db::DbError("a bill-of-material line without its old or new text");
        r.*M = s;
    };
    return f;
}

// A line's required reference, likewise.
template <auto M>
db::Field<Bom> required_parent(const char* key, const char* column) {
    auto f = db::parent<M>(key, column, true);
    // Drops any loaded parent before setting the new id, so that the record and its reference
    // cannot disagree. The column arrives as decimal text, so "42" becomes id 42.
    f.from_sql = [](Bom& r, const char* s) {
        if (!s) throw db::DbError("a bill-of-material line without a reference");
        (r.*M).value.reset();
        (r.*M).id = std::strtoll(s, nullptr, 10);
    };
    return f;
}

}  // namespace

template <>
const db::Schema<Bom>& db::schema<Bom>() {
    // The JSON key "new" maps to the member new_, because new is a reserved word in C++.
    static const db::Schema<Bom> s{
        "Bom",
        false,
        {
            db::value<&Bom::id>("id", "id"),
            required_text<&Bom::old>("old", "old"),
            required_text<&Bom::new_>("new", "new"),
            db::value<&Bom::createdate>("createdate", "createDate"),
            db::value<&Bom::createuserid>("createuserid", "createUserId"),
            db::value<&Bom::updatedate>("updatedate", "updateDate"),
            db::value<&Bom::updateuserid>("updateuserid", "updateUserId"),
            db::value<&Bom::viewlocationid>("viewlocationid", "viewLocationId"),
            required_parent<&Bom::partnumber>("partnumber", "partNumberId"),
            required_parent<&Bom::designspec>("designspec", "designSpecId"),
        }};
    return s;
}

// Only fills a record; storing it is left to the caller. The view location sits between the two
// parent ids, and all three are integers, so swapped arguments would still compile.
Bom Bom::from_flat(std::optional<std::int64_t> id, std::string old, std::string new_,
                   const std::optional<std::string>& createdate, std::optional<std::int64_t> createuserid,
                   const std::optional<std::string>& updatedate, std::optional<std::int64_t> updateuserid,
                   std::int64_t partnumberid, std::optional<std::int64_t> viewlocationid, std::int64_t designspecid) {
    Bom b;
    b.id = id;
    b.old = std::move(old);
    b.new_ = std::move(new_);
    b.createdate = kel_dateparser(createdate);
    b.createuserid = createuserid;
    b.updatedate = kel_dateparser(updatedate);
    b.updateuserid = updateuserid;
    // Only the id of each parent is set, which is what the partNumberId and designSpecId columns
    // need; no parent record is loaded.
    b.partnumber.id = partnumberid;
    b.viewlocationid = viewlocationid;
    b.designspec.id = designspecid;
    return b;
}
