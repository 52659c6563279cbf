#include "http/request.hpp"

namespace http {

Response text_response(status s, std::string body, std::string_view content_type) {
    Response res{s, 11};
    res.set(beast_http::field::content_type, content_type);
    res.body() = std::move(body);
    return res;
}

Response json_response(status s, std::string body) {
    return text_response(s, std::move(body), "application/json; charset=utf-8");
}

Response empty_response(status s) {
    return Response{s, 11};
}

}  // namespace http
