// The generic record reader and writer of the feature JSON: one declarative field table per
// record (Record<T>), one tag list per tagged enum (Tagged<T>) and one name list per bare-name
// enum (BareEnum<T>) drive every reader and writer, so all records keep the same rules and words.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ov-doc/json/number_text.hpp"
#include "ov-doc/json/read_error.hpp"
#include "ov-doc/json/value.hpp"

namespace ov::doc::feature::codec {

using json::ReadError;
using json::Value;
template <typename T>
using Result = std::expected<T, ReadError>;

// How a member that does not appear is settled.
enum class Presence {
  required,   // object: missing field; array: invalid length
  optional,   // object: absent; array: its element is required (null for absent)
  defaulted,  // both forms: the member's value-initialised default
};

// When the writer emits a member.
enum class Emit { always, if_present, if_not_default };

template <typename O, typename M>
struct Field {
  using owner_type = O;
  using member_type = M;
  std::string_view name;
  M O::*member;
  Presence presence = Presence::required;
  Emit emit = Emit::always;
};

template <typename O, typename M>
constexpr Field<O, M> field(std::string_view name, M O::*member,
                            Presence presence = Presence::required, Emit emit = Emit::always) {
  return {name, member, presence, emit};
}

// Specialised per record and struct variant: `description` (the expected-value text, such as
// "struct FeatureRecipe" or "struct variant FeatureTransform::Rotation"), `fields` (a tuple of
// Field in position order) and, for the unit variants, `unit = true`.
template <typename T>
struct Record;
// Specialised per tagged enum: `name` and `names` (the tags in position order).
template <typename T>
struct Tagged;
// Specialised per bare-name enum: `names` in position order.
template <typename T>
struct BareEnum;

template <typename T>
concept IsRecord = requires {
  Record<T>::fields;
};
template <typename T>
concept IsTagged = requires {
  Tagged<T>::names;
};
template <typename T>
concept IsBare = requires {
  BareEnum<T>::names;
};

template <typename T>
struct is_std_array : std::false_type {};
template <typename E, std::size_t N>
struct is_std_array<std::array<E, N>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename E>
struct is_vector<std::vector<E>> : std::true_type {};
template <typename T>
struct is_optional : std::false_type {};
template <typename E>
struct is_optional<std::optional<E>> : std::true_type {};

template <typename T>
constexpr bool is_unit() {
  if constexpr (requires { Record<T>::unit; })
    return Record<T>::unit;
  else
    return false;
}

template <typename T>
constexpr auto field_names() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
      Record<T>::fields);
}

inline std::size_t find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return names.size();
}

// ---- values ----

inline Result<double> read_f64(const Value& v) {
  if (const auto* u = std::get_if<std::uint64_t>(&v.storage)) return static_cast<double>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&v.storage)) return static_cast<double>(*i);
  if (const auto* f = std::get_if<json::Float>(&v.storage)) return f->f64;
  return std::unexpected(json::invalid_type(json::describe(v), "f64"));
}

inline Result<float> read_f32(const Value& v) {
  if (const auto* u = std::get_if<std::uint64_t>(&v.storage)) return static_cast<float>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&v.storage)) return static_cast<float>(*i);
  if (const auto* f = std::get_if<json::Float>(&v.storage)) return f->f32;
  return std::unexpected(json::invalid_type(json::describe(v), "f32"));
}

template <typename U>
Result<U> read_unsigned(const Value& v, std::string_view name) {
  if (const auto* u = std::get_if<std::uint64_t>(&v.storage)) {
    if (*u > std::numeric_limits<U>::max())
      return std::unexpected(json::invalid_value(json::describe(v), name));
    return static_cast<U>(*u);
  }
  if (const auto* i = std::get_if<std::int64_t>(&v.storage)) {
    if (*i < 0) return std::unexpected(json::invalid_value(json::describe(v), name));
    return static_cast<U>(*i);
  }
  return std::unexpected(json::invalid_type(json::describe(v), name));
}

