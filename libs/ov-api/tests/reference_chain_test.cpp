/*
 * Checks how a chain of Refs is followed through a library to its target, and how the matrices met
 * on the way are multiplied into one. The walk starts from a slot and the starting Ref's own
 * matrix; a Ref found in a slot supplies the next slot and a further matrix, and an object of
 * another kind ends the walk. Most tests build the library directly in memory, where an object's
 * position is its slot number. The last one goes through JCD bytes to check loading, the entry
 * limit and writing.
 */
#include "ov-api/reference_chain.hpp"

#include <gtest/gtest.h>

#include <bit>

#include "api_fixtures.hpp"
#include "orvacad-jcd/writer.hpp"

namespace ov::api {
namespace {

using namespace ov::api::test;
using ov::jcd::Bytes;

// Matrices are stored as the bit patterns of their floats, so values are carried over exactly and
// a test can plant a NaN by writing its word.
ov::jcd::Matrix matrix(const std::array<float, 16>& values) {
  ov::jcd::Matrix m;
  for (std::size_t i = 0; i < 16; ++i) m[i] = std::bit_cast<std::uint32_t>(values[i]);
  return m;
}

// Column-major: translation in elements 12 to 14.
ov::jcd::Matrix translation(float x, float y, float z) {
  return matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1});
}

// The last diagonal element stays 1, so only the three axes are scaled.
ov::jcd::Matrix scaling(float s) {
  return matrix({s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1});
}

// The target is stored unsigned but followed as a signed slot, so 0xFFFF'FFFF is reported as index
// -1.
JcdObject ref(std::uint32_t target, ov::jcd::Matrix transform) {
  ov::jcd::Ref r;
  r.target = target;
  r.transform = transform;
  return r;
}

ReferenceLibrary library_of(std::vector<JcdObject> objects) {
  ReferenceLibrary library;
  for (JcdObject& object : objects) library.entries.push_back({std::move(object), ':'});
  return library;
}

TEST(ReferenceChain, ComposesFromTheStartingRefOutward) {
  // Slot 0 scales by 2 and points at slot 1, a Surface. The starting Ref translates.
  std::vector<JcdObject> objects;
  objects.push_back(ref(1, scaling(2)));
  objects.push_back(surface());
  const ReferenceLibrary library = library_of(std::move(objects));
  const ResolvedReference direct =
      resolve_reference_chain(library, 1, translation(1, 2, 3)).value();
  EXPECT_EQ(direct.target_slot, 1);
  // The length counts matrices including the starting one, so a slot that holds the target itself
  // gives 1.
  EXPECT_EQ(direct.chain_length, 1u);
  EXPECT_EQ(direct.matrix, (std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}));

  // T x S: a point p goes to T(S(p)), so the translation is not scaled.
  const ResolvedReference chained =
      resolve_reference_chain(library, 0, translation(1, 2, 3)).value();
  EXPECT_EQ(chained.target_slot, 1);
  EXPECT_EQ(chained.chain_length, 2u);
  // In the opposite order, S x T, the translation would come out as 2, 4, 6.
  EXPECT_EQ(chained.matrix,
            (std::array<float, 16>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}));
}

TEST(ReferenceChain, Failures) {
  std::vector<JcdObject> loop;
  loop.push_back(ref(1, scaling(1)));
  loop.push_back(ref(0, scaling(1)));
  loop.push_back(ref(0xFFFF'FFFF, scaling(1)));
  loop.push_back(ref(9, scaling(1)));
  // Slots 4 and 5 each hold a finite scale, but their product of about 9e76 is beyond the float
  // maximum of about 3.4e38. The check must therefore cover the product as well as the inputs.
  loop.push_back(ref(5, scaling(3e38f)));
  loop.push_back(ref(6, scaling(3e38f)));
  loop.push_back(surface());
  const ReferenceLibrary library = library_of(std::move(loop));
  struct Case {
    std::int32_t slot;
    const char* error;
  };
  // From slot 0 the walk goes to 1 and back to 0, and the error names the slot met again. Slot 7
  // is one past the last entry, so a bad starting slot gets the same message as a bad target.
  const Case cases[] = {
      {0, "reference cycle at library index 0"},
      {-1, "reference index -1 is absent from the library"},
      {2, "reference index -1 is absent from the library"},
      {3, "reference index 9 is absent from the library"},
      {7, "reference index 7 is absent from the library"},
      {4, "reference transform contains or produces a non-finite value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_reference_chain(library, c.slot, scaling(1)).error().message, c.error);
  }
  ov::jcd::Matrix nan_matrix = scaling(1);
  // The word is a quiet NaN. Slot 6 holds the Surface, so no Ref is followed and the starting
  // matrix alone must cause the error.
  nan_matrix[5] = 0x7FC0'0000;
  EXPECT_EQ(resolve_reference_chain(library, 6, nan_matrix).error().message,
            "reference transform contains or produces a non-finite value");
}

TEST(ReferenceChain, AtMost128Matrices) {
  // The starting matrix takes one of the 128 places: 127 Refs fill the limit and 128 exceed it.
  // Each matrix moves x by 1, so element 12 ends at 128 only if none is skipped or applied twice.
  for (const std::uint32_t refs : {127u, 128u}) {
    std::vector<JcdObject> objects;
    for (std::uint32_t i = 0; i < refs; ++i) objects.push_back(ref(i + 1, translation(1, 0, 0)));
    objects.push_back(surface());
    const ReferenceLibrary library = library_of(std::move(objects));
    auto resolved = resolve_reference_chain(library, 0, translation(1, 0, 0));
    if (refs == 127) {
      ASSERT_TRUE(resolved.has_value());
      EXPECT_EQ(resolved->chain_length, 128u);
      EXPECT_EQ(resolved->target_slot, 127);
      EXPECT_EQ(resolved->matrix[12], 128.0f);
    } else {
      EXPECT_EQ(resolved.error().message, "reference chain exceeds 128 levels");
    }
  }
}

TEST(ReferenceChain, LoadingAndWritingLibraries) {
  EXPECT_TRUE(load_reference_library(kBareForm).value().entries.empty());
  EXPECT_EQ(load_reference_library(Bytes{1}).error().message,
            "JCD preamble requires 17 bytes, found 1");

  // Exactly 100,000 entries load; one more is refused.
  Bytes bytes = jcd_bytes(std::vector<JcdObject>(100'000, JcdObject(ov::jcd::Axis{})));
  EXPECT_EQ(load_reference_library(bytes).value().entries.size(), 100'000u);
  Bytes one_more{':'};
  ov::jcd::encode_jcd_object(ov::jcd::Axis{}, one_more);
  // An entry is its marker byte followed by the encoded object. It goes in before the last byte,
  // which is the terminator and must stay at the end.
  bytes.insert(bytes.end() - 1, one_more.begin(), one_more.end());
  EXPECT_EQ(load_reference_library(bytes).error().message, "too many reference library entries");

  std::vector<JcdObject> objects;
  objects.push_back(ref(1, scaling(2)));
  objects.push_back(surface());
  ReferenceLibrary library = library_of(std::move(objects));
  // The two entries now have different markers, so the comparison fails if writing or loading uses
  // one fixed marker.
  library.entries[1].marker = '%';
  const Bytes written = library_entries_to_jcd(library.entries).value();
  EXPECT_EQ(load_reference_library(written).value().entries, library.entries);
}

}  // namespace
}  // namespace ov::api
