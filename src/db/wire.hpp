#pragma once
// JSON coding of the wire forms: plain structs described with
// BOOST_DESCRIBE_STRUCT, nested records (record JSON), lists and scalars.
//
// A member of a wire form is read and written by its type:
//   T                 required in a body; always written
//   std::optional<T>  may be absent or null in a body; left out when empty
//   Nullable<T>       may be absent or null in a body; written as null when empty
#include <boost/describe.hpp>
#include <boost/json.hpp>
#include <boost/mp11/algorithm.hpp>
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/model.hpp"

namespace wire {

namespace json = boost::json;

template <class T>
struct Nullable {
    std::optional<T> value;
    Nullable() = default;
    Nullable(std::optional<T> v) : value(std::move(v)) {}
    Nullable(T v) : value(std::move(v)) {}
};

template <class T>
concept RecordType = std::is_base_of_v<db::Record, T>;
template <class T>
concept Described = boost::describe::has_describe_members<T>::value && !RecordType<T>;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_nullable : std::false_type {};
template <class T>
struct is_nullable<Nullable<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// The JSON key of a member: its name, less one trailing underscore that lets
// a C++ keyword serve as a member name ("new_" is the key "new").
constexpr std::string_view member_key(std::string_view name) {
    return name.ends_with('_') ? name.substr(0, name.size() - 1) : name;
}

// The public members of a form, those of its described bases first.
template <class T>
using members_of = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;

// Told of the memory that decoding builds beside the parsed document (the
// records, their lists and their texts) before or as it is taken, so that
// it can refuse it by throwing.
using Meter = db::Meter;

// The heap memory of a text (none while it fits in the string itself).
inline std::size_t heap_bytes(const std::string& s) {
    return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
}
// About what a copy of `v` takes: a slot per value, the texts, the tables.
std::size_t copy_bytes(const json::value& v);
// About what the texts of a record read from `v` take on the heap.
std::size_t text_bytes(const json::value& v);

// Writes the JSON of a form.
template <class T>
void write(jsontext::JsonWriter& w, const T& v);
template <class T>
T decode(const json::value& v, const std::string& path, Meter* meter = nullptr);


namespace detail {
using db::Tally;
}  // namespace detail

// Decodes `v`, a list, element by element as T, and keeps what `make` makes
// of each element as soon as it is decoded: the list of what it made, never
// a list of the elements beside it. The list is counted with what it holds,
// as it grows.
//
// `keep` checks each made element. From the first one it refuses, nothing
// more is made or kept (what was goes at once, and back to `meter`), but
// the rest is still decoded, so that an element further on that cannot be
// read fails the list as it would have; the answer is then empty.
template <class T, class F, class K>
auto decode_list(const json::value& v, const std::string& path, Meter* meter, F make, K keep)
    -> std::optional<std::vector<std::invoke_result_t<F&, T&&>>> {
    using Made = std::invoke_result_t<F&, T&&>;
    if (!v.is_array()) jsontext::type_mismatch(path, "array");
    auto& a = v.get_array();
    detail::Tally tally(meter);
    std::vector<Made> out;
    bool refused = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto at = jsontext::join_path(path, std::to_string(i));
        if (refused) {
            decode<T>(a[i], at, &tally);
            tally.release_all();
            continue;
        }
        Made made = make(decode<T>(a[i], at, &tally));
        if (!keep(std::as_const(made))) {
            refused = true;
            out = {};
            tally.release_all();
            continue;
        }
        if (out.size() == out.capacity()) {
            // Grown as it fills, and counted before it grows: a long list of
            // small elements may make records many times its size.
            const std::size_t before = out.capacity();
            const std::size_t after = std::min(a.size(), std::max<std::size_t>(16, 2 * before));
            tally.charge(after * sizeof(Made));
            out.reserve(after);
            tally.release(before * sizeof(Made));
        }
        out.push_back(std::move(made));
    }
    if (refused) return std::nullopt;
    return out;
}

// The same, keeping every element.
template <class T, class F>
auto decode_list(const json::value& v, const std::string& path, Meter* meter, F make)
    -> std::vector<std::invoke_result_t<F&, T&&>> {
    return *decode_list<T>(v, path, meter, std::move(make), [](const auto&) { return true; });
}

