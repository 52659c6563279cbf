#pragma once
// The data layer's description of a record: one table of fields per record
// type, from which its SQL, its eager loads and its record JSON all come.
//
// A record is a plain struct. Its schema lists, in declaration order:
//   value     a stored column (plain or optional)
//   parent    a reference stored as "<name>Id", written in JSON as an object
//   children  records of another type whose parent reference names this one
//   siblings  records of another type reached through a link record
// Lists are loaded only on request and written only where they were loaded.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "db/connection.hpp"
#include "db/date_parser.hpp"
#include "db/errors.hpp"
#include "db/identifier.hpp"
#include "db/time.hpp"
#include "jsontext/errors.hpp"
#include "jsontext/writer.hpp"

namespace db {

namespace json = boost::json;

enum class ColumnType { BigInt, Text, Bool, Timestamp, Date, Double };

// Told of memory before or as it is held, so that it can refuse it by
// throwing: what decoding a body builds beside the parsed document, and
// what reading rows holds (each result as it comes from the database, the
// records built from it). `release` hands back memory told of before.
class Meter {
public:
    virtual void charge(std::size_t bytes) = 0;
    virtual void release(std::size_t) {}
    // Waits until `bytes` more may be held, and sets them aside: what the
    // meter is told of next is taken from them first (a batch of a list,
    // granted before it is asked for). Throws where they do not come in time.
    virtual boost::asio::awaitable<void> grant(std::size_t) { co_return; }
    // The same where there is room now, without waiting; false otherwise.
    virtual bool grant_now(std::size_t) { return true; }
    // What is left of the grant goes back.
    virtual void end_grant() {}

protected:
    ~Meter() = default;
};

inline void charge(Meter* meter, std::size_t bytes) {
    if (meter) meter->charge(bytes);
}
inline void release(Meter* meter, std::size_t bytes) {
    if (meter) meter->release(bytes);
}

// Passes on what it is told and keeps count of what it holds, so that all
// of it can be handed back at once, or kept and known.
struct Tally final : Meter {
    explicit Tally(Meter* m) : inner(m) {}
    void charge(std::size_t bytes) override {
        if (inner) inner->charge(bytes);
        held += bytes;
    }
    void release(std::size_t bytes) override {
        bytes = std::min(bytes, held);
        if (inner) inner->release(bytes);
        held -= bytes;
    }
    void release_all() { release(held); }

    Meter* inner;
    std::size_t held = 0;
};

// Every record knows whether it was read from (or written to) the table,
// and offers the shared date-text parser of the flat request forms as its own.
struct Record {
    bool exists = false;

    static std::optional<Timestamp> kel_dateparser(const std::optional<std::string>& text) {
        return db::kel_dateparser(text);
    }
};

// A reference to a parent record: its id, and the parent itself where it was loaded.
template <class P>
struct Parent {
    std::optional<std::int64_t> id;
    std::shared_ptr<P> value;

    Parent() = default;
    Parent(std::optional<std::int64_t> i) : id(i) {}
    bool loaded() const { return value != nullptr; }
};

// A child or sibling list; null until it is loaded.
template <class T>
struct List {
    std::shared_ptr<std::vector<T>> items;

    bool loaded() const { return items != nullptr; }
    const std::vector<T>& get() const {
        static const std::vector<T> none;
        return items ? *items : none;
    }
};

// An eager load: a relation of the record, and loads of the records it brings.
struct Load {
    std::string relation;
    std::vector<Load> nested = {};
};

// What a list read in batches keeps of the records its loads brought, so
// that a record that several batches name is read once per list: for each
// load (by its place in the list's query), the records by id, each with
// about what a copy of it takes. `bytes` is what the kept records hold of
// the list's meter, which they hold until the list is read.
class LoadCache {
public:
    template <class T>
    struct Kept {
        std::shared_ptr<T> record;
        std::size_t bytes;
    };
    template <class T>
    using Map = std::unordered_map<std::int64_t, Kept<T>>;

