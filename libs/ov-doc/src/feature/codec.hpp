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

#include "ov-core/stop.hpp"
#include "ov-doc/json/number_text.hpp"
#include "ov-doc/json/read_error.hpp"
#include "ov-doc/json/reader.hpp"
#include "ov-doc/json/value.hpp"

namespace ov::doc::feature::codec {

using json::ReadError;
using json::Value;
// Readers pass the first error up unchanged and drop whatever they had built so far, so a caller
// never receives a half-filled value.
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

// One row of a record's field table. The member pointer lets the same row serve read_record,
// write_fields and all_finite, so a new member needs one new row and no new code in those
// functions.
template <typename O, typename M>
struct Field {
  using owner_type = O;
  using member_type = M;
  std::string_view name;
  M O::*member;
  Presence presence = Presence::required;
  Emit emit = Emit::always;
};

// Deduces owner and member type from the member pointer, so a table row need not spell them. Left
// alone, the defaults describe a member that must appear when read and is always written.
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

// Record, Tagged and BareEnum are only declared for a general type. Naming a member of an
// unspecialised one is therefore invalid, which makes the concept false instead of stopping the
// build.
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

// These traits match the plain type exactly; a const or reference type falls to the false case, so
// callers strip qualifiers first where they may occur.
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

// A record without a `unit` member counts as not unit, so only the variants without content have
// to declare it.
template <typename T>
constexpr bool is_unit() {
  if constexpr (requires { Record<T>::unit; })
    return Record<T>::unit;
  else
    return false;
}

// Copies the names out of the field tuple in table order, so an index into this array is also the
// index of the field in the tuple. read_record depends on that match.
template <typename T>
constexpr auto field_names() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
      Record<T>::fields);
}

// Gives the position of the first match, or names.size() when there is none; callers must compare
// with the size before they use the result as an index.
inline std::size_t find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return names.size();
}

// ---- values ----

inline Result<double> read_f64(const Value& v) {
  // Integers are accepted where a float is wanted, so 2 and 2.0 both read. Above 2^53 the
  // conversion to double may round.
  if (const auto* u = std::get_if<std::uint64_t>(&v.storage)) return static_cast<double>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&v.storage)) return static_cast<double>(*i);
  if (const auto* f = std::get_if<json::Float>(&v.storage)) return f->f64;
  return std::unexpected(json::invalid_type(json::describe(v), "f64"));
}

inline Result<float> read_f32(const Value& v) {
  if (const auto* u = std::get_if<std::uint64_t>(&v.storage)) return static_cast<float>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&v.storage)) return static_cast<float>(*i);
  // Takes the f32 kept beside the f64 instead of narrowing the f64, because a decimal rounded
  // first to double and then to float can end on a different float.
  if (const auto* f = std::get_if<json::Float>(&v.storage)) return f->f32;
  return std::unexpected(json::invalid_type(json::describe(v), "f32"));
}

