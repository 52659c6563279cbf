-- Rows for scripts/bench, written straight into a freshly migrated database.
-- Every row has a fixed id, so the routes the bench reads always find the same
-- graph. Sizes: 10,000 users with 3,334 links to 100 roles; 10,000 part numbers
-- with their part codes, types, statuses, vendors and locations; 60,000
-- customers, of which the first 100 are referenced; 2,000 design specifications
-- with 20 bill-of-material lines each (two for each of the first 1,000 part
-- numbers); 10,000 applications over makes, products, models and engines; 10,000
-- documents; and smaller sets of the rest.
\set ON_ERROR_STOP 1
BEGIN;

INSERT INTO "User" ("id", "firstName", "lastName", "userName", "email", "isActive", "createDate",
                    "createUserId", "updateDate", "updateUserId", "hashpwd")
SELECT i, 'First' || i, 'Last' || i, 'user' || i, 'user' || i || '@example.com', i % 10 <> 0,
       now(), -1, now(), -1, NULL
  FROM generate_series(1, 10000) i;

INSERT INTO "Role" ("id", "name", "description", "createDate", "createUserId", "updateDate", "updateUserId", "isDepartment")
SELECT i, 'Role ' || i, 'Role number ' || i, now(), -1, now(), -1, i % 4 = 0
  FROM generate_series(1, 100) i;

-- Every third user has one role: users 1, 4, 7, ... 10000.
INSERT INTO "XUserRole" ("id", "userId", "roleId", "createDate", "createUserId", "updateDate", "updateUserId")
SELECT i, 3 * i - 2, (i - 1) % 100 + 1, now(), -1, now(), -1
  FROM generate_series(1, 3334) i;

INSERT INTO "PartType" ("id", "name", "description", "starting", "ending", "createDate", "createUserId", "updateDate", "updateUserId")
SELECT i, 'Type ' || i, 'Part type ' || i, i * 100000, i * 100000 + 99999, now(), -1, now(), -1
  FROM generate_series(1, 10) i;

-- 20 root codes, each with 9 child codes.
INSERT INTO "PartCode" ("id", "name", "description", "createDate", "createUserId", "updateDate", "updateUserId",
                        "partTypeId", "code", "isActive", "isPartCode", "parentId")
SELECT i, 'Code ' || i, 'Part code ' || i, now(), -1, now(), -1, (i - 1) % 10 + 1,
       CASE WHEN i <= 20 THEN 'C' || i ELSE 'C' || ((i - 21) / 9 + 1) || '-' || i END,
       true, true, CASE WHEN i <= 20 THEN NULL ELSE (i - 21) / 9 + 1 END
  FROM generate_series(1, 200) i;

INSERT INTO "Status" ("id", "name", "createDate", "createUserId", "updateDate", "updateUserId")
SELECT i, 'Status ' || i, now(), -1, now(), -1 FROM generate_series(1, 10) i;

-- 60,000 customers, for a long list that loads nothing. Only the first 100 are
-- referenced (part numbers, prints, specifications and their links point at
-- those), so every other route reads the same customers as with 100, each found
-- by its key: an index lookup, hardly dearer in 60,000 rows than in 100.
INSERT INTO "Customer" ("id", "name", "description", "createDate", "createUserId", "updateDate", "updateUserId")
SELECT i, 'Customer ' || i, 'Customer number ' || i, now(), -1, now(), -1 FROM generate_series(1, 60000) i;

INSERT INTO "Vendor" ("id", "name", "description", "erpId", "createDate", "createUserId", "updateDate", "updateUserId")
SELECT i, 'Vendor ' || i, 'Vendor number ' || i, 'ERP' || i, now(), -1, now(), -1 FROM generate_series(1, 100) i;

INSERT INTO "Location" ("id", "name", "description", "createDate", "createUserId", "updateDate", "updateUserId")
SELECT i, 'Location ' || i, 'Location number ' || i, now(), -1, now(), -1 FROM generate_series(1, 50) i;

-- Every part number has all its parents; every even one replaces the one before it.
INSERT INTO "PartNumber" ("id", "partNumber1", "description", "comments", "primaryCustomerPartNumber",
                          "primaryVendorPartNumber", "secondaryVendorPartNumber", "ppap", "file", "stdCost",
                          "listPrice", "createDate", "createUserId", "updateDate", "updateUserId", "partCodeId",
                          "statusId", "primaryCustomerId", "primaryVendorId", "secondaryVendorId",
                          "pickingLocationId", "packingLocationId", "replacedById", "replacesId", "weight")
