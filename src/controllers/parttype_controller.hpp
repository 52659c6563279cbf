#pragma once
#include <vector>

#include "controllers/collection.hpp"
#include "http/router.hpp"
#include "models/parttype.hpp"

namespace controllers {

// /api/v1.0/parttypes: the part types, with their part codes.
struct PartTypeController {
    using Record = models::PartType;
    using CreateBody = models::PartType::Input;
    using UpdateBody = models::PartType::Output;

    static void boot(const http::RouteGroup& api);

    // GET parttypes: record JSON of every type with its part codes.
    static awaitable<Response> readAll(Request& req);

    // The type that the path names, with its codes and each code's part
    // numbers (the read's loads).
    static db::Query<models::PartType> qbase(const Request& req);
    // A new part type from a create body; the database chooses its id and
    // the body's part codes are not used.
    static models::PartType BuildOutput(const models::PartType::Input& body);
    // Copies an update body onto a stored type, which keeps its id. The
    // body's part codes become the type's list in memory only, so the answer
    // echoes them; nothing is written for them.
    static void BuildOutput(models::PartType& type, const models::PartType::Output& body);
    static models::PartType::Output BuildOutput(const models::PartType& type);
};

}  // namespace controllers