template <typename U>
Result<U> read_unsigned(const Value& v, std::string_view name) {
  if (const auto* u = std::get_if<std::uint64_t>(&v.storage)) {
    // A whole number too large for U is an invalid value, not an invalid type: 300 read as u8
    // fails here, while 1.5 or a string reaches the type error at the end.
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
    // The limit is cast to unsigned so that both sides compare as uint64_t. 2147483647 passes and
    // 2147483648 is refused.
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

// ---- buffered text ----
//
// A buffered value is the text of one value inside the manifest, without surrounding white
// space, whose syntax and nesting the streamed reader checked when it read past it. Readers walk
// that text again instead of building a tree, so reading a record allocates only its result.

using Text = std::string_view;

// Buffered text starts at the value itself, so its first character settles the JSON type: '{'
// object, '[' array, '"' string, 'n' null. Empty text gives '\0', which matches none of them.
inline char lead(Text t) { return t.empty() ? '\0' : t[0]; }
inline bool is_container(Text t) { return lead(t) == '{' || lead(t) == '['; }

// A failure here means that the caller passed text which broke the buffering rule, not that the
// user's file is bad. Bad input is reported through ReadError instead.
inline void require_checked(bool holds) {
  ov::core::require(holds, "buffered feature text was checked when it was read");
}

// The value of a scalar text (number, string, boolean or null).
inline Value scalar(Text t) {
  json::Reader reader(t);
  auto v = reader.read_value();
  require_checked(v.has_value());
  return std::move(*v);
}

// What the messages call the value found: "map", "sequence", integer `5`, string "abc", ...
inline std::string describe(Text t) {
  // Containers are named from their first character alone, so no tree is built just to word a
  // message.
  if (lead(t) == '{') return "map";
  if (lead(t) == '[') return "sequence";
  return json::describe(scalar(t));
}

// The elements of an array text, one at a time.
class Elements {
 public:
  // Enters the array at once, so next() starts at the first element. The object and the texts it
  // hands out are views: the buffer behind `array` must outlive them.
  explicit Elements(Text array) : text_(array), reader_(array) {
    require_checked(lead(array) == '[' && reader_.enter().has_value());
  }
  std::optional<Text> next() {
    auto more = reader_.next_element(first_);
    require_checked(more.has_value());
    if (!*more) return std::nullopt;
    // The start offset is taken only after peek(), and the end right after skip_value(). The
    // returned text must begin at the value's first character, because lead() chooses the reader
    // by it.
    reader_.peek();
    const std::size_t start = reader_.offset();
    require_checked(reader_.skip_value().has_value());
    return text_.substr(start, reader_.offset() - start);
  }
  // The number of elements not yet taken.
  std::size_t count_rest() {
    // Counts by taking the elements, so the walk is at its end afterwards and next() has nothing
    // more to give.
    std::size_t n = 0;
    while (next()) ++n;
    return n;
  }

 private:
  Text text_;
  json::Reader reader_;
  bool first_ = true;
};

// The members of an object text, one at a time, in document order.
class Members {
 public:
  // Works like Elements, but hands out each key as an owned string together with a view of its
  // value. Repeated keys are passed on as they come; refusing them is left to the caller.
  explicit Members(Text object) : text_(object), reader_(object) {
    require_checked(lead(object) == '{' && reader_.enter().has_value());
  }
  std::optional<std::pair<std::string, Text>> next() {
    auto key = reader_.next_key(first_);
    require_checked(key.has_value());
    if (!*key) return std::nullopt;
    reader_.peek();
    const std::size_t start = reader_.offset();
    require_checked(reader_.skip_value().has_value());
    return std::pair<std::string, Text>{std::move(**key),
                                        text_.substr(start, reader_.offset() - start)};
  }

 private:
  Text text_;
  json::Reader reader_;
  bool first_ = true;
};

// Reads a scalar through `read_value` (one of the value readers above), refusing containers.
template <typename T, typename ReadValue>
Result<T> read_scalar(Text t, std::string_view expected, ReadValue read_value) {
  // Containers are refused before scalar() runs, so a large array in the place of a number is
  // never parsed into a value.
  if (is_container(t)) return std::unexpected(json::invalid_type(describe(t), expected));
  return read_value(scalar(t));
}

// A tag of a nested tagged enum: a name, or a position below names.size().
inline Result<std::size_t> read_variant_tag(Text t, std::span<const std::string_view> names) {
  if (is_container(t))
    return std::unexpected(json::invalid_type(describe(t), "variant identifier"));
  const Value v = scalar(t);
  // A tag may be written by name or by position. With three names, the numbers 0 to 2 are accepted
  // and 3 is refused with the text "variant index 0 <= i < 3".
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

// Declared before the list and record readers because they call it for their elements and members,
// while its own definition calls them. This mutual recursion is what handles nested types.
template <typename T>
Result<T> read(Text t);

// Reads exactly N elements. With N = 3, [1,2] fails with invalid length 2, and [1,2,3,4] reads
// three, counts one left over and reports 4 against 3.
template <typename T>
Result<T> read_fixed(Text t) {
  using E = typename T::value_type;
  constexpr std::size_t N = std::tuple_size_v<T>;
  if (lead(t) != '[')
    return std::unexpected(
        json::invalid_type(describe(t), fmt::format("an array of length {}", N)));
  Elements elements(t);
  T out{};
  std::size_t n = 0;
  for (; n < N; ++n) {
    const auto e = elements.next();
    if (!e) break;
    auto r = read<E>(*e);
    if (!r) return std::unexpected(std::move(r.error()));
    out[n] = std::move(*r);
  }
  if (n < N)
    return std::unexpected(json::invalid_length(n, fmt::format("an array of length {}", N)));
  // The leftovers are counted but not read as E, so a wrong type after position N is reported as a
  // surplus and not as a type error.
  if (const std::size_t rest = elements.count_rest(); rest > 0)
    return std::unexpected(json::surplus_elements(N + rest, N));
  return out;
}

// The bytes of an array text made only of plain integers 0..255 (a B-rep block), read in one
// tight pass; nothing when any element is something else (the general reader then decides).
inline std::optional<std::vector<std::uint8_t>> plain_bytes(Text t) {
  std::vector<std::uint8_t> out;
  // Only a size guess: [255,255] has 9 characters and reserves 3 places for 2 bytes. Arrays of
  // short numbers may still grow.
  out.reserve(t.size() / 3);
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t i = 1;
  while (i < t.size() && space(t[i])) ++i;
  if (t[i] == ']') return out;
  while (true) {
    unsigned value = 0;
    const std::size_t start = i;
    // Stops after four digits, which is enough to see that a number is too long and keeps `value`
    // at 9999 or less, so it cannot overflow.
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - start < 4)
      value = value * 10 + static_cast<unsigned>(t[i++] - '0');
    const std::size_t digits = i - start;
    // Gives up on an empty digit run (a sign, a string, a nested value), on more than three
    // digits, on values above 255 and on leading zeros.
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && t[start] == '0'))
      return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(value));
    while (i < t.size() && space(t[i])) ++i;
    if (i >= t.size()) return std::nullopt;
    if (t[i] == ']') return out;
    // After a number only a comma or the closing bracket may follow. For 1.5 the digit run stops
    // at the dot, so the whole array goes to the general reader.
    if (t[i] != ',') return std::nullopt;
    ++i;
    while (i < t.size() && space(t[i])) ++i;
  }
}