inline Result<std::int32_t> read_i32(const Value& v) {
  if (const auto* u = std::get_if<std::uint64_t>(&v.storage)) {
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      return std::unexpected(json::invalid_value(json::describe(v), "i32"));
    return static_cast<std::int32_t>(*u);
  }
  if (const auto* i = std::get_if<std::int64_t>(&v.storage)) {
    if (*i < std::numeric_limits<std::int32_t>::min())
      return std::unexpected(json::invalid_value(json::describe(v), "i32"));
    return static_cast<std::int32_t>(*i);
  }
  return std::unexpected(json::invalid_type(json::describe(v), "i32"));
}

inline Result<bool> read_bool(const Value& v) {
  if (const auto* b = std::get_if<bool>(&v.storage)) return *b;
  return std::unexpected(json::invalid_type(json::describe(v), "a boolean"));
}

// A tag of a nested tagged enum: a name, or a position below names.size().
inline Result<std::size_t> read_variant_tag(const Value& v,
                                            std::span<const std::string_view> names) {
  if (const auto* s = std::get_if<std::string>(&v.storage)) {
    const std::size_t i = find_name(names, *s);
    if (i == names.size()) return std::unexpected(json::unknown_variant(*s, names));
    return i;
  }
  if (const auto* u = std::get_if<std::uint64_t>(&v.storage)) {
    if (*u >= names.size())
      return std::unexpected(json::invalid_value(
          json::describe(v), fmt::format("variant index 0 <= i < {}", names.size())));
    return static_cast<std::size_t>(*u);
  }
  return std::unexpected(json::invalid_type(json::describe(v), "variant identifier"));
}

template <typename T>
Result<T> read(Value& v);

template <typename T>
Result<T> read_fixed(Value& v) {
  using E = typename T::value_type;
  constexpr std::size_t N = std::tuple_size_v<T>;
  auto* a = std::get_if<json::Array>(&v.storage);
  if (!a)
    return std::unexpected(
        json::invalid_type(json::describe(v), fmt::format("an array of length {}", N)));
  auto& els = a->elements();
  T out{};
  const std::size_t n = els.size();
  for (std::size_t i = 0; i < n && i < N; ++i) {
    auto r = read<E>(els[i]);
    if (!r) return std::unexpected(std::move(r.error()));
    out[i] = std::move(*r);
  }
  if (n < N)
    return std::unexpected(json::invalid_length(n, fmt::format("an array of length {}", N)));
  if (n > N) return std::unexpected(json::surplus_elements(n, N));
  return out;
}

template <typename T>
Result<T> read_list(Value& v) {
  using E = typename T::value_type;
  auto* a = std::get_if<json::Array>(&v.storage);
  if (!a) return std::unexpected(json::invalid_type(json::describe(v), "a sequence"));
  if constexpr (std::is_same_v<E, std::uint8_t>) {
    if (a->packed()) return a->take_bytes();
  }
  auto& els = a->elements();
  T out;
  out.reserve(els.size());
  for (auto& e : els) {
    auto r = read<E>(e);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

template <typename F, typename T>
std::optional<ReadError> read_into(const F& f, T& out, Value& v) {
  auto r = read<typename F::member_type>(v);
  if (!r) return std::move(r.error());
  out.*(f.member) = std::move(*r);
  return std::nullopt;
}

template <typename T, std::size_t... I>
std::optional<ReadError> read_field_at(std::size_t idx, T& out, Value& v,
                                       std::index_sequence<I...>) {
  std::optional<ReadError> err;
  (void)((idx == I ? (err = read_into(std::get<I>(Record<T>::fields), out, v), true) : false) ||
         ...);
  return err;
}

template <typename T>
Result<T> read_record(Value& v) {
  static constexpr auto names = field_names<T>();
  constexpr std::size_t N = names.size();
  using Seq = std::make_index_sequence<N>;
  T out{};
  if (auto* o = std::get_if<json::Object>(&v.storage)) {
    std::array<bool, N> seen{};
    for (auto& [key, value] : o->members) {
      const std::size_t idx = find_name(names, key);
      if (idx == N) return std::unexpected(json::unknown_field(key, names));
      if (seen[idx]) return std::unexpected(json::duplicate_field(key));
      seen[idx] = true;
      if (auto err = read_field_at(idx, out, value, Seq{})) return std::unexpected(std::move(*err));
    }
    std::optional<ReadError> missing;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const std::size_t pos = i++;
                if (!missing && !seen[pos] && f.presence == Presence::required)
                  missing = json::missing_field(f.name);
              }(),
              ...);
        },
        Record<T>::fields);
    if (missing) return std::unexpected(std::move(*missing));
    return out;
  }
  if (auto* a = std::get_if<json::Array>(&v.storage)) {
    auto& els = a->elements();
    const std::size_t n = els.size();
    std::optional<ReadError> err;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (err) return;
                const std::size_t pos = i++;
                if (pos < n) {
                  err = read_into(f, out, els[pos]);
                } else if (f.presence != Presence::defaulted) {
                  err = json::invalid_length(pos, fmt::format("{} with {}", Record<T>::description,
                                                              json::element_count(N)));
                }
              }(),
              ...);
        },
        Record<T>::fields);
    if (err) return std::unexpected(std::move(*err));
    if (n > N) return std::unexpected(json::surplus_elements(n, N));
    return out;
  }
  return std::unexpected(json::invalid_type(json::describe(v), Record<T>::description));
}

