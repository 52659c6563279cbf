#pragma once
#include "controllers/collection.hpp"
#include "http/router.hpp"
#include "models/pn.hpp"

namespace controllers {

// /api/v1.0/pns: the ledger of issued part numbers, and the proposal of the
// next number to issue.
struct PNController {
    using Record = models::PN;
    using CreateBody = models::PN::Input;
    using UpdateBody = models::PN::Input;

    static void boot(const http::RouteGroup& api);

    // The system's own names: `readMax` here and `readMaxPN` for part
    // numbers, `acreate` here and there, are distinct handlers.
    static awaitable<Response> readMax(Request& req);
    static awaitable<Response> acreate(Request& req);

    // A new row from a create body; its id, when given, becomes the key.
    static models::PN BuildOutput(const models::PN::Input& input);
    // An update writes the number only (an absent one empties it).
    static void BuildOutput(models::PN& pn, const models::PN::Input& input);
    static models::PN::Output BuildOutput(const models::PN& pn);
};

}  // namespace controllers
