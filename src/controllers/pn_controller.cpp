#include "controllers/pn_controller.hpp"

#include <limits>

namespace controllers {

using models::PN;

void PNController::boot(const http::RouteGroup& api) {
    static constexpr Policy policy{
        .read = {.bad_id = status::bad_request, .missing = status::internal_server_error},
        .update = {.id = IdCheck::BeforeBody, .missing = status::not_found},
        .destroy = {.bad_id = status::bad_request, .missing = status::not_found, .done = status::ok},
    };
    const Collection<PNController> basic(policy);
    auto pns = api.grouped("pns");
    pns.get("", basic.list());
    pns.post("", basic.create());
    pns.get(":id", basic.read());
    pns.post(":id", basic.update());
    pns.del(":id", basic.destroy());
    pns.get("max", readMax);       // 500 when there is nothing to propose
    pns.post("ainsert", acreate);  // 400 without a number
}

PN PNController::BuildOutput(const PN::Input& input) { return PN(input.id, input.number); }

void PNController::BuildOutput(PN& pn, const PN::Input& input) { pn.number = input.number; }

PN::Output PNController::BuildOutput(const PN& pn) { return {pn.id, pn.number}; }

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
    auto given = co_await body<PN>(req);
    if (!given.number) fail(status::bad_request);
    PN pn(std::nullopt, given.number);
    co_await db::create(database(req), pn);
    co_return json(pn);
}

}  // namespace controllers