template <typename T, std::size_t I>
Result<T> read_variant_body(Value& body) {
  using Alt = std::variant_alternative_t<I, decltype(T::value)>;
  if constexpr (is_unit<Alt>()) {
    // A unit variant ignores the members of its object but takes no array element.
    if (auto* a = std::get_if<json::Array>(&body.storage); a && a->size() > 0)
      return std::unexpected(json::surplus_elements(a->size(), 0));
    return T{Alt{}};
  } else {
    auto r = read_record<Alt>(body);
    if (!r) return std::unexpected(std::move(r.error()));
    Result<T> out(std::in_place);
    out->value.template emplace<I>(std::move(*r));
    return out;
  }
}

template <typename T, std::size_t... I>
Result<T> read_variant(std::size_t idx, Value& body, std::index_sequence<I...>) {
  using Fn = Result<T> (*)(Value&);
  static constexpr Fn table[] = {&read_variant_body<T, I>...};
  return table[idx](body);
}

// Reads the body of the variant at `idx` (an object without "kind", or the array after the tag).
template <typename T>
Result<T> read_variant(std::size_t idx, Value& body) {
  return read_variant<T>(idx, body,
                         std::make_index_sequence<std::variant_size_v<decltype(T::value)>>{});
}

template <typename T>
Result<T> read_tagged(Value& v) {
  constexpr auto& names = Tagged<T>::names;
  std::optional<std::size_t> tag;
  Value body;
  if (auto* o = std::get_if<json::Object>(&v.storage)) {
    json::Object rest;
    for (auto& member : o->members) {
      if (member.first == "kind") {
        if (tag) return std::unexpected(json::duplicate_field("kind"));
        auto t = read_variant_tag(member.second, names);
        if (!t) return std::unexpected(std::move(t.error()));
        tag = *t;
      } else {
        rest.members.push_back(std::move(member));
      }
    }
    if (!tag) return std::unexpected(json::missing_field("kind"));
    body = Value(std::move(rest));
  } else if (auto* a = std::get_if<json::Array>(&v.storage)) {
    auto& els = a->elements();
    if (els.empty()) return std::unexpected(json::missing_field("kind"));
    auto t = read_variant_tag(els[0], names);
    if (!t) return std::unexpected(std::move(t.error()));
    tag = *t;
    json::Array rest;
    for (std::size_t i = 1; i < els.size(); ++i) rest.push(std::move(els[i]));
    body = Value(std::move(rest));
  } else {
    return std::unexpected(json::invalid_type(
        json::describe(v), fmt::format("internally tagged enum {}", Tagged<T>::name)));
  }
  return read_variant<T>(*tag, body);
}

template <typename T>
Result<T> read_bare(Value& v) {
  constexpr auto& names = BareEnum<T>::names;
  if (const auto* s = std::get_if<std::string>(&v.storage)) {
    const std::size_t i = find_name(names, *s);
    if (i == names.size()) return std::unexpected(json::unknown_variant(*s, names));
    return static_cast<T>(i);
  }
  if (auto* o = std::get_if<json::Object>(&v.storage)) {
    if (o->members.size() != 1)
      return std::unexpected(json::invalid_value("map", "map with a single key"));
    const auto& [key, value] = o->members[0];
    const std::size_t i = find_name(names, key);
    if (i == names.size()) return std::unexpected(json::unknown_variant(key, names));
    const auto* inner = std::get_if<json::Object>(&value.storage);
    if (!std::holds_alternative<json::Null>(value.storage) && !(inner && inner->members.empty()))
      return std::unexpected(json::invalid_type(json::describe(value), "unit"));
    return static_cast<T>(i);
  }
  return std::unexpected(json::invalid_type(json::describe(v), "string or map"));
}

