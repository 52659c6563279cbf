#include "controllers/customerprint_controller.hpp"

#include "http/errors.hpp"

namespace controllers {

using models::CustomerPrint;

void CustomerPrintController::boot(const http::RouteGroup& api) {
    auto prints = api.grouped("customerprints");
    prints.get("", readAll);
    prints.post("", create);
    prints.post("insert", insert);
    prints.get(":id", read);
    prints.post(":id", update);
    prints.post("import", bulk);
    prints.del(":id", destroy);
}

namespace {

db::Query<CustomerPrint> qbase(const Request& req) {
    auto query = controllers::qbase<CustomerPrint>(req);
    query.with("customer").with("partnumber");
    return query;
}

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

// Inserts a new print (the data layer stamps both dates) and answers it.
awaitable<Response> store(Request& req, CustomerPrint record) {
    co_await db::save(database(req), record);
    co_return json(CustomerPrintController::ReadOutput(record));
}

}  // namespace

std::optional<db::Timestamp> CustomerPrintController::revision_date(const std::optional<std::string>& text) {
    // Ten characters of date, the T, eight of time and five of offset.
    if (!text || text->size() != 24 || (*text)[10] != 'T') return std::nullopt;
    if ((*text)[19] != '+' && (*text)[19] != '-') return std::nullopt;
    return db::parse_iso8601(*text);
}

CustomerPrint CustomerPrintController::BuildOutput(const CustomerPrint::Input& input) {
    CustomerPrint record;
    copy_fields(record, input);
    record.revisiondate = CustomerPrint::kel_dateparser(input.revisiondate);
    if (input.customer) record.customer.id = input.customer->id;
    if (input.partnumber) record.partnumber.id = input.partnumber->id;
    return record;
}

CustomerPrint CustomerPrintController::BuildOutput(const CustomerPrint::Insert& input) {
    CustomerPrint record;
    copy_fields(record, input);
    record.revisiondate = CustomerPrint::kel_dateparser(input.revisiondate);
    record.customer.id = input.customerid;
    record.partnumber.id = input.partnumberid;
    return record;
}

void CustomerPrintController::BuildOutput(CustomerPrint& record, const CustomerPrint::Input& input,
                                          std::optional<db::Timestamp> revisiondate) {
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
    if (record.customer.value) out.customer = *record.customer.value;
    if (record.partnumber.value) out.partnumber = *record.partnumber.value;
    return out;
}

// GET customerprints
awaitable<Response> CustomerPrintController::readAll(Request& req) {
    auto query = qbase(req);
    co_return co_await answer_all(std::move(query), ReadOutput);
}

// POST customerprints
awaitable<Response> CustomerPrintController::create(Request& req) {
    auto input = body<CustomerPrint::Input>(req);
    if (!input.customer || !input.customer->id || !input.partnumber || !input.partnumber->id)
        fail(status::bad_request);
    auto record = BuildOutput(input);
    co_return co_await store(req, std::move(record));
}

// POST customerprints/insert
awaitable<Response> CustomerPrintController::insert(Request& req) {
    auto input = body<CustomerPrint::Insert>(req);
    if (!input.customerid || !input.partnumberid) fail(status::bad_request);
    auto record = BuildOutput(input);
    co_return co_await store(req, std::move(record));
}

// GET customerprints/:id
awaitable<Response> CustomerPrintController::read(Request& req) {
    auto query = qbase(req);
    auto record = co_await read_named(req, std::move(query));
    co_return json(ReadOutput(record));
}

// POST customerprints/:id: the body replaces every field, the creation date
// included; customer and part number stay. A revision date that is absent
// or not in the update's pattern refuses the whole update.
awaitable<Response> CustomerPrintController::update(Request& req) {
    auto input = body<CustomerPrint::Input>(req);
    auto query = qbase(req);
    auto record = co_await read_named(req, std::move(query));
    auto revisiondate = revision_date(input.revisiondate);
    if (!revisiondate) fail(status::bad_request);
    BuildOutput(record, input, revisiondate);
    auto columns = columns_but<CustomerPrint>({"customerId", "partNumberId"});
    if (!co_await db::update(database(req), record, std::move(columns))) fail(status::internal_server_error);
    co_return json(ReadOutput(record));
}

// POST customerprints/import: every element is checked before any is
// written, and all are stored in one transaction; the answer is the whole table.
awaitable<Response> CustomerPrintController::bulk(Request& req) {
    auto inputs = body<std::vector<CustomerPrint::Insert>>(req);
    auto records = records_for<CustomerPrint>(req, inputs.size());
    for (auto& input : inputs) {
        if (!input.customerid || !input.partnumberid) fail(status::bad_request);
        records.push_back(BuildOutput(input));
    }
    co_await insert_all(database(req), records);
    co_return co_await readAll(req);
}

// DELETE customerprints/:id
awaitable<Response> CustomerPrintController::destroy(Request& req) {
    co_return co_await destroy_named<CustomerPrint>(req, status::internal_server_error);
}

}  // namespace controllers
