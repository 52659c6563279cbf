#pragma once
// The data layer's failures. The error layer of the service turns them into
// answers: a body that cannot be read as its form is the client's fault, any
// other failure is the service's.
#include <stdexcept>
#include <string>

namespace db {

// A failure reported by PostgreSQL or by the connection to it.
struct DbError : std::runtime_error {
    std::string sqlstate;  // empty when the connection itself failed
    DbError(std::string msg, std::string state = {}) : std::runtime_error(std::move(msg)), sqlstate(std::move(state)) {}
};

// A JSON document that cannot be read as the record or form expected of it;
// the message names the key that failed.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace db
