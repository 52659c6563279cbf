#include "controllers/customer_controller.hpp"

namespace controllers {

using models::Customer;

void CustomerController::boot(const http::RouteGroup& api) {
    using R = Crud<CustomerController>;
    auto customers = api.grouped("customers");
    customers.get("", R::readAll);
    customers.get(":id", R::read);
    customers.post("", R::create);
    customers.post(":id", R::update<IdCheck::AfterBody, status::internal_server_error>);
    customers.del(":id", R::destroy<status::internal_server_error>);
}

Customer CustomerController::BuildOutput(const Customer::Input& b) {
    return Customer(std::nullopt, b.name, b.description, b.createdate, b.createuserid, b.updatedate, b.updateuserid);
}

void CustomerController::BuildOutput(Customer& c, const Customer::Input& b) {
    c.name = b.name;
    c.description = b.description;
    copy_audit(c, b);
}

Customer::Output CustomerController::BuildOutput(const Customer& c) {
    return {c.id, c.name, c.description, c.createdate, c.createuserid, c.updatedate, c.updateuserid};
}

}  // namespace controllers
