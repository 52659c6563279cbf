#pragma once
// The five basic routes of a collection (list, read, create, update,
// delete), written once for every collection whose rules they follow.
//
// A controller C serves as the description of its collection:
//   C::Record                            the record type
//   C::CreateBody, C::UpdateBody         the body forms of the two writes
//   C::BuildOutput(const CreateBody&)    a new record from a create body
//   C::BuildOutput(Record&, const UpdateBody&)
//                                        copies an update body onto a read row
//   C::BuildOutput(const Record&)        the answer form of a row
//   C::readLoads()                       (optional) eager loads of the read
// The statuses that differ between collections (those of the update and the
// delete) are template arguments, so that each route table shows its own.
#include <vector>

#include "controllers/collection.hpp"

namespace controllers {

template <class C>
struct Crud {
    using Record = typename C::Record;

    // GET <group>: every row in database order.
    static awaitable<Response> readAll(Request& req) {
        return answer_all(db::Query<Record>(database(req)), [](const Record& r) { return C::BuildOutput(r); });
    }

    // GET <group>/:id; 400 when `:id` is no integer, 500 (in every
    // collection) when no row has it.
    static awaitable<Response> read(Request& req) {
        auto query = qbase<Record>(req);
        if constexpr (requires { C::readLoads(); })
            for (auto& l : C::readLoads()) query.with(l.relation, l.nested);
        auto row = co_await read_named(req, std::move(query));
        co_return json(C::BuildOutput(row));
    }

    // POST <group>: inserts the record built from the body.
    static awaitable<Response> create(Request& req) {
        auto record = C::BuildOutput(body<typename C::CreateBody>(req));
        co_await db::create(database(req), record);
        co_return json(C::BuildOutput(record));
    }

    // POST <group>/:id: reads the row, copies the body onto it and writes
    // every stored column back. `Missing` when no row has the id.
    template <IdCheck Order, status Missing>
    static awaitable<Response> update(Request& req) {
        std::int64_t id = 0;
        if constexpr (Order == IdCheck::BeforeBody) id = int_param_or(req, "id", status::bad_request);
        auto input = body<typename C::UpdateBody>(req);
        if constexpr (Order == IdCheck::AfterBody) id = int_param_or(req, "id", status::bad_request);
        auto& db = database(req);
        auto row = co_await db::find<Record>(db, id);
        if (!row) fail(Missing);
        C::BuildOutput(*row, input);
        if (!co_await db::update_all(db, *row)) fail(Missing);
        co_return json(C::BuildOutput(*row));
    }

    // DELETE <group>/:id: 200 with no body; `Missing` when no row has the id.
    template <status Missing>
    static awaitable<Response> destroy(Request& req) {
        return destroy_named<Record>(req, Missing);
    }
};

}  // namespace controllers
