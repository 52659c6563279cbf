#pragma once
#include "controllers/support.hpp"
#include "http/router.hpp"
#include "models/customerprint.hpp"

namespace controllers {

// /api/v1.0/customerprints: the customers' prints, with their customer and
// part number.
struct CustomerPrintController {
    static void boot(const http::RouteGroup& api);

    static awaitable<Response> readAll(Request& req);
    static awaitable<Response> create(Request& req);
    static awaitable<Response> insert(Request& req);
    static awaitable<Response> read(Request& req);
    static awaitable<Response> update(Request& req);
    static awaitable<Response> bulk(Request& req);
    static awaitable<Response> destroy(Request& req);

    // A new, unsaved print from an Input or an Insert; the database chooses its id.
    static models::CustomerPrint BuildOutput(const models::CustomerPrint::Input& input);
    static models::CustomerPrint BuildOutput(const models::CustomerPrint::Insert& input);
    // Copies an Input onto a stored print, with the revision date already
    // read; its id, customer and part number stay.
    static void BuildOutput(models::CustomerPrint& record, const models::CustomerPrint::Input& input,
                            std::optional<db::Timestamp> revisiondate);
    // The Output of a print, with customer and part number where they were loaded.
    static models::CustomerPrint::Output ReadOutput(const models::CustomerPrint& record);

    // The update's revision date: "yyyy-MM-dd'T'HH:mm:ss" and a zone offset
    // of a sign and four digits ("+0130"), which fixes the instant. Any
    // other text is no date.
    static std::optional<db::Timestamp> revision_date(const std::optional<std::string>& text);
};

}  // namespace controllers
