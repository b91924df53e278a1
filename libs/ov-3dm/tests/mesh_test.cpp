// Mesh calls through the bridge: a mesh built in one request, and a closedness question sent in
// one request, answer as the library does for the mesh built and given normals call by call.
#include "ov-3dm/mesh.hpp"
#include "ov-3dm/verified_output.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ov::threedm {
namespace {

// Coordinates sit in `v` as x, y, z triples, and `f` takes four indices per face, a triangle
// repeating its last one: 0, 2, 1, 1 is the triangle 0-2-1. Each of the six edges is used by two
// faces in opposite directions (0→1 in the second face, 1→0 in the first), which makes the mesh
// closed and consistently wound. Changing one face's order or indices breaks that for the tests
// below.
MeshArrays tetrahedron() {
  MeshArrays m;
  m.v = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  m.f = {0, 2, 1, 1, 0, 1, 3, 3, 0, 3, 2, 2, 1, 2, 3, 3};
  return m;
}

MeshArrays open_tetrahedron() {
  MeshArrays m = tetrahedron();
  // Twelve indices are three faces, so the last one, 1-2-3, is dropped. Its edges 1-2, 2-3 and 3-1
  // are then used by one face each, while all four vertices stay in use and every index stays in
  // range: the mesh is open but not invalid.
  m.f.resize(12);
  return m;
}

// Gets the flag twice for the same meshes: first by create, normals, `is_closed` and release on a
// handle, then by `request_closed` and `closed_reply`, which hand the test no handle to release.
TEST(MeshCalls, ClosedAskedInOneRequestIsTheLibrarysFlag) {
  Bridge bridge(OV_3DM_BRIDGE_DIR);
  MeshCalls calls(bridge);
  const std::vector<MeshArrays> meshes{tetrahedron(), open_tetrahedron(), tetrahedron()};
  std::vector<bool> by_calls;
  for (const auto& mesh : meshes) {
    const auto handle = calls.create(mesh);
    ASSERT_TRUE(handle.has_value()) << handle.error().display();
    ASSERT_TRUE(calls.compute_vertex_normals(*handle).value_or(false));
    by_calls.push_back(calls.is_closed(*handle).value_or(false));
    ASSERT_TRUE(calls.release(*handle).has_value());
  }
  // Pins the expected flags themselves, so that the comparison at the end cannot pass on two lists
  // that are wrong in the same way.
  EXPECT_EQ(by_calls, (std::vector<bool>{true, false, true}));

  // All three requests go out before any reply is read, so several are outstanding at once.
  for (const auto& mesh : meshes) ASSERT_TRUE(calls.request_closed(mesh).has_value());
  std::vector<bool> by_request;
  for (std::size_t k = 0; k < meshes.size(); ++k) {
    // `closed_reply` takes no mesh or handle: the k-th reply belongs to the k-th request by order
    // alone, so exactly one reply must be read per request.
    const auto closed = calls.closed_reply();
    ASSERT_TRUE(closed.has_value()) << closed.error().display();
    by_request.push_back(*closed);
  }
  EXPECT_EQ(by_request, by_calls);
}

// An invalid mesh (a face naming a vertex it does not have) stops after its validity.
MeshArrays invalid_mesh() {
  MeshArrays m = tetrahedron();
  // The first face becomes 9, 2, 1, 1 while the vertices run only from 0 to 3.
  m.f[0] = 9;
  return m;
}

// One mesh made by `create` serves as the reference for two builds, one without and one with the
// closedness question. Each build makes a mesh of its own under its own handle.
TEST(MeshCalls, BuildInOneRequestAnswersAsTheSeparateCalls) {
  Bridge bridge(OV_3DM_BRIDGE_DIR);
  MeshCalls calls(bridge);
  for (const auto& mesh : {tetrahedron(), open_tetrahedron(), invalid_mesh()}) {
    const auto handle = calls.create(mesh);
    ASSERT_TRUE(handle.has_value());
    // Read once, before normals are computed on this handle, and compared with both builds. An
    // invalid mesh is still created and answers here with `valid` false; it is not an error.
    const auto validity = calls.validity(*handle);
    ASSERT_TRUE(validity.has_value());
    for (const bool ask_closed : {false, true}) {
      const auto built = calls.build(mesh, ask_closed);
      ASSERT_TRUE(built.has_value()) << built.error().display();
      EXPECT_EQ(built->validity.valid, validity->valid);
      EXPECT_EQ(built->validity.log, validity->log);
      // For an invalid mesh `closed` stays empty even in the pass that asks for it. The `continue`
      // leads to the next pass, not out of the outer loop, so the reference handle is still
      // released below.
      if (!validity->valid) {
        EXPECT_FALSE(built->normals_computed);
        EXPECT_FALSE(built->closed.has_value());
        continue;
      }
      ASSERT_TRUE(calls.compute_vertex_normals(*handle).value_or(false));
      EXPECT_TRUE(built->normals_computed);
      // Only the normals are asked for; the other parts are switched off by name.
      const auto normals = calls.arrays(*handle, {.v = false, .dv = false, .f = false, .n = true});
      ASSERT_TRUE(normals.has_value());
      EXPECT_EQ(built->normals, normals->n);
      // An empty `closed` means the question was not asked, which differs from a value of false,
      // meaning an open mesh.
      EXPECT_EQ(built->closed.has_value(), ask_closed);
      if (ask_closed) {
        // The fallback is the opposite of the built answer, so a failed `is_closed` cannot pass as
        // agreement: if the build said true, a failure gives false and the check fails.
        EXPECT_EQ(*built->closed, calls.is_closed(*handle).value_or(!*built->closed));
      }
      // The mesh itself is kept, as `create` keeps it.
      const auto kept = calls.arrays(built->handle);
      ASSERT_TRUE(kept.has_value());
      EXPECT_EQ(kept->f, mesh.f);
      EXPECT_EQ(kept->n, normals->n);
      ASSERT_TRUE(calls.release(built->handle).has_value());
    }
    ASSERT_TRUE(calls.release(*handle).has_value());
  }
}

// A list of builds answers each mesh as its own build does, in order, and stops after the first
// mesh that is not valid.
TEST(MeshCalls, BuildListAnswersAsTheSeparateBuildsAndEndsAtTheFirstInvalidMesh) {
  Bridge bridge(OV_3DM_BRIDGE_DIR);
  MeshCalls calls(bridge);
  // The invalid mesh stands fourth, with a valid one after it, to show that the list ends there
  // rather than skipping it.
  const std::vector<MeshArrays> meshes{tetrahedron(), open_tetrahedron(), tetrahedron(),
                                       invalid_mesh(), tetrahedron()};
  // The third mesh is not asked about, so answered and unasked closedness are mixed within one
  // list.
  const std::vector<bool> ask{true, true, false, true, true};
  std::vector<BuildRequest> requests;
  // Each request holds a pointer into `meshes`, which must therefore outlive the call and not be
  // reallocated; it is const here.
  for (std::size_t k = 0; k < meshes.size(); ++k) requests.push_back({&meshes[k], ask[k]});
  const auto listed = calls.build_list(requests);
  ASSERT_TRUE(listed.has_value()) << listed.error().display();
  // Three valid meshes plus the invalid one, which still gets its answer; the fifth mesh gets no
  // entry at all.
  ASSERT_EQ(listed->size(), 4u);
  // The list and the separate build each make a mesh, so two handles are collected per answer,
  // eight in all, and released in one call.
  std::vector<Handle> made;
  for (std::size_t k = 0; k < listed->size(); ++k) {
    const auto& answer = (*listed)[k];
    // Holds for the invalid mesh too: its entry is a value whose validity is false, not an error.
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    made.push_back(answer->handle);
    const auto alone = calls.build(meshes[k], ask[k]);
    ASSERT_TRUE(alone.has_value()) << alone.error().display();
    made.push_back(alone->handle);
    EXPECT_EQ(answer->validity.valid, alone->validity.valid);
    EXPECT_EQ(answer->validity.log, alone->validity.log);
    EXPECT_EQ(answer->normals_computed, alone->normals_computed);
    EXPECT_EQ(answer->normals, alone->normals);
    // Compares optionals, so an unasked question must be empty on both sides, as for the third
    // mesh.
    EXPECT_EQ(answer->closed, alone->closed);
    const auto kept = calls.arrays(answer->handle);
    ASSERT_TRUE(kept.has_value());
    // The invalid mesh is kept as well, and its faces come back with the index 9 unchanged.
    EXPECT_EQ(kept->f, meshes[k].f);
    EXPECT_EQ(kept->n, answer->normals);
  }
  EXPECT_FALSE((*listed)[3]->validity.valid);
  ASSERT_TRUE(calls.release(made).has_value());
  // A released handle must no longer answer, whether its mesh came from the list or from a
  // separate build.
  for (const auto& handle : made) EXPECT_FALSE(calls.arrays(handle).has_value());
  // An empty list succeeds with an empty answer.
  const auto none = calls.build_list({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// A list of readbacks answers each mesh as its own readback does and stops after the first
// refused one.
TEST(MeshCalls, ReadbackListAnswersAsTheSeparateReadbacksAndEndsAtTheFirstRefusal) {
  Bridge bridge(OV_3DM_BRIDGE_DIR);
  MeshCalls calls(bridge);
  MeshArrays precise = tetrahedron();
  // The second vertex has x = 1.000000001, which a float cannot hold: floats just above 1 are
  // about 0.0000001 apart, so it rounds to the 1 in `v`. The two arrays thus agree in single
  // precision, yet a widened float can be told from a kept double.
  precise.dv = {0, 0, 0, 1.000000001, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<Handle> meshes;
  for (const auto& mesh : {tetrahedron(), precise, invalid_mesh(), open_tetrahedron()}) {
    const auto handle = calls.create(mesh);
    ASSERT_TRUE(handle.has_value());
    meshes.push_back(*handle);
  }
  for (const MeshParts parts : {MeshParts{}, MeshParts{.v = false, .dv = true, .f = false}}) {
    const auto listed = calls.readback_list(meshes, parts);
    ASSERT_TRUE(listed.has_value()) << listed.error().display();
    // Unlike a list of builds, a list of readbacks goes on past an invalid mesh: the third mesh is
    // invalid and the fourth is still answered. Only a refusal ends it early.
    ASSERT_EQ(listed->size(), meshes.size());
    for (std::size_t k = 0; k < meshes.size(); ++k) {
      const auto alone = calls.readback(meshes[k], parts);
      const auto& answer = (*listed)[k];
      ASSERT_TRUE(alone.has_value() && answer.has_value());
      EXPECT_EQ(answer->validity.valid, alone->validity.valid);
      EXPECT_EQ(answer->validity.log, alone->validity.log);
      EXPECT_EQ(answer->arrays.double_vertices, alone->arrays.double_vertices);
      EXPECT_EQ(answer->arrays.v, alone->arrays.v);
      EXPECT_EQ(answer->arrays.dv, alone->arrays.dv);
      EXPECT_EQ(answer->arrays.f, alone->arrays.f);
      EXPECT_EQ(answer->arrays.n, alone->arrays.n);
    }
  }
  // No mesh made here has the handle 999999. It stands in the middle, so the list must answer the
  // first mesh, report the refusal as its second entry and leave the last handle unanswered.
  const std::vector<Handle> with_gone{meshes[0], Handle{999999}, meshes[1]};
  const auto listed = calls.readback_list(with_gone);
  // The list as a whole succeeds; the refusal sits inside its own entry.
  ASSERT_TRUE(listed.has_value()) << listed.error().display();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_TRUE((*listed)[0].has_value());
  ASSERT_FALSE((*listed)[1].has_value());
  EXPECT_EQ((*listed)[1].error().kind, ThreedmErrorKind::refused);
  EXPECT_EQ((*listed)[1].error().text, calls.readback(Handle{999999}).error().text);
  ASSERT_TRUE(calls.release(meshes).has_value());
}

// The arrays of a mesh read back from a 3DM file hold the double-precision vertices only where
// the file keeps them: a single-precision mesh (built with the library's normals, which leaves
// no double-precision vertices) answers its floats and no widened copy of them.
TEST(MeshCalls, ReadbackInOneRequestAnswersAsTheSeparateCalls) {
  Bridge bridge(OV_3DM_BRIDGE_DIR);
  MeshCalls calls(bridge);
  MeshArrays precise = tetrahedron();
  precise.dv = {0, 0, 0, 1.000000001, 0, 0, 0, 1, 0, 0, 0, 1};
  for (const auto& mesh : {tetrahedron(), open_tetrahedron(), invalid_mesh(), precise}) {
    const auto handle = calls.create(mesh);
    ASSERT_TRUE(handle.has_value());
    // The mesh with double-precision vertices is left without normals, since computing them would
    // drop the doubles this case needs.
    if (!mesh.has_double_vertices()) {
      // Only an answer is required, not a true one, because the invalid mesh passes through here
      // too.
      ASSERT_TRUE(calls.compute_vertex_normals(*handle).has_value());
    }
    for (const MeshParts parts : {MeshParts{}, MeshParts{.v = false, .dv = true, .f = false}}) {
      const auto validity = calls.validity(*handle);
      const auto arrays = calls.arrays(*handle, parts);
      const auto both = calls.readback(*handle, parts);
      ASSERT_TRUE(validity.has_value() && arrays.has_value());
      ASSERT_TRUE(both.has_value()) << both.error().display();
      EXPECT_EQ(both->validity.valid, validity->valid);
      EXPECT_EQ(both->validity.log, validity->log);
      EXPECT_EQ(both->arrays.double_vertices, arrays->double_vertices);
      EXPECT_EQ(both->arrays.v, arrays->v);
      EXPECT_EQ(both->arrays.dv, arrays->dv);
      EXPECT_EQ(both->arrays.f, arrays->f);
      EXPECT_EQ(both->arrays.n, arrays->n);
    }
    ASSERT_TRUE(calls.release(*handle).has_value());
  }
  const auto gone = calls.readback(Handle{999999});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, ThreedmErrorKind::refused);
}

// Takes each mesh through a full round trip: into a model, written to bytes, read as a new model,
// and its arrays fetched through the geometry handle of the single object found there.
TEST(MeshCalls, ArraysReadBackHoldDoublesOnlyWhereTheFileKeepsThem) {
  Bridge bridge(OV_3DM_BRIDGE_DIR);
  Library library(bridge);
  MeshCalls calls(bridge);
  const MeshArrays single = tetrahedron();
  MeshArrays precise = tetrahedron();
  precise.dv = {0, 0, 0, 1.000000001, 0, 0, 0, 1, 0, 0, 0, 1};
  for (const auto& mesh : {single, precise}) {
    const auto model = library.new_model();
    ASSERT_TRUE(model.has_value());
    std::optional<Handle> handle;
    // `build` computes normals, which would drop the double-precision vertices, so the precise
    // mesh is made with `create` alone.
    if (mesh.has_double_vertices()) {
      const auto created = calls.create(mesh);
      ASSERT_TRUE(created.has_value()) << created.error().display();
      handle = *created;
    } else {
      const auto built = calls.build(mesh, false);
      ASSERT_TRUE(built.has_value()) << built.error().display();
      handle = built->handle;
    }
    ASSERT_TRUE(library.add_object(*model, *handle, {}).has_value());
    const auto bytes = library.write(*model, k_archive_version);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
    const auto back_model = library.read(*bytes);
    ASSERT_TRUE(back_model.has_value()) << back_model.error().display();
    const auto objects = library.objects(back_model->model);
    ASSERT_TRUE(objects.has_value() && objects->size() == 1u);
    const auto back = calls.arrays(objects->front().geometry);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(back->f, mesh.f);
    EXPECT_EQ(back->v, mesh.v);
    EXPECT_EQ(back->double_vertices, mesh.has_double_vertices());
    // For the single-precision mesh both sides must be empty; for the other, 1.000000001 must come
    // back exactly, as the doubles are compared without a tolerance.
    EXPECT_EQ(back->dv, mesh.dv);
  }
}

TEST(Library, AFileReadByTheBridgeIsTheModelItsBytesAre) {
  Bridge bridge(OV_3DM_BRIDGE_DIR);
  Library library(bridge);
  MeshCalls calls(bridge);
  const auto model = library.new_model();
  ASSERT_TRUE(model.has_value());
  ASSERT_TRUE(library.set_units(*model, k_units_millimeters, 0.001).has_value());
  const auto built = calls.build(tetrahedron(), false);
  ASSERT_TRUE(built.has_value()) << built.error().display();
  ASSERT_TRUE(library.add_object(*model, built->handle, {"part", 0, {}}).has_value());
  const auto bytes = library.write(*model, k_archive_version);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto folder =
      std::filesystem::path(::testing::TempDir()) / ("read_file_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "model.3dm";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before it is read below.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()),
             static_cast<std::streamsize>(bytes->size()));

  const auto from_bytes = library.read(*bytes);
  const auto from_file = library.read_file(file);
  ASSERT_TRUE(from_bytes.has_value()) << from_bytes.error().display();
  ASSERT_TRUE(from_file.has_value()) << from_file.error().display();
  EXPECT_EQ(from_file->archive_version, from_bytes->archive_version);
  EXPECT_EQ(from_file->unit_system, k_units_millimeters);
  EXPECT_EQ(from_file->absolute_tolerance, from_bytes->absolute_tolerance);
  const auto a = library.objects(from_bytes->model);
  const auto b = library.objects(from_file->model);
  ASSERT_TRUE(a.has_value() && b.has_value());
  ASSERT_EQ(b->size(), 1u);
  EXPECT_EQ(b->front().name, "part");
  // Both models come from the same archive, so the object must carry the same id in each, although
  // they were read separately.
  EXPECT_EQ(b->front().id, a->front().id);
  const auto mesh_a = calls.arrays(a->front().geometry);
  const auto mesh_b = calls.arrays(b->front().geometry);
  ASSERT_TRUE(mesh_a.has_value() && mesh_b.has_value());
  EXPECT_EQ(mesh_b->v, mesh_a->v);
  EXPECT_EQ(mesh_b->f, mesh_a->f);
  EXPECT_EQ(mesh_b->n, mesh_a->n);

  // A relative path names the file in this process's folder; a missing file is refused.
  const auto here = std::filesystem::current_path();
  // The folder changes after the bridge was constructed, so the relative name has to be resolved
  // against the folder current at the call. It is put back straight after, because the working
  // folder is shared by the whole process.
  std::filesystem::current_path(folder);
  const auto relative = library.read_file("model.3dm");
  std::filesystem::current_path(here);
  EXPECT_TRUE(relative.has_value());
  const auto missing = library.read_file(folder / "missing.3dm");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ThreedmErrorKind::refused);
  std::filesystem::remove_all(folder);
}

// The file the library writes through a pending output's descriptor is the archive `write`
// answers, in the very file the output holds, and it is flushed only at the size written.
TEST(Library, AFileTheLibraryWritesIsTheArchiveWriteAnswers) {
  Bridge bridge(OV_3DM_BRIDGE_DIR);
  Library library(bridge);
  MeshCalls calls(bridge);
  const auto model = library.new_model();
  ASSERT_TRUE(model.has_value());
  const auto built = calls.build(tetrahedron(), false);
  ASSERT_TRUE(built.has_value()) << built.error().display();
  ASSERT_TRUE(library.add_object(*model, built->handle, {"part", 0, {}}).has_value());
  const auto folder =
      std::filesystem::path(::testing::TempDir()) / ("write_file_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto target = folder / "model.3dm";
  auto pending = PendingOutput::create(target);
  ASSERT_TRUE(pending.has_value()) << pending.error();
  EXPECT_EQ(std::filesystem::file_size(pending->temporary_path()), 0u);
  // The descriptor names the file whatever becomes of its path.
  const auto moved = folder / "moved.3dm";
  std::filesystem::rename(pending->temporary_path(), moved);
  // The written file now has the name `moved`, so a write that went by the temporary path would
  // miss it.
  const auto size = library.write_file(*model, k_archive_version, pending->descriptor_path());
  ASSERT_TRUE(size.has_value()) << size.error().display();
  const auto bytes = library.write(*model, k_archive_version);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
  EXPECT_EQ(*size, bytes->size());
  // A size one byte too large is refused, and that refusal leaves the output usable: the next
  // flush, with the true size, succeeds.
  EXPECT_FALSE(pending->flush(*size + 1).has_value());
  EXPECT_TRUE(pending->flush(*size).has_value());
  // The file gets its temporary name back before the output is read back and committed.
  std::filesystem::rename(moved, pending->temporary_path());
  const auto held = pending->read_back();
  ASSERT_TRUE(held.has_value()) << held.error();
  // The two archives are compared by size only; the content is checked by reading the held bytes
  // as a model.
  ASSERT_EQ(held->size(), bytes->size());
  const auto back = library.read(*held);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  const auto objects = library.objects(back->model);
  ASSERT_TRUE(objects.has_value() && objects->size() == 1u);
  EXPECT_EQ(objects->front().name, "part");
  const auto mesh = calls.arrays(objects->front().geometry);
  ASSERT_TRUE(mesh.has_value());
  EXPECT_EQ(mesh->f, tetrahedron().f);
  // `commit` is called on an rvalue, so the pending output is given up here and must not be used
  // afterwards.
  ASSERT_TRUE(std::move(*pending).commit().has_value());
  EXPECT_EQ(std::filesystem::file_size(target), bytes->size());

  // A path the bridge cannot open for writing is refused; nothing is made there.
  const auto missing = library.write_file(*model, k_archive_version, folder / "missing.3dm");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ThreedmErrorKind::refused);
  EXPECT_FALSE(std::filesystem::exists(folder / "missing.3dm"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ov::threedm
