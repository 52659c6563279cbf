/*
 * Serves the customers' prints: the five basic routes come from Collection, while insert and
 * import take a flat form that names customer and part number by id. Both forms become a record
 * through BuildOutput, are written to the database, and are answered through ReadOutput. The
 * customer and part number are set when a print is created; the basic update leaves them as they
 * are. The update also has a stricter rule for the revision date than the creating routes.
 */
#include "controllers/customerprint_controller.hpp"

#include "http/errors.hpp"

namespace controllers {

using models::CustomerPrint;

void CustomerPrintController::boot(const http::RouteGroup& api) {
    // Column names the update leaves out of its write, so a print stays with its customer and part
    // number whatever the body says.
    static constexpr std::string_view kept[] = {"customerId", "partNumberId"};
    // The update loads customer and part number because its answer, built by ReadOutput, shows
    // them.
    static constexpr Policy policy{
        .read = {.bad_id = status::bad_request, .missing = status::internal_server_error},
        .update = {.id = IdCheck::AfterBody, .missing = status::internal_server_error, .loads = true, .keeps = kept},
        .destroy = {.bad_id = status::bad_request, .missing = status::internal_server_error, .done = status::ok},
    };
    const Collection<CustomerPrintController> basic(policy);
    auto prints = api.grouped("customerprints");
    prints.get("", basic.list());
    prints.post("", basic.create());
    prints.post("insert", insert);
    prints.get(":id", basic.read());
    prints.post(":id", basic.update());
    prints.post("import", bulk);
    prints.del(":id", basic.destroy());
}

namespace {

// Copies the members that a print and its forms share, all but the
// revision date, the customer and the part number.
template <class Form>
void copy_fields(CustomerPrint& p, const Form& f) {
    p.customerpartnumber = f.customerpartnumber;
    p.revisionlevel = f.revisionlevel;
    p.customerspecification = f.customerspecification;
    p.customertabnumber = f.customertabnumber;
    p.file = f.file;
    copy_audit(p, f);
}

}  // namespace

db::Query<CustomerPrint> CustomerPrintController::qbase(const Request& req) {
    // The qualified name is needed: inside this class, plain qbase finds the member, not the
    // namespace's template.
    auto query = controllers::qbase<CustomerPrint>(req);
    query.with("customer").with("partnumber");
    return query;
}

std::optional<db::Timestamp> CustomerPrintController::revision_date(const std::optional<std::string>& text) {
    // Ten characters of date, the T, eight of time and five of offset.
    if (!text || text->size() != 24 || (*text)[10] != 'T') return std::nullopt;
    // Index 19 follows 10 + 1 + 8 characters. "2024-03-05T10:20:30+0130" passes with 24
    // characters, while an offset written "+01:30" makes 25 and a final "Z" makes 20, so both are
    // refused by the length test.
    if ((*text)[19] != '+' && (*text)[19] != '-') return std::nullopt;
    return db::parse_iso8601(*text);
}

CustomerPrint CustomerPrintController::BuildOutput(const CustomerPrint::Input& input) {
    // Each optional is tested before it is read through; of the nested objects only the ids are
    // used below.
    if (!input.customer || !input.customer->id || !input.partnumber || !input.partnumber->id)
        fail(status::bad_request);
    CustomerPrint record;
    copy_fields(record, input);
    record.revisiondate = CustomerPrint::kel_dateparser(input.revisiondate);
    record.customer.id = input.customer->id;
    record.partnumber.id = input.partnumber->id;
    return record;
}

CustomerPrint CustomerPrintController::BuildOutput(const CustomerPrint::Insert& input) {
    CustomerPrint record;
    copy_fields(record, input);
    record.revisiondate = CustomerPrint::kel_dateparser(input.revisiondate);
    // The ids are copied unchecked and may be empty, so insert tests them before this call and
    // bulk tests the built record.
    record.customer.id = input.customerid;
    record.partnumber.id = input.partnumberid;
    return record;
}

void CustomerPrintController::BuildOutput(CustomerPrint& record, const CustomerPrint::Input& input) {
    // Parsed before any field is copied, so a refused date leaves the record untouched.
    auto revisiondate = revision_date(input.revisiondate);
    if (!revisiondate) fail(status::bad_request);
    copy_fields(record, input);
    record.revisiondate = revisiondate;
}

CustomerPrint::Output CustomerPrintController::ReadOutput(const CustomerPrint& record) {
    CustomerPrint::Output out;
    out.id = record.id;
    out.customerpartnumber = record.customerpartnumber;
    out.revisionlevel = record.revisionlevel;
    out.revisiondate = record.revisiondate;
    out.customerspecification = record.customerspecification;
    out.customertabnumber = record.customertabnumber;
    out.file = record.file;
    copy_audit(out, record);
    // A record that carries just the parent's id has no value here, and the answer's customer is
    // then left unset.
    if (record.customer.value) out.customer = *record.customer.value;
    if (record.partnumber.value) out.partnumber = *record.partnumber.value;
    return out;
}

// POST customerprints/insert
awaitable<Response> CustomerPrintController::insert(Request& req) {
    auto input = co_await body<CustomerPrint::Insert>(req);
    if (!input.customerid || !input.partnumberid) fail(status::bad_request);
    co_return co_await Collection<CustomerPrintController>::store(req, BuildOutput(input), Created::AsStored);
}

// POST customerprints/import: every element is checked before any is
// written, and all are stored in one transaction; the answer is the whole table.
awaitable<Response> CustomerPrintController::bulk(Request& req) {
    auto records = co_await records_of<CustomerPrint::Insert>(
        req, [](CustomerPrint::Insert&& in) { return BuildOutput(in); },
        [](const CustomerPrint& record) { return record.customer.id && record.partnumber.id; });
    co_await insert_all(req, records);
    // The table is queried after the inserts have finished, so the answer includes the new rows.
    co_return co_await answer_committed(req, [&req] { return Collection<CustomerPrintController>::answer_list(req, Form::Output); });
}

}  // namespace controllers
