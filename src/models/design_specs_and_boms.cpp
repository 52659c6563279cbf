// The schemas of design specifications and their bill-of-material lines,
// and the initialisers that build them from flat request forms.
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

namespace {

// A line's required text: a row that holds NULL there is no line, and the
// query that read it fails.
template <auto M>
db::Field<Bom> required_text(const char* key, const char* column) {
    // Starts from the ordinary value field and replaces only its reader from SQL, so whatever else
    // db::value sets up for the key and the column is kept.
    auto f = db::value<M>(key, column);
    // M is a template argument, not a variable, so the lambda can use it without capturing
    // anything.
    f.from_sql = [](Bom& r, const char* s) {
        // Only a null pointer counts as missing. An empty text arrives as a pointer to a
        // terminator, passes this test and is stored as an empty string. The test must come before
        // the assignment, since a string may not be assigned from a null pointer.
        if (!s) throw db::DbError("a bill-of-material line without its old or new text");
        r.*M = s;
    };
    return f;
}

// A line's required reference, likewise.
template <auto M>
db::Field<Bom> required_parent(const char* key, const char* column) {
    // The final true marks the reference as required, as in the parent entries of DesignSpec; the
    // reader below adds the check on stored rows.
    auto f = db::parent<M>(key, column, true);
    f.from_sql = [](Bom& r, const char* s) {
        // The check precedes both changes, so a failing row leaves the reference untouched. After
        // it, any nested record already held is dropped before the id is set, so that an old
        // parent cannot remain beside a new id. The id is read as decimal: the text "42" gives 42.
        if (!s) throw db::DbError("a bill-of-material line without a reference");
        (r.*M).value.reset();
        (r.*M).id = std::strtoll(s, nullptr, 10);
    };
    return f;
}

}  // namespace

// Key and column are separate strings and must be changed separately: revisionlevel is the key of
// the column revisionLevel, while signedDate and checkedDate keep their capital in both. The
// dates, signed, checked and weight appear here although the macro list above leaves them out, so
// the schema covers more members than assign and fields do.
template <>
const db::Schema<DesignSpec>& db::schema<DesignSpec>() {
    // The last entry differs from the others: designSpecId is the column in the table of lines
    // that points back to a specification. It has to match the column given for designspec in the
    // schema of Bom below.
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

// Four columns may not be NULL when a row is read: old, new, partNumberId and designSpecId. The
// rest use the plain value field. The member new_ has an underscore because new is a reserved
// word; its key and column do not.
template <>
const db::Schema<Bom>& db::schema<Bom>() {
    // A function-local static, so it is constructed when first asked for and callers share one
    // object by reference.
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

// Signed, checked, weight and their two dates have no counterpart in the form, so the result holds
// them as a new record does.
DesignSpec DesignSpec::from_input(const Input& in) {
    DesignSpec d;
    d.assign(in);
    d.effectivedate = in.effectivedate;
    d.approvedate = in.approvedate;
    d.createdate = in.createdate;
    d.updatedate = in.updatedate;
    // Only the id is carried over from a nested parent. An absent parent skips the assignment,
    // whereas a parent present without an id still assigns that empty id.
    if (in.partnumber) d.partnumber.id = in.partnumber->id;
    if (in.status) d.status.id = in.status->id;
    return d;
}

// Differs from from_input in its sources only: dates come as text and parents as bare ids, with
// the shared members copied the same way.
DesignSpec DesignSpec::from_insert(const Insert& in) {
    DesignSpec d;
    d.assign(in);
    d.effectivedate = kel_dateparser(in.effectivedate);
    d.approvedate = kel_dateparser(in.approvedate);
    d.createdate = kel_dateparser(in.createdate);
    d.updatedate = kel_dateparser(in.updatedate);
    d.partnumber.id = in.partnumberid;
    d.status.id = in.statusid;
    return d;
}

// Every listed member is assigned without a test, so an absent value in f clears the one in the
// record. A caller that wants to keep existing values has to put them into f first, for instance
// by starting from fields().
void DesignSpec::assign(const Fields& f) {
#define MODELS_DESIGNSPEC_COPY(name) name = f.name;
    // For the entry X(note) this produces note = f.note; and so on through the list. A new shared
    // member must be added to the struct and to the list, or it is silently left out of the copy.
    MODELS_DESIGNSPEC_FIELDS(MODELS_DESIGNSPEC_COPY)
#undef MODELS_DESIGNSPEC_COPY
}

// Returns a separate copy, so later changes to it do not reach the record until they are passed to
// assign.
DesignSpec::Fields DesignSpec::fields() const {
    Fields f;
#define MODELS_DESIGNSPEC_COPY(name) f.name = name;
    MODELS_DESIGNSPEC_FIELDS(MODELS_DESIGNSPEC_COPY)
#undef MODELS_DESIGNSPEC_COPY
    return f;
}

// The ids are plain or optional integers, and a plain integer converts to an optional one, so
// plain ids passed in the wrong order still compile. Part number and specification are not
// optional, which matches the two references the schema demands on reading.
Bom Bom::from_flat(std::optional<std::int64_t> id, std::string old, std::string new_,
                   const std::optional<std::string>& createdate, std::optional<std::int64_t> createuserid,
                   const std::optional<std::string>& updatedate, std::optional<std::int64_t> updateuserid,
                   std::int64_t partnumberid, std::optional<std::int64_t> viewlocationid, std::int64_t designspecid) {
    Bom b;
    b.id = id;
    // Both texts were taken by value, so they can be moved into the line without a second copy.
    // The parameters must not be read after this.
    b.old = std::move(old);
    b.new_ = std::move(new_);
    // The two dates arrive as optional text and go through the same parser as those of
    // DesignSpec::from_insert.
    b.createdate = kel_dateparser(createdate);
    b.createuserid = createuserid;
    b.updatedate = kel_dateparser(updatedate);
    b.updateuserid = updateuserid;
    // Only the id of the reference is set, here and for designspec; no nested record is filled in.
    b.partnumber.id = partnumberid;
    b.viewlocationid = viewlocationid;
    b.designspec.id = designspecid;
    return b;
}
