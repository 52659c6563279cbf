#include "controllers/model_controller.hpp"

namespace controllers {

using models::ModelDO;

void ModelController::boot(const http::RouteGroup& api) {
    auto models = api.grouped("models");
    models.get("", readAll);
    models.get(":id", read);
    models.post("", asyncCreate);
    models.post(":id", update);
    models.post("insert", insert);
}

namespace {

// Models with their make and product: the one the path's id names, or all.
db::Query<ModelDO> qbase(const Request& req) {
    auto query = controllers::qbase<ModelDO>(req);
    query.with("make").with("product");
    return query;
}

// The answer form: no displacement; the make and product where loaded.
ModelDO::Output output(const ModelDO& m) {
    ModelDO::Output out;
    out.id = m.id;
    out.name = m.name;
    out.description = m.description;
    copy_audit(out, m);
    if (m.make.loaded()) out.make = *m.make.value;
    if (m.product.loaded()) out.product = *m.product.value;
    return out;
}

}  // namespace

// GET models
awaitable<Response> ModelController::readAll(Request& req) {
    auto query = qbase(req);
    co_return co_await answer_all(req, std::move(query));
}

// GET models/:id
awaitable<Response> ModelController::read(Request& req) {
    auto query = qbase(req);
    auto model = co_await read_named(req, std::move(query));
    co_return json(output(model));
}

// POST models: a new model of the given make and product, written by user -1;
// the database chooses the id and the data layer stamps both dates. A body
// without make or product is refused by the table.
awaitable<Response> ModelController::asyncCreate(Request& req) {
    auto input = co_await body<ModelDO::Insert>(req);
    ModelDO model;
    model.name = input.name;
    model.product.id = input.productid;
    model.make.id = input.makeid;
    model.description = input.description;
    model.displacement = input.displacement;
    model.createuserid = -1;
    model.updateuserid = -1;
    co_await db::create(database(req), model);
    co_return json(model);
}

// POST models/:id: the fields of the body, what it lacks cleared. The
// displacement and the links to make and product stay as stored.
awaitable<Response> ModelController::update(Request& req) {
    int_param_or(req, "id", status::bad_request);
    auto input = co_await body<ModelDO::Input>(req);
    auto query = qbase(req);
    auto model = co_await read_named(req, std::move(query));
    if (!input.make || !input.product) fail(status::bad_request);
    model.name = input.name;
    model.description = input.description;
    model.createdate = input.createdate;
    model.createuserid = input.createuserid;
    model.updatedate = input.updatedate;  // replaced by the stamp of the write
    model.updateuserid = input.updateuserid;
    auto columns = columns_but<ModelDO>({"displacement", "makeId", "productId"});
    if (!co_await db::update(database(req), model, std::move(columns))) fail(status::internal_server_error);
    co_return json(output(model));
}

// POST models/insert: the body's id is the key; the data layer stamps both
// dates, so the body's date texts are not kept.
awaitable<Response> ModelController::insert(Request& req) {
    auto input = co_await body<ModelDO::Insert>(req);
    if (!input.id || !input.makeid || !input.productid) fail(status::bad_request);
    ModelDO model;
    model.id = input.id;
    model.name = input.name;
    model.description = input.description;
    model.createuserid = input.createuserid;
    model.updateuserid = input.updateuserid;
    model.make.id = input.makeid;
    model.product.id = input.productid;
    co_await db::create(database(req), model);
    co_return json(output(model));
}

}  // namespace controllers
