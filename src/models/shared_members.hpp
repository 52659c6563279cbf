#pragma once
// Members that the wire forms of many records carry alike. A form takes
// them as described bases, so that each is listed once. A form's JSON holds
// the members of its bases first, base by base in the order they are named,
// then its own: a form whose members come in another order keeps them.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "db/time.hpp"

namespace models {

// The row's key.
struct Key {
    std::optional<std::int64_t> id;
};

// A name and a description, either of which may be absent.
struct Label {
    std::optional<std::string> name;
    std::optional<std::string> description;
};

// A name that a body must carry, and a description that it may.
struct NamedLabel {
    std::string name;
    std::optional<std::string> description;
};

// Who created the row and who last updated it, and when. Some forms carry
// the two dates as timestamps (`Audit`), others as text (`AuditText`).
template <class Date>
struct AuditOf {
    std::optional<Date> createdate;
    std::optional<std::int64_t> createuserid;
    std::optional<Date> updatedate;
    std::optional<std::int64_t> updateuserid;

    BOOST_DESCRIBE_CLASS(AuditOf, (), (createdate, createuserid, updatedate, updateuserid), (), ())
};
using Audit = AuditOf<db::Timestamp>;
using AuditText = AuditOf<std::string>;

BOOST_DESCRIBE_STRUCT(Key, (), (id))
BOOST_DESCRIBE_STRUCT(Label, (), (name, description))
BOOST_DESCRIBE_STRUCT(NamedLabel, (), (name, description))

}  // namespace models
