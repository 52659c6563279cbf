/*
 * Binds the ApplicationDO record to the Application table. The schema lists the field mappings one
 * by one, each pairing the lower-case key used on the record side with the camel-case column, and
 * the data layer obtains that list through the specialised function below.
 */
#include "models/application.hpp"

using namespace models;

// The header declares this specialisation, so code that includes it links to this definition
// instead of instantiating the general template.
template <>
const db::Schema<ApplicationDO>& db::schema<ApplicationDO>() {
    // Built on the first call and shared by later ones, so references to it stay valid. The false
    // after the table name leaves the dates unstamped, which is why routes must fill createdate
    // and updatedate themselves. The false on the three parents lets a fitment be stored without a
    // model, part number or engine.
    static const db::Schema<ApplicationDO> s{
        "Application",
        false,
        {
            db::value<&ApplicationDO::id>("id", "id"),
            db::value<&ApplicationDO::description>("description", "description"),
            db::value<&ApplicationDO::createdate>("createdate", "createDate"),
            db::value<&ApplicationDO::createuserid>("createuserid", "createUserId"),
            db::value<&ApplicationDO::updatedate>("updatedate", "updateDate"),
            db::value<&ApplicationDO::updateuserid>("updateuserid", "updateUserId"),
            db::value<&ApplicationDO::arrangement>("arrangement", "arrangement"),
            db::value<&ApplicationDO::serialprefix>("serialprefix", "serialPrefix"),
            db::value<&ApplicationDO::oe>("oe", "oe"),
            db::value<&ApplicationDO::motor>("motor", "motor"),
            db::value<&ApplicationDO::electric>("electric", "electric"),
            db::value<&ApplicationDO::plumbing>("plumbing", "plumbing"),
            db::value<&ApplicationDO::voltage>("voltage", "voltage"),
            db::value<&ApplicationDO::type>("type", "type"),
            db::value<&ApplicationDO::enginecapacity>("enginecapacity", "engineCapacity"),
            db::value<&ApplicationDO::transcapacity>("transcapacity", "transCapacity"),
            db::value<&ApplicationDO::hydcapacity>("hydcapacity", "hydCapacity"),
            db::value<&ApplicationDO::startingserial>("startingserial", "startingSerial"),
            db::value<&ApplicationDO::endingserial>("endingserial", "endingSerial"),
            db::parent<&ApplicationDO::model>("model", "modelId", false),
            db::parent<&ApplicationDO::partnumber>("partnumber", "partNumberId", false),
            db::parent<&ApplicationDO::engine>("engine", "engineId", false),
        }};
    return s;
}
