#pragma once
#include "controllers/collection.hpp"
#include "http/router.hpp"
#include "models/customerprint.hpp"

namespace controllers {

// /api/v1.0/customerprints: the customers' prints, with their customer and
// part number.
struct CustomerPrintController {
    using Record = models::CustomerPrint;
    using CreateBody = models::CustomerPrint::Input;
    using UpdateBody = models::CustomerPrint::Input;

    static void boot(const http::RouteGroup& api);

    static awaitable<Response> insert(Request& req);
    static awaitable<Response> bulk(Request& req);

    // Every print, or the one the path's id names, with customer and part number.
    static db::Query<models::CustomerPrint> qbase(const Request& req);
    // A new, unsaved print from an Input or an Insert; the database chooses
    // its id. An Input without customer and part-number ids is refused with 400.
    static models::CustomerPrint BuildOutput(const models::CustomerPrint::Input& input);
    static models::CustomerPrint BuildOutput(const models::CustomerPrint::Insert& input);
    // Copies an Input onto a stored print; its id, customer and part number
    // stay. A revision date that is absent or not in the update's pattern
    // refuses the whole update with 400.
    static void BuildOutput(models::CustomerPrint& record, const models::CustomerPrint::Input& input);
    // The Output of a print, with customer and part number where they were loaded.
    static models::CustomerPrint::Output ReadOutput(const models::CustomerPrint& record);

    // The update's revision date: "yyyy-MM-dd'T'HH:mm:ss" and a zone offset
    // of a sign and four digits ("+0130"), which fixes the instant. Any
    // other text is no date.
    static std::optional<db::Timestamp> revision_date(const std::optional<std::string>& text);
};

}  // namespace controllers
