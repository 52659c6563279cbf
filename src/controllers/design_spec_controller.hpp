#pragma once
#include "controllers/support.hpp"
#include "http/router.hpp"
#include "models/bom.hpp"
#include "models/design_spec.hpp"

namespace controllers {

// /api/v1.0/designspecs: design specifications with their part number,
// status and lines; their revisions and the revision-up.
struct DesignSpecController {
    static void boot(const http::RouteGroup& api);

    // The handler names are the system's own and stay as they are: `create2`
    // is a create of its own, `async_create` is spelled otherwise than the
    // applications' and models' `asyncCreate`, and `readNumber` is the part
    // numbers' `readNum`.
    static awaitable<Response> readAll(Request& req);
    static awaitable<Response> create(Request& req);
    static awaitable<Response> getById(Request& req);
    static awaitable<Response> update(Request& req);
    static awaitable<Response> destroy(Request& req);
    static awaitable<Response> readNumber(Request& req);
    static awaitable<Response> insert(Request& req);
    static awaitable<Response> bulk(Request& req);
    static awaitable<Response> readMaxRev(Request& req);
    static awaitable<Response> altInsert(Request& req);
    static awaitable<Response> create2(Request& req);
    static awaitable<Response> revup(Request& req);
    static awaitable<Response> async_create(Request& req);
    static awaitable<Response> async_readAll(Request& req);
    static awaitable<Response> async_read(Request& req);
    static awaitable<Response> async_delete(Request& req);

    // Body of POST designspecs/create: ids and dates as text.
    struct DSpec {
        std::optional<std::int64_t> id;
        std::optional<std::string> revisionlevel;
        std::optional<std::string> partnumberid;
        std::optional<std::string> effectivedate;  // "yyyy-MM-dd"
        std::optional<std::string> reasonforchange;
        std::optional<std::string> validation;
        std::optional<std::string> note;
        std::optional<std::string> createuserid;
    };

    // Answer of GET designspecs/max/:max: the highest revision of a part
    // number and the design specification that holds it. Its name, lower
    // case first, is the system's own.
    struct dspecRev {
        std::optional<std::int64_t> id;
        std::int64_t rev = 0;
    };

    // Reads a "yyyy-MM-dd" text as midnight at the start of that day in the
    // process's time zone; other text gives no date. It bears the name of the
    // shared date-text parser, which reads another pattern: the system's own
    // name for this controller's parser.
    static std::optional<db::Timestamp> kel_dateparser(const std::optional<std::string>& text);

    static models::DesignSpec::Output BuildOutput(const models::DesignSpec& spec);
    static models::DesignSpec BuildOutput(const models::DesignSpec::Input& input);
    static models::DesignSpec BuildOutput(const models::DesignSpec::Insert& input);
    static void BuildOutput(models::DesignSpec& spec, const models::DesignSpec::Input& input);
};

BOOST_DESCRIBE_STRUCT(DesignSpecController::DSpec, (),
                      (id, revisionlevel, partnumberid, effectivedate, reasonforchange, validation, note,
                       createuserid))
BOOST_DESCRIBE_STRUCT(DesignSpecController::dspecRev, (), (id, rev))

}  // namespace controllers
