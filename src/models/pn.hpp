#pragma once
#include <cstdint>
#include <optional>

#include "db/model.hpp"
#include "db/wire.hpp"

namespace models {

// One issued part number in the ledger. Nothing makes a number unique or
// required, and the ledger carries no audit fields.
struct PN : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> number;

    PN() = default;
    PN(std::optional<std::int64_t> id, std::optional<std::int64_t> number) : id(id), number(number) {}

    // Body of the create and update routes, and answer of the list, read,
    // create and update routes.
    struct Input {
        std::optional<std::int64_t> id;
        std::optional<std::int64_t> number;
    };
    using Output = Input;
};

BOOST_DESCRIBE_STRUCT(PN::Input, (), (id, number))

}  // namespace models

template <>
const db::Schema<models::PN>& db::schema<models::PN>();
