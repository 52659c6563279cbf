/*
 * Maps design specifications to their table and JSON keys, and builds records from request forms.
 * The schema is built once and pairs each listed member with a key and a column, then ties a
 * specification to its part number, its status and its lines. Both builders start from a new
 * record, let assign copy the shared members through one macro list, then fill in the dates and
 * parent ids, which the two forms hold in different types. Reading the members back out runs the
 * same list in the other direction, so one entry in the list serves both copies.
 */
#include "models/design_spec.hpp"

#include "models/bom.hpp"

using namespace models;

// The members of DesignSpec::Fields, which the record shares with its forms.
#define MODELS_DESIGNSPEC_FIELDS(X) \
    X(id) X(revisionlevel) X(customernotification) X(facrequired) X(built) X(jsp) X(plrv) X(rtv) X(application) \
    X(reasonforchange) X(workinstruction) X(validation) X(oereman) X(basicclass) X(except) X(makefrom) \
    X(floatstock) X(voltage) X(rotation) X(terminalposition) X(drive) X(pinion) X(swtch) X(switchposition) X(ho) \
    X(sae) X(mtgh) X(ftf) X(pitch) X(opening) X(treatment) X(curve) X(remarks) X(suctionport) X(suctionfitting) \
    X(pressureport) X(pressurefitting) X(servicereplacementref) X(tagnumber) X(frequency) X(note) \
    X(additionalparts) X(gasket) X(metaltag) X(papertag) X(othertag) X(bracket) X(box) X(faccompleted) \
    X(approveuserid) X(createuserid) X(updateuserid)

// An entry names the member, then its key, then its column. The two strings often differ only in
// capitals: suctionport has the key suctionport and the column suctionPort. Since switch and
// signed are reserved words in C++, the members are called swtch and signed_; swtch is also the
// key, with only the column named switch, while signed_ uses signed for both.
template <>
const db::Schema<DesignSpec>& db::schema<DesignSpec>() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The language makes concurrent first calls wait for a single construction.
    static const db::Schema<DesignSpec> s{
        "DesignSpec",
        false,
        {
            db::value<&DesignSpec::id>("id", "id"),
            db::value<&DesignSpec::revisionlevel>("revisionlevel", "revisionLevel"),
            db::value<&DesignSpec::built>("built", "built"),
            db::value<&DesignSpec::jsp>("jsp", "jsp"),
            db::value<&DesignSpec::plrv>("plrv", "plrv"),
            db::value<&DesignSpec::rtv>("rtv", "rtv"),
            db::value<&DesignSpec::oereman>("oereman", "oereman"),
            db::value<&DesignSpec::basicclass>("basicclass", "basicClass"),
            db::value<&DesignSpec::except>("except", "except"),
            db::value<&DesignSpec::makefrom>("makefrom", "makeFrom"),
            db::value<&DesignSpec::floatstock>("floatstock", "floatStock"),
            db::value<&DesignSpec::voltage>("voltage", "voltage"),
            db::value<&DesignSpec::rotation>("rotation", "rotation"),
            db::value<&DesignSpec::terminalposition>("terminalposition", "terminalPosition"),
            db::value<&DesignSpec::drive>("drive", "drive"),
            db::value<&DesignSpec::pinion>("pinion", "pinion"),
            db::value<&DesignSpec::swtch>("swtch", "switch"),
            db::value<&DesignSpec::switchposition>("switchposition", "switchPosition"),
            db::value<&DesignSpec::ho>("ho", "ho"),
            db::value<&DesignSpec::sae>("sae", "sae"),
            db::value<&DesignSpec::mtgh>("mtgh", "mtgh"),
            db::value<&DesignSpec::ftf>("ftf", "ftf"),
            db::value<&DesignSpec::pitch>("pitch", "pitch"),
            db::value<&DesignSpec::opening>("opening", "opening"),
            db::value<&DesignSpec::treatment>("treatment", "treatment"),
            db::value<&DesignSpec::curve>("curve", "curve"),
            db::value<&DesignSpec::remarks>("remarks", "remarks"),
            db::value<&DesignSpec::suctionport>("suctionport", "suctionPort"),
            db::value<&DesignSpec::suctionfitting>("suctionfitting", "suctionFitting"),
            db::value<&DesignSpec::pressureport>("pressureport", "pressurePort"),
            db::value<&DesignSpec::pressurefitting>("pressurefitting", "pressureFitting"),
            db::value<&DesignSpec::tagnumber>("tagnumber", "tagNumber"),
            db::value<&DesignSpec::frequency>("frequency", "frequency"),
            db::value<&DesignSpec::additionalparts>("additionalparts", "additionalParts"),
            db::value<&DesignSpec::gasket>("gasket", "gasket"),
            db::value<&DesignSpec::metaltag>("metaltag", "metalTag"),
            db::value<&DesignSpec::papertag>("papertag", "paperTag"),
            db::value<&DesignSpec::othertag>("othertag", "otherTag"),
            db::value<&DesignSpec::bracket>("bracket", "bracket"),
            db::value<&DesignSpec::box>("box", "box"),
            db::value<&DesignSpec::customernotification>("customernotification", "customerNotification"),
            db::value<&DesignSpec::facrequired>("facrequired", "facRequired"),
            db::value<&DesignSpec::application>("application", "application"),
            db::value<&DesignSpec::reasonforchange>("reasonforchange", "reasonForChange"),
            db::value<&DesignSpec::workinstruction>("workinstruction", "workInstruction"),
            db::value<&DesignSpec::validation>("validation", "validation"),
            db::value<&DesignSpec::effectivedate>("effectivedate", "effectiveDate"),
            db::value<&DesignSpec::approvedate>("approvedate", "approveDate"),
            db::value<&DesignSpec::createdate>("createdate", "createDate"),
            db::value<&DesignSpec::updatedate>("updatedate", "updateDate"),
            db::value<&DesignSpec::signed_>("signed", "signed"),
            db::value<&DesignSpec::checked>("checked", "checked"),
            db::value<&DesignSpec::weight>("weight", "weight"),
            db::value<&DesignSpec::signedDate>("signedDate", "signedDate"),
            db::value<&DesignSpec::checkedDate>("checkedDate", "checkedDate"),
            db::value<&DesignSpec::servicereplacementref>("servicereplacementref", "serviceReplacementRef"),
            db::value<&DesignSpec::note>("note", "note"),
            db::value<&DesignSpec::faccompleted>("faccompleted", "facCompleted"),
            db::value<&DesignSpec::approveuserid>("approveuserid", "approveUserId"),
            db::value<&DesignSpec::createuserid>("createuserid", "createUserId"),
            db::value<&DesignSpec::updateuserid>("updateuserid", "updateUserId"),
            db::parent<&DesignSpec::partnumber>("partnumber", "partNumberId", true),
            db::parent<&DesignSpec::status>("status", "statusId", true),
            db::children<&DesignSpec::boms, &Bom::designspec>("boms", "designSpecId"),
        }};
    return s;
}