template <typename T>
Result<T> read_list(Text t) {
  using E = typename T::value_type;
  if (lead(t) != '[') return std::unexpected(json::invalid_type(describe(t), "a sequence"));
  if constexpr (std::is_same_v<E, std::uint8_t>) {
    // The fast pass never reports an error itself. For [1,300] it gives nothing, and the loop
    // below reads the array again and fails at 300 with the usual u8 message.
    if (auto bytes = plain_bytes(t)) return std::move(*bytes);
  }
  Elements elements(t);
  T out;
  while (const auto e = elements.next()) {
    auto r = read<E>(*e);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// Assigns the member only after its value was read completely. An empty result means success, the
// reverse of Result.
template <typename F, typename T>
std::optional<ReadError> read_into(const F& f, T& out, Text t) {
  auto r = read<typename F::member_type>(t);
  if (!r) return std::move(r.error());
  out.*(f.member) = std::move(*r);
  return std::nullopt;
}

// Turns a run-time index into a compile-time tuple position. The fold compares idx with 0, 1, 2
// and so on, reads the field that matches and stops there, because `||` skips the rest once a step
// yields true. An index outside the table would read nothing and report no error, so the caller
// checks it first.
template <typename T, std::size_t... I>
std::optional<ReadError> read_field_at(std::size_t idx, T& out, [[maybe_unused]] Text t,
                                       std::index_sequence<I...>) {
  std::optional<ReadError> err;
  (void)((idx == I ? (err = read_into(std::get<I>(Record<T>::fields), out, t), true) : false) ||
         ...);
  return err;
}

// Reads a record from an object or array text. `tagged`: the text is a tagged enum's, whose
// "kind" member (object) or first element (array) is the tag and not part of the record.
template <typename T>
Result<T> read_record(Text t, bool tagged = false) {
  static constexpr auto names = field_names<T>();
  constexpr std::size_t N = names.size();
  using Seq = std::make_index_sequence<N>;
  // Members that the text leaves out keep the values they get here, which is how absent optional
  // and defaulted members are settled.
  T out{};
  if (lead(t) == '{') {
    std::array<bool, N> seen{};
    Members members(t);
    while (auto member = members.next()) {
      const auto& [key, value] = *member;
      // read_tagged has already read the tag and refused a second one. Without this skip "kind"
      // would be reported as an unknown field.
      if (tagged && key == "kind") continue;
      const std::size_t idx = find_name(names, key);
      if (idx == N) return std::unexpected(json::unknown_field(key, names));
      // The repeat is refused before its value is read, so a later member can never overwrite an
      // earlier one.
      if (seen[idx]) return std::unexpected(json::duplicate_field(key));
      seen[idx] = true;
      if (auto err = read_field_at(idx, out, value, Seq{})) return std::unexpected(std::move(*err));
    }
    // Looked for only after all members were read, so an unknown, repeated or malformed member is
    // reported ahead of a missing one. When several are missing, the first in table order is
    // named.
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
  if (lead(t) == '[') {
    Elements elements(t);
    // Drops the tag, so positions and counts below refer to the record's own members only.
    if (tagged) elements.next();
    std::optional<ReadError> err;
    std::size_t field = 0;
    bool ended = false;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                // A comma fold cannot be left early, so each remaining step returns here at once
                // and the first error stays.
                if (err) return;
                // A missing member is counted by its position, defaulted ones included.
                const std::size_t pos = field++;
                const auto e = ended ? std::nullopt : elements.next();
                if (e) {
                  err = read_into(f, out, *e);
                  return;
                }
                // From here on the array is not asked again. With members a (required), b
                // (defaulted) and c (required), the text [1] fills a, accepts the missing b and
                // fails at c with invalid length 2.
                ended = true;
                if (f.presence != Presence::defaulted)
                  err = json::invalid_length(pos, fmt::format("{} with {}", Record<T>::description,
                                                              json::element_count(N)));
              }(),
              ...);
        },
        Record<T>::fields);
    if (err) return std::unexpected(std::move(*err));
    // If the array ended early there can be no surplus. Otherwise all N members were taken and
    // anything left is too much.
    if (!ended)
      if (const std::size_t rest = elements.count_rest(); rest > 0)
        return std::unexpected(json::surplus_elements(N + rest, N));
    return out;
  }
  return std::unexpected(json::invalid_type(describe(t), Record<T>::description));
}

