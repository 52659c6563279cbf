#include "controllers/user_controller.hpp"

#include "http/errors.hpp"
#include "http/offload.hpp"
#include "models/password.hpp"

namespace controllers {

using models::Role;
using models::User;

void UserController::boot(const http::RouteGroup& api) {
    static constexpr Policy policy{
        .list = Form::Record,
        .read = {.bad_id = status::bad_request, .missing = status::not_found, .form = Form::Record},
        .update = {},  // the create and the update are routes of their own: they seal the password
        .destroy = {.bad_id = status::bad_request, .missing = status::not_found, .done = status::ok},
    };
    const Collection<UserController> basic(policy);
    auto users = api.grouped("users");
    users.get("", basic.list());
    users.get(":id", basic.read());
    users.get("login/:username/:password", login);
    users.post("", create);
    users.post(":id", update);
    users.post("import", bulk);
    users.del(":id", basic.destroy());
    users.post("insert", insert);
    users.post("in", insert2);
}

namespace {

// Replaces a clear password given by a client with its hash, so that only
// the hash is ever stored. Runs on a worker.
void seal_here(User& user) {
    if (user.password) user.hashpwd = models::password::hash_here(*user.password);
    else user.hashpwd.reset();
    user.password.reset();
}

// The same for every user of a list, hashed side by side across the worker pool.
awaitable<void> seal_passwords(Request& req, std::vector<User>& users) {
    // Once the stop's grace is over (the budget closed), the hashes not yet
    // begun are given up, so that the stop need not wait for them.
    auto seal = [&users, budget = req.memory_budget](std::size_t i) {
        if (budget && budget->closed()) throw http::Abort(status::service_unavailable);
        seal_here(users[i]);
    };
    co_await http::offload_each(req.loop->workers, users.size(), req.loop->worker_threads, std::move(seal));
}

awaitable<void> seal_password(Request& req, User& user) {
    auto seal = [&user](std::size_t) { seal_here(user); };
    co_await http::offload_each(req.loop->workers, 1, 1, std::move(seal));
}

awaitable<std::optional<User>> find_with_roles(db::Pool& db, std::int64_t id) {
    co_return co_await db::Query<User>(db).where("id", id).with("roles").first();
}

User::Output output_with_roles(const User& user, std::vector<std::optional<Role>> roles) {
    auto out = UserController::BuildOutput(user);
    out.roles = std::move(roles);
    return out;
}

}  // namespace

db::Query<User> UserController::qbase(const Request& req) {
    auto query = controllers::qbase<User>(req);
    query.with("roles");
    return query;
}

User UserController::BuildOutput(const User::Input& input) {
    User u;
    u.id = input.id;
    u.firstname = input.firstname;
    u.lastname = input.lastname;
    u.username = input.username;
    u.password = input.password;
    u.email = input.email;
    u.isactive = input.isactive;
    u.createdate = input.createdate;
    u.updatedate = input.updatedate;
    u.createuserid = input.createuserid.value_or(0);
    u.updateuserid = input.updateuserid.value_or(0);
    return u;
}

User::Output UserController::BuildOutput(const User& user) {
    User::Output out;
    out.id = user.id;
    out.firstname = user.firstname;
    out.lastname = user.lastname;
    out.username = user.username;
    out.password = {};  // never answered
    out.email = user.email;
    out.isactive = user.isactive;
    copy_audit(out, user);
    for (auto& r : user.roles.get()) out.roles.emplace_back(r);
    return out;
}

// GET users/login/:username/:password
awaitable<Response> UserController::login(Request& req) {
    auto username = text_param(req, "username");
    auto given = text_param(req, "password");
    auto& db = database(req);
    // Inactive accounts never log in (a missing flag counts as active).
    db::Query<User> query(db);
    query.where("userName", username).with("roles");
    std::vector<db::Condition> active{{"isActive", "IS NULL", std::nullopt}, {"isActive", "=", "true"}};
    query.where_any(std::move(active));
    auto candidates = co_await query.all();
    bool hashed_once = false;
    for (auto& user : candidates) {
        if (user.hashpwd) {
            hashed_once = true;
            if (co_await models::password::verify(req.loop->workers, *user.hashpwd, given))
                co_return json(BuildOutput(user));
        } else if (user.password && models::password::equals_legacy(*user.password, given)) {
            // A row from before passwords were hashed: move it to a hash now.
            auto hashed = co_await models::password::hash(req.loop->workers, given);
            co_await db.exec(
                "UPDATE \"User\" SET \"hashpwd\" = $1, \"password\" = NULL WHERE \"id\" = $2 AND \"password\" = $3",
                db::Params{}.add(hashed, true).add(std::to_string(*user.id)).add(*user.password, true));
            co_return json(BuildOutput(user));
        }
    }
    // An unknown or inactive name costs as much as a wrong password, so the
    // time of a failed login does not tell which it was.
    if (!hashed_once) co_await models::password::hash(req.loop->workers, given);
    fail(status::internal_server_error);
}

// POST users
awaitable<Response> UserController::create(Request& req) {
    auto input = co_await body<User::Input>(req);
    auto user = BuildOutput(input);
    co_await seal_password(req, user);
    co_await db::save(database(req), user);
    co_return json(output_with_roles(user, input.roles));
}

// POST users/:id
awaitable<Response> UserController::update(Request& req) {
    auto id = int_param_or(req, "id", status::bad_request);
    auto changes = co_await body<User>(req);
    auto& db = database(req);
    auto user = co_await find_with_roles(db, id);
    if (!user) fail(status::not_found);
    user->email = changes.email;
    user->firstname = changes.firstname;
    user->lastname = changes.lastname;
    user->password = changes.password;
    co_await seal_password(req, *user);
    std::vector<std::string_view> columns{"email", "firstName", "lastName", "password", "hashpwd"};
    if (!co_await db::update(db, *user, std::move(columns)))
        fail(status::not_found);
    co_return json(*user);
}

// POST users/import
awaitable<Response> UserController::bulk(Request& req) {
    auto users = co_await records_of<User::Input>(req, [](User::Input&& in) { return BuildOutput(in); });
    auto page = std::max<std::int64_t>(int_query(req, "page").value_or(1), 1);
    auto per = std::max<std::int64_t>(int_query(req, "per").value_or(10), 1);

    // Hash first, so the transaction does not hold the connection meanwhile.
    co_await seal_passwords(req, users);
    auto& db = database(req);
    co_await insert_all(req, users);

    co_return co_await answer_committed(req, [&db, page, per]() -> awaitable<Response> {
        User::Page answer;
        answer.metadata = {page, per, co_await db::Query<User>(db).count()};
        std::int64_t offset = 0;
        if (!__builtin_mul_overflow(page - 1, per, &offset)) {
            auto rows = co_await db::Query<User>(db).with("roles").offset(offset).limit(per).all();
            for (auto& u : rows) answer.items.push_back(BuildOutput(u));
        }
        co_return json(answer);
    });
}

// The flat inserts take the key, the audit ids, the names, the e-mail and the
// password; the user is active and has no user name, whatever the body says.
template <class Flat>
awaitable<Response> insert_flat(Request& req, std::optional<std::int64_t> id, const Flat& given) {
    User user;
    user.id = id;
    user.createuserid = given.createuserid;
    user.updateuserid = given.updateuserid;
    user.email = given.email;
    user.firstname = given.firstname;
    user.lastname = given.lastname;
    user.password = given.password;
    user.isactive = true;
    co_await seal_password(req, user);
    co_await db::create(database(req), user);
    co_return json(user);
}

// POST users/insert
awaitable<Response> UserController::insert(Request& req) {
    auto input = co_await body<User::Insert>(req);
    if (!input.id || !input.createuserid || !input.updateuserid) fail(status::bad_request);
    // An id text that is no integer leaves the key to the database.
    co_return co_await insert_flat(req, parse_integer(*input.id), input);
}

// POST users/in
awaitable<Response> UserController::insert2(Request& req) {
    auto given = co_await body<User>(req);
    if (!given.id) fail(status::bad_request);
    co_return co_await insert_flat(req, given.id, given);
}

}  // namespace controllers
