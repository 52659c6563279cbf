/*
 * Serves the documents routes and converts between request bodies, stored rows and answers. The
 * plain list, create, read, update and delete handlers come from the shared collection, set up by
 * one policy, while insert and import have handlers here. Both body forms go through copy_fields,
 * which turns their date texts into dates, and the BuildOutput overloads add the id and the part
 * number link where these apply. Rows leave through the Output overload.
 */
#include "controllers/document_controller.hpp"

#include "http/errors.hpp"

namespace controllers {

using models::Document;

void DocumentController::boot(const http::RouteGroup& api) {
    // Goes with the BuildOutput overload for updates, which does not touch the part number link
    // either.
    static constexpr std::string_view kept[] = {"partNumberId"};
    static constexpr Policy policy{
        .read = {.bad_id = status::bad_request, .missing = status::internal_server_error},
        .update = {.id = IdCheck::AfterBody, .missing = status::internal_server_error, .loads = true, .keeps = kept},
        .destroy = {.bad_id = status::bad_request, .missing = status::internal_server_error, .done = status::ok},
    };
    const Collection<DocumentController> basic(policy);
    auto documents = api.grouped("documents");
    documents.get("", basic.list());
    documents.post("", basic.create());
    documents.get(":id", basic.read());
    documents.post(":id", basic.update());
    documents.post("import", bulk);
    documents.del(":id", basic.destroy());
    documents.post("insert", insert);
}

namespace {

// Copies the members that a document and its forms share, all but the id
// and the part number; the forms' date texts are read as dates.
template <class Form>
void copy_fields(Document& d, const Form& f) {
    d.description = f.description;
    d.revisionlevel = f.revisionlevel;
    d.comment = f.comment;
    d.efile = f.efile;
    d.masterfile = f.masterfile;
    d.engineering = f.engineering;
    d.shipping = f.shipping;
    d.motor = f.motor;
    d.swtch = f.swtch;
    d.purchasing = f.purchasing;
    d.website = f.website;
    d.qualityproceduremanual = f.qualityproceduremanual;
    d.qualitymanual = f.qualitymanual;
    d.productionengineer = f.productionengineer;
    d.type = f.type;
    d.workinstructionlocation = f.workinstructionlocation;
    // An absent or unreadable text gives no date and raises no error, so a mistyped date is
    // dropped silently.
    d.createdate = DocumentController::kel_dateparser(f.createdate);
    d.createuserid = f.createuserid;
    d.updatedate = DocumentController::kel_dateparser(f.updatedate);
    d.updateuserid = f.updateuserid;
}

}  // namespace

db::Query<Document> DocumentController::qbase(const Request& req) {
    // The qualification is needed: inside this member the bare name finds the class's own qbase,
    // which hides the shared template.
    auto query = controllers::qbase<Document>(req);
    query.with("partnumber");
    return query;
}

std::optional<db::Timestamp> DocumentController::kel_dateparser(const std::optional<std::string>& text) {
    // The database pattern is tried first, so "2024-03-05 14:30:00" is settled here and
    // "2024-03-05T14:30:00Z" falls through to the ISO parser. Without the Document qualifier this
    // call would recurse.
    if (auto t = Document::kel_dateparser(text)) return t;
    if (!text) return std::nullopt;
    return db::parse_iso8601(*text);
}

Document DocumentController::BuildOutput(const Document::Input& input) {
    // The test for the part number itself must come first, since the second test dereferences it.
    if (!input.partnumber || !input.partnumber->id) fail(status::bad_request);
    Document record;
    record.id = input.id;
    copy_fields(record, input);
    record.partnumber.id = input.partnumber->id;
    return record;
}

Document DocumentController::BuildOutput(const Document::Insert& input) {
    Document record;
    record.id = input.id;
    copy_fields(record, input);
    // An empty part number id passes through here unchecked; insert tests the body beforehand and
    // bulk tests the built record afterwards.
    record.partnumber.id = input.partnumberid;
    return record;
}

// Members missing from the body overwrite the stored ones with nothing. Unlike on create, a body
// without a part number is accepted and one that is given is ignored.
void DocumentController::BuildOutput(Document& record, const Document::Input& input) {
    copy_fields(record, input);
}

Document::Output DocumentController::BuildOutput(const Document& record) {
    Document::Output out;
    out.id = record.id;
    out.description = record.description;
    out.revisionlevel = record.revisionlevel;
    out.comment = record.comment;
    out.efile = record.efile;
    out.masterfile = record.masterfile;
    out.engineering = record.engineering;
    out.shipping = record.shipping;
    out.motor = record.motor;
    out.swtch = record.swtch;
    out.purchasing = record.purchasing;
    out.website = record.website;
    out.qualityproceduremanual = record.qualityproceduremanual;
    out.qualitymanual = record.qualitymanual;
    out.productionengineer = record.productionengineer;
    out.type = record.type;
    out.workinstructionlocation = record.workinstructionlocation;
    copy_audit(out, record);
    // A record built from a body has only the link's id set, so the value is tested before it is
    // dereferenced.
    if (record.partnumber.value) out.partnumber = *record.partnumber.value;
    return out;
}

// POST documents/insert
awaitable<Response> DocumentController::insert(Request& req) {
    auto input = co_await body<Document::Insert>(req);
    if (!input.id || !input.partnumberid) fail(status::bad_request);
    co_return co_await Collection<DocumentController>::store(req, BuildOutput(input), Created::AsStored);
}

// POST documents/import: every element is checked before any is written,
// and all are stored in one transaction; the answer is the whole table.
awaitable<Response> DocumentController::bulk(Request& req) {
    // The check runs on the built record, whose id and part number id are copied unchanged from
    // the element.
    auto records = co_await records_of<Document::Insert>(
        req, [](Document::Insert&& in) { return BuildOutput(in); },
        [](const Document& record) { return record.id && record.partnumber.id; });
    co_await insert_all(req, records);
    // The list is handed over as a callable, not queried beforehand, so that it can be read after
    // the commit and include the new rows.
    co_return co_await answer_committed(req, [&req] { return Collection<DocumentController>::answer_list(req, Form::Output); });
}

}  // namespace controllers
