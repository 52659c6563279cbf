#include "controllers/pn_controller.hpp"

#include <limits>

namespace controllers {

using models::PN;

void PNController::boot(const http::RouteGroup& api) {
    auto pns = api.grouped("pns");
    pns.get("", readAll);          // 200
    pns.post("", create);          // 200; 400 body; 500 id in use
    pns.get(":id", read);          // 200; 400 id; 500 no row
    pns.post(":id", update);       // 200; 400 id (before the body), body; 404 no row
    pns.del(":id", destroy);       // 200; 400 id; 404 no row
    pns.get("max", readMax);       // 200; 500 no numbered row, or no next number
    pns.post("ainsert", acreate);  // 200; 400 body or no number
}

namespace {

PN::Output output(const PN& pn) { return {pn.id, pn.number}; }

}  // namespace

// GET pns
awaitable<Response> PNController::readAll(Request& req) {
    auto rows = co_await db::Query<PN>(database(req)).all();
    std::vector<PN::Output> out;
    out.reserve(rows.size());
    for (auto& r : rows) out.push_back(output(r));
    co_return json(out);
}

// POST pns: the body's id, when given, becomes the key.
awaitable<Response> PNController::create(Request& req) {
    auto input = body<PN::Input>(req);
    PN pn(input.id, input.number);
    co_await db::create(database(req), pn);
    co_return json(output(pn));
}

// GET pns/:id
awaitable<Response> PNController::read(Request& req) {
    auto id = int_param_or(req, "id", status::bad_request);
    auto pn = co_await db::find<PN>(database(req), id);
    if (!pn) fail(status::internal_server_error);
    co_return json(output(*pn));
}

// POST pns/:id: only the number changes; the body's id is not used.
awaitable<Response> PNController::update(Request& req) {
    auto id = int_param_or(req, "id", status::bad_request);
    auto input = body<PN::Input>(req);
    auto& db = database(req);
    auto pn = co_await db::find<PN>(db, id);
    if (!pn) fail(status::not_found);
    pn->number = input.number;
    std::vector<std::string_view> columns{"number"};
    if (!co_await db::update(db, *pn, std::move(columns))) fail(status::not_found);
    co_return json(output(*pn));
}

// DELETE pns/:id
awaitable<Response> PNController::destroy(Request& req) {
    auto id = int_param_or(req, "id", status::bad_request);
    if (!co_await db::destroy<PN>(database(req), id)) fail(status::not_found);
    co_return http::empty_response(status::ok);
}

// GET pns/max: the highest recorded number plus one, as an unsaved row.
// Rows without a number take no part; with no numbered row, or when the
// highest number has no successor, there is nothing to propose.
awaitable<Response> PNController::readMax(Request& req) {
    auto top = co_await db::Query<PN>(database(req)).where_null("number", false).sort("number", false).first();
    if (!top || *top->number == std::numeric_limits<std::int64_t>::max()) fail(status::internal_server_error);
    co_return json(PN(std::nullopt, *top->number + 1));
}

// POST pns/ainsert: records a number under a key that the database chooses.
awaitable<Response> PNController::acreate(Request& req) {
    auto given = body<PN>(req);
    if (!given.number) fail(status::bad_request);
    PN pn(std::nullopt, given.number);
    co_await db::create(database(req), pn);
    co_return json(pn);
}

}  // namespace controllers