    template <class T>
    Map<T>& of(const Load& load) {
        auto& slot = maps_[&load];
        if (!slot) slot = std::make_shared<Map<T>>();
        return *std::static_pointer_cast<Map<T>>(slot);
    }
    std::size_t bytes = 0;
    bool empty() const { return maps_.empty(); }
    void clear() {
        maps_.clear();
        bytes = 0;
    }

private:
    std::unordered_map<const Load*, std::shared_ptr<void>> maps_;
};

// How loads read: the meter told of what they hold, and the list's cache
// where a list is read in batches. `kept` counts what the loads below a
// record being kept put in the cache themselves.
struct Reading {
    Meter* meter = nullptr;
    LoadCache* cache = nullptr;
    std::size_t* kept = nullptr;
};

// ---------------------------------------------------------------------------
// Scalars: their SQL text and JSON forms.

template <class T>
struct Scalar;

template <>
struct Scalar<std::int64_t> {
    static constexpr ColumnType type = ColumnType::BigInt;
    static constexpr const char* name = "integer";
    static std::string to_sql(std::int64_t v) { return std::to_string(v); }
    static std::int64_t from_sql(const char* s) { return std::strtoll(s, nullptr, 10); }
    static void write_json(jsontext::JsonWriter& w, std::int64_t v) { w.integer(v); }
    static std::optional<std::int64_t> from_json(const json::value& v) {
        if (v.is_int64()) return v.get_int64();
        if (v.is_uint64() && v.get_uint64() <= std::uint64_t(INT64_MAX)) return std::int64_t(v.get_uint64());
        return std::nullopt;
    }
    // An integer past the 64-bit range: the parser keeps it unsigned, or
    // (past that range too) as a double, infinite where it overflows one.
    static bool out_of_range(const json::value& v) {
        return v.is_uint64() || (v.is_double() && !(std::fabs(v.get_double()) < 0x1p63));
    }
};

template <>
struct Scalar<std::string> {
    static constexpr ColumnType type = ColumnType::Text;
    static constexpr const char* name = "string";
    static std::string to_sql(const std::string& v) { return v; }
    static std::string from_sql(const char* s) { return s; }
    static void write_json(jsontext::JsonWriter& w, const std::string& v) { w.string(v); }
    static std::optional<std::string> from_json(const json::value& v) {
        if (v.is_string()) return std::string(v.get_string());
        return std::nullopt;
    }
};

template <>
struct Scalar<bool> {
    static constexpr ColumnType type = ColumnType::Bool;
    static constexpr const char* name = "boolean";
    static std::string to_sql(bool v) { return v ? "true" : "false"; }
    static bool from_sql(const char* s) { return s[0] == 't' || s[0] == 'T' || s[0] == '1'; }
    static void write_json(jsontext::JsonWriter& w, bool v) { w.boolean(v); }
    static std::optional<bool> from_json(const json::value& v) {
        if (v.is_bool()) return v.get_bool();
        return std::nullopt;
    }
};

template <>
struct Scalar<double> {
    static constexpr ColumnType type = ColumnType::Double;
    static constexpr const char* name = "number";
    static std::string to_sql(double v);
    // PostgreSQL writes the values that are no numbers as "Infinity",
    // "-Infinity" and "NaN", which strtod reads.
    static double from_sql(const char* s) { return std::strtod(s, nullptr); }
    static void write_json(jsontext::JsonWriter& w, double v) { w.number(v); }
    static std::optional<double> from_json(const json::value& v) {
        if (v.is_double()) {
            if (!std::isfinite(v.get_double())) return std::nullopt;
            return v.get_double();
        }
        if (v.is_int64()) return double(v.get_int64());
        if (v.is_uint64()) return double(v.get_uint64());
        return std::nullopt;
    }
    // A number written past the range of a double, which the parser reads
    // as infinite.
    static bool out_of_range(const json::value& v) { return v.is_double() && !std::isfinite(v.get_double()); }
};

template <>
struct Scalar<Timestamp> {
    static constexpr ColumnType type = ColumnType::Timestamp;
    static constexpr const char* name = "date";
    static std::string to_sql(Timestamp v) { return to_sql_text(v); }
    static Timestamp from_sql(const char* s) {
        auto t = parse_sql_text(s);
        if (!t) throw DbError(std::string("unreadable date from the database: ") + s);
        return *t;
    }
    static void write_json(jsontext::JsonWriter& w, Timestamp v) { w.string(to_iso8601(v)); }
    static std::optional<Timestamp> from_json(const json::value& v) {
        if (v.is_string()) return parse_iso8601(v.get_string());
        return std::nullopt;
    }
};

template <class T>
struct unwrap_optional {
    using type = T;
    static constexpr bool optional = false;
};
template <class T>
struct unwrap_optional<std::optional<T>> {
    using type = T;
    static constexpr bool optional = true;
};

template <class M>
struct member_traits;
template <class C, class T>
struct member_traits<T C::*> {
    using record = C;
    using type = T;
};

template <auto M>
using record_of = typename member_traits<decltype(M)>::record;
template <auto M>
using member_type = typename member_traits<decltype(M)>::type;

// Failures to read a body, with the key path that failed.
using jsontext::join_path;
using jsontext::missing_key;
using jsontext::out_of_range;
using jsontext::type_mismatch;

// A scalar of a body at `path`: a value of another JSON type fails as a
// type mismatch, a number that T cannot hold as out of range.
template <class T>
T scalar_from_json(const json::value& v, const std::string& path) {
    using S = Scalar<T>;
    auto r = S::from_json(v);
    if (!r) {
        if constexpr (requires { S::out_of_range(v); })
            if (S::out_of_range(v)) out_of_range(path);
        type_mismatch(path, S::name);
    }
    return std::move(*r);
}

// ---------------------------------------------------------------------------
// Fields and schemas.

template <class R>
struct Field {
    enum class Kind { Value, Parent, Children, Siblings };
    Kind kind;
    const char* key;              // field name, also the JSON key
    const char* column = nullptr; // column key (values and parents; for lists, the column that names the owner)
    ColumnType type = ColumnType::BigInt;
    bool required = false;        // must be present in a body (values); NOT NULL reference (parents)
    bool secret = false;          // masked in the SQL log and written as null in JSON
    bool hidden = false;          // neither read from nor written to JSON