DesignSpec DesignSpec::from_input(const Input& in) {
    DesignSpec d;
    // The form is passed as its Fields base, so this copies the shared members only. The dates and
    // parents are declared in Input itself and need the lines below.
    d.assign(in);
    d.effectivedate = in.effectivedate;
    d.approvedate = in.approvedate;
    d.createdate = in.createdate;
    d.updatedate = in.updatedate;
    // The test guards the dereference: without a nested part number, the reference stays as the
    // new record was constructed. With one whose id is 7, partnumber.id becomes 7 and the rest of
    // the nested record is ignored.
    if (in.partnumber) d.partnumber.id = in.partnumber->id;
    if (in.status) d.status.id = in.status->id;
    return d;
}

DesignSpec DesignSpec::from_insert(const Insert& in) {
    DesignSpec d;
    d.assign(in);
    // Dates are text in this form, so each goes through the parser, where from_input can assign
    // its timestamps directly.
    d.effectivedate = kel_dateparser(in.effectivedate);
    d.approvedate = kel_dateparser(in.approvedate);
    d.createdate = kel_dateparser(in.createdate);
    d.updatedate = kel_dateparser(in.updatedate);
    // No test is needed here as in from_input, because the id is itself optional and is handed
    // over whether or not it holds a value.
    d.partnumber.id = in.partnumberid;
    d.status.id = in.statusid;
    return d;
}

// Overwrites, does not merge: a member that is absent in f becomes absent here, even if the record
// held a value. Members outside the list, such as weight or approvedate, keep what they had.
void DesignSpec::assign(const Fields& f) {
// Undefined again right after use, because fields gives the same macro name a different body.
#define MODELS_DESIGNSPEC_COPY(name) name = f.name;
    MODELS_DESIGNSPEC_FIELDS(MODELS_DESIGNSPEC_COPY)
#undef MODELS_DESIGNSPEC_COPY
}

DesignSpec::Fields DesignSpec::fields() const {
    Fields f;
#define MODELS_DESIGNSPEC_COPY(name) f.name = name;
    // Expands to one assignment per listed member, X(id) becoming f.id = id; where the bare name
    // is the record's own member. A member missing from the list would stay empty in the result
    // with no compile error.
    MODELS_DESIGNSPEC_FIELDS(MODELS_DESIGNSPEC_COPY)
#undef MODELS_DESIGNSPEC_COPY
    return f;
}
