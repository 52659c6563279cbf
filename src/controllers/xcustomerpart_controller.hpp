#pragma once
#include "controllers/collection.hpp"
#include "http/router.hpp"
#include "models/xcustomerpartnumber.hpp"

namespace controllers {

// /api/v1.0/xcustomerparts: the customers' own numbers for part numbers.
struct XCustomerPartController {
    using Record = models::XCustomerPartNumber;
    using UpdateBody = models::XCustomerPartNumber::Input;

    static void boot(const http::RouteGroup& api);

    static awaitable<Response> create(Request& req);

    // The base query with each link's customer and part number: the link
    // that `:id` names where it reads as an integer, every link otherwise.
    static db::Query<models::XCustomerPartNumber> qbase(const Request& req);
    // Points a stored link at the body's customer and part number (400 where
    // the body does not name both) and rewrites its other fields.
    static void BuildOutput(models::XCustomerPartNumber& link, const models::XCustomerPartNumber::Input& input);
    // A link as stored, with the customer and part number it was loaded with.
    static models::XCustomerPartNumber::Output BuildOutput(const models::XCustomerPartNumber& link);
    // The update's answer echoes the body's two objects as they were sent.
    static models::XCustomerPartNumber::Output updated(const models::XCustomerPartNumber& link,
                                                       models::XCustomerPartNumber::Input& input);
};

}  // namespace controllers