    std::optional<std::string> (*to_sql)(const R&) = nullptr;
    void (*from_sql)(R&, const char*) = nullptr;
    void (*to_json)(const Field&, const R&, jsontext::JsonWriter&) = nullptr;  // writes the member, or nothing
    void (*from_json)(const Field&, R&, const json::object&, const std::string& path) = nullptr;
    boost::asio::awaitable<void> (*load)(const Field&, Executor&, std::vector<R*>&, const Load&,
                                         Reading) = nullptr;

    const char* link_to = nullptr; // siblings: the link's column that names the sibling

    bool stored() const { return kind == Kind::Value || kind == Kind::Parent; }
};

template <class R>
struct Schema {
    std::string table;
    bool stamped;  // the data layer sets createDate on insert, and updateDate on insert and update
    std::vector<Field<R>> fields;

    Schema(std::string t, bool s, std::vector<Field<R>> f) : table(std::move(t)), stamped(s), fields(std::move(f)) {
        for (auto& fl : fields)
            if (fl.stored()) {
                if (!select_list.empty()) select_list += ", ";
                select_list += quote(fl.column);
                stored_fields.push_back(&fl);
            }
    }

    std::string select_list;                  // every stored column, quoted, in field order
    std::vector<const Field<R>*> stored_fields;

