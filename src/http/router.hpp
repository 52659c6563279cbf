#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"

namespace http {

// Matches request paths against registered routes, word by word.
// Constant words match without regard to letter case; a parameter word
// (":name") binds the request's word as it stands. At the same place a
// constant word is tried before a parameter. Empty words are ignored, so
// "/api//v1.0/users/" is "/api/v1.0/users". Paths are taken as they stand in
// the request target (without the query): they are split into words first
// and each word is percent-decoded afterwards, so "a%2Fb" is one word.
// HEAD matches a path's HEAD route where it has one, and its GET route
// otherwise.
class Router {
public:
    struct Match {
        const Handler* handler;
        std::map<std::string, std::string> params;
    };

    void add(verb method, std::string_view path, Handler handler);
    std::optional<Match> match(verb method, std::string_view path) const;

    // The path for the request log: where the path has the shape of a route
    // with a parameter named "password" (of any method, and whatever words
    // follow), that word and everything after it read "********". Other paths
    // are returned unchanged.
    std::string masked(verb method, std::string_view path) const;

private:
    struct Node;
    std::shared_ptr<Node> root_;
};

// A prefix of path words under which routes are added.
class RouteGroup {
public:
    RouteGroup(Router& router, std::vector<std::string> prefix = {})
        : router_(&router), prefix_(std::move(prefix)) {}

    RouteGroup grouped(std::string_view words) const;  // "api/v1.0" or "users"

    void get(std::string_view path, Handler h) { on(verb::get, path, std::move(h)); }
    void post(std::string_view path, Handler h) { on(verb::post, path, std::move(h)); }
    void put(std::string_view path, Handler h) { on(verb::put, path, std::move(h)); }
    void patch(std::string_view path, Handler h) { on(verb::patch, path, std::move(h)); }
    void del(std::string_view path, Handler h) { on(verb::delete_, path, std::move(h)); }
    void on(verb method, std::string_view path, Handler h);

private:
    Router* router_;
    std::vector<std::string> prefix_;
};

}  // namespace http
