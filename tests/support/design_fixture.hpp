#pragma once
// Rows that design specifications and their lines rest on: statuses 1 to 4,
// a part type and code, part numbers (one replacing another) and one
// application of the first part number with its model and engine.
#include <string>
#include <vector>

#include "support/pg_admin.hpp"

namespace testing_design {

struct Parts {
    std::string type, code, part, other, make, product, model, engine, app;
};

inline Parts seed_parts(testing_pg::SyncConnection& db) {
    Parts p;
    db.exec(R"(INSERT INTO "Status" ("id", "name") VALUES (1, 'Active'), (2, 'Superseded'), (3, 'Hold'), (4, 'Draft'))");
    p.type = *db.scalar(R"(INSERT INTO "PartType" ("name") VALUES ('Pumps') RETURNING "id")");
    p.code = *db.scalar(R"(INSERT INTO "PartCode" ("name", "partTypeId") VALUES ('PC', $1) RETURNING "id")", {p.type});
    p.part = *db.scalar(R"(INSERT INTO "PartNumber" ("partNumber1", "description", "partCodeId", "statusId")
        VALUES ('P-100', 'Pump', $1, 1) RETURNING "id")",
                        {p.code});
    p.other = *db.scalar(R"(INSERT INTO "PartNumber" ("partNumber1", "description", "partCodeId", "statusId", "replacesId")
        VALUES ('P-200', 'Seal', $1, 3, $2) RETURNING "id")",
                         {p.code, p.part});
    db.query(R"(UPDATE "PartNumber" SET "replacedById" = $1 WHERE "id" = $2)", {p.other, p.part});
    p.make = *db.scalar(R"(INSERT INTO "Make" ("name") VALUES ('Mk') RETURNING "id")");
    p.product = *db.scalar(R"(INSERT INTO "Product" ("name") VALUES ('Pr') RETURNING "id")");
    p.model = *db.scalar(R"(INSERT INTO "Model" ("name", "makeId", "productId") VALUES ('Md', $1, $2) RETURNING "id")",
                         {p.make, p.product});
    p.engine = *db.scalar(R"(INSERT INTO "Engine" ("description") VALUES ('V8') RETURNING "id")");
    p.app = *db.scalar(R"(INSERT INTO "Application" ("description", "partNumberId", "modelId", "engineId")
        VALUES ('fits', $1, $2, $3) RETURNING "id")",
                       {p.part, p.model, p.engine});
    return p;
}

// A design specification of `part` with the given revision level and status.
inline std::string add_spec(testing_pg::SyncConnection& db, const std::string& part, testing_pg::Value level,
                            const std::string& status = "1") {
    return *db.scalar(R"(INSERT INTO "DesignSpec" ("partNumberId", "statusId", "revisionLevel")
        VALUES ($1, $2, $3) RETURNING "id")",
                      {part, status, level});
}

inline std::string add_line(testing_pg::SyncConnection& db, const std::string& spec, const std::string& part,
                            const std::string& old = "o", const std::string& new_ = "n",
                            testing_pg::Value view = std::nullopt) {
    return *db.scalar(R"(INSERT INTO "Bom" ("designSpecId", "partNumberId", "old", "new", "viewLocationId")
        VALUES ($1, $2, $3, $4, $5) RETURNING "id")",
                      {spec, part, old, new_, view});
}

// Every stored design specification and line, as text: equal snapshots mean
// equal tables.
inline std::string snapshot(testing_pg::SyncConnection& db) {
    return *db.scalar(R"(SELECT
        (SELECT coalesce(string_agg(t::text, '|' ORDER BY "id"), '') FROM "DesignSpec" t) || '#' ||
        (SELECT coalesce(string_agg(b::text, '|' ORDER BY "id"), '') FROM "Bom" b))");
}

// Makes the database refuse every new line whose old text is "boom", so
// that a write of several lines fails part-way.
inline void refuse_boom_lines(testing_pg::SyncConnection& db) {
    db.exec(R"(CREATE FUNCTION refuse_boom() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN IF NEW."old" = 'boom' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$;
        CREATE TRIGGER refuse_boom BEFORE INSERT ON "Bom" FOR EACH ROW EXECUTE FUNCTION refuse_boom();)");
}

}  // namespace testing_design