    const Field<R>* column(std::string_view name) const {
        for (auto* f : stored_fields)
            if (name == f->column) return f;
        return nullptr;
    }
    const Field<R>* relation(std::string_view key) const {
        for (auto& f : fields)
            if (f.kind != Field<R>::Kind::Value && key == f.key) return &f;
        return nullptr;
    }
    std::string qualified(std::string_view alias) const {
        std::string out;
        for (auto* f : stored_fields) {
            if (!out.empty()) out += ", ";
            out += std::string(alias) + "." + quote(f->column);
        }
        return out;
    }
    static std::string quote(std::string_view ident) { return quote_ident(ident); }
};

// Specialised for every record: declared in the record's header and defined
// in the source file of the same name beside it (models/status.hpp and
// models/status.cpp, for instance).
template <class R>
const Schema<R>& schema();

// ---------------------------------------------------------------------------
// Record JSON.

template <class R>
void write_record(jsontext::JsonWriter& w, const R& r) {
    w.begin_object();
    for (auto& f : schema<R>().fields)
        if (!f.hidden) f.to_json(f, r, w);
    w.end_object();
}

template <class R>
R record_from_json(const json::value& v, const std::string& path = {}) {
    if (!v.is_object()) type_mismatch(path, "object");
    R r{};
    for (auto& f : schema<R>().fields)
        if (!f.hidden && f.from_json) f.from_json(f, r, v.get_object(), path);
    return r;
}

template <class R>
R from_row(const Result& res, int row, int offset = 0) {
    R r{};
    int c = offset;
    for (auto* f : schema<R>().stored_fields) f->from_sql(r, res.get(row, c++));
    r.exists = true;
    return r;
}

// About the memory of a record of R built from `row`: the record, and the
// texts too long to live inside their strings.
template <class R>
std::size_t record_bytes(const Result& res, int row, int offset = 0) {
    std::size_t n = sizeof(R);
    int c = offset;
    for (auto* f : schema<R>().stored_fields) {
        const std::size_t len = res.length(row, c++);
        if (f->type == ColumnType::Text && len >= sizeof(std::string)) n += len + 1;
    }
    return n;
}

// Adds the records of every row of a result to `out`, the columns from
// `offset` on. `meter` is told of the result when it comes (Result::bytes),
// of each record before it is built, and of the result's release once it
// is dropped.
template <class R>
void add_records(std::vector<R>& out, Result res, Meter* meter, int offset = 0) {
    const std::size_t held = meter ? res.bytes() : 0;
    charge(meter, held);
    if (out.empty()) out.reserve(std::size_t(res.rows()));  // a batch grows by doubling, row by row
    for (int i = 0; i < res.rows(); ++i) {
        if (meter) meter->charge(record_bytes<R>(res, i, offset));
        out.push_back(from_row<R>(res, i, offset));
    }
    res = Result{};
    release(meter, held);
}

// The same, in a list of their own.
template <class R>
std::vector<R> records_of(Result res, int offset, Meter* meter) {
    std::vector<R> out;
    add_records(out, std::move(res), meter, offset);
    return out;
}

// Runs the tasks side by side on the caller's executor and returns once all
// have ended; the first failure is thrown then. The join has no deadline of
// its own, since the tasks hold the caller's rows until they end: it is
// bounded by theirs, as every statement's outcome is awaited within its
// time limit (see Connection).
boost::asio::awaitable<void> run_together(std::vector<boost::asio::awaitable<void>> tasks);

// The loads are independent of each other: their statements go out together.
template <class R>
boost::asio::awaitable<void> apply_loads(Executor& db, std::vector<R*>& rows, const std::vector<Load>& loads,
                                         Reading reading = {}) {
    if (rows.empty()) co_return;
    std::vector<boost::asio::awaitable<void>> tasks;
    for (auto& l : loads) {
        auto* f = schema<R>().relation(l.relation);
        if (!f) throw std::logic_error("no relation '" + l.relation + "' on " + schema<R>().table);
        tasks.push_back(f->load(*f, db, rows, l, reading));
    }
    if (tasks.size() == 1) co_await std::move(tasks.front());
    else if (tasks.size() > 1) co_await run_together(std::move(tasks));
}

template <class R>
boost::asio::awaitable<void> apply_loads(Executor& db, std::vector<R>& rows, const std::vector<Load>& loads,
                                         Reading reading = {}) {
    std::vector<R*> ptrs;
    ptrs.reserve(rows.size());
    for (auto& r : rows) ptrs.push_back(&r);
    co_await apply_loads(db, ptrs, loads, reading);
}

// Lets the loop serve what waits for it before the caller goes on, so that
// no long piece of work holds it.
boost::asio::awaitable<void> let_loop_run();

// "{1,2,3}": a bigint[] parameter.
std::string id_array(const std::vector<std::int64_t>& ids);

// ---------------------------------------------------------------------------
// Field builders.

struct ValueOptions {
    bool secret = false;
    bool hidden = false;
    bool date = false;  // a DATE column (the value is still an instant)
};

template <auto M>
Field<record_of<M>> value(const char* key, const char* column, ValueOptions opt = {}) {
    using R = record_of<M>;
    using U = unwrap_optional<member_type<M>>;
    using T = typename U::type;
    using S = Scalar<T>;
    Field<R> f{Field<R>::Kind::Value, key, column};
    f.type = opt.date ? ColumnType::Date : S::type;
    f.required = !U::optional;
    f.secret = opt.secret;
    f.hidden = opt.hidden;
    f.to_sql = [](const R& r) -> std::optional<std::string> {
        if constexpr (U::optional) {
            if (!(r.*M)) return std::nullopt;
            return S::to_sql(*(r.*M));
        } else {
            return S::to_sql(r.*M);
        }
    };
    f.from_sql = [](R& r, const char* s) {
        if constexpr (U::optional) {
            if (s) r.*M = S::from_sql(s);
            else r.*M = std::nullopt;
        } else {
            if (s) r.*M = S::from_sql(s);
        }
    };
    if (opt.secret) {
        f.to_json = [](const Field<R>& f, const R&, jsontext::JsonWriter& w) {
            w.key(f.key);
            w.null();
        };
    } else {
        f.to_json = [](const Field<R>& f, const R& r, jsontext::JsonWriter& w) {
            w.key(f.key);
            if constexpr (U::optional) {
                if (r.*M) S::write_json(w, *(r.*M));
                else w.null();
            } else {
                S::write_json(w, r.*M);
            }
        };
    }
    f.from_json = [](const Field<R>& f, R& r, const json::object& o, const std::string& path) {
        std::string_view key = f.key;
        auto it = o.find(key);
        if (it == o.end() || it->value().is_null()) {
            if constexpr (!U::optional) missing_key(join_path(path, key));
            else r.*M = std::nullopt;
            return;
        }
        r.*M = scalar_from_json<T>(it->value(), join_path(path, key));
    };
    return f;
}


template <class T>
struct list_element;
template <class T>
struct list_element<List<T>> {
    using type = T;
};
template <class T>
struct parent_target;
template <class T>
struct parent_target<Parent<T>> {
    using type = T;
};

// Every record of R whose `column` holds one of `ids`, in database order.
template <class R>
boost::asio::awaitable<std::vector<R>> fetch_in(Executor& db, std::string_view column,
                                                const std::vector<std::int64_t>& ids, Meter* meter = nullptr) {
    auto& s = schema<R>();
    std::string sql = "SELECT " + s.select_list + " FROM " + s.quote(s.table) + " WHERE " + s.quote(column) +
                      " = ANY($1::bigint[])";
    co_return records_of<R>(co_await db.exec(sql, Params{}.reading().add(id_array(ids))), 0, meter);
}

std::vector<std::int64_t> distinct(std::vector<std::int64_t> ids);

// The records of T with the given ids, with their loads, each shared where
// the list's cache has it (it is read once per list) and kept there where
// it was read now; without a cache, read now. Each comes with about what a
// copy of it takes.
template <class T>
boost::asio::awaitable<LoadCache::Map<T>> by_id(Executor& db, std::vector<std::int64_t> ids, const Load& load,
                                                 Reading reading) {
    LoadCache::Map<T> local;
    auto& known = reading.cache ? reading.cache->template of<T>(load) : local;
    std::vector<std::int64_t> missing;
    for (auto id : ids)
        if (!known.count(id)) missing.push_back(id);
    if (!missing.empty()) {
        Tally tally(reading.meter);
        std::size_t kept_below = 0;  // counted into the cache by the loads below
        auto found = co_await fetch_in<T>(db, "id", missing, &tally);
        co_await apply_loads(db, found, load.nested, Reading{&tally, reading.cache, &kept_below});
        const std::size_t each = found.empty() ? 0 : tally.held / found.size();
        for (auto& r : found) {
            auto id = *r.id;
            known.emplace(id, LoadCache::Kept<T>{std::make_shared<T>(std::move(r)), each});
        }
        if (reading.cache) reading.cache->bytes += tally.held - std::min(kept_below, tally.held);
        if (reading.kept) *reading.kept += tally.held;
    }
    if (!reading.cache) co_return std::move(local);
    LoadCache::Map<T> wanted;
    for (auto id : ids)
        if (auto it = known.find(id); it != known.end()) wanted.emplace(id, it->second);
    co_return wanted;
}

// A parent reference stored in `column`. A required one is NOT NULL in the
// table and must carry an integer id in a body.
template <auto M>
Field<record_of<M>> parent(const char* key, const char* column, bool required) {
    using R = record_of<M>;
    using P = typename parent_target<member_type<M>>::type;
    Field<R> f{Field<R>::Kind::Parent, key, column};
    f.type = ColumnType::BigInt;
    f.required = required;
    f.to_sql = [](const R& r) -> std::optional<std::string> {
        if (!(r.*M).id) return std::nullopt;
        return std::to_string(*(r.*M).id);
    };
    f.from_sql = [](R& r, const char* s) {
        (r.*M).value.reset();
        if (s) (r.*M).id = std::strtoll(s, nullptr, 10);
        else (r.*M).id.reset();
    };
    f.to_json = [](const Field<R>& f, const R& r, jsontext::JsonWriter& w) {
        auto& p = r.*M;
        w.key(f.key);
        if (p.value) {
            write_record(w, *p.value);
        } else {
            w.begin_object();
            w.key("id");
            if (p.id) w.integer(*p.id);
            else w.null();
            w.end_object();
        }
    };
    f.from_json = [](const Field<R>& f, R& r, const json::object& o, const std::string& path) {
        std::string where = join_path(path, f.key);
        auto it = o.find(f.key);
        if (it == o.end() || it->value().is_null()) missing_key(where);
        if (!it->value().is_object()) type_mismatch(where, "object");
        auto& obj = it->value().get_object();
        auto id = obj.find("id");
        if (id == obj.end() || id->value().is_null()) {
            if (f.required) missing_key(join_path(where, "id"));
            (r.*M).id.reset();
            return;
        }
        (r.*M).id = scalar_from_json<std::int64_t>(id->value(), join_path(where, "id"));
    };
    f.load = [](const Field<R>&, Executor& db, std::vector<R*>& rows, const Load& load,
                Reading reading) -> boost::asio::awaitable<void> {
        std::vector<std::int64_t> ids;
        for (auto* r : rows)
            if ((r->*M).id) ids.push_back(*(r->*M).id);
        ids = distinct(std::move(ids));
        if (ids.empty()) co_return;
        auto parents = co_await by_id<P>(db, std::move(ids), load, reading);
        for (auto* r : rows) {
            auto& ref = r->*M;
            if (!ref.id) continue;
            auto it = parents.find(*ref.id);
            if (it != parents.end()) ref.value = it->second.record;
        }
    };
    return f;
}

// A loaded list as an array of record JSON; nothing where it was not loaded.
template <auto M>
void list_to_json(const Field<record_of<M>>& f, const record_of<M>& r, jsontext::JsonWriter& w) {
    if (!(r.*M).loaded()) return;
    w.key(f.key);
    w.begin_array();
    for (auto& c : (r.*M).get()) write_record(w, c);
    w.end_array();
}

// Gives every row an empty list and returns the distinct ids of the rows.
template <auto M>
std::vector<std::int64_t> open_lists(std::vector<record_of<M>*>& rows) {
    using T = typename list_element<member_type<M>>::type;
    std::vector<std::int64_t> ids;
    for (auto* r : rows) {
        (r->*M).items = std::make_shared<std::vector<T>>();
        if (r->id) ids.push_back(*r->id);
    }
    return distinct(std::move(ids));
}

// Moves each found record to the list of the row whose id owns it (a copy
// to each further row with that id).
template <auto M, class T>
void attach(std::vector<record_of<M>*>& rows, const std::vector<std::optional<std::int64_t>>& owner_of,
            std::vector<T>& found) {
    std::unordered_map<std::int64_t, std::vector<record_of<M>*>> owners;
    for (auto* r : rows)
        if (r->id) owners[*r->id].push_back(r);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!owner_of[i]) continue;
        auto it = owners.find(*owner_of[i]);
        if (it == owners.end()) continue;
        auto& to = it->second;
        for (std::size_t k = 1; k < to.size(); ++k) (to[k]->*M).items->push_back(found[i]);
        (to.front()->*M).items->push_back(std::move(found[i]));
    }
}

