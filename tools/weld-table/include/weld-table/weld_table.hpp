#pragma once
// The weld table of one mesh: an open-addressing hash set of vertex indices keyed by the exact
// bits of the vertex's x, y, z, sized once for the mesh's triangle count. Holding indices rather
// than keys keeps it at four bytes per slot; keys are compared against the mesh's own vertices
// (x, y, z floats, three a vertex), so a vertex is numbered where it is first seen.

#include <cstdint>
#include <cstring>
#include <vector>

namespace ov::mesh_weld {

class WeldTable {
 public:
  // Room for `expected` vertices without growing.
  explicit WeldTable(std::size_t expected) { Resize(SlotsFor(expected)); }

  // The index of the vertex whose bits equal `key` among `vertices`, or `new_index` after
  // recording it (the caller then appends the vertex at that index).
  std::uint32_t FindOrAdd(const std::uint32_t (&key)[3], std::uint32_t new_index,
                          const std::vector<float>& vertices) {
    if ((size_ + 1) * 4 > slots_.size() * 3) Grow(vertices);
    for (std::size_t slot = SlotOf(key);; slot = (slot + 1) & mask_) {
      const std::uint32_t held = slots_[slot];
      if (held == 0) {
        slots_[slot] = new_index + 1;
        ++size_;
        return new_index;
      }
      if (std::memcmp(&vertices[std::size_t{held - 1} * 3], key, 12) == 0) return held - 1;
    }
  }

  // Asks the processor to fetch the slot where `key`'s search starts; a hint only.
  void Prefetch(const std::uint32_t (&key)[3]) const { __builtin_prefetch(&slots_[SlotOf(key)]); }

  // Prefetch for every corner of `count` binary STL records (50 bytes each, corners at bytes
  // 12 to 47) from `records`, each coordinate's -0.0 keyed as +0.0 as the weld keys it.
  void PrefetchStlRecords(const void* records, std::size_t count) const {
    const auto* record = static_cast<const unsigned char*>(records);
    for (std::size_t r = 0; r < count; ++r, record += 50)
      for (std::size_t c = 0; c < 3; ++c) {
        std::uint32_t key[3];
        std::memcpy(key, record + 12 + 12 * c, 12);
        for (std::uint32_t& bits : key)
          if ((bits & 0x7FFFFFFFu) == 0) bits = 0;
        Prefetch(key);
      }
  }

  // The key's hash: the three words combined in x, y, z order into a 64-bit value.
  static std::uint64_t Hash(const std::uint32_t (&key)[3]) {
    std::uint64_t hash = 0;
    for (const std::uint32_t word : key) hash ^= word + 0x9e3779b9ull + (hash << 6) + (hash >> 2);
    return hash;
  }

 private:
  static std::size_t SlotsFor(std::size_t entries) {
    std::size_t slots = 16;
    while (slots < entries + entries / 2) slots *= 2;
    return slots;
  }

  std::size_t SlotOf(const std::uint32_t (&key)[3]) const {
    // A multiplicative finish spreads the hash's bits over the slot index.
    return static_cast<std::size_t>((Hash(key) * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }

  void Resize(std::size_t slots) {
    slots_.assign(slots, 0);
    mask_ = slots - 1;
    shift_ = 64;
    for (std::size_t s = slots; s > 1; s >>= 1) --shift_;
  }

  void Grow(const std::vector<float>& vertices) {
    std::vector<std::uint32_t> old = std::move(slots_);
    Resize(old.size() * 2);
    for (const std::uint32_t held : old) {
      if (held == 0) continue;
      std::uint32_t key[3];
      std::memcpy(key, &vertices[std::size_t{held - 1} * 3], 12);
      std::size_t slot = SlotOf(key);
      while (slots_[slot] != 0) slot = (slot + 1) & mask_;
      slots_[slot] = held;
    }
  }

  std::vector<std::uint32_t> slots_;  // vertex index + 1; 0 marks an empty slot
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
};

}  // namespace ov::mesh_weld
