// The schema of controlled documents.
#include "models/document.hpp"

using namespace models;

// Each entry ties a member pointer to two strings, the member's name and its column, such as
// revisionlevel and revisionLevel. The compiler checks the pointer but not the strings, so a
// renamed member or column has to be carried through here by hand.
template <>
const db::Schema<Document>& db::schema<Document>() {
    // Built once, on the first call; other threads that call meanwhile wait until it is ready. The
    // part number is kept as a reference in the partNumberId column, and the true on that entry
    // goes with the header's rule that it is required.
    static const db::Schema<Document> s{
        "Document",
        true,
        {
            db::value<&Document::id>("id", "id"),
            db::value<&Document::description>("description", "description"),
            db::value<&Document::revisionlevel>("revisionlevel", "revisionLevel"),
            db::value<&Document::comment>("comment", "comment"),
            db::value<&Document::efile>("efile", "eFile"),
            db::value<&Document::masterfile>("masterfile", "masterFile"),
            db::value<&Document::engineering>("engineering", "engineering"),
            db::value<&Document::shipping>("shipping", "shipping"),
            db::value<&Document::motor>("motor", "motor"),
            db::value<&Document::swtch>("swtch", "swtch"),
            db::value<&Document::purchasing>("purchasing", "purchasing"),
            db::value<&Document::website>("website", "website"),
            db::value<&Document::qualityproceduremanual>("qualityproceduremanual", "qualityProcedureManual"),
            db::value<&Document::qualitymanual>("qualitymanual", "qualityManual"),
            db::value<&Document::productionengineer>("productionengineer", "productionEngineer"),
            db::value<&Document::type>("type", "type"),
            db::value<&Document::workinstructionlocation>("workinstructionlocation", "workInstructionLocation"),
            db::value<&Document::createdate>("createdate", "createDate"),
            db::value<&Document::createuserid>("createuserid", "createUserId"),
            db::value<&Document::updatedate>("updatedate", "updateDate"),
            db::value<&Document::updateuserid>("updateuserid", "updateUserId"),
            db::parent<&Document::partnumber>("partnumber", "partNumberId", true),
        }};
    return s;
}
