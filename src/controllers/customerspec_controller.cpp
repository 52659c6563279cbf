/*
 * Serves the customers' specifications: the five basic routes come from Collection, and insert and
 * import add rows whose ids the body supplies. Every form is turned into a record by a BuildOutput
 * overload, and rows are answered through ReadOutput with the customer where it was loaded. The
 * basic create and insert answer the record as built, whereas list, read and import answer rows
 * queried from the database.
 */
#include "controllers/customerspec_controller.hpp"

#include "http/errors.hpp"

namespace controllers {

using models::CustomerSpec;

void CustomerSpecController::boot(const http::RouteGroup& api) {
    // With neither writes nor keeps given, the update writes the whole row back; the customer
    // survives because the row was read first and BuildOutput does not touch it.
    static constexpr Policy policy{
        .read = {.bad_id = status::bad_request, .missing = status::internal_server_error},
        .create = Created::AsBuilt,
        .update = {.id = IdCheck::AfterBody, .missing = status::internal_server_error, .loads = true},
        .destroy = {.bad_id = status::bad_request, .missing = status::not_found, .done = status::ok},
    };
    const Collection<CustomerSpecController> basic(policy);
    auto specs = api.grouped("customerspecs");
    specs.get("", basic.list());
    specs.post("", basic.create());
    specs.get(":id", basic.read());
    specs.post(":id", basic.update());
    specs.del(":id", basic.destroy());
    specs.post("import", bulk);
    specs.post("insert", insert);
}

db::Query<CustomerSpec> CustomerSpecController::qbase(const Request& req) {
    auto query = controllers::qbase<CustomerSpec>(req);
    query.with("customer");
    return query;
}

CustomerSpec CustomerSpecController::BuildOutput(const CustomerSpec::Input& input) {
    if (!input.customer || !input.customer->id) fail(status::bad_request);
    CustomerSpec record;
    // Shares the update's field copy; the customer is set separately because that overload leaves
    // it alone.
    BuildOutput(record, input);
    record.customer.id = input.customer->id;
    return record;
}

void CustomerSpecController::BuildOutput(CustomerSpec& record, const CustomerSpec::Input& input) {
    record.specificationnumber = input.specificationnumber;
    record.revisionlevel = input.revisionlevel;
    record.revisiondate = input.revisiondate;
    record.file = input.file;
    copy_audit(record, input);
}

CustomerSpec CustomerSpecController::BuildOutput(const CustomerSpec::Insert& input) {
    CustomerSpec record;
    record.id = input.id;
    record.specificationnumber = input.specificationnumber;
    record.revisionlevel = input.revisionlevel;
    // This form's three dates go through the parser, while those of an Input are copied as they
    // are.
    record.revisiondate = CustomerSpec::kel_dateparser(input.revisiondate);
    record.file = input.file;
    record.createdate = CustomerSpec::kel_dateparser(input.createdate);
    record.createuserid = input.createuserid;
    record.updatedate = CustomerSpec::kel_dateparser(input.updatedate);
    record.updateuserid = input.updateuserid;
    record.customer.id = input.customerid;
    return record;
}

CustomerSpec::Output CustomerSpecController::ReadOutput(const CustomerSpec& record) {
    CustomerSpec::Output out;
    out.id = record.id;
    // An absent text is answered as an empty string, not left out.
    out.specificationnumber = record.specificationnumber.value_or("");
    out.revisionlevel = record.revisionlevel.value_or("");
    out.revisiondate = record.revisiondate;
    out.file = record.file.value_or("");
    copy_audit(out, record);
    if (record.customer.value) out.customer = *record.customer.value;
    return out;
}

// POST customerspecs/insert
awaitable<Response> CustomerSpecController::insert(Request& req) {
    auto input = co_await body<CustomerSpec::Insert>(req);
    // The id is required here because the record keeps the body's id instead of getting one from
    // the database.
    if (!input.id || !input.customerid) fail(status::bad_request);
    // AsBuilt keeps the time of day in the answer: for a revision date of 2024-03-05 10:20:30, a
    // DATE column holds just 2024-03-05.
    co_return co_await Collection<CustomerSpecController>::store(req, BuildOutput(input), Created::AsBuilt);
}

// POST customerspecs/import: every element is checked before any is written,
// and all are stored in one transaction; the answer is the whole table.
awaitable<Response> CustomerSpecController::bulk(Request& req) {
    // The check runs on built records, since BuildOutput copies an empty id or customer id without
    // refusing it.
    auto records = co_await records_of<CustomerSpec::Insert>(
        req, [](CustomerSpec::Insert&& in) { return BuildOutput(in); },
        [](const CustomerSpec& record) { return record.id && record.customer.id; });
    co_await insert_all(req, records);
    co_return co_await answer_committed(req, [&req] { return Collection<CustomerSpecController>::answer_list(req, Form::Output); });
}

}  // namespace controllers