SELECT i, (100000 + i)::text, 'Part ' || i, 'Comments on part ' || i, 'CPN' || i, 'VPN' || i, 'SVPN' || i,
       'PPAP' || i, 'part' || i || '.pdf', i * 1.25, i * 2.5, now(), -1, now(), -1, (i - 1) % 200 + 1,
       (i - 1) % 10 + 1, (i - 1) % 100 + 1, (i - 1) % 100 + 1, i % 100 + 1, (i - 1) % 50 + 1, i % 50 + 1,
       NULL, CASE WHEN i % 2 = 0 THEN i - 1 END, (i % 7) || '.5 kg'
  FROM generate_series(1, 10000) i;
UPDATE "PartNumber" SET "replacedById" = "id" + 1 WHERE "id" % 2 = 1 AND "id" < 10000;

INSERT INTO "PN" ("id", "number") SELECT i, 100000 + i FROM generate_series(1, 10000) i;

INSERT INTO "XCustomerPartNumber" ("id", "customerId", "partNumberId", "customerPartNumber", "createDate",
                                   "createUserId", "updateDate", "updateUserId")
SELECT i, (i - 1) % 100 + 1, i, 'XCPN' || i, now(), -1, now(), -1 FROM generate_series(1, 10000) i;

INSERT INTO "DesignSpec" ("id", "reasonForChange", "workInstruction", "customerNotification", "facRequired",
                          "validation", "approveUserId", "approveDate", "basicClass", "built", "voltage", "rotation",
                          "drive", "pinion", "remarks", "note", "createDate", "createUserId", "updateDate",
                          "updateUserId", "partNumberId", "statusId", "application", "facCompleted",
                          "revisionLevel", "effectiveDate", "signed", "checked", "weight", "signedDate", "checkedDate")
SELECT i, 'Reason ' || i, 'WI-' || i, false, true, 'Validated', 1, now(), 'Class A', true, '12V', 'CW',
       'Drive ' || i, 'Pinion ' || i, 'Remarks on specification ' || i, 'Note ' || i, now(), -1, now(), -1,
       (i - 1) % 1000 + 1, (i - 1) % 10 + 1, 'Application ' || i, false, ((i - 1) / 1000 + 1)::text, now(),
       'signer', 'checker', '3 kg', now(), now()
  FROM generate_series(1, 2000) i;

INSERT INTO "Bom" ("id", "old", "new", "createDate", "createUserId", "updateDate", "updateUserId", "viewLocationId",
                   "designSpecId", "partNumberId")
SELECT i, 'Old ' || i, 'New ' || i, now(), -1, now(), -1, (i - 1) % 50 + 1, (i - 1) / 20 + 1,
       1000 + (i - 1) % 9000 + 1
  FROM generate_series(1, 40000) i;

INSERT INTO "Make" ("id", "name", "description", "createDate", "createUserId", "updateDate", "updateUserId", "isActive")
SELECT i, 'Make ' || i, 'Make number ' || i, now(), -1, now(), -1, true FROM generate_series(1, 20) i;

INSERT INTO "Product" ("id", "name", "description", "createDate", "createUserId", "updateDate", "updateUserId")
SELECT i, 'Product ' || i, 'Product number ' || i, now(), -1, now(), -1 FROM generate_series(1, 10) i;

INSERT INTO "Model" ("id", "name", "description", "createDate", "createUserId", "updateDate", "updateUserId",
                     "makeId", "productId", "displacement")
SELECT i, 'Model ' || i, 'Model number ' || i, now(), -1, now(), -1, (i - 1) % 20 + 1, (i - 1) % 10 + 1,
       (i % 9 + 1) || '.0 l'
  FROM generate_series(1, 200) i;

INSERT INTO "Engine" ("id", "description", "createDate", "createUserId", "updateDate", "updateUserId",
                      "displacement", "make", "model", "arrangement", "name")
