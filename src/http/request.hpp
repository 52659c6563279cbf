#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http/body_memory.hpp"
#include "http/spool.hpp"
#include "http/errors.hpp"

namespace http {

struct LoopContext;

namespace beast_http = boost::beast::http;
using verb = beast_http::verb;
using status = beast_http::status;

// An answer: the message, and where `spooled` is set, the file its body is
// sent from (body() is then unused), or where that has no file, the length
// of the body that the answer to HEAD leaves out.
struct Response : beast_http::response<beast_http::string_body> {
    using Message = beast_http::response<beast_http::string_body>;
    using Message::Message;
    Response() = default;
    Response(Message m) : Message(std::move(m)) {}

    std::shared_ptr<const SpoolFile> spooled;
};

// One request as the handlers see it: the parsed message, the path
// parameters bound by the router and the decoded query string.
struct Request {
    beast_http::request<beast_http::string_body> message;
    std::string path;                                  // decoded path, without the query
    std::map<std::string, std::string> params;         // path parameters (values keep their case)
    std::multimap<std::string, std::string> query;     // decoded query parameters
    LoopContext* loop = nullptr;                       // the event loop's services (database pool, workers)
    MemoryBudget* memory_budget = nullptr;             // the memory budget shared by every request
    SpoolPlace* spool_place = nullptr;                 // where long answers wait for their clients
    // What decoding the body holds of that budget, from the first decoding
    // to the end of the request.
    std::optional<BudgetShare> decoded;

    // What the answer holds of the same budget (the rows it is written
    // from, its text), from the first rows read to the end of the request.
    std::optional<BudgetShare> answered;

    BudgetShare& decoding() {
        if (!decoded) decoded.emplace(memory_budget);
        return *decoded;
    }
    BudgetShare& answering() {
        if (!answered) answered.emplace(memory_budget);
        return *answered;
    }

    verb method() const { return message.method(); }
    // The path part of the request target, still percent-encoded.
    std::string_view target_path() const {
        std::string_view t = message.target();
        return t.substr(0, t.find('?'));
    }
    const std::string& body() const { return message.body(); }
    std::string_view header(beast_http::field f) const {
        auto it = message.find(f);
        return it == message.end() ? std::string_view{} : std::string_view(it->value());
    }
    std::string_view header(std::string_view name) const {
        auto it = message.find(name);
        return it == message.end() ? std::string_view{} : std::string_view(it->value());
    }
    // Path parameter by name; nullopt when the route has no such parameter.
    std::optional<std::string> param(std::string_view name) const {
        auto it = params.find(std::string(name));
        if (it == params.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> query_value(std::string_view name) const {
        auto it = query.find(std::string(name));
        if (it == query.end()) return std::nullopt;
        return it->second;
    }
};

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

// Helpers for building answers.
Response text_response(status s, std::string body, std::string_view content_type = "text/plain; charset=utf-8");
Response json_response(status s, std::string body);
Response empty_response(status s);
// A JSON answer whose body was written into `spool`.
Response json_response(status s, Spool& spool);

// The status line and header fields of `res` with the blank line that ends
// them, byte for byte as an HTTP/1.1 serializer writes them; the body follows.
std::string render_head(const Response& res);

}  // namespace http
