#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

#include "db/connection.hpp"

namespace db {

// A named unit of schema work. The name is its identity in the migration log.
struct Migration {
    std::string name;
    std::function<boost::asio::awaitable<void>(Connection&)> prepare;
    std::function<boost::asio::awaitable<void>(Connection&)> revert;
};

}  // namespace db
