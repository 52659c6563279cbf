#pragma once
#include <memory>
#include <string>
#include <vector>

#include "http/request.hpp"
#include "http/router.hpp"

namespace spdlog { class logger; }

namespace http {

using Next = std::function<boost::asio::awaitable<Response>(Request&)>;

struct Middleware {
    virtual ~Middleware() = default;
    virtual boost::asio::awaitable<Response> respond(Request& req, const Next& next) const = 0;
};

// The ordered middleware chain; the first layer is the outermost.
class Chain {
public:
    void append(std::shared_ptr<const Middleware> m) { layers_.push_back(std::move(m)); }
    void prepend(std::shared_ptr<const Middleware> m) { layers_.insert(layers_.begin(), std::move(m)); }
    // Runs the request through every layer and finally through `endpoint`.
    boost::asio::awaitable<Response> run(Request& req, const Next& endpoint) const;

private:
    std::vector<std::shared_ptr<const Middleware>> layers_;
};

struct CorsOptions {
    enum class Origin { Any, RequestOrigin };
    Origin allowed_origin = Origin::Any;
    std::vector<std::string> allowed_methods;
    std::vector<std::string> allowed_headers;
    bool allow_credentials = false;
    int max_age = 600;
    std::vector<std::string> exposed_headers;
};

// Answers preflight requests itself and writes the CORS headers onto the
// response of the layers inside it. Requests without an Origin header pass
// untouched.
class CorsMiddleware : public Middleware {
public:
    explicit CorsMiddleware(CorsOptions opts);
    boost::asio::awaitable<Response> respond(Request& req, const Next& next) const override;

private:
    void apply(Response& res, std::string_view origin) const;

    CorsOptions opts_;
    // Header values, joined once at construction.
    std::string methods_;
    std::string headers_;
    std::string max_age_;
    std::string exposed_;
};

// Logs each request's method and path at info, with secret path
// parameters masked.
class RequestLogMiddleware : public Middleware {
public:
    RequestLogMiddleware(const Router& router, std::shared_ptr<spdlog::logger> log)
        : router_(router), log_(std::move(log)) {}
    boost::asio::awaitable<Response> respond(Request& req, const Next& next) const override;

private:
    const Router& router_;
    std::shared_ptr<spdlog::logger> log_;
};

// Turns failures into {"error": true, "reason": ...} answers. A write whose
// outcome is unknown is logged with its method and path (secret path
// parameters masked, given the router), so that an operator can look.
class ErrorMiddleware : public Middleware {
public:
    explicit ErrorMiddleware(std::shared_ptr<spdlog::logger> log, const Router* router = nullptr)
        : log_(std::move(log)), router_(router) {}
    boost::asio::awaitable<Response> respond(Request& req, const Next& next) const override;

private:
    std::shared_ptr<spdlog::logger> log_;
    const Router* router_;
};

// The error answer for a failure, as the error layer renders it.
Response error_response(status s, std::string_view reason);

}  // namespace http
