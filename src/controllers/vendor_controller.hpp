#pragma once
#include "controllers/collection.hpp"
#include "http/router.hpp"
#include "models/vendor.hpp"

namespace controllers {

// /api/v1.0/vendors: the suppliers of parts.
struct VendorController {
    using Record = models::Vendor;
    using CreateBody = models::Vendor::Output;
    using UpdateBody = models::Vendor::Input;

    static void boot(const http::RouteGroup& api);

    // A new vendor from a create body; the database chooses its id.
    static models::Vendor BuildOutput(const models::Vendor::Output& body);
    // Copies an update body onto a stored vendor, which keeps its id.
    static void BuildOutput(models::Vendor& vendor, const models::Vendor::Input& body);
    static models::Vendor::Output BuildOutput(const models::Vendor& vendor);
};

}  // namespace controllers
