/*
 * Wraps operations on 3DM models and geometry, most of them as a single blocking bridge_ call. The
 * objects themselves live in the bridge process, and this side knows them by the integer ids in
 * Handle, which later calls send back. Small values travel in the JSON fields, while bulk data and
 * doubles that must stay exact travel as arrays, identified by position. An error from the bridge
 * is passed on unchanged, and a reply whose arrays have an unexpected shape becomes a "malformed
 * reply" error.
 */
#include "ov-3dm/library.hpp"

namespace ov::threedm {

namespace {

using json = nlohmann::json;

// Array owns its bytes, so this makes the one copy needed; the caller's span is not used
// afterwards.
Array bytes_array(std::span<const std::byte> bytes) {
  return Array{Dtype::u8, std::vector<std::byte>(bytes.begin(), bytes.end())};
}

// Uses the same kind as a refusal by the bridge, so only the text tells them apart. The frame has
// been read in full by then, so the bridge can take further requests.
ThreedmError malformed(std::string_view op) {
  return {ThreedmErrorKind::refused, std::string("malformed reply to ") + std::string(op)};
}

}  // namespace

// Sends a serialized object together with the two version numbers it is to be read with, and
// returns the handle of the object made from it.
std::expected<Handle, ThreedmError> Library::decode(std::span<const std::byte> record) {
  const auto& hello = bridge_.hello();
  // Both zeros are placeholders, overwritten below before the request is sent.
  json fields = {{"archive3dm", 0}, {"opennurbs", 0}};
  // The record versions are those of the library's own encode (known after the first call).
  if (hello.is_null()) {
    // Made for its side effect: sending any request starts the bridge or collects its pending
    // hello, which fills bridge_.hello(). The reply itself is not used.
    auto started = bridge_.call("hello");
    if (!started) return std::unexpected(started.error());
  }
  // Asks bridge_ again rather than using the reference taken above. If no process existed then,
  // that reference is bound to the static null value and would not show the new versions.
  fields["archive3dm"] = bridge_.hello().value("archive3dm", 0);
  fields["opennurbs"] = bridge_.hello().value("opennurbs", 0);
  auto reply = bridge_.call("decode", std::move(fields), {bytes_array(record)});
  if (!reply) return std::unexpected(reply.error());
  return Handle{reply->header.at("handle").get<std::int64_t>()};
}

std::expected<std::vector<std::byte>, ThreedmError> Library::encode(Handle object) {
  auto reply = bridge_.call("encode", {{"handle", object.id}});
  if (!reply) return std::unexpected(reply.error());
  if (reply->arrays.size() != 1) return std::unexpected(malformed("encode"));
  // Moved out of the reply, so the bytes are not copied a second time.
  return std::move(reply->arrays[0].bytes);
}

// An error means the check could not be made; an invalid brep is a normal result with valid false.
// Missing fields fall to the cautious side, not valid and not solid.
std::expected<BrepCheck, ThreedmError> Library::check_brep(Handle brep) {
  auto reply = bridge_.call("brep_check", {{"handle", brep.id}});
  if (!reply) return std::unexpected(reply.error());
  const json& r = reply->header;
  return BrepCheck{r.value("valid", false), r.value("log", std::string()), r.value("solid", false)};
}

// Takes uv as flat pairs and returns three doubles for each pair.
std::expected<std::vector<double>, ThreedmError> Library::bilinear_points(
    std::span<const double> controls, std::span<const double> knots,
    std::span<const std::uint32_t> counts, std::span<const double> uv) {
  auto reply = bridge_.call("bilinear_points", json::object(),
                            {Array::of(Dtype::f64, controls), Array::of(Dtype::f64, knots),
                             Array::of(Dtype::u32, counts), Array::of(Dtype::f64, uv)});
  if (!reply) return std::unexpected(reply.error());
  // Eight uv values are 4 pairs, so 8 / 2 * 3 = 12 doubles must come back. Dividing first ignores
  // an odd trailing value: 9 also expects 12.
  if (reply->arrays.size() != 1 || reply->arrays[0].count() != uv.size() / 2 * 3)
    return std::unexpected(malformed("bilinear_points"));
  return reply->arrays[0].as<double>();
}

std::expected<Handle, ThreedmError> Library::new_model() {
  auto reply = bridge_.call("model_new");
  if (!reply) return std::unexpected(reply.error());
  return Handle{reply->header.at("handle").get<std::int64_t>()};
}

std::expected<int, ThreedmError> Library::add_layer(Handle model, const std::string& name) {
  auto reply = bridge_.call("model_add_layer", {{"model", model.id}, {"name", name}});
  if (!reply) return std::unexpected(reply.error());
  return reply->header.at("index").get<int>();
}

// The one-element span points at the parameter, which lives until the blocking call has returned.
std::expected<void, ThreedmError> Library::set_units(Handle model, int unit_system,
                                                     double absolute_tolerance) {
  // The tolerance travels as raw bits, never through decimal text.
  auto reply =
      bridge_.call("model_set_units", {{"model", model.id}, {"unit_system", unit_system}},
                   {Array::of(Dtype::f64, std::span<const double>(&absolute_tolerance, 1))});
  if (!reply) return std::unexpected(reply.error());
  return {};
}

std::expected<void, ThreedmError> Library::add_object(Handle model, Handle geometry,
                                                      const ObjectAttributes& attributes) {
  // Starts as an array so that no user strings are sent as [] rather than null. Pairs of [key,
  // value] keep the given order and any repeated keys, which a JSON object would not.
  json strings = json::array();
  for (const auto& [k, v] : attributes.user_strings) strings.push_back({k, v});
  auto reply = bridge_.call("model_add_object", {{"model", model.id},
                                                 {"geometry", geometry.id},
                                                 {"name", attributes.name},
                                                 {"layer", attributes.layer},
                                                 {"user_strings", std::move(strings)}});
  if (!reply) return std::unexpected(reply.error());
  return {};
}

// The version must be in the two-digit archive form, as the division drops the last digit: 70
// gives 7, but a bare 8 would give 0.
std::expected<std::vector<std::byte>, ThreedmError> Library::write(Handle model,
                                                                   int archive_version) {
  // The write options take the major version (8 for archive version 80).
  auto reply =
      bridge_.call("model_write", {{"model", model.id}, {"version", archive_version / 10}});
  if (!reply) return std::unexpected(reply.error());
  if (reply->arrays.size() != 1) return std::unexpected(malformed("model_write"));
  return std::move(reply->arrays[0].bytes);
}

// The bridge process writes the file, so the model's bytes never cross the pipe; only the size
// comes back.
std::expected<std::uint64_t, ThreedmError> Library::write_file(
    Handle model, int archive_version, const std::filesystem::path& path) {
  auto reply = bridge_.call("model_write_file", {{"model", model.id},
                                                 {"version", archive_version / 10},
                                                 {"path", path.string()}});
  if (!reply) return std::unexpected(reply.error());
  const auto size = reply->header.find("size");
  // The parser stores non-negative integers as unsigned, so 1024 passes, while -1, 1024.5 or text
  // is malformed. find() on a null header gives end(), which covers a reply without a result.
  if (size == reply->header.end() || !size->is_number_unsigned())
    return std::unexpected(malformed("model_write_file"));
  return size->get<std::uint64_t>();
}

namespace {

// Shared by read and read_file, whose replies have the same form. It takes the whole expected
// value, so a failed call passes straight through. The single double comes as an array to keep its
// exact bits, as in set_units, and the count check makes the [0] below valid.
std::expected<ReadModel, ThreedmError> read_reply(std::expected<Frame, ThreedmError> reply,
                                                  std::string_view op) {
  if (!reply) return std::unexpected(reply.error());
  const json& r = reply->header;
  if (reply->arrays.size() != 1 || reply->arrays[0].count() != 1)
    return std::unexpected(malformed(op));
  return ReadModel{Handle{r.at("handle").get<std::int64_t>()}, r.value("archive_version", 0),
                   r.value("unit_system", 0), reply->arrays[0].as<double>()[0]};
}

// One array taken over, not copied: a model's bytes are tens of megabytes.
std::vector<Array> one_array(std::span<const std::byte> bytes) {
  // push_back moves the temporary in. A braced list would copy it, because the elements of an
  // initializer_list are const.
  std::vector<Array> arrays;
  arrays.push_back(bytes_array(bytes));
  return arrays;
}

}  // namespace

std::expected<ReadModel, ThreedmError> Library::read(std::span<const std::byte> bytes) {
  return read_reply(bridge_.call("model_read", json::object(), one_array(bytes)), "model_read");
}

std::expected<ReadModel, ThreedmError> Library::read_file(const std::filesystem::path& path) {
  // Made whole here, so that it names the same file in whatever folder the bridge works.
  std::error_code ec;
  // With /work as the current folder, "a/b.3dm" becomes "/work/a/b.3dm". absolute() does not look
  // for the file, so success here does not mean that it exists.
  const auto whole = std::filesystem::absolute(path, ec);
  if (ec)
    return std::unexpected(
        ThreedmError{ThreedmErrorKind::refused, "cannot resolve " + path.string()});
  return read_reply(bridge_.call("model_read_file", {{"path", whole.string()}}), "model_read_file");
}

// Joins two parallel parts of the reply: a JSON list describing the objects, and one flat array
// holding six bounding box doubles for each of them, in the same order.
std::expected<std::vector<ModelObject>, ThreedmError> Library::objects(Handle model) {
  auto reply = bridge_.call("model_objects", {{"model", model.id}});
  if (!reply) return std::unexpected(reply.error());
  std::vector<ModelObject> out;
  const auto& list = reply->header.at("objects");
  // Three objects need 18 doubles. An empty list still needs its one array, with no elements.
  if (reply->arrays.size() != 1 || reply->arrays[0].count() != 6 * list.size())
    return std::unexpected(malformed("model_objects"));
  const auto boxes = reply->arrays[0].as<double>();
  for (const auto& o : list) {
    ModelObject m;
    m.object_type = o.value("object_type", 0);
    // at() makes the two handles mandatory, since an object without them could not be used in
    // later calls. The descriptive fields fall back to defaults through value().
    m.geometry = Handle{o.at("geometry").get<std::int64_t>()};
    m.attributes = Handle{o.at("attributes").get<std::int64_t>()};
    m.name = o.value("name", std::string());
    m.layer = o.value("layer", 0);
    m.id = o.value("id", std::string());
    m.vertex_count = o.value("vertex_count", 0);
    m.uv_count = o.value("uv_count", 0);
    // out.size() is the index of the current object only because push_back comes last. The second
    // object, with out.size() at 1, takes boxes[6] to boxes[11]. Skipping an object in this loop
    // would shift the boxes of those after it.
    for (std::size_t k = 0; k < 6; ++k) m.bbox[k] = boxes[6 * out.size() + k];
    // An entry that is not a two-element array is passed over, so one odd entry does not fail the
    // whole listing.
    for (const auto& kv : o.value("user_strings", json::array()))
      if (kv.is_array() && kv.size() == 2)
        m.user_strings.emplace_back(kv[0].get<std::string>(), kv[1].get<std::string>());
    out.push_back(std::move(m));
  }
  return out;
}

std::expected<std::vector<MaterialInfo>, ThreedmError> Library::materials(Handle model) {
  auto reply = bridge_.call("model_materials", {{"model", model.id}});
  if (!reply) return std::unexpected(reply.error());
  std::vector<MaterialInfo> out;
  for (const auto& m : reply->header.at("materials")) {
    MaterialInfo info;
    info.name = m.value("name", std::string());
    info.shine = m.value("shine", 0.0);
    info.is_pbr = m.value("is_pbr", false);
    // Absent, null or non-numeric roughness leaves the member as MaterialInfo initialises it.
    // contains() must stay first, because [] with a missing key on a const JSON object is
    // undefined behaviour.
    if (m.contains("roughness") && m["roughness"].is_number())
      info.roughness = m["roughness"].get<double>();
    if (m.contains("specular_file") && m["specular_file"].is_string())
      info.specular_file = m["specular_file"].get<std::string>();
    info.has_environment_texture = m.value("has_environment_texture", false);
    out.push_back(std::move(info));
  }
  return out;
}

// There are three outcomes: an error when the call failed, an empty optional when the reply's
// "file" is not a string, and otherwise the file name from the reply. Roughness goes as a raw f64,
// so it is not rounded on the way.
std::expected<std::optional<std::string>, ThreedmError> Library::set_specular(
    Handle model, int index, double roughness, const std::string& file) {
  auto reply =
      bridge_.call("material_set_specular", {{"model", model.id}, {"index", index}, {"file", file}},
                   {Array::of(Dtype::f64, std::span<const double>(&roughness, 1))});
  if (!reply) return std::unexpected(reply.error());
  const auto& held = reply->header.at("file");
  if (!held.is_string()) return std::optional<std::string>();
  return std::optional<std::string>(held.get<std::string>());
}

// Sends the mapping kind by name, with the transform and intervals as two arrays in that fixed
// order.
std::expected<MeshUvCounts, ThreedmError> Library::mesh_mapping_uv(const MeshMapping& r) {
  // Indexed by the numeric value of r.kind, so the names must stay in the order of its
  // enumerators, and a new kind needs its name here.
  static constexpr const char* k_kinds[] = {"plane", "cylinder", "sphere", "surface"};
  json fields = {{"geometry", r.mesh.id}, {"kind", k_kinds[static_cast<int>(r.kind)]}};
  // An id of 0 stands for no attributes, and the user_string field is then left out. The nested
  // braces become a JSON object because each inner pair begins with a string.
  if (r.attributes.id != 0)
    fields["user_string"] = {{"attributes", r.attributes.id}, {"key", r.key}, {"value", r.value}};
  auto reply = bridge_.call("mesh_mapping_uv", std::move(fields),
                            {Array::of(Dtype::f64, std::span<const double>(r.mesh_xform)),
                             Array::of(Dtype::f64, std::span<const double>(r.intervals))});
  if (!reply) return std::unexpected(reply.error());
  const json& h = reply->header;
  // A mapping that did not work can still arrive as a normal reply, so callers must look at the ok
  // value as well as the expected.
  return MeshUvCounts{h.value("ok", false), h.value("uv_count", 0), h.value("vertex_count", 0)};
}

// Returns the vertex data as one flat list of doubles, in the order the bridge sent it.
std::expected<std::vector<double>, ThreedmError> Library::mesh_vertices(Handle mesh) {
  auto reply = bridge_.call("mesh_vertices", {{"geometry", mesh.id}});
  if (!reply) return std::unexpected(reply.error());
  if (reply->arrays.size() != 1) return std::unexpected(malformed("mesh_vertices"));
  return reply->arrays[0].as<double>();
}

// Unlike the vertices, texture coordinates are read as 32-bit floats.
std::expected<std::vector<float>, ThreedmError> Library::mesh_uv(Handle mesh) {
  auto reply = bridge_.call("mesh_uv", {{"geometry", mesh.id}});
  if (!reply) return std::unexpected(reply.error());
  if (reply->arrays.size() != 1) return std::unexpected(malformed("mesh_uv"));
  return reply->arrays[0].as<float>();
}

// Sends f32, the type mesh_uv returns, so coordinates read there can be written back without a
// change of precision.
std::expected<void, ThreedmError> Library::set_mesh_uv(Handle mesh, std::span<const float> uv) {
  auto reply = bridge_.call("mesh_set_uv", {{"geometry", mesh.id}}, {Array::of(Dtype::f32, uv)});
  if (!reply) return std::unexpected(reply.error());
  return {};
}

// Takes many handles in one round trip, which is cheaper than one call for each. An empty span
// still makes the call, with an empty list.
std::expected<void, ThreedmError> Library::release(std::span<const Handle> handles) {
  json ids = json::array();
  for (const auto& h : handles) ids.push_back(h.id);
  auto reply = bridge_.call("release", {{"handles", std::move(ids)}});
  if (!reply) return std::unexpected(reply.error());
  return {};
}

}  // namespace ov::threedm
