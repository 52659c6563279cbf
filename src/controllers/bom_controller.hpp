#pragma once
#include "controllers/support.hpp"
#include "http/router.hpp"
#include "models/bom.hpp"

namespace controllers {

// /api/v1.0/boms: the bill-of-material lines of design specifications and
// the copy of one specification's lines onto another.
struct BomController {
    static void boot(const http::RouteGroup& api);

    // The handler and helper names are the system's own and stay as they
    // are, odd spellings included: `waplerinsert` serves the route
    // "wapplerinsert", `BuildAlOutput` is not a slip for BuildAltOutput, and
    // `returnint` is one word.
    static awaitable<Response> readAll(Request& req);
    static awaitable<Response> create(Request& req);
    static awaitable<Response> read(Request& req);
    static awaitable<Response> update(Request& req);
    static awaitable<Response> destroy(Request& req);
    static awaitable<Response> insert(Request& req);
    static awaitable<Response> readByDspec(Request& req);
    static awaitable<Response> waplerinsert(Request& req);
    static awaitable<Response> copybom(Request& req);

    // The line with whatever of its part number and design specification
    // was loaded.
    static models::Bom::Output BuildOutput(const models::Bom& line);
    // Copies the texts, dates and user ids of the body onto a stored line.
    static void BuildOutput(models::Bom& line, const models::Bom::Input& input);
    static models::Bom::AltOutput BuildAlOutput(const models::Bom& line);
    // Text that spells a whole decimal integer, read as one.
    static std::optional<std::int64_t> returnint(const std::optional<std::string>& input);
};

}  // namespace controllers
