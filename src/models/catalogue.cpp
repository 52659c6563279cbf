// The schemas of the application catalogue.
#include "models/application.hpp"
#include "models/model_do.hpp"

using namespace models;

// A make owns no column for its models. The list is found from the other side, through the makeId
// column of the Model table.
template <>
const db::Schema<Make>& db::schema<Make>() {
    // The "makeId" given to the children mapping has to stay the same as the column in ModelDO's
    // own make mapping, or the two ends of the link would use different columns. The false flag
    // means that the audit dates are not stamped here.
    static const db::Schema<Make> s{
        "Make",
        false,
        {
            db::value<&Make::id>("id", "id"),
            db::value<&Make::name>("name", "name"),
            db::value<&Make::description>("description", "description"),
            db::value<&Make::createdate>("createdate", "createDate"),
            db::value<&Make::createuserid>("createuserid", "createUserId"),
            db::value<&Make::updatedate>("updatedate", "updateDate"),
            db::value<&Make::updateuserid>("updateuserid", "updateUserId"),
            db::children<&Make::models, &ModelDO::make>("models", "makeId"),
        }};
    return s;
}

// Has the same shape as the make: named, described and audited, with its models reached through a
// column on their side.
template <>
const db::Schema<Product>& db::schema<Product>() {
    // Here the link runs over productId, so a model appears under one make and one product
    // independently. Renaming that column means changing this mapping and the product mapping of
    // ModelDO together.
    static const db::Schema<Product> s{
        "Product",
        false,
        {
            db::value<&Product::id>("id", "id"),
            db::value<&Product::name>("name", "name"),
            db::value<&Product::description>("description", "description"),
            db::value<&Product::createdate>("createdate", "createDate"),
            db::value<&Product::createuserid>("createuserid", "createUserId"),
            db::value<&Product::updatedate>("updatedate", "updateDate"),
            db::value<&Product::updateuserid>("updateuserid", "updateUserId"),
            db::children<&Product::models, &ModelDO::product>("models", "productId"),
        }};
    return s;
}

// The model is the child end of both links above, and in turn the optional parent of a fitment,
// which refers to it by modelId.
template <>
const db::Schema<ModelDO>& db::schema<ModelDO>() {
    // The table is called Model, without the suffix of the C++ type. The true after it makes the
    // data layer stamp the creation and update dates, unlike the other schemas in this catalogue.
    // Both parents are marked required, so a model needs a make and a product before it can be
    // stored.
    static const db::Schema<ModelDO> s{
        "Model",
        true,
        {
            db::value<&ModelDO::id>("id", "id"),
            db::value<&ModelDO::name>("name", "name"),
            db::value<&ModelDO::description>("description", "description"),
            db::value<&ModelDO::displacement>("displacement", "displacement"),
            db::value<&ModelDO::createdate>("createdate", "createDate"),
            db::value<&ModelDO::createuserid>("createuserid", "createUserId"),
            db::value<&ModelDO::updatedate>("updatedate", "updateDate"),
            db::value<&ModelDO::updateuserid>("updateuserid", "updateUserId"),
            db::parent<&ModelDO::make>("make", "makeId", true),
            db::parent<&ModelDO::product>("product", "productId", true),
        }};
    return s;
}

// An engine has no links of its own in this mapping. Fitments point to it through engineId, and no
// list leads back from the engine to them.
template <>
const db::Schema<Engine>& db::schema<Engine>() {
    // Both audit dates carry the date option, so they are handled as calendar days: 2024-03-05
    // 14:30 keeps only 2024-03-05. Code that compares them with full timestamps must allow for the
    // lost time of day. Nothing stamps them, as the flag is false.
    static const db::Schema<Engine> s{
        "Engine",
        false,
        {
            db::value<&Engine::id>("id", "id"),
            db::value<&Engine::description>("description", "description"),
            db::value<&Engine::displacement>("displacement", "displacement"),
            db::value<&Engine::createdate>("createdate", "createDate", {.date = true}),
            db::value<&Engine::createuserid>("createuserid", "createUserId"),
            db::value<&Engine::updatedate>("updatedate", "updateDate", {.date = true}),
            db::value<&Engine::updateuserid>("updateuserid", "updateUserId"),
        }};
    return s;
}

// Ties the catalogue together: a fitment refers to a model and an engine described above, and to a
// part number.
template <>
const db::Schema<ApplicationDO>& db::schema<ApplicationDO>() {
    // The parent mappings use a key for the nested record and a different column for its id, for
    // example "model" and modelId. Their false argument keeps each link optional, in contrast to
    // the required parents of ModelDO.
    static const db::Schema<ApplicationDO> s{
        "Application",
        false,
        {
            db::value<&ApplicationDO::id>("id", "id"),
            db::value<&ApplicationDO::description>("description", "description"),
            db::value<&ApplicationDO::createdate>("createdate", "createDate"),
            db::value<&ApplicationDO::createuserid>("createuserid", "createUserId"),
            db::value<&ApplicationDO::updatedate>("updatedate", "updateDate"),
            db::value<&ApplicationDO::updateuserid>("updateuserid", "updateUserId"),
            db::value<&ApplicationDO::arrangement>("arrangement", "arrangement"),
            db::value<&ApplicationDO::serialprefix>("serialprefix", "serialPrefix"),
            db::value<&ApplicationDO::oe>("oe", "oe"),
            db::value<&ApplicationDO::motor>("motor", "motor"),
            db::value<&ApplicationDO::electric>("electric", "electric"),
            db::value<&ApplicationDO::plumbing>("plumbing", "plumbing"),
            db::value<&ApplicationDO::voltage>("voltage", "voltage"),
            db::value<&ApplicationDO::type>("type", "type"),
            db::value<&ApplicationDO::enginecapacity>("enginecapacity", "engineCapacity"),
            db::value<&ApplicationDO::transcapacity>("transcapacity", "transCapacity"),
            db::value<&ApplicationDO::hydcapacity>("hydcapacity", "hydCapacity"),
            db::value<&ApplicationDO::startingserial>("startingserial", "startingSerial"),
            db::value<&ApplicationDO::endingserial>("endingserial", "endingSerial"),
            db::parent<&ApplicationDO::model>("model", "modelId", false),
            db::parent<&ApplicationDO::partnumber>("partnumber", "partNumberId", false),
            db::parent<&ApplicationDO::engine>("engine", "engineId", false),
        }};
    return s;
}
