// Composition of solids; see compose.hpp.

#include "mesh-kernel/compose.hpp"

#include <algorithm>

#include "mesh-kernel/concatenate.hpp"

namespace ov::kernel {

// Composes clones of the inputs, then chooses by operand count and kind: none gives an empty
// solid, one gives a clone, and a single soup operand sends the whole list down the soup path.
Solid Solid::compose(const std::vector<const Solid*>& solids) {
  std::vector<Solid> copies;
  copies.reserve(solids.size());
  for (const Solid* s : solids) copies.push_back(s->clone());
  std::vector<const Solid*> refs;
  refs.reserve(copies.size());
  // Pointers are taken only after copies has stopped growing, so none dangles.
  for (const Solid& s : copies) refs.push_back(&s);
  return compose_vec(refs);
}

Solid Solid::compose_vec(const std::vector<const Solid*>& solids) {
  if (solids.empty()) return Solid::empty();
  if (solids.size() == 1) return solids.front()->clone();
  const bool any_soup =
      std::any_of(solids.begin(), solids.end(), [](const Solid* s) { return s->soup; });
  if (any_soup) return compose::soup_compose(solids);
  return compose::concatenate(solids);
}

}  // namespace ov::kernel
