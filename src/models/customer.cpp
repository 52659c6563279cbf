/*
 * Maps customers to their table and to the records that refer to them. The related headers are
 * included because the customer header only forward-declares those types, while the mappings below
 * need their members.
 */
#include "models/customer.hpp"

#include "models/customerprint.hpp"
#include "models/customerspec.hpp"
#include "models/xcustomerpartnumber.hpp"

using namespace models;

template <>
const db::Schema<Customer>& db::schema<Customer>() {
    // Prints and specifications are found by their own customerId column. Part numbers go through
    // XCustomerPartNumber, where customerId selects the customer's rows and partNumberId leads to
    // the part.
    static const db::Schema<Customer> s{
        "Customer",
        false,
        {
            db::value<&Customer::id>("id", "id"),
            db::value<&Customer::name>("name", "name"),
            db::value<&Customer::description>("description", "description"),
            db::value<&Customer::createdate>("createdate", "createDate"),
            db::value<&Customer::createuserid>("createuserid", "createUserId"),
            db::value<&Customer::updatedate>("updatedate", "updateDate"),
            db::value<&Customer::updateuserid>("updateuserid", "updateUserId"),
            db::children<&Customer::customerprints, &CustomerPrint::customer>("customerprints", "customerId"),
            db::children<&Customer::customerspecs, &CustomerSpec::customer>("customerspecs", "customerId"),
            db::siblings<&Customer::partnumbers, XCustomerPartNumber>("partnumbers", "customerId", "partNumberId"),
        }};
    return s;
}