// Reads the content for alternative I. The tag is still part of `body`, so each branch has to step
// over it itself.
template <typename T, std::size_t I>
Result<T> read_variant_body(Text body) {
  using Alt = std::variant_alternative_t<I, decltype(T::value)>;
  if constexpr (is_unit<Alt>()) {
    // A unit variant ignores the members of its object but takes no array element.
    if (lead(body) == '[') {
      Elements elements(body);
      // Takes the tag; whatever follows is surplus against an expected length of 0.
      elements.next();
      if (const std::size_t rest = elements.count_rest(); rest > 0)
        return std::unexpected(json::surplus_elements(rest, 0));
    }
    return T{Alt{}};
  } else {
    auto r = read_record<Alt>(body, true);
    if (!r) return std::unexpected(std::move(r.error()));
    Result<T> out(std::in_place);
    // Emplaces by index and not by type, so the stored alternative always agrees with the tag's
    // position.
    out->value.template emplace<I>(std::move(*r));
    return out;
  }
}

template <typename T, std::size_t... I>
Result<T> read_variant(std::size_t idx, Text body, std::index_sequence<I...>) {
  using Fn = Result<T> (*)(Text);
  // One function per alternative, indexed by the tag. This holds only while Tagged<T>::names and
  // the alternatives of T::value have the same order and number, because idx was checked against
  // the names alone.
  static constexpr Fn table[] = {&read_variant_body<T, I>...};
  return table[idx](body);
}

