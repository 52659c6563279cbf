// The numbered schema changes. Each is one step on one table, forward and
// back. Several reverts are deliberately not exact inverses of their
// prepare, and some column names are misspelled (applicatoin, mtgh): both are
// part of the shipped schema history and must stay as they are.
#include "db/schema.hpp"
#include "migrations/migrations.hpp"

namespace migrations {

using namespace db::ddl;

namespace {

// The engine table as first created; M0027's revert brings it back this way.
CreateTable original_engine() {
    // This is the table at its creation, not as it stood just before M0027 dropped it. By then
    // M0021 had turned displacement from a float into text, yet here it comes back as a float.
    // customerId is absent because M0019 added it and M0020 took it away again, so the revert of
    // M0020 can add it without meeting one already there. modelId is not null here, while
    // App.ReCreateEngine leaves it nullable: the two definitions look alike but belong to separate
    // steps of the history, and one must not be replaced by the other.
    return create("Engine", {text("description"), float_("displacement"), audit(Type::Date),
                             ref("modelId", "Model").not_null()});
}

}  // namespace

// Each entry pairs the forward operations with those that undo them. alter takes the columns to
// remove, then the definitions that take their place, so it serves for a rename as well as for a
// change of type: M0002 trades swtch for switch, and M0006 lists revisionLevel on both sides to
// make it text. A reference may be null unless it is marked not_null(): M0008 redefines its
// references without the mark, and its revert puts it back. Order is the place in the list, not
// the number: App.ReCreateEngine stands between M0027 and M0028, and numbers such as M0003 and
// M0005 are absent.
std::vector<db::Migration> schema_changes() {
    // Trace two columns before touching the Engine steps. Application.engineId refers to Engine in
    // M0008, to Model in M0026, and to Engine again in M0032, once App.ReCreateEngine has made the
    // table anew. Going back, M0032 moves it to Model before that new table goes, and M0026
    // returns it to Engine after M0027 has restored the old one. Engine.displacement is text from
    // M0021, a float in the recreated table, and text again from M0030. Some reverts are stricter
    // than the state before their step: M0018 restores productId and makeId, and M0031 modelId, as
    // not null, although M0008 had made them nullable.
    return {
        migration("App.M0002",
                  {alter("DesignSpec", {"applications", "swtch", "mtfh"},
                         {text("applicatoin"), text("switch"), text("mtgh"), text("pitch")})},
                  {alter("DesignSpec", {"applicatoin", "switch", "mtgh", "pitch"},
                         {text("applications"), text("swtch"), text("mtfh")})}),
        migration("App.M0004", {add_columns("DesignSpec", {text("application"), boolean("facCompleted")})},
                  {drop_columns("DesignSpec", {"facCompleted", "application"})}),
        migration("App.M0006", {alter("DesignSpec", {"revisionLevel"}, {text("revisionLevel")})},
                  {alter("DesignSpec", {"revisionLevel"}, {bigint("revisionLevel")})}),
        migration("App.M0007",
                  {alter("Bom", {"locationId", "designSpecId", "partNumberId"},
                         {bigint("viewLocationId"), ref("designSpecId", "DesignSpec"),
                          ref("partNumberId", "PartNumber")})},
                  {alter("Bom", {"viewLocationId", "designSpecId", "partNumberId"},
                         {ref("locationId", "Location").not_null(), ref("partNumberId", "PartNumber").not_null(),
                          ref("designSpecId", "DesignSpec").not_null()})}),
        migration("App.M0008",
                  {alter("Application",
                         {"engineCapacity", "transCapacity", "hydCapacity", "customerId", "engineId", "productId",
                          "makeId", "modelId", "partNumberId", "statusId"},
                         {text("engineCapacity"), text("transCapacity"), text("hydCapacity"),
                          ref("customerId", "Customer"), ref("engineId", "Engine"), ref("productId", "Product"),
                          ref("makeId", "Make"), ref("modelId", "Model"), ref("partNumberId", "PartNumber"),
                          ref("statusId", "Status")})},
                  {alter("Application",
                         {"engineCapacity", "transCapacity", "hydCapacity", "customerId", "engineId", "productId",
                          "makeId", "modelId", "partNumberId", "statusId"},
                         {float_("engineCapacity"), float_("transCapacity"), float_("hydCapacity"),
                          ref("customerId", "Customer").not_null(), ref("engineId", "Engine").not_null(),
                          ref("productId", "Product").not_null(), ref("makeId", "Make").not_null(),
                          ref("modelId", "Model").not_null(), ref("partNumberId", "PartNumber").not_null(),
                          ref("statusId", "Status").not_null()})}),
        migration("App.M0009", {alter("Application", {"revisionLevel"}, {text("revisionLevel")})},
                  {alter("Application", {"revisionLevel"}, {bigint("revisionLevel")})}),
        migration("App.M0010", {create("PN", {bigint("number")})}, {drop("PN")}),
        migration("App.M0011",
                  {add_columns("PartCode", {text("code"), boolean("isActive"), boolean("isPartCode"),
                                            bigint("parentId")})},
                  {drop_columns("PartCode", {"code", "isActive", "isPartCode", "parentId"})}),
        migration("App.M0012", {alter("PartCode", {"parentId"}, {ref("parentId", "PartCode")})},
                  {alter("PartCode", {"parentId"}, {bigint("parentId")})}),
        migration("App.M0013", {alter("PartCode", {"parentId"}, {bigint("parentId")})},
                  {alter("PartCode", {"parentId"}, {ref("parentId", "PartCode")})}),
        migration("App.M0014", {alter("DesignSpec", {"effectiveDate"}, {timestamptz("effectiveDate")})},
                  {alter("DesignSpec", {"effectiveDate"}, {date("effectiveDate")})}),
        migration("App.M0015", {add_columns("User", {text("hashpwd")})}, {drop_columns("User", {"hashpwd"})}),
        migration("App.M0016", {alter("Application", {"webPublish"}, {boolean("webPublish")})},
                  {alter("Application", {"webPublish"}, {text("webPublish")})}),
        migration("App.M0017", {drop_columns("Application", {"statusId"})},
                  {add_columns("Application", {ref("statusId", "Status")})}),
        migration("App.M0018", {drop_columns("Application", {"productId", "makeId"})},
                  {add_columns("Application",
                               {ref("productId", "Product").not_null(), ref("makeId", "Make").not_null()})}),
        migration("App.M0019", {add_columns("Engine", {ref("customerId", "Customer")})},
                  {drop_columns("Engine", {"customerId"})}),
        migration("App.M0020", {drop_columns("Engine", {"customerId"})},
                  {add_columns("Engine", {ref("customerId", "Customer")})}),
        migration("App.M0021", {alter("Engine", {"displacement"}, {text("displacement")})},
                  {alter("Engine", {"displacement"}, {float_("displacement")})}),
        migration("App.M0022", {drop_columns("Application", {"customerId"})},
                  {add_columns("Application", {ref("customerId", "Customer")})}),
        migration("App.M0023", {drop_columns("Application", {"universalKit"})},
                  {add_columns("Application", {bigint("universalKit")})}),
        migration("App.M0024", {drop_columns("Application", {"revisionLevel"})},
                  {add_columns("Application", {text("revisionLevel")})}),
        migration("App.M0025", {add_columns("Model", {text("displacement")})},
                  {drop_columns("Model", {"displacement"})}),
        // Moves the only reference to Engine away so that M0027 can drop it.
        migration("App.M0026", {alter("Application", {"engineId"}, {ref("engineId", "Model")})},
                  {alter("Application", {"engineId"}, {ref("engineId", "Engine")})}),
        migration("App.M0027", {drop("Engine")}, {original_engine()}),
        create_table("App.ReCreateEngine", "Engine",
                     {text("description"), float_("displacement"), audit(Type::Date), ref("modelId", "Model")}),
        migration("App.M0028", {add_columns("Role", {boolean("isDepartment")})},
                  {drop_columns("Role", {"isDepartment"})}),
        migration("App.M0029", {drop_columns("Engine", {"modelId"})},
                  {add_columns("Engine", {ref("modelId", "Model")})}),
        migration("App.M0030", {alter("Engine", {"displacement"}, {text("displacement")})},
                  {alter("Engine", {"displacement"}, {float_("displacement")})}),
        migration("App.M0031", {alter("Application", {"modelId"}, {ref("modelId", "Model")})},
                  {alter("Application", {"modelId"}, {ref("modelId", "Model").not_null()})}),
        migration("App.M0032", {alter("Application", {"engineId"}, {ref("engineId", "Engine")})},
                  {alter("Application", {"engineId"}, {ref("engineId", "Model").not_null()})}),
        migration("App.M0033", {add_columns("Engine", {text("make"), text("model"), text("arrangement")})},
                  {drop_columns("Engine", {"make", "model", "arrangement"})}),
        migration("App.M0034",
                  {alter("PartNumber",
                         {"primaryCustomerId", "primaryVendorId", "secondaryVendorId", "pickingLocationId",
                          "packingLocationId", "replacedById", "replacesId"},
                         {ref("primaryCustomerId", "Customer"), ref("primaryVendorId", "Vendor"),
                          ref("secondaryVendorId", "Vendor"), ref("pickingLocationId", "Location"),
                          ref("packingLocationId", "Location"), ref("replacedById", "PartNumber"),
                          ref("replacesId", "PartNumber")})},
                  {alter("PartNumber",
                         {"primaryCustomerId", "primaryVendorId", "secondaryVendorId", "pickingLocationId",
                          "packingLocationId", "replacedById", "replacesId"},
                         {ref("primaryCustomerId", "Customer").not_null(),
                          ref("primaryVendorId", "Vendor").not_null(), ref("secondaryVendorId", "Vendor").not_null(),
                          ref("pickingLocationId", "Location").not_null(), ref("packingLocationId", "Location"),
                          ref("replacedById", "PartNumber").not_null(), ref("replacesId", "PartNumber").not_null()})}),
        migration("App.M0035", {alter("PartNumber", {"weight"}, {text("weight")})},
                  {alter("PartNumber", {"weight"}, {double_("weight")})}),
        migration("App.M0036", {add_columns("DesignSpec", {ref("makeFromId", "PartNumber")})},
                  {drop_columns("DesignSpec", {"makeFromId"})}),
    };
}

// These steps come after reference_tables() in the full list, so they cannot be moved to the end
// of schema_changes(): a step added there lands in the middle of the order, ahead of migrations
// that a database may already have received. Since app_migrations() appends this part last, its
// end is the end of the whole list and the place for a new migration. Unlike several steps of
// schema_changes(), each revert here is an exact inverse in its columns: it drops just those that
// its forward side added.
std::vector<db::Migration> later_schema_changes() {
    // Each step only adds columns, none of them marked not null, so rows already in DesignSpec,
    // Make and Engine need no value for them. Reverting a step drops its columns together with
    // whatever has been stored in them since. M0039 gives name to the Engine table that
    // App.ReCreateEngine made, not to the one that M0027 dropped, so it depends on
    // schema_changes() coming first. DesignSpec.weight is text, as PartNumber.weight is from M0035
    // on, and oldId is a plain bigint that refers to no table.
    return {
        migration("App.DesignSpec.M1",
                  {add_columns("DesignSpec", {text("signed"), text("checked"), text("weight"),
                                              timestamptz("signedDate"), timestamptz("checkedDate")})},
                  {drop_columns("DesignSpec", {"signed", "checked", "weight", "signedDate", "checkedDate"})}),
        migration("App.M0037", {add_columns("DesignSpec", {bigint("oldId")})},
                  {drop_columns("DesignSpec", {"oldId"})}),
        migration("App.M0038", {add_columns("Make", {boolean("isActive")})}, {drop_columns("Make", {"isActive"})}),
        migration("App.M0039", {add_columns("Engine", {text("name")})}, {drop_columns("Engine", {"name"})}),
    };
}

}  // namespace migrations