// Records of C whose parent reference `FK` (stored in `fk_column`) names this record.
template <auto M, auto FK>
Field<record_of<M>> children(const char* key, const char* fk_column) {
    using R = record_of<M>;
    using C = typename list_element<member_type<M>>::type;
    Field<R> f{Field<R>::Kind::Children, key};
    f.column = fk_column;  // the child's column that names this record
    f.to_json = list_to_json<M>;
    f.load = [](const Field<R>& f, Executor& db, std::vector<R*>& rows, const Load& load,
                Reading reading) -> boost::asio::awaitable<void> {
        // A child has one owner, which is in one batch: read once per list.
        auto ids = open_lists<M>(rows);
        if (ids.empty()) co_return;
        auto kids = co_await fetch_in<C>(db, f.column, ids, reading.meter);
        co_await apply_loads(db, kids, load.nested, reading);
        std::vector<std::optional<std::int64_t>> owner_of;
        for (auto& c : kids) owner_of.push_back((c.*FK).id);
        attach<M>(rows, owner_of, kids);
    };
    return f;
}

// Records of S reached through link records of L: from the link's
// `from_column` (this record) to its `to_column` (the sibling).
template <auto M, class L>
Field<record_of<M>> siblings(const char* key, const char* from_column, const char* to_column) {
    using R = record_of<M>;
    using S = typename list_element<member_type<M>>::type;
    Field<R> f{Field<R>::Kind::Siblings, key};
    f.to_json = list_to_json<M>;
    f.load = [](const Field<R>& f, Executor& db, std::vector<R*>& rows, const Load& load,
                Reading reading) -> boost::asio::awaitable<void> {
        auto ids = open_lists<M>(rows);
        if (ids.empty()) co_return;
        auto& ls = schema<L>();
        auto& ss = schema<S>();
        const std::string links = " FROM " + ls.quote(ls.table) + " l JOIN " + ss.quote(ss.table) +
                                  " t ON t.\"id\" = l." + ls.quote(f.link_to) + " WHERE l." + ls.quote(f.column) +
                                  " = ANY($1::bigint[]) ORDER BY l.\"id\"";
        const std::string owner = "SELECT l." + ls.quote(f.column) + ", ";
        if (reading.cache) {
            // In a list read in batches: the links, then the siblings that
            // the list has not yet read, so that each is read once per list.
            auto res = co_await db.exec(owner + "l." + ls.quote(f.link_to) + links,
                                        Params{}.reading().add(id_array(ids)));
            std::vector<std::optional<std::int64_t>> owner_of;
            std::vector<std::int64_t> to;
            for (int i = 0; i < res.rows(); ++i) {
                owner_of.push_back(std::strtoll(res.get(i, 0), nullptr, 10));
                to.push_back(std::strtoll(res.get(i, 1), nullptr, 10));
            }
            res = Result{};
            auto known = co_await by_id<S>(db, distinct(to), load, reading);
            std::vector<S> found;
            found.reserve(to.size());
            for (std::size_t i = 0; i < to.size(); ++i) {
                auto& kept = known.at(to[i]);
                charge(reading.meter, kept.bytes);
                found.push_back(*kept.record);
            }
            attach<M>(rows, owner_of, found);
            co_return;
        }
        Meter* meter = reading.meter;
        const std::string sql = owner + ss.qualified("t") + links;
        auto res = co_await db.exec(sql, Params{}.reading().add(id_array(ids)));
        std::vector<std::optional<std::int64_t>> owner_of;
        for (int i = 0; i < res.rows(); ++i) owner_of.push_back(std::strtoll(res.get(i, 0), nullptr, 10));
        auto found = records_of<S>(std::move(res), 1, meter);
        co_await apply_loads(db, found, load.nested, reading);
        attach<M>(rows, owner_of, found);
    };
    f.column = from_column;  // the link's column that names this record
    f.link_to = to_column;
    return f;
}

}  // namespace db