// Reads the variant at `idx` from the whole tagged text (object or array, tag included).
template <typename T>
Result<T> read_variant(std::size_t idx, Text body) {
  return read_variant<T>(idx, body,
                         std::make_index_sequence<std::variant_size_v<decltype(T::value)>>{});
}

// Walks the text twice: first only to find the tag, then through read_variant to read the content.
// In an object "kind" may stand after the members it governs, so their types are not known in the
// first pass.
template <typename T>
Result<T> read_tagged(Text t) {
  constexpr auto& names = Tagged<T>::names;
  std::optional<std::size_t> tag;
  if (lead(t) == '{') {
    Members members(t);
    while (auto member = members.next()) {
      // Other members are passed over unread. The walk goes on after the tag is found so that a
      // second "kind" is refused.
      if (member->first != "kind") continue;
      if (tag) return std::unexpected(json::duplicate_field("kind"));
      auto r = read_variant_tag(member->second, names);
      if (!r) return std::unexpected(std::move(r.error()));
      tag = *r;
    }
    if (!tag) return std::unexpected(json::missing_field("kind"));
  } else if (lead(t) == '[') {
    Elements elements(t);
    // In array form the tag must come first: [tag, member, member]. An empty array counts as a
    // missing "kind".
    const auto first = elements.next();
    if (!first) return std::unexpected(json::missing_field("kind"));
    auto r = read_variant_tag(*first, names);
    if (!r) return std::unexpected(std::move(r.error()));
    tag = *r;
  } else {
    return std::unexpected(
        json::invalid_type(describe(t), fmt::format("internally tagged enum {}", Tagged<T>::name)));
  }
  return read_variant<T>(*tag, t);
}

// Accepts a name as a string, or as the single key of an object whose value is null or {}. The
// position in `names` becomes the enum value, so the enumerators must run from 0 in the order of
// that list.
template <typename T>
Result<T> read_bare(Text t) {
  constexpr auto& names = BareEnum<T>::names;
  if (lead(t) == '"') {
    const Value v = scalar(t);
    const auto& s = std::get<std::string>(v.storage);
    const std::size_t i = find_name(names, s);
    if (i == names.size()) return std::unexpected(json::unknown_variant(s, names));
    return static_cast<T>(i);
  }
  if (lead(t) == '{') {
    Members members(t);
    auto member = members.next();
    // The second next() must find nothing, so both {} and an object with two keys are refused
    // before any name is looked up.
    if (!member || members.next())
      return std::unexpected(json::invalid_value("map", "map with a single key"));
    const auto& [key, value] = *member;
    const std::size_t i = find_name(names, key);
    if (i == names.size()) return std::unexpected(json::unknown_variant(key, names));
    const bool empty_object = lead(value) == '{' && !Members(value).next();
    // The text was checked as JSON, so a value starting with 'n' can only be null.
    if (lead(value) != 'n' && !empty_object)
      return std::unexpected(json::invalid_type(describe(value), "unit"));
    return static_cast<T>(i);
  }
  return std::unexpected(json::invalid_type(describe(t), "string or map"));
}

