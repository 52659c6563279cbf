#pragma once
#include <boost/beast/http/status.hpp>
#include <stdexcept>
#include <string>

#include "jsontext/errors.hpp"

namespace http {

namespace beast_http = boost::beast::http;

// A failure that carries a bare HTTP status. The error layer answers it with
// the status's standard reason phrase.
struct Abort : std::runtime_error {
    beast_http::status status;
    explicit Abort(beast_http::status s)
        : std::runtime_error(std::string(beast_http::obsolete_reason(s))), status(s) {}
};

// A request body (or query) that cannot be read as the form a route expects
// fails with jsontext::DecodeError, which the error layer answers 400 with
// its description.

// Anything else that escapes a handler (database failures included) is
// answered 500 "Something went wrong.".
inline constexpr const char* kGenericReason = "Something went wrong.";

}  // namespace http
