#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/model.hpp"
#include "db/wire.hpp"
#include "models/partnumber.hpp"
#include "models/status.hpp"

namespace models {

struct Bom;  // models/bom.hpp: each line refers back to its specification

// One revision level of the design of a part number, with its engineering
// attributes, its approval data and its bill-of-material lines.
//
// The table holds four more columns (applicatoin, sameAsId, makeFromId,
// oldId) that this record never reads or writes.
struct DesignSpec : db::Record {
    std::optional<std::int64_t> id;
    std::optional<std::string> revisionlevel;  // a decimal integer held as text
    std::optional<bool> built;
    std::optional<bool> jsp;
    std::optional<bool> plrv;
    std::optional<bool> rtv;
    std::optional<std::string> oereman;
    std::optional<std::string> basicclass;
    std::optional<std::string> except;
    std::optional<std::int64_t> makefrom;
    std::optional<std::string> floatstock;
    std::optional<std::string> voltage;
    std::optional<std::string> rotation;
    std::optional<std::string> terminalposition;
    std::optional<std::string> drive;
    std::optional<std::string> pinion;
    std::optional<std::string> swtch;  // column "switch"
    std::optional<std::string> switchposition;
    std::optional<std::string> ho;
    std::optional<std::string> sae;
    std::optional<std::string> mtgh;
    std::optional<std::string> ftf;
    std::optional<std::string> pitch;
    std::optional<std::string> opening;
    std::optional<std::string> treatment;
    std::optional<std::string> curve;
    std::optional<std::string> remarks;
    std::optional<std::string> suctionport;
    std::optional<std::string> suctionfitting;
    std::optional<std::string> pressureport;
    std::optional<std::string> pressurefitting;
    std::optional<std::string> tagnumber;
    std::optional<std::string> frequency;
    std::optional<std::string> additionalparts;
    std::optional<std::string> gasket;
    std::optional<std::string> metaltag;
    std::optional<std::string> papertag;
    std::optional<std::string> othertag;
    std::optional<std::string> bracket;
    std::optional<std::string> box;
    std::optional<bool> customernotification;
    std::optional<bool> facrequired;
    std::optional<std::string> application;
    std::optional<std::string> reasonforchange;
    std::optional<std::string> workinstruction;
    std::optional<std::string> validation;
    std::optional<db::Timestamp> effectivedate;
    std::optional<db::Timestamp> approvedate;
    std::optional<db::Timestamp> createdate;
    std::optional<db::Timestamp> updatedate;
    std::optional<std::string> signed_;  // JSON key "signed"
    std::optional<std::string> checked;
    std::optional<std::string> weight;
    std::optional<db::Timestamp> signedDate;
    std::optional<db::Timestamp> checkedDate;
    std::optional<std::string> servicereplacementref;
    std::optional<std::string> note;
    std::optional<bool> faccompleted;
    std::optional<std::int64_t> approveuserid;
    std::optional<std::int64_t> createuserid;
    std::optional<std::int64_t> updateuserid;
    db::Parent<PartNumber> partnumber;  // required
    db::Parent<Status> status;          // required
    db::List<Bom> boms;                 // the lines whose designspec is this record, loaded on request

    // The members that the record's forms share: every field of the record
    // but its dates, its parents and the five fields that no form carries.
    struct Fields {
        std::optional<std::int64_t> id;
        std::optional<std::string> revisionlevel;
        std::optional<bool> customernotification;
        std::optional<bool> facrequired;
        std::optional<bool> built;
        std::optional<bool> jsp;
        std::optional<bool> plrv;
        std::optional<bool> rtv;
        std::optional<std::string> application;
        std::optional<std::string> reasonforchange;
        std::optional<std::string> workinstruction;
        std::optional<std::string> validation;
        std::optional<std::string> oereman;
        std::optional<std::string> basicclass;
        std::optional<std::string> except;
        std::optional<std::int64_t> makefrom;
        std::optional<std::string> floatstock;
        std::optional<std::string> voltage;
        std::optional<std::string> rotation;
        std::optional<std::string> terminalposition;
        std::optional<std::string> drive;
        std::optional<std::string> pinion;
        std::optional<std::string> swtch;
        std::optional<std::string> switchposition;
        std::optional<std::string> ho;
        std::optional<std::string> sae;
        std::optional<std::string> mtgh;
        std::optional<std::string> ftf;
        std::optional<std::string> pitch;
        std::optional<std::string> opening;
        std::optional<std::string> treatment;
        std::optional<std::string> curve;
        std::optional<std::string> remarks;
        std::optional<std::string> suctionport;
        std::optional<std::string> suctionfitting;
        std::optional<std::string> pressureport;
        std::optional<std::string> pressurefitting;
        std::optional<std::string> servicereplacementref;
        std::optional<std::string> tagnumber;
        std::optional<std::string> frequency;
        std::optional<std::string> note;
        std::optional<std::string> additionalparts;
        std::optional<std::string> gasket;
        std::optional<std::string> metaltag;
        std::optional<std::string> papertag;
        std::optional<std::string> othertag;
        std::optional<std::string> bracket;
        std::optional<std::string> box;
        std::optional<bool> faccompleted;
        std::optional<std::int64_t> approveuserid;
        std::optional<std::int64_t> createuserid;
        std::optional<std::int64_t> updateuserid;
    };

