#pragma once
#include "controllers/collection.hpp"
#include "http/router.hpp"
#include "models/document.hpp"

namespace controllers {

// /api/v1.0/documents: the controlled documents, with their part number.
struct DocumentController {
    using Record = models::Document;
    using CreateBody = models::Document::Input;
    using UpdateBody = models::Document::Input;

    static void boot(const http::RouteGroup& api);

    static awaitable<Response> bulk(Request& req);
    static awaitable<Response> insert(Request& req);

    // Every document, or the one the path's id names, with its part number.
    static db::Query<models::Document> qbase(const Request& req);
    // A new, unsaved document from an Input or an Insert; its id is the
    // body's. An Input without a part-number id is refused with 400.
    static models::Document BuildOutput(const models::Document::Input& input);
    static models::Document BuildOutput(const models::Document::Insert& input);
    // Copies an Input onto a stored document; its id and part number stay.
    static void BuildOutput(models::Document& record, const models::Document::Input& input);
    // The Output of a document, with its part number where it was loaded.
    static models::Document::Output BuildOutput(const models::Document& record);

    // The date texts of the forms: "yyyy-MM-dd HH:mm:ss" in the process's
    // time zone, or the ISO 8601 date-time that the answers carry. Any other
    // text is no date. The shared parser's name, for a parser of its own:
    // the system's own name.
    static std::optional<db::Timestamp> kel_dateparser(const std::optional<std::string>& text);
};

}  // namespace controllers
