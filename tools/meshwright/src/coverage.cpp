/*
 * Proves that the manifest parts sharing a sidecar name exactly the appearance ids stored in it.
 * The parts are first gathered by sidecar path, checking that they agree on mesh and triangle
 * count, and each sidecar is then read once and its ids compared with the gathered set.
 */
#include "meshwright/coverage.hpp"

#include <cstring>
#include <map>
#include <stdexcept>
#include <unordered_set>

#include "binary_file.hpp"

namespace ov::meshwright {

namespace {

struct SourceCoverageEntry {
  std::filesystem::path mesh_path;
  std::uint32_t triangle_count = 0;
  std::unordered_set<std::uint64_t> appearance_ids;
};

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// The low 63 bits of a word are the id; the top bit is ignored here.
constexpr std::uint64_t k_id_mask = (1ull << 63) - 1;

void check_sidecar(const std::filesystem::path& sidecar, const SourceCoverageEntry& entry) {
  constexpr const char* k_header = "Invalid source appearance coverage header";
  auto file = BinaryFile::open(sidecar);
  if (!file) fail(k_header);
  char magic[8];
  if (!file->read(magic, 8) || std::memcmp(magic, "KZAFV1\0\0", 8) != 0) fail(k_header);
  std::uint64_t count = 0;
  // The sidecar holds one 8-byte word per triangle, so its count must equal the manifest's.
  if (!file->read(&count, 8) || count != entry.triangle_count) fail(k_header);
  std::unordered_set<std::uint64_t> ids;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t word = 0;
    if (!file->read(&word, 8)) fail("Truncated appearance coverage");
    ids.insert(word & k_id_mask);
  }
  if (file->has_more()) fail("Extra source appearance data");
  // Equal sizes plus every id being found below mean equal sets: ids {1, 2} against {1, 3} pass
  // the size test and fail on 2.
  if (ids.size() != entry.appearance_ids.size())
    fail("Manifest omits or invents a source appearance group");
  for (const auto id : ids)
    if (!entry.appearance_ids.contains(id))
      fail("Manifest omits or invents a source appearance group");
}

}  // namespace

void check_source_appearance_coverage(const std::vector<MeshManifestPart>& parts) {
  std::map<std::string, SourceCoverageEntry> entries;
  for (const auto& part : parts) {
    if (part.sidecar_path.empty()) continue;
    auto [it, fresh] = entries.try_emplace(part.sidecar_path.native());
    if (fresh) {
      it->second.mesh_path = part.path;
      it->second.triangle_count = part.triangle_count;
    }
    auto& entry = it->second;
    // insert reports false for an id already listed, so two parts cannot claim the same group of
    // one sidecar.
    if (!same_path(entry.mesh_path, part.path) || entry.triangle_count != part.triangle_count ||
        !entry.appearance_ids.insert(part.face_appearance_id).second)
      fail("Duplicate or inconsistent source appearance component");
  }
  // Runs only after the whole manifest is gathered, since parts of one sidecar need not be
  // adjacent.
  for (const auto& [sidecar, entry] : entries) check_sidecar(sidecar, entry);
}

}  // namespace ov::meshwright
