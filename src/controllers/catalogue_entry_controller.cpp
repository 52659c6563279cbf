#include "controllers/catalogue_entry_controller.hpp"

namespace controllers {

using models::Engine;
using models::Make;
using models::Product;

namespace {

// What each collection does its own way.
template <class R>
struct Entry;

// Makes and products have the same fields and bodies.
template <class R>
struct NamedEntry {
    static void copy(R& r, const typename R::Input& in) {
        r.name = in.name;
        r.description = in.description;
        copy_audit(r, in);
    }
    static R flat(const typename R::Insert& in) {
        R r;
        r.id = in.id;
        r.name = in.name;
        r.description = in.description;
        r.createdate = R::kel_dateparser(in.createdate);
        r.createuserid = in.createuserid;
        r.updatedate = R::kel_dateparser(in.updatedate);
        r.updateuserid = in.updateuserid;
        return r;
    }
    static typename R::Output output(const R& r) {
        typename R::Output out;
        out.id = r.id;
        out.name = r.name;
        out.description = r.description;
        copy_audit(out, r);
        return out;
    }
    // A missing row on update or delete.
    static constexpr status missing = status::not_found;
    // The update refuses a path id that is no integer before it reads the body.
    static constexpr bool id_before_body = true;
};

template <>
struct Entry<Make> : NamedEntry<Make> {
    static constexpr const char* group = "makes";
    // The update repeats the body's model list (it stores none of it).
    static Make::Output updated(const Make& r, Make::Input& in) {
        auto out = output(r);
        out.models = std::move(in.models);
        return out;
    }
};

template <>
struct Entry<Product> : NamedEntry<Product> {
    static constexpr const char* group = "products";
    static Product::Output updated(const Product& r, Product::Input&) { return output(r); }
};

template <>
struct Entry<Engine> {
    static constexpr const char* group = "engines";
    static constexpr status missing = status::internal_server_error;
    // The update reads the body first: a request failing both is answered
    // with the decoding fault.
    static constexpr bool id_before_body = false;

    static void copy(Engine& r, const Engine::Input& in) {
        r.description = in.description;
        r.displacement = in.displacement;
        copy_audit(r, in);
    }
    static Engine flat(const Engine::Insert& in) {
        Engine r;
        r.id = in.id;
        r.description = in.description;
        r.displacement = in.displacement;
        r.createdate = Engine::kel_dateparser(in.createdate);
        r.createuserid = in.createuserid;
        r.updatedate = Engine::kel_dateparser(in.updatedate);
        r.updateuserid = in.updateuserid;
        return r;
    }
    static Engine::Output output(const Engine& r) {
        Engine::Output out;
        out.id = r.id;
        out.description = r.description;
        out.displacement = r.displacement;
        copy_audit(out, r);
        return out;
    }
    static Engine::Output updated(const Engine& r, Engine::Input&) { return output(r); }
};

// Inserts the record and answers it as it was written, with its new id. An
// engine's DATE columns keep only the day, but the answer still shows the
// full date-times that were written.
template <class R>
awaitable<Response> insert_and_answer(Request& req, R record) {
    auto written = record;
    co_await db::create(database(req), written);
    record.id = written.id;
    co_return json(Entry<R>::output(record));
}

}  // namespace

template <class R>
void CatalogueEntryController<R>::boot(const http::RouteGroup& api) {
    auto entries = api.grouped(Entry<R>::group);
    entries.get("", readAll);
    entries.get(":id", read);
    entries.post("", create);
    entries.post(":id", update);
    entries.del(":id", destroy);
    entries.post("insert", insert);
}

// GET <group>
template <class R>
awaitable<Response> CatalogueEntryController<R>::readAll(Request& req) {
    co_return co_await answer_all(db::Query<R>(database(req)));
}

// GET <group>/:id
template <class R>
awaitable<Response> CatalogueEntryController<R>::read(Request& req) {
    auto id = int_param_or(req, "id", status::not_found);
    auto record = co_await db::find<R>(database(req), id);
    if (!record) fail(status::not_found);
    co_return json(*record);
}

// POST <group>: the database chooses the id.
template <class R>
awaitable<Response> CatalogueEntryController<R>::create(Request& req) {
    auto input = body<typename R::Input>(req);
    R record;
    Entry<R>::copy(record, input);
    co_return co_await insert_and_answer(req, std::move(record));
}

// POST <group>/:id: every field of the body; what it lacks is cleared.
template <class R>
awaitable<Response> CatalogueEntryController<R>::update(Request& req) {
    std::int64_t id = 0;
    if constexpr (Entry<R>::id_before_body) id = int_param_or(req, "id", status::bad_request);
    auto input = body<typename R::Input>(req);
    if constexpr (!Entry<R>::id_before_body) id = int_param_or(req, "id", status::bad_request);
    auto& db = database(req);
    auto record = co_await db::find<R>(db, id);
    if (!record) fail(Entry<R>::missing);
    Entry<R>::copy(*record, input);
    if (!co_await db::update_all(db, *record)) fail(Entry<R>::missing);
    co_return json(Entry<R>::updated(*record, input));
}

// DELETE <group>/:id
template <class R>
awaitable<Response> CatalogueEntryController<R>::destroy(Request& req) {
    co_return co_await destroy_named<R>(req, Entry<R>::missing);
}

// POST <group>/insert: the body's id is the key.
template <class R>
awaitable<Response> CatalogueEntryController<R>::insert(Request& req) {
    auto input = body<typename R::Insert>(req);
    if (!input.id) fail(status::bad_request);
    auto record = Entry<R>::flat(input);
    co_return co_await insert_and_answer(req, std::move(record));
}

template struct CatalogueEntryController<Make>;
template struct CatalogueEntryController<Product>;
template struct CatalogueEntryController<Engine>;

}  // namespace controllers
