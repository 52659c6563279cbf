// The schema of deviations.
#include "models/deviation.hpp"

using namespace models;

namespace {

// A text that every stored deviation has: a row holding NULL there is not a
// deviation, and reading it fails.
template <auto M>
db::Field<Deviation> required_text(const char* key, const char* column) {
    // Keeps the field that db::value makes for this key and column and swaps only the step that
    // reads a stored value.
    auto f = db::value<M>(key, column);
    f.from_sql = [](Deviation& r, const char* s) {
        // NULL is refused but an empty text is not: a pointer to "" goes on to the assignment.
        // Without the test, a null pointer would be assigned to a std::string, which is undefined
        // behaviour.
        if (!s) throw db::DbError("Deviation row without a required text");
        r.*M = s;
    };
    return f;
}

}  // namespace

// The choice of helper follows the type of the member. A std::string cannot express absence, so
// its column goes through required_text; an optional member uses db::value. If a member changes
// between the two types, its entry here should change with it. For example, reason is a plain
// string and is required, while previousid is an optional text and may be missing.
template <>
const db::Schema<Deviation>& db::schema<Deviation>() {
    // Constructed once, on the first call, and shared by reference from then on. There are no
    // parent or children entries, so reading a deviation involves no other record; customer and
    // partnumber are read as plain text.
    static const db::Schema<Deviation> s{
        "Deviation",
        false,
        {
            db::value<&Deviation::id>("id", "id"),
            required_text<&Deviation::ordernumber>("ordernumber", "orderNumber"),
            required_text<&Deviation::type>("type", "type"),
            db::value<&Deviation::renew>("renew", "renew"),
            db::value<&Deviation::previousid>("previousid", "previousId"),
            required_text<&Deviation::reason>("reason", "reason"),
            db::value<&Deviation::pieces>("pieces", "pieces"),
            db::value<&Deviation::startdate>("startdate", "startDate"),
            db::value<&Deviation::enddate>("enddate", "endDate"),
            required_text<&Deviation::caplan>("caplan", "caplan"),
            db::value<&Deviation::responsibleuserid>("responsibleuserid", "responsibleUserId"),
            db::value<&Deviation::caplandate>("caplandate", "caplanDate"),
            db::value<&Deviation::revalidate>("revalidate", "revalidate"),
            db::value<&Deviation::fff>("fff", "fff"),
            db::value<&Deviation::marking>("marking", "marking"),
            required_text<&Deviation::contact>("contact", "contact"),
            db::value<&Deviation::contactdate>("contactdate", "contactDate"),
            required_text<&Deviation::comment>("comment", "comment"),
            db::value<&Deviation::verifyuserid>("verifyuserid", "verifyUserId"),
            db::value<&Deviation::verfydate>("verfydate", "verfyDate"),
            db::value<&Deviation::materialsub>("materialsub", "materialSub"),
            db::value<&Deviation::partsub>("partsub", "partSub"),
            required_text<&Deviation::effect>("effect", "effect"),
            db::value<&Deviation::adjustuserid>("adjustuserid", "adjustUserId"),
            db::value<&Deviation::adjustdate>("adjustdate", "adjustDate"),
            required_text<&Deviation::remarks>("remarks", "remarks"),
            db::value<&Deviation::qtyofmaterial>("qtyofmaterial", "qtyOfMaterial"),
            required_text<&Deviation::customer>("customer", "customer"),
            required_text<&Deviation::partnumber>("partnumber", "partNumber"),
            required_text<&Deviation::description>("description", "description"),
            db::value<&Deviation::createdate>("createdate", "createDate"),
            db::value<&Deviation::createuserid>("createuserid", "createUserId"),
            db::value<&Deviation::updatedate>("updatedate", "updateDate"),
            db::value<&Deviation::updateuserid>("updateuserid", "updateUserId"),
        }};
    return s;
}
