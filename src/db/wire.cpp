#include "db/wire.hpp"

namespace wire {

json::value parse_json(std::string_view body) {
    boost::system::error_code ec;
    json::value v = json::parse(body, ec);
    if (ec) throw db::DecodeError("The body is not valid JSON: " + ec.message() + ".");
    return v;
}

}  // namespace wire
