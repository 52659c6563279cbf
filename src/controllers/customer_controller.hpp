#pragma once
#include "controllers/collection.hpp"
#include "http/router.hpp"
#include "models/customer.hpp"

namespace controllers {

// /api/v1.0/customers: the customers of the maker.
struct CustomerController {
    using Record = models::Customer;
    using CreateBody = models::Customer::Input;
    using UpdateBody = models::Customer::Input;

    static void boot(const http::RouteGroup& api);

    // A new customer from a body; the database chooses its id.
    static models::Customer BuildOutput(const models::Customer::Input& body);
    // Copies a body onto a stored customer, which keeps its id.
    static void BuildOutput(models::Customer& customer, const models::Customer::Input& body);
    static models::Customer::Output BuildOutput(const models::Customer& customer);
};

}  // namespace controllers
