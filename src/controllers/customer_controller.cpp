/*
 * Serves the customers collection through the five shared routes alone: boot states the statuses,
 * and Collection calls the BuildOutput overloads to turn a body into a new record, to copy a body
 * onto a stored row and to shape a row into the answer.
 */
#include "controllers/customer_controller.hpp"

namespace controllers {

using models::Customer;

void CustomerController::boot(const http::RouteGroup& api) {
    // Static because each handler keeps a pointer to the policy and uses it after boot has
    // returned.
    static constexpr Policy policy{
        .read = {.bad_id = status::bad_request, .missing = status::internal_server_error},
        .update = {.id = IdCheck::AfterBody, .missing = status::internal_server_error},
        .destroy = {.bad_id = status::bad_request, .missing = status::internal_server_error, .done = status::ok},
    };
    const Collection<CustomerController> basic(policy);
    auto customers = api.grouped("customers");
    customers.get("", basic.list());
    customers.get(":id", basic.read());
    customers.post("", basic.create());
    customers.post(":id", basic.update());
    customers.del(":id", basic.destroy());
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
