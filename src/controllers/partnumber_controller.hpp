#pragma once
#include "controllers/support.hpp"
#include "http/router.hpp"
#include "models/partnumber.hpp"

namespace controllers {

// /api/v1.0/partnumbers: the part numbers, looked up by id or number, with
// their master data, and the range maximum of the stored numbers.
struct PartNumberController {
    static void boot(const http::RouteGroup& api);

    // The handler names are the system's own and stay as they are: `readNum`
    // here is `readNumber` for design specifications, `ReadAllMinimal` is
    // capitalised, and `altcreate` and `acreate` are two distinct creates.
    static awaitable<Response> readAll(Request& req);
    static awaitable<Response> read(Request& req);
    static awaitable<Response> create(Request& req);
    static awaitable<Response> altcreate(Request& req);
    static awaitable<Response> update(Request& req);
    static awaitable<Response> destroy(Request& req);
    static awaitable<Response> readNum(Request& req);
    static awaitable<Response> ReadAllMinimal(Request& req);
    static awaitable<Response> readMaxPN(Request& req);
    static awaitable<Response> getById(Request& req);
    static awaitable<Response> acreate(Request& req);

    // The base query of the lists and reads: the part with its part code (and
    // the code's part type), status, the parts it replaces and is replaced
    // by, and both vendors; filtered by the path's id, or else its number.
    static db::Query<models::PartNumber> qbase(const Request& req);
    // A new, unsaved part from a create body.
    static models::PartNumber BuildOutput(const models::PartNumber::Input& input);
    // Copies an update body onto a stored part.
    static void BuildOutput(models::PartNumber& part, const models::PartNumber::Input& input);
    // The answer form of a part, with the parents that were loaded.
    static models::PartNumber::Output BuildOutput(const models::PartNumber& part);
    // The answer of the alternative create.
    static models::PartNumber::AltInput BuildAltOutput(const models::PartNumber& part);
    // A decimal integer in a text; nothing for an absent, empty or other text.
    static std::optional<std::int64_t> returnint(const std::optional<std::string>& input);
};

}  // namespace controllers
