/*
 * Serves the links between customers and part numbers. Listing, reading, updating and deleting go
 * through the shared collection handlers, while creating has its own handler, which takes two ids
 * from the query or the body and answers without a body. The base query loads both linked rows so
 * that an answer can show them; the answer to an update shows the customer and part number sent in
 * the body instead.
 */
#include "controllers/xcustomerpart_controller.hpp"

#include "models/partnumber.hpp"

namespace controllers {

using models::Customer;
using models::PartNumber;
using models::XCustomerPartNumber;

void XCustomerPartController::boot(const http::RouteGroup& api) {
    static constexpr Policy policy{
        .read = {.bad_id = status::bad_request, .missing = status::internal_server_error},
        .update = {.id = IdCheck::BeforeBody, .missing = status::not_found},
        .destroy = {.bad_id = status::bad_request, .missing = status::not_found, .done = status::ok},
    };
    const Collection<XCustomerPartController> basic(policy);
    auto links = api.grouped("xcustomerparts");
    links.get("", basic.list());
    links.post("", create);
    links.get(":id", basic.read());
    links.post(":id", basic.update());
    links.del(":id", basic.destroy());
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

// One of the create's two ids: a query parameter, else a member of the
// JSON body; 400 when it is in neither or is no integer.
std::int64_t create_id(const Request& req, std::string_view name, const wire::json::value& sent) {
    std::optional<std::int64_t> id;
    // A query parameter that is present decides alone: with customerid=abc the request fails with
    // 400 even if the body holds a valid customerid.
    if (auto text = req.query_value(name)) id = parse_integer(*text);
    else if (sent.is_object())
        if (auto* member = sent.get_object().if_contains(name)) id = db::Scalar<std::int64_t>::from_json(*member);
    if (!id) fail(status::bad_request);
    return *id;
}

}  // namespace

db::Query<XCustomerPartNumber> XCustomerPartController::qbase(const Request& req) {
    auto query = controllers::qbase<XCustomerPartNumber>(req);
    query.with("customer").with("partnumber");
    return query;
}

void XCustomerPartController::BuildOutput(XCustomerPartNumber& link, const XCustomerPartNumber::Input& input) {
    // Both ids are checked before the link is touched, so a refused body leaves the record as it
    // was.
    if (!input.customer || !input.customer->id || !input.partnumber || !input.partnumber->id)
        fail(status::bad_request);
    // The new parent is built from the id alone, which is why updated() takes the customer and
    // part number to show from the input.
    link.customer = db::Parent<Customer>(input.customer->id);
    link.partnumber = db::Parent<PartNumber>(input.partnumber->id);
    link.customerpartnumber = input.customerpartnumber;
    copy_audit(link, input);
}

XCustomerPartNumber::Output XCustomerPartController::BuildOutput(const XCustomerPartNumber& link) {
    std::optional<Customer> customer;
    std::optional<PartNumber> partnumber;
    // Tests the loaded row, not the id: a link whose customer was not loaded is answered without
    // one.
    if (link.customer.value) customer = *link.customer.value;
    if (link.partnumber.value) partnumber = *link.partnumber.value;
    return output(link, std::move(customer), std::move(partnumber));
}

XCustomerPartNumber::Output XCustomerPartController::updated(const XCustomerPartNumber& link,
                                                             XCustomerPartNumber::Input& input) {
    // Moves both out of the input, so the input must not be read for them afterwards.
    return output(link, std::move(input.customer), std::move(input.partnumber));
}

// POST xcustomerparts?customerid=&partid=: links an existing customer to an
// existing part number. Nothing stops a pair from being linked twice.
awaitable<Response> XCustomerPartController::create(Request& req) {
    wire::json::value sent;
    // The body is read only when the query lacks at least one id: customerid=3 in the query with
    // {"partid": 7} in the body links 3 to 7. Otherwise `sent` stays null and create_id finds no
    // member in it.
    if ((!req.query_value("customerid") || !req.query_value("partid")) && !req.body().empty())
        sent = co_await body<wire::json::value>(req);
    auto customerid = create_id(req, "customerid", sent);
    auto partid = create_id(req, "partid", sent);
    auto& db = database(req);
    // Only existence matters here, so the rows are counted rather than loaded; either count at
    // zero answers 404 and nothing is stored.
    auto customers = co_await db::Query<Customer>(db).where("id", customerid).count();
    auto parts = co_await db::Query<PartNumber>(db).where("id", partid).count();
    if (customers == 0 || parts == 0) fail(status::not_found);
    // Only the two ids are filled in; the customer's own part number and the audit members keep
    // their defaults, even if the body sends them.
    XCustomerPartNumber link;
    link.customer.id = customerid;
    link.partnumber.id = partid;
    co_await db::create(db, link);
    co_return http::empty_response(status::ok);
}

}  // namespace controllers
