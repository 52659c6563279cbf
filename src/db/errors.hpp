#pragma once
// The data layer's failures, which the error layer of the service answers as
// its own (500). A body that cannot be read as its form is the client's
// fault instead: that is jsontext::DecodeError.
#include <stdexcept>
#include <string>

namespace db {

// A failure reported by PostgreSQL or by the connection to it.
struct DbError : std::runtime_error {
    std::string sqlstate;  // empty when the connection itself failed
    DbError(std::string msg, std::string state = {}) : std::runtime_error(std::move(msg)), sqlstate(std::move(state)) {}
};

// A statement that never left the service: its connection broke before the
// statement was handed to the driver, so the database never saw it, and it
// may be sent again on another connection (outside a transaction).
struct NotSent : DbError {
    using DbError::DbError;
};

// A read that left the service, and whose connection the server or the
// network closed before its answer came. It changed nothing, so it may be
// sent again on another connection (outside a transaction).
struct ReadLost : DbError {
    using DbError::DbError;
};

// A statement that did not run because its prepared form no longer fits
// what it reads (a table changed under it); it is prepared anew when it is
// sent again. On a connection of its own, its caller sends it again, where
// that is safe.
struct StaleStatement : DbError {
    using DbError::DbError;
};

// No connection came free in time for the work: the service is busy, and
// the work was not begun.
struct Busy : DbError {
    using DbError::DbError;
};

// A write whose outcome is unknown: it left the service, and its connection
// broke (or its time ran out) before the database said whether it was
// committed. It may be stored.
struct OutcomeUnknown : DbError {
    using DbError::DbError;
};

}  // namespace db
