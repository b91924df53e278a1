// The material folder walk over its largest allowed tree: 4096 folders (the root, 64 groups,
// 4031 leaves), one material file in every leaf.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "ov-scene/material_resources/material_library.hpp"

namespace {

namespace fs = std::filesystem;

// Owns the folder tree on disk: the constructor writes it under a fresh temporary folder and the
// destructor deletes it.
class Tree {
 public:
  Tree() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "ov-mat-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ov::scene::MtlMaterial m;
    m.diffuse = {200, 160, 60};
    const auto bytes = ov::scene::write_mtl(m);
    for (int i = 0; i < 4031; ++i) {
      const fs::path folder = root_ / fmt::format("g{}/{}", i % 64, i);
      // Makes the group folder too when its first leaf arrives. Leaf 130, for example, goes to
      // g2/130.
      fs::create_directories(folder);
      std::ofstream(folder / fmt::format("m{}.mtl", i), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
  }
  ~Tree() {
    // With an error code, a failed removal is not thrown out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

void BM_WalkMaterialFolders4096(benchmark::State& state) {
  // Static because the benchmark library may call this function several times while it settles the
  // iteration count; the tree is then written once and removed at program exit.
  static const Tree tree;
  for (auto _ : state) {
    auto library = ov::scene::load_material_directory(tree.root());
    // One material per leaf is expected, so this number must match the loop limit in Tree.
    if (!library || library->materials.size() != 4031) state.SkipWithError("walk failed");
    benchmark::DoNotOptimize(library);
  }
}
BENCHMARK(BM_WalkMaterialFolders4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