    // Body of POST designspecs and POST designspecs/:id; `Output` is the
    // answer of most routes. Both add the four dates, then the part number,
    // the status and the lines as nested records.
    struct Input : Fields {
        std::optional<db::Timestamp> effectivedate;
        std::optional<db::Timestamp> approvedate;
        std::optional<db::Timestamp> createdate;
        std::optional<db::Timestamp> updatedate;
        std::optional<PartNumber> partnumber;
        std::optional<Status> status;
        std::optional<std::vector<Bom>> boms;  // read, never stored
    };
    struct Output : Input {};

    // Flat body of POST designspecs/insert and of each element of
    // POST designspecs/import: dates as "yyyy-MM-dd HH:mm:ss", parents as ids.
    struct Insert : Fields {
        std::optional<std::string> effectivedate;
        std::optional<std::string> approvedate;
        std::optional<std::string> createdate;
        std::optional<std::string> updatedate;
        std::optional<std::int64_t> partnumberid;
        std::optional<std::int64_t> statusid;
    };

    // Body of POST designspecs/alt: a few members, the id and the revision
    // level as text. statusidpn, parttypeid and partcodeid must be present
    // but are not stored.
    struct AltInsert {
        std::optional<std::string> id;
        std::optional<std::string> revisionlevel;
        std::optional<std::string> effectivedate;  // "yyyy-MM-dd"
        std::optional<std::string> reasonforchange;
        std::optional<std::string> validation;
        std::optional<std::string> note;
        std::optional<std::int64_t> partnumberid;
        std::optional<std::int64_t> statusidpn;
        std::optional<std::int64_t> statusiddspec;
        std::optional<std::int64_t> parttypeid;
        std::optional<std::int64_t> partcodeid;
    };

    // Answer of POST designspecs/alt; its part number and status are never
    // filled.
    struct AltOutput {
        std::optional<std::int64_t> id;
        std::optional<std::string> revisionlevel;
        std::optional<db::Timestamp> effectivedate;
        std::optional<std::string> reasonforchange;
        std::optional<std::string> validation;
        std::optional<PartNumber> partnumber;
        std::optional<Status> status;
    };

    // A new record from the parts of an `Input` (parents given as records,
    // of which only the ids are used) or of an `Insert` (date texts read with
    // the shared date-text parser). Neither sets signed, checked, weight,
    // signedDate, checkedDate or the lines.
    static DesignSpec from_input(const Input& in);
    static DesignSpec from_insert(const Insert& in);

    // The shared members, copied onto the record or taken from it.
    void assign(const Fields& f);
    Fields fields() const;
};

BOOST_DESCRIBE_STRUCT(DesignSpec::Fields, (),
                      (id, revisionlevel, customernotification, facrequired, built, jsp, plrv, rtv, application,
                       reasonforchange, workinstruction, validation, oereman, basicclass, except, makefrom,
                       floatstock, voltage, rotation, terminalposition, drive, pinion, swtch, switchposition, ho,
                       sae, mtgh, ftf, pitch, opening, treatment, curve, remarks, suctionport, suctionfitting,
                       pressureport, pressurefitting, servicereplacementref, tagnumber, frequency, note,
                       additionalparts, gasket, metaltag, papertag, othertag, bracket, box, faccompleted,
                       approveuserid, createuserid, updateuserid))
BOOST_DESCRIBE_STRUCT(DesignSpec::Insert, (DesignSpec::Fields),
                      (effectivedate, approvedate, createdate, updatedate, partnumberid, statusid))
BOOST_DESCRIBE_STRUCT(DesignSpec::AltInsert, (),
                      (id, revisionlevel, effectivedate, reasonforchange, validation, note, partnumberid,
                       statusidpn, statusiddspec, parttypeid, partcodeid))

BOOST_DESCRIBE_STRUCT(DesignSpec::Input, (DesignSpec::Fields),
                      (effectivedate, approvedate, createdate, updatedate, partnumber, status, boms))
BOOST_DESCRIBE_STRUCT(DesignSpec::Output, (DesignSpec::Input), ())
BOOST_DESCRIBE_STRUCT(DesignSpec::AltOutput, (),
                      (id, revisionlevel, effectivedate, reasonforchange, validation, partnumber, status))

}  // namespace models

template <>
const db::Schema<models::DesignSpec>& db::schema<models::DesignSpec>();
