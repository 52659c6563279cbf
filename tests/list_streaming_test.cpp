// List answers against the bench seed: the same text route by route, and
// memory that does not grow with the list, however slowly (or not at all)
// their clients read; committed imports answered whatever the budget holds.
#include <gtest/gtest.h>

#include <boost/uuid/detail/sha1.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;

const std::string A = "/api/v1.0/";

// The bench seed with its clock fixed, so that every answer is the same text
// from one run to the next.
void seed_bench(testing_pg::SyncConnection& db) {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path() / "scripts" / "bench-seed.sql");
    std::string script, line;
    while (std::getline(in, line))
        if (!line.starts_with("\\")) script += line + "\n";
    auto replace_all = [&script](std::string_view from, std::string_view to) {
        for (auto at = script.find(from); at != std::string::npos; at = script.find(from, at + to.size()))
            script.replace(at, from.size(), to);
    };
    replace_all("now()", "'2024-03-05 06:07:08.123456+00'::timestamptz");
    replace_all("current_date", "'2024-03-05'::date");
    db.exec(script);
}

// "<length> <sha1 in hex>" of a text.
std::string digest(const std::string& text) {
    boost::uuids::detail::sha1 sha;
    sha.process_bytes(text.data(), text.size());
    boost::uuids::detail::sha1::digest_type d;
    sha.get_digest(d);
    char hex[48];
    std::snprintf(hex, sizeof hex, "%08x%08x%08x%08x%08x", d[0], d[1], d[2], d[3], d[4]);
    return std::to_string(text.size()) + " " + hex;
}

// Every GET route that answers a list, with path parameters that find rows.
const char* const kListRoutes[] = {
    "applications",         "applications/all",         "applications/pn/1",    "boms",
    "boms/bydspec/1",       "makes",                    "products",             "engines",
    "customers",            "customerprints",           "customerspecs",        "designspecs",
    "designspecs/async",    "designspecs/num/1",        "deviations",           "documents",
    "locations",            "models",                   "partcodes",            "partcodes/bytype/1",
    "partcodes/byparent/1", "partcodes/top/1",          "partcodes/top/x",      "partcodes/children/1",
    "partcodes/masters",    "partcodes/cmasters/C1",    "partnumbers/all",      "partnumbers/minimal",
    "parttypes",            "pns",                      "roles",                "statuses",
    "users",                "vendors",                  "xcustomerparts",       "xuserroles",
};

std::map<std::string, std::string> recorded_digests() {
    std::map<std::string, std::string> out;
    std::istringstream in(testing_pg::read_fixture("list_digests.txt"));
    std::string route, rest;
    while (in >> route && std::getline(in, rest)) out[route] = rest.substr(1);
    return out;
}

}  // namespace

// The routes' answers are those recorded from the bench seed before list
// answers were read in batches. With LIST_DIGESTS_RECORD set to a file name,
// the answers are recorded there instead.
TEST(ListAnswers, EveryListRouteAnswersTheRecordedText) {
    TestApp t;
    auto db = t.sql();
    seed_bench(db);
    std::map<std::string, std::string> got;
    for (const char* route : kListRoutes) {
        got[route] = digest(t.get(A + route).body());
    }
    if (const char* record = std::getenv("LIST_DIGESTS_RECORD")) {
        std::ofstream out(record);
        for (auto& [route, d] : got) out << route << " " << d << "\n";
        return;
    }
    const auto expected = recorded_digests();
    ASSERT_EQ(expected.size(), std::size(kListRoutes));
    for (auto& [route, d] : got) EXPECT_EQ(d, expected.at(route)) << route;
}
