/*
 * Passes a request through nested coroutine layers to an endpoint, and provides the layers for
 * CORS headers, logging and error answers. Each layer receives a `next` that runs the layer after
 * it, and the response comes back through them in reverse. A layer may answer without calling
 * `next`, which hides the request from everything inside it. Exceptions travel outwards too, so
 * the error layer covers only what sits inside it.
 */
#include "http/middleware.hpp"

#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include "db/errors.hpp"

namespace http {

namespace asio = boost::asio;
using field = beast_http::field;

// ---------------------------------------------------------------- chain

namespace {

// Borrows the chain's layers and the caller's endpoint; both must stay alive until the run
// completes.
struct RunState {
    const std::vector<std::shared_ptr<const Middleware>>* layers;
    const Next* endpoint;
};

asio::awaitable<Response> run_layer(const RunState* st, std::size_t i, Request& req);

// The `next` of layer i: small enough to live inside std::function without
// an allocation.
struct Step {
    const RunState* st;
    std::size_t i;
    asio::awaitable<Response> operator()(Request& req) const { return run_layer(st, i, req); }
};

asio::awaitable<Response> run_layer(const RunState* st, std::size_t i, Request& req) {
    // With two layers, index 0 and 1 run them and index 2 calls the endpoint.
    if (i == st->layers->size()) co_return co_await (*st->endpoint)(req);
    // Lives in this coroutine's frame, so a layer may use the reference it gets only until its
    // `respond` finishes.
    const Next next(Step{st, i + 1});
    co_return co_await (*st->layers)[i]->respond(req, next);
}

// An empty list gives an empty string, which `apply` reads as no exposed headers to send.
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (auto& s : items) {
        if (!out.empty()) out += ", ";
        out += s;
    }
    return out;
}

}  // namespace

asio::awaitable<Response> Chain::run(Request& req, const Next& endpoint) const {
    const RunState st{&layers_, &endpoint};
    // Awaited here rather than returned as it is: `st` is in this frame, and the layers point to
    // it until they finish.
    co_return co_await run_layer(&st, 0, req);
}

// ---------------------------------------------------------------- CORS

CorsMiddleware::CorsMiddleware(CorsOptions opts)
    : opts_(std::move(opts)),
      methods_(join(opts_.allowed_methods)),
      headers_(join(opts_.allowed_headers)),
      max_age_(std::to_string(opts_.max_age)),
      exposed_(join(opts_.exposed_headers)) {}

void CorsMiddleware::apply(Response& res, std::string_view origin) const {
    if (opts_.allowed_origin == CorsOptions::Origin::Any) {
        res.set(field::access_control_allow_origin, "*");
    } else {
        res.set(field::access_control_allow_origin, origin);
        // Inserted, not set, so that a Vary field from an inner layer is kept. The answer differs
        // by origin, and caches must tell such answers apart.
        if (!origin.empty()) res.insert(field::vary, "origin");
    }
    res.set(field::access_control_allow_headers, headers_);
    res.set(field::access_control_allow_methods, methods_);
    res.set(field::access_control_max_age, max_age_);
    if (opts_.allow_credentials) res.set(field::access_control_allow_credentials, "true");
    if (!exposed_.empty()) res.set(field::access_control_expose_headers, exposed_);
}

asio::awaitable<Response> CorsMiddleware::respond(Request& req, const Next& next) const {
    auto it = req.message.find(field::origin);
    if (it == req.message.end()) co_return co_await next(req);

    // An OPTIONS request without Access-Control-Request-Method is no preflight and goes on to the
    // inner layers.
    if (req.method() == verb::options &&
        req.message.find(field::access_control_request_method) != req.message.end()) {
        Response res = empty_response(status::ok);
        apply(res, it->value());
        co_return res;
    }

    // If this throws, no CORS headers are written here; for error answers to carry them, the error
    // layer has to be inside this one.
    Response res = co_await next(req);
    // Look the origin up again: layers inside may have touched the headers.
    apply(res, req.header(field::origin));
    co_return res;
}

// ---------------------------------------------------------------- request log

asio::awaitable<Response> RequestLogMiddleware::respond(Request& req, const Next& next) const {
    // Checked first to spare masking the path when info is off.
    if (log_ && log_->should_log(spdlog::level::info))
        log_->info("{} {}", std::string_view(req.message.method_string()),
                   router_.masked(req.method(), req.target_path()));
    co_return co_await next(req);
}

// ---------------------------------------------------------------- errors

Response error_response(status s, std::string_view reason) {
    // Serializing through a JSON object escapes the reason, which may be exception text holding
    // quotes.
    boost::json::object body;
    body["error"] = true;
    body["reason"] = reason;
    return json_response(s, boost::json::serialize(body));
}

asio::awaitable<Response> ErrorMiddleware::respond(Request& req, const Next& next) const {
    try {
        // Awaited inside the try, since the inner layers run, and throw, during the await. The
        // specific handlers come before std::exception because the first match wins, and Abort
        // derives from it.
        co_return co_await next(req);
    } catch (const Abort& e) {
        co_return error_response(e.status, beast_http::obsolete_reason(e.status));
    } catch (const jsontext::DecodeError& e) {  // a body the data layer cannot read as its form
        if (log_) log_->debug("Request body could not be decoded: {}", e.what());
        // The client sees this exception's own text, so a DecodeError message must be fit to show.
        // The 500 answers below keep the details to the log.
        co_return error_response(status::bad_request, e.what());
    } catch (const db::OutcomeUnknown& e) {
        // The client gets the same 500 as for other failures; only the log tells that the write
        // may have been stored.
        if (log_) {
            const auto path = router_ ? router_->masked(req.method(), req.target_path()) : std::string(req.target_path());
            log_->error("{} {}: the outcome of its write is unknown, it may be stored: {}",
                        std::string_view(req.message.method_string()), path, e.what());
        }
        co_return error_response(status::internal_server_error, kGenericReason);
    } catch (const std::exception& e) {
        if (log_) log_->error("{} request failed: {}", std::string_view(req.message.method_string()), e.what());
        co_return error_response(status::internal_server_error, kGenericReason);
    } catch (...) {
        // Whatever lands here does not derive from std::exception, so there is no message to log.
        if (log_) log_->error("{} request failed with an unknown error", std::string_view(req.message.method_string()));
        co_return error_response(status::internal_server_error, kGenericReason);
    }
}

}  // namespace http