template <typename T>
Result<T> read(Text t) {
  // Chooses the reader from the member's type at compile time. A type that fits no branch stops
  // the build at the static_assert below.
  if constexpr (std::is_same_v<T, double>) {
    return read_scalar<T>(t, "f64", read_f64);
  } else if constexpr (std::is_same_v<T, float>) {
    return read_scalar<T>(t, "f32", read_f32);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_scalar<T>(t, "a boolean", read_bool);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return read_scalar<T>(t, "u8",
                          [](const Value& v) { return read_unsigned<std::uint8_t>(v, "u8"); });
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return read_scalar<T>(t, "u32",
                          [](const Value& v) { return read_unsigned<std::uint32_t>(v, "u32"); });
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return read_scalar<T>(t, "i32", read_i32);
  } else if constexpr (is_std_array<T>::value) {
    return read_fixed<T>(t);
  } else if constexpr (is_vector<T>::value) {
    return read_list<T>(t);
  } else if constexpr (is_optional<T>::value) {
    // Null gives an empty optional. Anything else must read as the inner type, and its error is
    // passed on as it is.
    if (lead(t) == 'n') return T{};
    auto r = read<typename T::value_type>(t);
    if (!r) return std::unexpected(std::move(r.error()));
    return T{std::move(*r)};
  } else if constexpr (IsRecord<T>) {
    return read_record<T>(t);
  } else if constexpr (IsTagged<T>) {
    return read_tagged<T>(t);
  } else {
    static_assert(IsBare<T>, "no reader for this type");
    return read_bare<T>(t);
  }
}

// ---- writing ----

template <typename T>
void write(std::string& out, const T& v);

// Writes the members in table order, without the braces. `has_member` says whether something
// already stands in the object: false for a plain record, true after a tag, where even the first
// member needs a comma.
template <typename T>
void write_fields(std::string& out, const T& v, bool has_member) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using M = typename std::remove_cvref_t<decltype(f)>::member_type;
              const M& m = v.*(f.member);
              // A member skipped by this rule or the next must not be Presence::required, or
              // read_record would refuse the text written here. On a member that is not an
              // optional, if_present has no effect.
              if (f.emit == Emit::if_present) {
                if constexpr (is_optional<M>::value) {
                  if (!m) return;
                }
              } else if (f.emit == Emit::if_not_default) {
                // Compares with the value-initialised member type, so the type needs `==`.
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
    // Floats have their own writer, so they are not widened to double first and written with
    // digits the float never held.
    json::write_f32(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    // bool is an integral type too, so its branch has to stand before the integer branch.
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    // Room enough for any 64-bit integer, whose longest decimal form has 20 characters. to_chars
    // adds no terminator, so the length comes from `end`.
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
    // Records are always written as objects; the array form is only accepted when reading.
    out.push_back('{');
    write_fields(out, v, false);
    out.push_back('}');
  } else if constexpr (IsTagged<T>) {
    out += "{\"kind\":";
    // The alternative's index selects the name, the reverse of the table lookup in read_variant,
    // so names and alternatives must stay in step here as well.
    json::write_string(out, Tagged<T>::names[v.value.index()]);
    std::visit(
        [&](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          // A unit variant is written as its tag alone: {"kind":"..."}.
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
  // Follows the same type branches as read and write, so a type added to those needs a branch here
  // too.
  if constexpr (std::is_floating_point_v<T>) {
    return std::isfinite(v);
  } else if constexpr (std::is_integral_v<T> || IsBare<T>) {
    return true;
  } else if constexpr (is_std_array<T>::value || is_vector<T>::value) {
    for (const auto& e : v)
      if (!all_finite(e)) return false;
    return true;
  } else if constexpr (is_optional<T>::value) {
    // An absent value holds no number and passes.
    return !v || all_finite(*v);
  } else if constexpr (IsRecord<T>) {
    // For an empty field table the `&&` fold yields true, so a unit variant counts as finite.
    return std::apply([&](const auto&... f) { return (all_finite(v.*(f.member)) && ...); },
                      Record<T>::fields);
  } else {
    static_assert(IsTagged<T>, "no finiteness walk for this type");
    return std::visit([](const auto& alt) { return all_finite(alt); }, v.value);
  }
}

}  // namespace ov::doc::feature::codec
