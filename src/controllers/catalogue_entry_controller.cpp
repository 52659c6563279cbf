#include "controllers/catalogue_entry_controller.hpp"

namespace controllers {

using models::Engine;
using models::Make;
using models::Product;

namespace {

// The statuses the three collections share: the read answers record JSON,
// and 404 both for a path id that is no integer and for no row; the creates
// answer the entry as built. The update's order and the status for a row
// missing on update and delete are each collection's own.
constexpr Policy entry_policy(IdCheck update_id, status missing) {
    return {
        .list = Form::Record,
        .read = {.bad_id = status::not_found, .missing = status::not_found, .form = Form::Record},
        .create = Created::AsBuilt,
        .update = {.id = update_id, .missing = missing},
        .destroy = {.bad_id = status::bad_request, .missing = missing, .done = status::ok},
    };
}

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
    // The update refuses a path id that is no integer before it reads the
    // body; a missing make or product is 404.
    static constexpr Policy policy = entry_policy(IdCheck::BeforeBody, status::not_found);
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
    // The update reads the body first, so a request failing both is answered
    // with the decoding fault; a missing engine is 500 on update and delete.
    static constexpr Policy policy = entry_policy(IdCheck::AfterBody, status::internal_server_error);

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

}  // namespace

template <class R>
void CatalogueEntryController<R>::boot(const http::RouteGroup& api) {
    const Collection<CatalogueEntryController> basic(Entry<R>::policy);
    auto entries = api.grouped(Entry<R>::group);
    entries.get("", basic.list());
    entries.get(":id", basic.read());
    entries.post("", basic.create());
    entries.post(":id", basic.update());
    entries.del(":id", basic.destroy());
    entries.post("insert", insert);
}

// A new entry from a create body: the database chooses the id.
template <class R>
R CatalogueEntryController<R>::BuildOutput(const typename R::Input& input) {
    R record;
    Entry<R>::copy(record, input);
    return record;
}

// Every field of the body; what it lacks is cleared.
template <class R>
void CatalogueEntryController<R>::BuildOutput(R& record, const typename R::Input& input) {
    Entry<R>::copy(record, input);
}

template <class R>
typename R::Output CatalogueEntryController<R>::BuildOutput(const R& record) {
    return Entry<R>::output(record);
}

template <class R>
typename R::Output CatalogueEntryController<R>::updated(const R& record, typename R::Input& input) {
    return Entry<R>::updated(record, input);
}

// POST <group>/insert: the body's id is the key.
template <class R>
awaitable<Response> CatalogueEntryController<R>::insert(Request& req) {
    auto input = co_await body<typename R::Insert>(req);
    if (!input.id) fail(status::bad_request);
    co_return co_await Collection<CatalogueEntryController>::store(req, Entry<R>::flat(input), Created::AsBuilt);
}

template struct CatalogueEntryController<Make>;
template struct CatalogueEntryController<Product>;
template struct CatalogueEntryController<Engine>;

}  // namespace controllers