SELECT i, 'Engine number ' || i, current_date, -1, current_date, -1, (i % 9 + 1) || '.0 l', 'Make ' || (i % 20 + 1),
       'Model ' || i, 'V' || (i % 4 * 2 + 4), 'Engine ' || i
  FROM generate_series(1, 100) i;

INSERT INTO "Application" ("id", "description", "createDate", "createUserId", "updateDate", "updateUserId",
                           "arrangement", "serialPrefix", "oe", "motor", "electric", "plumbing", "voltage", "type",
                           "startingSerial", "endingSerial", "engineCapacity", "transCapacity", "hydCapacity",
                           "partNumberId", "webPublish", "modelId", "engineId")
SELECT i, 'Application ' || i, now(), -1, now(), -1, 'Arrangement ' || i, 'SP' || i, i % 2 = 0, 'Motor',
       'Electric', 'Plumbing', '24V', 'Type ' || (i % 5), 'S' || i, 'E' || i, '10 l', '5 l', '20 l',
       (i - 1) % 10000 + 1, true, (i - 1) % 200 + 1, (i - 1) % 100 + 1
  FROM generate_series(1, 10000) i;

INSERT INTO "Document" ("id", "description", "revisionLevel", "comment", "eFile", "masterFile", "engineering",
                        "shipping", "motor", "swtch", "purchasing", "website", "qualityProcedureManual",
                        "qualityManual", "productionEngineer", "type", "workInstructionLocation", "createDate",
                        "createUserId", "updateDate", "updateUserId", "partNumberId")
SELECT i, 'Document ' || i, i % 5, 'Comment ' || i, true, false, true, false, true, false, true, false, true,
       false, true, 'Drawing', 'Shelf ' || (i % 30), now(), -1, now(), -1, (i - 1) % 10000 + 1
  FROM generate_series(1, 10000) i;

-- Every text a deviation must have is filled in: a stored deviation without one
-- is no deviation to the service, which fails to read it.
INSERT INTO "Deviation" ("id", "orderNumber", "type", "renew", "reason", "pieces", "startDate", "endDate",
                         "caplan", "contact", "comment", "effect", "remarks", "customer", "partNumber",
                         "description", "createDate", "createUserId", "updateDate", "updateUserId")
SELECT i, 'ORD' || i, 'Temporary', false, 'Reason ' || i, i % 100, now(), now() + interval '30 days',
       'Corrective action plan ' || i, 'Contact ' || i, 'Comment ' || i, 'Effect on form, fit and function ' || i,
       'Remarks on deviation ' || i, 'Customer ' || (i % 100 + 1), (100000 + i)::text, 'Deviation ' || i,
       now(), -1, now(), -1
  FROM generate_series(1, 1000) i;

INSERT INTO "CustomerPrint" ("id", "customerPartNumber", "revisionLevel", "revisionDate", "customerSpecification",
                             "customerTabNumber", "file", "createDate", "createUserId", "updateDate", "updateUserId",
                             "customerId", "partNumberId")
SELECT i, 'CPN' || i, 'B', now(), 'SPEC' || i, 'TAB' || i, 'print' || i || '.pdf', now(), -1, now(), -1,
       (i - 1) % 100 + 1, (i - 1) % 10000 + 1
  FROM generate_series(1, 1000) i;

INSERT INTO "CustomerSpec" ("id", "specificationNumber", "revisionLevel", "revisionDate", "file", "createDate",
                            "createUserId", "updateDate", "updateUserId", "customerId")
SELECT i, 'SPEC' || i, 'C', current_date, 'spec' || i || '.pdf', current_date, -1, current_date, -1,
       (i - 1) % 100 + 1
  FROM generate_series(1, 1000) i;

-- Keys the database hands out next start after the seeded ones; the planner
-- gets fresh statistics.
DO $$
DECLARE
  t record;
BEGIN
  FOR t IN SELECT c.table_name FROM information_schema.columns c
            WHERE c.table_schema = 'public' AND c.column_name = 'id' AND c.is_identity = 'YES'
  LOOP
    EXECUTE format('SELECT setval(pg_get_serial_sequence(%L, %L), GREATEST((SELECT max(id) FROM %I), 1))',
                   format('%I', t.table_name), 'id', t.table_name);
    EXECUTE format('ANALYZE %I', t.table_name);
  END LOOP;
END
$$;

COMMIT;
