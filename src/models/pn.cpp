/*
 * Maps ledger entries to the "PN" table, whose two columns make up the whole record.
 */
#include "models/pn.hpp"

using namespace models;

template <>
const db::Schema<PN>& db::schema<PN>() {
    static const db::Schema<PN> s{"PN",
                                  false,
                                  {
                                      db::value<&PN::id>("id", "id"),
                                      db::value<&PN::number>("number", "number"),
                                  }};
    return s;
}
