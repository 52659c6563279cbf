#include "controllers/customerspec_controller.hpp"

#include "http/errors.hpp"

namespace controllers {

using models::CustomerSpec;

void CustomerSpecController::boot(const http::RouteGroup& api) {
    auto specs = api.grouped("customerspecs");
    specs.get("", readAll);
    specs.post("", create);
    specs.get(":id", read);
    specs.post(":id", update);
    specs.del(":id", destroy);
    specs.post("import", bulk);
    specs.post("insert", insert);
}

namespace {

db::Query<CustomerSpec> qbase(const Request& req) {
    auto query = controllers::qbase<CustomerSpec>(req);
    query.with("customer");
    return query;
}

// Stores a new specification and answers it as it was built, with the id
// the row got: the dates keep the time of day that the request gave them.
awaitable<Response> store(Request& req, CustomerSpec record) {
    auto answer = record;
    co_await db::create(database(req), record);
    answer.id = record.id;
    co_return json(CustomerSpecController::ReadOutput(answer));
}

}  // namespace

CustomerSpec CustomerSpecController::BuildOutput(const CustomerSpec::Input& input) {
    CustomerSpec record;
    record.specificationnumber = input.specificationnumber;
    record.revisionlevel = input.revisionlevel;
    record.revisiondate = input.revisiondate;
    record.file = input.file;
    copy_audit(record, input);
    if (input.customer) record.customer.id = input.customer->id;
    return record;
}

CustomerSpec CustomerSpecController::BuildOutput(const CustomerSpec::Insert& input) {
    CustomerSpec record;
    record.id = input.id;
    record.specificationnumber = input.specificationnumber;
    record.revisionlevel = input.revisionlevel;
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
    out.specificationnumber = record.specificationnumber.value_or("");
    out.revisionlevel = record.revisionlevel.value_or("");
    out.revisiondate = record.revisiondate;
    out.file = record.file.value_or("");
    copy_audit(out, record);
    if (record.customer.value) out.customer = *record.customer.value;
    return out;
}

// GET customerspecs
awaitable<Response> CustomerSpecController::readAll(Request& req) {
    auto query = qbase(req);
    co_return co_await answer_all(std::move(query), ReadOutput);
}

// POST customerspecs: the database chooses the id, whatever the body says.
awaitable<Response> CustomerSpecController::create(Request& req) {
    auto input = body<CustomerSpec::Input>(req);
    if (!input.customer || !input.customer->id) fail(status::bad_request);
    auto record = BuildOutput(input);
    co_return co_await store(req, std::move(record));
}

// POST customerspecs/insert
awaitable<Response> CustomerSpecController::insert(Request& req) {
    auto input = body<CustomerSpec::Insert>(req);
    if (!input.id || !input.customerid) fail(status::bad_request);
    auto record = BuildOutput(input);
    co_return co_await store(req, std::move(record));
}

// GET customerspecs/:id
awaitable<Response> CustomerSpecController::read(Request& req) {
    auto query = qbase(req);
    auto record = co_await read_named(req, std::move(query));
    co_return json(ReadOutput(record));
}

// POST customerspecs/:id: the body replaces every field; the customer stays.
awaitable<Response> CustomerSpecController::update(Request& req) {
    auto input = body<CustomerSpec::Input>(req);
    auto query = qbase(req);
    auto record = co_await read_named(req, std::move(query));
    record.specificationnumber = input.specificationnumber;
    record.revisiondate = input.revisiondate;
    record.revisionlevel = input.revisionlevel;
    record.file = input.file;
    copy_audit(record, input);
    if (!co_await db::update_all(database(req), record)) fail(status::internal_server_error);
    co_return json(ReadOutput(record));
}

// DELETE customerspecs/:id
awaitable<Response> CustomerSpecController::destroy(Request& req) {
    co_return co_await destroy_named<CustomerSpec>(req, status::not_found);
}

// POST customerspecs/import: every element is checked before any is written,
// and all are stored in one transaction; the answer is the whole table.
awaitable<Response> CustomerSpecController::bulk(Request& req) {
    auto inputs = body<std::vector<CustomerSpec::Insert>>(req);
    auto records = records_for<CustomerSpec>(req, inputs.size());
    for (auto& input : inputs) {
        if (!input.id || !input.customerid) fail(status::bad_request);
        records.push_back(BuildOutput(input));
    }
    co_await insert_all(database(req), records);
    co_return co_await readAll(req);
}

}  // namespace controllers
