#pragma once
// What the controllers share: path parameters read as integers, bodies read
// as wire forms, answers written as JSON, and the loop's database.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/context.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/wire.hpp"
#include "http/body_memory.hpp"
#include "http/request.hpp"

namespace controllers {

using boost::asio::awaitable;
using http::Request;
using http::Response;
using http::status;

// Decimal digits with an optional sign, within the signed 64-bit range;
// any other text, the empty text included, is no integer.
std::optional<std::int64_t> parse_integer(std::string_view text);

// The path parameter read as an integer; nullopt when it does not read as one.
std::optional<std::int64_t> int_param(const Request& req, std::string_view name);

// The path parameter read as an integer, or the request fails with `failure`.
std::int64_t int_param_or(const Request& req, std::string_view name, status failure);

// The query parameter read as an integer: nullopt when absent, 400 when it is
// not an integer.
std::optional<std::int64_t> int_query(const Request& req, std::string_view name);

// A path parameter the route always binds.
std::string text_param(const Request& req, std::string_view name);

inline db::Pool& database(const Request& req) { return req.loop->db; }

// The body read as T. Decoding takes its memory from the request's share of
// the decoding budget: 413 past the body's own bound, 503 when the bodies
// being decoded at once have taken the whole budget.
template <class T>
T body(const Request& req) {
    http::BodyArena arena(req.decode_budget, req.body().size());
    return wire::parse<T>(req.body(), arena.storage());
}

template <class T>
Response json(const T& value, status s = status::ok) {
    return http::json_response(s, wire::serialize(value));
}

[[noreturn]] inline void fail(status s) { throw http::Abort(s); }

}  // namespace controllers
