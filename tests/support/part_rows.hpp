#pragma once
// Rows that records of other collections refer to, written straight into the
// database, and a part number as a request body carries it.
#include <boost/json.hpp>
#include <string>

#include "support/pg_admin.hpp"

namespace testing_app {

// A part number with a part code (and its part type) and, where asked, a
// status; returns its id.
std::string insert_part_number(testing_pg::SyncConnection& db, const std::string& number, bool with_status = true);

// A part number as a body must carry it: its id and every parent reference
// as an object (part code and status with an id, which only the part
// number's own routes would use).
boost::json::object part_number_json(std::int64_t id);

}  // namespace testing_app