template <typename T>
Result<T> read(Value& v) {
  if constexpr (std::is_same_v<T, double>) {
    return read_f64(v);
  } else if constexpr (std::is_same_v<T, float>) {
    return read_f32(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(v);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return read_unsigned<std::uint8_t>(v, "u8");
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return read_unsigned<std::uint32_t>(v, "u32");
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return read_i32(v);
  } else if constexpr (is_std_array<T>::value) {
    return read_fixed<T>(v);
  } else if constexpr (is_vector<T>::value) {
    return read_list<T>(v);
  } else if constexpr (is_optional<T>::value) {
    if (std::holds_alternative<json::Null>(v.storage)) return T{};
    auto r = read<typename T::value_type>(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return T{std::move(*r)};
  } else if constexpr (IsRecord<T>) {
    return read_record<T>(v);
  } else if constexpr (IsTagged<T>) {
    return read_tagged<T>(v);
  } else {
    static_assert(IsBare<T>, "no reader for this type");
    return read_bare<T>(v);
  }
}

// ---- writing ----

template <typename T>
void write(std::string& out, const T& v);

template <typename T>
void write_fields(std::string& out, const T& v, bool has_member) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using M = typename std::remove_cvref_t<decltype(f)>::member_type;
              const M& m = v.*(f.member);
              if (f.emit == Emit::if_present) {
                if constexpr (is_optional<M>::value) {
                  if (!m) return;
                }
              } else if (f.emit == Emit::if_not_default) {
                if (m == M{}) return;
              }
              if (has_member) out.push_back(',');
              has_member = true;
              json::write_string(out, f.name);
              out.push_back(':');
              write(out, m);
            }(),
            ...);
      },
      Record<T>::fields);
}

template <typename T>
void write(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, double>) {
    json::write_f64(out, v);
  } else if constexpr (std::is_same_v<T, float>) {
    json::write_f32(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, static_cast<std::size_t>(end - buf));
  } else if constexpr (is_std_array<T>::value || is_vector<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      write(out, e);
    }
    out.push_back(']');
  } else if constexpr (is_optional<T>::value) {
    if (v)
      write(out, *v);
    else
      out += "null";
  } else if constexpr (IsRecord<T>) {
    out.push_back('{');
    write_fields(out, v, false);
    out.push_back('}');
  } else if constexpr (IsTagged<T>) {
    out += "{\"kind\":";
    json::write_string(out, Tagged<T>::names[v.value.index()]);
    std::visit(
        [&](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          if constexpr (!is_unit<Alt>()) write_fields(out, alt, true);
        },
        v.value);
    out.push_back('}');
  } else {
    static_assert(IsBare<T>, "no writer for this type");
    json::write_string(out, BareEnum<T>::names[static_cast<std::size_t>(v)]);
  }
}

// ---- finiteness ----

// True when every f64 and f32 inside the value is finite.
template <typename T>
bool all_finite(const T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isfinite(v);
  } else if constexpr (std::is_integral_v<T> || IsBare<T>) {
    return true;
  } else if constexpr (is_std_array<T>::value || is_vector<T>::value) {
    for (const auto& e : v)
      if (!all_finite(e)) return false;
    return true;
  } else if constexpr (is_optional<T>::value) {
    return !v || all_finite(*v);
  } else if constexpr (IsRecord<T>) {
    return std::apply([&](const auto&... f) { return (all_finite(v.*(f.member)) && ...); },
                      Record<T>::fields);
  } else {
    static_assert(IsTagged<T>, "no finiteness walk for this type");
    return std::visit([](const auto& alt) { return all_finite(alt); }, v.value);
  }
}

}  // namespace ov::doc::feature::codec
