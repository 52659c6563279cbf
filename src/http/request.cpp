/*
 * Builds the answers that handlers return and renders an answer's head as text, which the server
 * sends ahead of the body.
 */
#include "http/request.hpp"

namespace http {

Response text_response(status s, std::string body, std::string_view content_type) {
    // 11 is Beast's number for HTTP/1.1 (major times ten plus minor); serve() later replaces it
    // with the request's version.
    Response res{s, 11};
    res.set(beast_http::field::content_type, content_type);
    res.body() = std::move(body);
    return res;
}

Response json_response(status s, std::string body) {
    return text_response(s, std::move(body), "application/json; charset=utf-8");
}

Response json_response(status s, Spool& spool) {
    Response res = text_response(s, {}, "application/json; charset=utf-8");
    // Where this sets `spooled`, write_response() sends that file and not the body.
    spool.finish(res.body(), res.spooled);
    return res;
}

Response empty_response(status s) {
    return Response{s, 11};
}

// Adds no fields itself, so the body's length and keep-alive must be set on `res` beforehand.
std::string render_head(const Response& res) {
    const std::string_view reason = res.reason();
    // 13 counts "HTTP/1.1 200 " up to the reason; the 2s are the line ends after the reason and
    // the last field.
    std::size_t size = 13 + reason.size() + 2 + 2;
    for (const auto& f : res.base()) size += f.name_string().size() + 2 + f.value().size() + 2;
    std::string out;
    out.reserve(size);
    const unsigned v = res.version();
    const unsigned code = res.result_int();
    const char line[13] = {'H', 'T', 'T', 'P', '/',
                           char('0' + v / 10 % 10), '.', char('0' + v % 10), ' ',
                           char('0' + code / 100 % 10), char('0' + code / 10 % 10), char('0' + code % 10), ' '};
    out.append(line, sizeof line);
    out += reason;
    out += "\r\n";
    for (const auto& f : res.base()) {
        out += f.name_string();
        out += ": ";
        out += f.value();
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

}  // namespace http
