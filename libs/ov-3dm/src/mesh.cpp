/*
 * Turns mesh operations into requests over bridge_ and unpacks the replies into typed values or a
 * ThreedmError. Arrays travel by position, without names, so the order used when asking and the
 * order used when unpacking have to agree. Building and the closedness question are also split
 * into a sending and a receiving half, whose replies must be collected in the order the requests
 * went out. List requests lay the arrays of all items end to end, and list_answers cuts the
 * reply's arrays apart again by each result's array_count. Handles name objects on the bridge's
 * side and are given back through release.
 */
#include "ov-3dm/mesh.hpp"

#include <array>
#include <string_view>

namespace ov::threedm {

namespace {

using json = nlohmann::json;

// A reply of the wrong shape gets the same kind as a refusal by the bridge, so only the text tells
// them apart, for example "malformed reply to mesh_build".
ThreedmError malformed(std::string_view op) {
  return {ThreedmErrorKind::refused, std::string("malformed reply to ") + std::string(op)};
}

// The arrays of a mesh_create request: the double-precision vertices when there are any, else
// the single-precision ones, the faces and `normals`, sent from where they lie.
std::array<ArrayView, 3> creation_arrays(const MeshArrays& mesh, std::span<const float> normals) {
  // There are three entries even when a mesh has no normals: an empty f32 array then holds the
  // third place. The dtype of the first entry tells which vertex precision was chosen. The views
  // point into the vectors of `mesh`, so those must stay alive and unchanged while the views are
  // in use.
  return {mesh.has_double_vertices() ? ArrayView::of(Dtype::f64, std::span<const double>(mesh.dv))
                                     : ArrayView::of(Dtype::f32, std::span<const float>(mesh.v)),
          ArrayView::of(Dtype::i32, std::span<const std::int32_t>(mesh.f)),
          ArrayView::of(Dtype::f32, normals)};
}

}  // namespace

std::expected<Handle, ThreedmError> MeshCalls::create(const MeshArrays& mesh) {
  const auto arrays = creation_arrays(mesh, std::span(mesh.n));
  auto reply = bridge_.call_borrowed("mesh_create", json::object(), arrays);
  if (!reply) return std::unexpected(reply.error());
  // The handle has no default: at() throws when the reply lacks it, whereas a failed call comes
  // back as an error value.
  return Handle{reply->header.at("handle").get<std::int64_t>()};
}

namespace {

// A mesh_build answer: its header and its own arrays.
std::expected<BuiltLibraryMesh, ThreedmError> built_of(const json& h, std::span<const Array> arrays,
                                                       std::string_view op) {
  BuiltLibraryMesh out;
  out.handle = Handle{h.at("handle").get<std::int64_t>()};
  // Missing fields count against the mesh: without "valid" it is reported invalid, with an empty
  // log.
  out.validity = {h.value("valid", false), h.value("log", std::string())};
  out.normals_computed = h.value("normals_computed", false);
  out.normal_seconds = h.value("normal_seconds", 0.0);
  // Normals travel back only when the bridge computed them, and then as the sole array. Otherwise
  // out.normals is left untouched and the caller's own normals still stand.
  if (out.normals_computed) {
    if (arrays.size() != 1) return std::unexpected(malformed(op));
    out.normals = arrays[0].as<float>();
  }
  // Set only when the reply carries the answer, so no value is made up for a mesh whose closedness
  // was not reported.
  if (h.contains("closed")) out.closed = h.at("closed").get<bool>();
  return out;
}

// The answers of a list request: each result's header, the arrays it counts (taken in order)
// and `one` turning them into an answer; a result holding an error is that refusal.
template <class T, class One>
std::expected<ListAnswers<T>, ThreedmError> list_answers(const Frame& reply, std::size_t asked,
                                                         std::string_view op, One one) {
  const auto results = reply.header.find("results");
  // More results than requests cannot be matched to anything and are refused. A shorter list
  // passes, so the number of answers can be below `asked`.
  if (results == reply.header.end() || !results->is_array() || results->size() > asked)
    return std::unexpected(malformed(op));
  ListAnswers<T> out;
  std::size_t next = 0;
  for (const auto& r : *results) {
    if (r.contains("error")) {
      // A refused item still takes its slot, which keeps answer i beside request i. It owns no
      // arrays, so `next` stays where it is.
      out.emplace_back(
          std::unexpected(ThreedmError{ThreedmErrorKind::refused, r["error"].get<std::string>()}));
      continue;
    }
    const auto count = r.value("array_count", std::size_t{0});
    // Comparing with what is left avoids the wrap that next + count could have with a huge count;
    // `next` never exceeds the size, so the subtraction cannot wrap either. With 5 arrays and next
    // at 3, a count of 3 is refused because only 2 remain.
    if (count > reply.arrays.size() - next) return std::unexpected(malformed(op));
    const std::span<const Array> own(reply.arrays.data() + next, count);
    next += count;
    auto answer = one(r, own);
    // A malformed item fails the whole list, unlike a refused one, since the arrays of the frame
    // can no longer be relied on.
    if (!answer) return std::unexpected(answer.error());
    out.emplace_back(std::move(*answer));
  }
  // Arrays left over mean the counts do not describe this frame, as when counts of 1 and 0 come
  // with 2 arrays.
  if (next != reply.arrays.size()) return std::unexpected(malformed(op));
  return out;
}

}  // namespace

std::expected<BuiltLibraryMesh, ThreedmError> MeshCalls::build(const MeshArrays& mesh,
                                                               bool ask_closed) {
  // No earlier request may still be waiting for its reply here, because build_reply takes the next
  // reply whichever request it answers.
  if (auto sent = send_build(mesh, ask_closed); !sent) return std::unexpected(sent.error());
  return build_reply();
}

std::expected<void, ThreedmError> MeshCalls::send_build(const MeshArrays& mesh, bool ask_closed) {
  const auto arrays = creation_arrays(mesh, std::span(mesh.n));
  return bridge_.send_borrowed("mesh_build", {{"closed", ask_closed}}, arrays);
}

// Takes the reply to the oldest unanswered request, which must be a send_build; nothing here
// checks that it is.
std::expected<BuiltLibraryMesh, ThreedmError> MeshCalls::build_reply() {
  auto reply = bridge_.receive();
  if (!reply) return std::unexpected(reply.error());
  return built_of(reply->header, reply->arrays, "mesh_build");
}

std::expected<ListAnswers<BuiltLibraryMesh>, ThreedmError> MeshCalls::build_list(
    std::span<const BuildRequest> requests) {
  std::vector<ArrayView> arrays;
  // creation_arrays gives three views per mesh, so this one reservation covers the whole list.
  arrays.reserve(3 * requests.size());
  json items = json::array();
  for (const auto& r : requests) {
    // r.mesh must not be null. `own` ends with each turn of the loop, but the copied views point
    // into the mesh's vectors and stay usable until the call below returns.
    const auto own = creation_arrays(*r.mesh, std::span(r.mesh->n));
    arrays.insert(arrays.end(), own.begin(), own.end());
    // The count lets the receiver split the flat array list: with two requests, arrays 0 to 2
    // belong to the first and 3 to 5 to the second.
    items.push_back({{"closed", r.ask_closed}, {"array_count", own.size()}});
  }
  auto reply = bridge_.call_borrowed("mesh_build_list", {{"items", std::move(items)}}, arrays);
  if (!reply) return std::unexpected(reply.error());
  return list_answers<BuiltLibraryMesh>(
      *reply, requests.size(), "mesh_build_list",
      [](const json& h, std::span<const Array> own) { return built_of(h, own, "mesh_build_list"); });
}

std::expected<MeshValidity, ThreedmError> MeshCalls::validity(Handle mesh) {
  auto reply = bridge_.call("mesh_validity", {{"geometry", mesh.id}});
  if (!reply) return std::unexpected(reply.error());
  return MeshValidity{reply->header.value("valid", false),
                      reply->header.value("log", std::string())};
}

std::expected<bool, ThreedmError> MeshCalls::compute_vertex_normals(Handle mesh) {
  auto reply = bridge_.call("mesh_compute_normals", {{"geometry", mesh.id}});
  if (!reply) return std::unexpected(reply.error());
  // A false value is the library's own answer, or a reply without "ok"; failure of the call itself
  // is the error branch above.
  return reply->header.value("ok", false);
}

std::expected<bool, ThreedmError> MeshCalls::is_closed(Handle mesh) {
  auto reply = bridge_.call("mesh_closed", {{"geometry", mesh.id}});
  if (!reply) return std::unexpected(reply.error());
  return reply->header.value("closed", false);
}

std::expected<void, ThreedmError> MeshCalls::request_closed(const MeshArrays& mesh) {
  // The mesh goes as arrays rather than as a handle, and with empty normals, so the normals the
  // caller holds are not sent.
  const auto arrays = creation_arrays(mesh, std::span<const float>());
  return bridge_.send_borrowed("mesh_closed_of", json::object(), arrays);
}

// Pairs with request_closed as build_reply does with send_build: mixed requests must be collected
// in the order they were sent.
std::expected<bool, ThreedmError> MeshCalls::closed_reply() {
  auto reply = bridge_.receive();
  if (!reply) return std::unexpected(reply.error());
  return reply->header.value("closed", false);
}

namespace {

// The names of the arrays a mesh_arrays request asks for.
json array_names(MeshParts parts) {
  // arrays_of unpacks in this same order, v, dv, f, n. A part added or moved here must be added or
  // moved there too.
  json names = json::array();
  if (parts.v) names.push_back("v");
  // Only the vertices the library holds in double precision: widening the single-precision ones
  // would send a copy of `v` twice the size.
  if (parts.dv) names.push_back("dv_held");
  if (parts.f) names.push_back("f");
  if (parts.n) names.push_back("n");
  return names;
}

std::expected<MeshArrays, ThreedmError> arrays_of(const json& header,
                                                  std::span<const Array> arrays, MeshParts parts,
                                                  std::size_t count, std::string_view op) {
  // `count` is the number of names asked for, so this check keeps every k++ below within bounds.
  if (arrays.size() != count) return std::unexpected(malformed(op));
  MeshArrays out;
  out.double_vertices = header.value("double_vertices", false);
  // k advances only for parts that were asked for: with v and f alone, v is array 0 and f is array
  // 1.
  std::size_t k = 0;
  if (parts.v) out.v = arrays[k++].as<float>();
  if (parts.dv) out.dv = arrays[k++].as<double>();
  if (parts.f) out.f = arrays[k++].as<std::int32_t>();
  if (parts.n) out.n = arrays[k++].as<float>();
  return out;
}

std::expected<MeshArrays, ThreedmError> arrays_of(const Frame& reply, MeshParts parts,
                                                  std::size_t count, std::string_view op) {
  return arrays_of(reply.header, reply.arrays, parts, count, op);
}

std::expected<MeshReadback, ThreedmError> readback_of(const json& header,
                                                      std::span<const Array> arrays,
                                                      MeshParts parts, std::size_t count,
                                                      std::string_view op) {
  auto read = arrays_of(header, arrays, parts, count, op);
  if (!read) return std::unexpected(read.error());
  MeshValidity validity{header.value("valid", false), header.value("log", std::string())};
  return MeshReadback{std::move(validity), std::move(*read)};
}

}  // namespace

std::expected<MeshArrays, ThreedmError> MeshCalls::arrays(Handle mesh, MeshParts parts) {
  const json names = array_names(parts);
  auto reply = bridge_.call("mesh_arrays", {{"geometry", mesh.id}, {"parts", names}});
  if (!reply) return std::unexpected(reply.error());
  return arrays_of(*reply, parts, names.size(), "mesh_arrays");
}

std::expected<MeshReadback, ThreedmError> MeshCalls::readback(Handle mesh, MeshParts parts) {
  const json names = array_names(parts);
  auto reply = bridge_.call("mesh_readback", {{"geometry", mesh.id}, {"parts", names}});
  if (!reply) return std::unexpected(reply.error());
  return readback_of(reply->header, reply->arrays, parts, names.size(), "mesh_readback");
}

std::expected<ListAnswers<MeshReadback>, ThreedmError> MeshCalls::readback_list(
    std::span<const Handle> meshes, MeshParts parts) {
  const json names = array_names(parts);
  json items = json::array();
  // All meshes are asked for the same parts, so one list of names and one expected count serve
  // every answer.
  for (const auto& mesh : meshes) items.push_back({{"geometry", mesh.id}, {"parts", names}});
  auto reply = bridge_.call("mesh_readback_list", {{"items", std::move(items)}});
  if (!reply) return std::unexpected(reply.error());
  return list_answers<MeshReadback>(
      *reply, meshes.size(), "mesh_readback_list",
      [&](const json& h, std::span<const Array> own) {
        return readback_of(h, own, parts, names.size(), "mesh_readback_list");
      });
}

std::expected<std::vector<std::string>, ThreedmError> MeshCalls::replace_objects(
    Handle model, std::span<const ObjectReplacement> replacements) {
  json list = json::array();
  for (const auto& r : replacements)
    list.push_back({{"index", r.index}, {"geometry", r.geometry.id}, {"remove_key", r.remove_key}});
  auto reply = bridge_.call("model_replace_objects", {{"model", model.id}, {"replacements", list}});
  if (!reply) return std::unexpected(reply.error());
  std::vector<std::string> ids;
  for (const auto& id : reply->header.at("ids")) ids.push_back(id.get<std::string>());
  return ids;
}

std::expected<ModelBoxes, ThreedmError> MeshCalls::bounding_boxes(Handle model) {
  auto reply = bridge_.call("model_bounding_boxes", {{"model", model.id}});
  if (!reply) return std::unexpected(reply.error());
  // Two parallel arrays are expected: six doubles per box, and one validity byte per box.
  if (reply->arrays.size() != 2) return std::unexpected(malformed("model_bounding_boxes"));
  const auto corners = reply->arrays[0].as<double>();
  const auto valid = reply->arrays[1].as<std::uint8_t>();
  // Box 0 is the model's, so even a model without objects needs one entry; front() below relies on
  // it. Two objects make 3 flags and 18 doubles.
  if (valid.empty() || corners.size() != 6 * valid.size())
    return std::unexpected(malformed("model_bounding_boxes"));
  std::vector<Box> boxes(valid.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    // Box i starts at 6 * i, so the second object, box 2, has its corners at 12 to 17.
    for (std::size_t k = 0; k < 6; ++k) boxes[i].corners[k] = corners[6 * i + k];
    boxes[i].valid = valid[i] != 0;
  }
  ModelBoxes out;
  out.model = boxes.front();
  // Leaving out the model's box shifts the indices: objects[i] comes from box i + 1.
  out.objects.assign(boxes.begin() + 1, boxes.end());
  return out;
}

std::expected<void, ThreedmError> MeshCalls::release(Handle object) {
  // The span covers the by-value parameter, which lives until the call returns.
  return release(std::span(&object, 1));
}

std::expected<void, ThreedmError> MeshCalls::release(std::span<const Handle> objects) {
  json ids = json::array();
  for (const auto& object : objects) ids.push_back(object.id);
  auto reply = bridge_.call("release", {{"handles", std::move(ids)}});
  if (!reply) return std::unexpected(reply.error());
  return {};
}

}  // namespace ov::threedm
