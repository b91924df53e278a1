// Preparing a production job of a document whose roots reach shared library slots through many
// references: the collection, the walks and the source paths should grow linearly with the
// number of nodes, however often a slot is reached.
#include <benchmark/benchmark.h>

#include <bit>
#include <memory>
#include <vector>

#include "orvacad-jcd/writer.hpp"
#include "ov-api/staging.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-scene/gem_library.hpp"

namespace {

using namespace ov;

// The words are IEEE 754 bit patterns, 0x3f800000 being 1.0f, so ones stand at indices 0, 5, 10
// and 15 of the 4 x 4 matrix.
constexpr std::uint32_t kIdentity[16] = {0x3f800000, 0, 0, 0, 0, 0x3f800000, 0, 0, 0, 0,
                                         0x3f800000, 0, 0, 0, 0, 0x3f800000};

jcd::JcdObjectHeader header() {
  jcd::JcdObjectHeader h;
  for (std::size_t i = 0; i < 16; ++i) h.facet_frame[i] = h.placement[i] = kIdentity[i];
  h.flags = 0x20000;
  return h;
}

// The index list is flat: each entry of polygon_sizes takes the next three indices, so the four
// sizes must add up to the 12 indices. Each triangle is wound to face outward.
jcd::Facet tetra() {
  jcd::Facet f;
  f.header = header();
  f.points = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  f.polygon_sizes = {3, 3, 3, 3};
  f.polygon_indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  return f;
}

jcd::Ref ref_to(std::uint32_t slot, float dx) {
  jcd::Ref r;
  r.header = header();
  for (std::size_t i = 0; i < 16; ++i) r.transform[i] = kIdentity[i];
  // Element 12 holds the x translation; the float's bits are stored, not its value converted to an
  // integer.
  r.transform[12] = std::bit_cast<std::uint32_t>(dx);
  r.target = slot;
  return r;
}

jcd::Bytes document_bytes(std::vector<jcd::JcdObject> objects) {
  // `objects` is optional in the document, so it has to be emplaced before the loop dereferences
  // it.
  jcd::JcdDocument document;
  document.objects.emplace();
  for (auto& object : objects) document.objects->push_back({std::move(object), ':'});
  return jcd::write_jcd_document(document);
}

// `roots` Groups of ten Refs each, spread over 1,000 library slots of one facet each.
session::DocumentEntry shared_reference_document(std::size_t roots) {
  constexpr std::uint32_t kSlots = 1000;
  std::vector<jcd::JcdObject> slots(kSlots, tetra());
  auto library = scene::load_gem_library(document_bytes(std::move(slots)));
  std::vector<jcd::JcdObject> objects;
  objects.reserve(roots);
  for (std::size_t r = 0; r < roots; ++r) {
    jcd::Group g;
    g.header = header();
    g.group_kind = 2;
    // Consecutive roots take consecutive runs of ten slots: root 0 takes 0 to 9, root 99 takes 990
    // to 999, and root 100 wraps round to 0. So 1,000 roots reach each slot 10 times and 10,000
    // roots 100 times.
    for (std::uint32_t k = 0; k < 10; ++k)
      g.members.push_back(
          ref_to(static_cast<std::uint32_t>((r * 10 + k) % kSlots), static_cast<float>(r)));
    objects.push_back(std::move(g));
  }
  auto staged = api::stage_jcd_document(document_bytes(std::move(objects)));
  session::DocumentEntry entry(session::DocumentId::from_number(1), std::move(*staged), {});
  entry.refresh_indexes();
  entry.gem_library = std::make_shared<const scene::GemLibrary>(std::move(*library));
  return entry;
}

void BM_PrepareSharedReferences(benchmark::State& state) {
  const auto roots = static_cast<std::size_t>(state.range(0));
  // Built once before the loop, so staging and library loading stay out of the timing.
  const session::DocumentEntry entry = shared_reference_document(roots);
  for (auto _ : state) {
    auto job = production::ProductionJob::prepare_with_tolerance(
        entry, production::RootSelection::All, 0.01);
    if (!job) state.SkipWithError(job.error().message().c_str());
    benchmark::DoNotOptimize(job);
  }
  // Each root counts as its Group plus ten Refs, so 1,000 roots give 11,000 nodes; the library's
  // facets are not counted.
  state.counters["nodes"] = static_cast<double>(roots * 11);
  // N is the number of roots, so the fitted linear coefficient is time per root, not per node.
  state.SetComplexityN(static_cast<std::int64_t>(roots));
}
BENCHMARK(BM_PrepareSharedReferences)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