template <class T>
void write(jsontext::JsonWriter& w, const T& v) {
    if constexpr (RecordType<T>) {
        db::write_record(w, v);
    } else if constexpr (std::is_same_v<T, json::value>) {
        w.value(v);
    } else if constexpr (is_optional<T>::value) {
        if (v) write(w, *v);
        else w.null();
    } else if constexpr (is_nullable<T>::value) {
        if (v.value) write(w, *v.value);
        else w.null();
    } else if constexpr (is_vector<T>::value) {
        w.begin_array();
        for (auto& e : v) write(w, e);
        w.end_array();
    } else if constexpr (Described<T>) {
        w.begin_object();
        boost::mp11::mp_for_each<members_of<T>>([&](auto D) {
            using M = std::remove_cvref_t<decltype(v.*D.pointer)>;
            if constexpr (is_optional<M>::value) {
                if (!(v.*D.pointer)) return;
                w.key(member_key(D.name));
                write(w, *(v.*D.pointer));
            } else {
                w.key(member_key(D.name));
                write(w, v.*D.pointer);
            }
        });
        w.end_object();
    } else if constexpr (std::is_same_v<T, int>) {
        w.integer(v);
    } else {
        db::Scalar<T>::write_json(w, v);
    }
}

// Decodes `v` as T; `meter`, where given, is told of every record, list
// and text that decoding builds. (A value's own slot is counted with the
// list or the record that holds it.)
template <class T>
T decode(const json::value& v, const std::string& path, Meter* meter) {
    if constexpr (RecordType<T>) {
        T out = db::record_from_json<T>(v, path);
        if (meter) meter->charge(text_bytes(v));
        return out;
    } else if constexpr (std::is_same_v<T, json::value>) {
        if (meter) meter->charge(copy_bytes(v));
        return json::value(v, json::storage_ptr());  // a copy of its own, outliving the parsed document
    } else if constexpr (is_optional<T>::value) {
        if (v.is_null()) return std::nullopt;
        return decode<typename T::value_type>(v, path, meter);
    } else if constexpr (is_nullable<T>::value) {
        if (v.is_null()) return T{};
        return T{decode<std::remove_cvref_t<decltype(*std::declval<T>().value)>>(v, path, meter)};
    } else if constexpr (is_vector<T>::value) {
        using E = typename T::value_type;
        return decode_list<E>(v, path, meter, [](E&& e) -> E { return std::move(e); });
    } else if constexpr (Described<T>) {
        if (!v.is_object()) jsontext::type_mismatch(path, "object");
        auto& o = v.get_object();
        T out{};
        boost::mp11::mp_for_each<members_of<T>>([&](auto D) {
            using M = std::remove_cvref_t<decltype(out.*D.pointer)>;
            const std::string_view key = member_key(D.name);
            auto it = o.find(key);
            const bool absent = it == o.end() || it->value().is_null();
            if constexpr (is_optional<M>::value || is_nullable<M>::value) {
                if (!absent) out.*D.pointer = decode<M>(it->value(), jsontext::join_path(path, key), meter);
            } else {
                if (absent) jsontext::missing_key(jsontext::join_path(path, key));
                out.*D.pointer = decode<M>(it->value(), jsontext::join_path(path, key), meter);
            }
        });
        return out;
    } else {
        T out = db::scalar_from_json<T>(v, path);
        if constexpr (std::is_same_v<T, std::string>)
            if (meter) meter->charge(heap_bytes(out));
        return out;
    }
}

// Parses a request body as T; a body that is not JSON, or not T, or that
// holds a NUL character in any text, fails with 400. The parsed document and
// the parser's work space come from `storage`, which the result of decoding
// never refers to; what decoding builds of it is told to `meter`.
json::value parse_json(std::string_view body, json::storage_ptr storage = {});

template <class T>
T parse(std::string_view body, json::storage_ptr storage = {}, Meter* meter = nullptr) {
    return decode<T>(parse_json(body, std::move(storage)), {}, meter);
}

// Parses a request body that is a list, as parse does, and decodes it with
// decode_list: what `make` makes of each element T, in the list's order
// (nothing, with `keep`, once an element fails it).
template <class T, class F>
auto parse_list(std::string_view body, json::storage_ptr storage, Meter* meter, F make) {
    return decode_list<T>(parse_json(body, std::move(storage)), {}, meter, std::move(make));
}
template <class T, class F, class K>
auto parse_list(std::string_view body, json::storage_ptr storage, Meter* meter, F make, K keep) {
    return decode_list<T>(parse_json(body, std::move(storage)), {}, meter, std::move(make), std::move(keep));
}

// The answer text of a form, written member by member.
template <class T>
std::string serialize(const T& v) {
    jsontext::JsonWriter w;
    write(w, v);
    return w.take();
}

}  // namespace wire
