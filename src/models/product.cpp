/*
 * Maps products to the "Product" table and finds the models of a product through the "productId"
 * column on the model rows.
 */
#include "models/product.hpp"

#include "models/model_do.hpp"

using namespace models;

// The models entry points at a member of ModelDO, which needs the complete type; product.hpp only
// declares it, hence the extra include above.
template <>
const db::Schema<Product>& db::schema<Product>() {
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
