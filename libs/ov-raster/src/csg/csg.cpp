/*
 * Combines two lists of depth crossings into their union, intersection or difference, each in one
 * forward pass. The lists run from larger to smaller depth and their crossings pair up as enter
 * and leave, so an even index opens an interval. Results are made of crossings copied unchanged
 * from the operands. Each function clears out before it reads the operands, so out must not be one
 * of them.
 */
#include "ov-raster/csg/csg.hpp"

namespace ov::raster::csg {
namespace {

void append_rest(const CrossingList& list, std::size_t from, CrossingList& out) {
  if (from < list.size())
    out.insert(out.end(), list.begin() + static_cast<std::ptrdiff_t>(from), list.end());
}

}  // namespace

// Takes whichever interval starts first, then lets the two lists extend its end in turn until a
// gap appears. With a = 9, 5 and b = 7, 3 the entry 9 is written, the end moves from 5 to 3, and
// the result is 9, 3.
void union_spans(const CrossingList& a, const CrossingList& b, CrossingList& out) {
  out.clear();
  const CrossingList* lists[2] = {&a, &b};
  std::size_t at[2] = {0, 0};
  while (at[0] < a.size()) {
    if (at[1] >= b.size()) {
      append_rest(a, at[0], out);
      return;
    }
    const int x = a[at[0]].depth >= b[at[1]].depth ? 0 : 1;
    const CrossingList& taken = *lists[x];
    out.push_back(taken[at[x]]);
    if (at[x] + 1 >= taken.size()) {
      at[x] += 1;
      continue;
    }
    DepthCrossing end = taken[at[x] + 1];
    at[x] += 2;
    int look = 1 - x;
    while (at[look] + 1 < lists[look]->size()) {
      const CrossingList& other = *lists[look];
      const DepthCrossing& entry = other[at[look]];
      const DepthCrossing& leave = other[at[look] + 1];
      if (end.depth > leave.depth) {
        // The other interval starts beyond the current end, so there is a gap. Equal depths do not
        // break, and touching intervals merge.
        if (end.depth > entry.depth) break;
        end = leave;
        at[look] += 2;
        // The end now comes from this list, whose next interval lies further on, so the other list
        // is the one that can extend it.
        look = 1 - look;
      } else {
        at[look] += 2;
      }
    }
    out.push_back(end);
  }
  append_rest(b, at[1], out);
}

// The leader is the list whose interval is open; its index stands at the leave, the other's at an
// entry. With a = 9, 5 and b = 7, 3, a leads with e = 5, then 7 and 5 are written and b takes the
// lead with e = 3 until a runs out.
void intersect_spans(const CrossingList& a, const CrossingList& b, CrossingList& out) {
  out.clear();
  const CrossingList* lists[2] = {&a, &b};
  std::size_t at[2] = {0, 0};
  for (;;) {
    if (at[0] + 1 >= a.size() || at[1] + 1 >= b.size()) return;
    int leader = a[at[0]].depth >= b[at[1]].depth ? 0 : 1;
    at[leader] += 1;  // now at its leave
    float e = (*lists[leader])[at[leader]].depth;
    for (;;) {
      const int other = 1 - leader;
      const CrossingList& o = *lists[other];
      if (at[other] + 1 >= o.size()) return;
      const DepthCrossing& q0 = o[at[other]];
      const DepthCrossing& q1 = o[at[other] + 1];
      // The other interval ends no later than the leader's, so it lies wholly inside and the
      // leader stays open for the next one.
      if (q1.depth >= e) {
        out.push_back(q0);
        out.push_back(q1);
        at[other] += 2;
      } else if (e >= q0.depth) {
        at[leader] += 1;
        break;
      } else {
        out.push_back(q0);
        out.push_back((*lists[leader])[at[leader]]);
        at[other] += 1;
        at[leader] += 1;
        leader = other;
        e = q1.depth;
      }
    }
  }
}

// In neutral both indices stand at entries. In inside_a, i is at the leave of a piece already
// begun in out; in inside_b, j is at a leave of b and i at an entry of a. For a = 9, 2 and b = 7,
// 5 the result is 9, 7, 5, 2: the entry of b closes one piece and its leave opens the next.
void subtract_spans(const CrossingList& a, const CrossingList& b, CrossingList& out) {
  out.clear();
  enum class State { neutral, inside_a, inside_b };
  std::size_t i = 0;  // into a
  std::size_t j = 0;  // into b
  State state = State::neutral;
  float e = 0;       // leave depth of the open piece of A
  float bleave = 0;  // leave depth of the current B interval
  for (;;) {
    switch (state) {
      case State::neutral:
        if (i >= a.size() || j >= b.size() || i + 1 >= a.size()) {
          append_rest(a, i, out);
          return;
        }
        if (b[j].depth < a[i].depth) {
          out.push_back(a[i]);
          i += 1;
          e = a[i].depth;
          state = State::inside_a;
        } else {
          j += 1;
          if (j >= b.size()) {
            append_rest(a, i, out);
            return;
          }
          bleave = b[j].depth;
          state = State::inside_b;
        }
        break;
      case State::inside_b:
        if (i + 1 >= a.size()) {
          // Only whole intervals of A are cut; nothing of A is left.
          return;
        }
        if (bleave < a[i + 1].depth) {
          // b reaches past the end of this interval of a, which therefore vanishes without output.
          i += 2;
        } else if (a[i].depth <= bleave) {
          j += 1;
          state = State::neutral;
        } else {
          out.push_back(b[j]);
          j += 1;
          i += 1;
          e = a[i].depth;
          state = State::inside_a;
        }
        break;
      case State::inside_a:
        if (j + 1 >= b.size()) {
          append_rest(a, i, out);
          return;
        }
        if (b[j + 1].depth <= e) {
          if (b[j].depth > e) {
            out.push_back(b[j]);
            i += 1;
            j += 1;
            bleave = b[j].depth;
            state = State::inside_b;
          } else {
            out.push_back(a[i]);
            i += 1;
            state = State::neutral;
          }
        } else {
          out.push_back(b[j]);
          out.push_back(b[j + 1]);
          j += 2;
        }
        break;
    }
  }
}

}  // namespace ov::raster::csg
