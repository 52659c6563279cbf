#pragma once
#include "controllers/collection.hpp"
#include "http/router.hpp"
#include "models/bom.hpp"

namespace controllers {

// /api/v1.0/boms: the bill-of-material lines of design specifications and
// the copy of one specification's lines onto another.
struct BomController {
    using Record = models::Bom;
    using CreateBody = models::Bom::Input;
    using UpdateBody = models::Bom::Input;

    static void boot(const http::RouteGroup& api);

    // The handler and helper names are the system's own and stay as they
    // are, odd spellings included: `waplerinsert` serves the route
    // "wapplerinsert", `BuildAlOutput` is not a slip for BuildAltOutput, and
    // `returnint` is one word.
    static awaitable<Response> insert(Request& req);
    static awaitable<Response> readByDspec(Request& req);
    static awaitable<Response> waplerinsert(Request& req);
    static awaitable<Response> copybom(Request& req);

    // Every line, or the one the path's id names, with its part number and
    // design specification.
    static db::Query<models::Bom> qbase(const Request& req);
    // A new line from a body that carries both texts and names its part
    // number and design specification (400 otherwise); the database chooses
    // its key.
    static models::Bom BuildOutput(const models::Bom::Input& input);
    // The line with whatever of its part number and design specification
    // was loaded.
    static models::Bom::Output BuildOutput(const models::Bom& line);
    // Copies the texts, dates and user ids of the body onto a stored line;
    // a body without both texts is refused with 400.
    static void BuildOutput(models::Bom& line, const models::Bom::Input& input);
    static models::Bom::AltOutput BuildAlOutput(const models::Bom& line);
    // Text that spells a whole decimal integer, read as one.
    static std::optional<std::int64_t> returnint(const std::optional<std::string>& input);
};

}  // namespace controllers
