#include "controllers/xcustomerpart_controller.hpp"

#include "controllers/collection.hpp"
#include "models/partnumber.hpp"

namespace controllers {

using models::Customer;
using models::PartNumber;
using models::XCustomerPartNumber;

void XCustomerPartController::boot(const http::RouteGroup& api) {
    auto links = api.grouped("xcustomerparts");
    links.get("", readAll);
    links.post("", create);
    links.get(":id", read);
    links.post(":id", update);
    links.del(":id", destroy);
}

namespace {

// The answer for a link, with the customer and part number to show.
XCustomerPartNumber::Output output(const XCustomerPartNumber& link, std::optional<Customer> customer,
                                   std::optional<PartNumber> partnumber) {
    XCustomerPartNumber::Output out;
    out.id = link.id;
    out.customer = std::move(customer);
    out.partnumber = std::move(partnumber);
    out.customerpartnumber = link.customerpartnumber;
    copy_audit(out, link);
    return out;
}

// A link as stored, with the customer and part number it was loaded with.
XCustomerPartNumber::Output loaded_output(const XCustomerPartNumber& link) {
    std::optional<Customer> customer;
    std::optional<PartNumber> partnumber;
    if (link.customer.value) customer = *link.customer.value;
    if (link.partnumber.value) partnumber = *link.partnumber.value;
    return output(link, std::move(customer), std::move(partnumber));
}

// The base query with each link's customer and part number: the link that
// `:id` names where it reads as an integer, every link otherwise.
db::Query<XCustomerPartNumber> qbase(const Request& req) {
    auto query = controllers::qbase<XCustomerPartNumber>(req);
    query.with("customer").with("partnumber");
    return query;
}

// One of the create's two ids: a query parameter, else a member of the
// JSON body; 400 when it is in neither or is no integer.
std::int64_t create_id(const Request& req, std::string_view name, const wire::json::value& sent) {
    std::optional<std::int64_t> id;
    if (auto text = req.query_value(name)) id = parse_integer(*text);
    else if (sent.is_object())
        if (auto* member = sent.get_object().if_contains(name)) id = db::Scalar<std::int64_t>::from_json(*member);
    if (!id) fail(status::bad_request);
    return *id;
}

}  // namespace

// GET xcustomerparts
awaitable<Response> XCustomerPartController::readAll(Request& req) {
    return answer_all(qbase(req), loaded_output);
}

// POST xcustomerparts?customerid=&partid=: links an existing customer to an
// existing part number. Nothing stops a pair from being linked twice.
awaitable<Response> XCustomerPartController::create(Request& req) {
    wire::json::value sent;
    if ((!req.query_value("customerid") || !req.query_value("partid")) && !req.body().empty())
        sent = body<wire::json::value>(req);
    auto customerid = create_id(req, "customerid", sent);
    auto partid = create_id(req, "partid", sent);
    auto& db = database(req);
    auto customers = co_await db::Query<Customer>(db).where("id", customerid).count();
    auto parts = co_await db::Query<PartNumber>(db).where("id", partid).count();
    if (customers == 0 || parts == 0) fail(status::not_found);
    XCustomerPartNumber link;
    link.customer.id = customerid;
    link.partnumber.id = partid;
    co_await db::create(db, link);
    co_return http::empty_response(status::ok);
}

// GET xcustomerparts/:id
awaitable<Response> XCustomerPartController::read(Request& req) {
    auto query = qbase(req);
    auto link = co_await read_named(req, std::move(query));
    co_return json(loaded_output(link));
}

// POST xcustomerparts/:id: points the link at the body's customer and part
// number and rewrites its other fields; the answer echoes the body's two
// objects as they were sent.
awaitable<Response> XCustomerPartController::update(Request& req) {
    auto id = int_param_or(req, "id", status::bad_request);
    auto input = body<XCustomerPartNumber::Input>(req);
    auto& db = database(req);
    auto link = co_await db::find<XCustomerPartNumber>(db, id);
    if (!link) fail(status::not_found);
    if (!input.customer || !input.customer->id || !input.partnumber || !input.partnumber->id)
        fail(status::bad_request);
    link->customer = db::Parent<Customer>(input.customer->id);
    link->partnumber = db::Parent<PartNumber>(input.partnumber->id);
    link->customerpartnumber = input.customerpartnumber;
    copy_audit(*link, input);
    if (!co_await db::update_all(db, *link)) fail(status::not_found);
    co_return json(output(*link, std::move(input.customer), std::move(input.partnumber)));
}

// DELETE xcustomerparts/:id
awaitable<Response> XCustomerPartController::destroy(Request& req) {
    return destroy_named<XCustomerPartNumber>(req, status::not_found);
}

}  // namespace controllers
