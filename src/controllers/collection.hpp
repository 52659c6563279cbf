#pragma once
// The five basic routes of a collection (list, read, create, update,
// delete), written once for every collection whose routes follow the common
// pattern. What differs between collections is a `Policy`, which each
// controller states beside its route table, so that every status its basic
// routes answer is decided in one visible place.
//
// A controller C describes its collection:
//   C::Record                            the record type
//   C::CreateBody, C::UpdateBody         the body forms of the two writes
//   C::BuildOutput(const CreateBody&)    a new record from a create body (it
//                                        may refuse the body with 400)
//   C::BuildOutput(Record&, const UpdateBody&)
//                                        copies an update body onto the stored
//                                        row (it may refuse the body with 400)
//   C::BuildOutput(const Record&)        the output form of a row (or
//   C::ReadOutput(const Record&)         where the collection names it so)
//   C::qbase(req)                        (optional) the base query with the
//                                        loads of the list and the read;
//                                        `controllers::qbase` otherwise
//   C::updated(const Record&, UpdateBody&)
//                                        (optional) the update's answer, where
//                                        it is not the row's output form
#include <span>
#include <string_view>
#include <vector>

#include "controllers/support.hpp"

namespace controllers {

// Whether the update reads its `:id` before or after its body: a request
// failing both is answered by whichever comes first.
enum class IdCheck { BeforeBody, AfterBody };

// How a route answers a row: the record JSON, or the collection's output form.
enum class Form { Record, Output };

// The create answers the row as the database stored it, or as it was built
// (with the id the database chose): a DATE column keeps only the day, but
// the answer shows the full date-time that was sent.
enum class Created { AsStored, AsBuilt };

// GET <group>/:id: the statuses for a path id that is no integer and for
// no row with the id, and the answer's form.
struct ReadRule {
    status bad_id;
    status missing;
    Form form = Form::Output;
};

// POST <group>/:id: whether `:id` is checked before the body, and the status
// for no row with the id. `loads`: the row is read with the read's loads
// (the answer shows them), else bare. The columns written are `writes` where
// given, else every stored column but the key and `keeps`.
struct UpdateRule {
    IdCheck id;
    status missing;
    bool loads = false;
    std::span<const std::string_view> writes = {};
    std::span<const std::string_view> keeps = {};
};

// DELETE <group>/:id: the statuses for a path id that is no integer, for no
// row with the id, and for a delete done (200 or 204, with no body either way).
struct DeleteRule {
    status bad_id;
    status missing;
    status done;
};

// Where the basic routes of collections differ; each controller states its
// own beside its route table.
struct Policy {
    Form list = Form::Output;
    ReadRule read;
    Created create = Created::AsStored;
    UpdateRule update;
    DeleteRule destroy;
};

template <class C>
class Collection {
public:
    using Record = typename C::Record;

    explicit constexpr Collection(const Policy& policy) : policy_(&policy) {}

    // GET <group>: every row in database order.
    http::Handler list() const {
        return [p = policy_](Request& req) { return answer_list(req, p->list); };
    }
    // GET <group>/:id
    http::Handler read() const {
        return [p = policy_](Request& req) { return read_row(req, *p); };
    }
    // POST <group>: inserts the record built from the body; the database
    // chooses the id unless the built record carries one.
    http::Handler create() const {
        return [p = policy_](Request& req) { return create_row(req, *p); };
    }
    // POST <group>/:id: reads the row, copies the body onto it and writes the
    // policy's columns back.
    http::Handler update() const {
        return [p = policy_](Request& req) { return update_row(req, *p); };
    }
    // DELETE <group>/:id
    http::Handler destroy() const {
        return [p = policy_](Request& req) { return destroy_row(req, *p); };
    }

    // The base query of the list and the read.
    static db::Query<Record> query(Request& req) {
        if constexpr (requires { C::qbase(req); }) return C::qbase(req);
        else return qbase<Record>(req);
    }

    // The output form of a row.
    static auto output(const Record& row) {
        if constexpr (requires { C::ReadOutput(row); }) return C::ReadOutput(row);
        else return C::BuildOutput(row);
    }

    // A row answered in the form `form` asks for.
    static Response answer(const Record& row, Form form) {
        if (form == Form::Record) return json(row);
        return json(output(row));
    }

    // Every row of the base query, in the form `form` asks for.
    static awaitable<Response> answer_list(Request& req, Form form) {
        if (form == Form::Record) return answer_all(req, query(req));
        return answer_all(req, query(req), [](const Record& row) { return output(row); });
    }

    // Inserts a new record (the database chooses the id unless the record
    // carries one) and answers its output form as `created` says.
    static awaitable<Response> store(Request& req, Record record, Created created) {
        if (created == Created::AsBuilt) {
            auto written = record;
            co_await db::create(database(req), written);
            record.id = written.id;
        } else {
            co_await db::create(database(req), record);
        }
        co_return json(output(record));
    }

private:
    static awaitable<Response> read_row(Request& req, const Policy& p) {
        int_param_or(req, "id", p.read.bad_id);
        auto row = co_await query(req).first();
        if (!row) fail(p.read.missing);
        co_return answer(*row, p.read.form);
    }

    static awaitable<Response> create_row(Request& req, const Policy& p) {
        auto input = co_await body<typename C::CreateBody>(req);
        co_return co_await store(req, C::BuildOutput(input), p.create);
    }

    static awaitable<Response> update_row(Request& req, const Policy& p) {
        if (p.update.id == IdCheck::BeforeBody) int_param_or(req, "id", status::bad_request);
        auto input = co_await body<typename C::UpdateBody>(req);
        if (p.update.id == IdCheck::AfterBody) int_param_or(req, "id", status::bad_request);
        auto read = p.update.loads ? query(req) : qbase<Record>(req);
        auto row = co_await read.first();
        if (!row) fail(p.update.missing);
        C::BuildOutput(*row, input);
        if (!co_await write(req, *row, p)) fail(p.update.missing);
        if constexpr (requires { C::updated(*row, input); }) co_return json(C::updated(*row, input));
        else co_return json(output(*row));
    }

    static awaitable<bool> write(Request& req, Record& row, const Policy& p) {
        if (p.update.writes.empty() && p.update.keeps.empty()) co_return co_await db::update_all(database(req), row);
        std::vector<std::string_view> columns(p.update.writes.begin(), p.update.writes.end());
        if (columns.empty()) columns = columns_but<Record>(p.update.keeps);
        co_return co_await db::update(database(req), row, std::move(columns));
    }

    static awaitable<Response> destroy_row(Request& req, const Policy& p) {
        auto id = int_param_or(req, "id", p.destroy.bad_id);
        if (!co_await db::destroy<Record>(database(req), id)) fail(p.destroy.missing);
        co_return http::empty_response(p.destroy.done);
    }

    const Policy* policy_;
};

}  // namespace controllers
