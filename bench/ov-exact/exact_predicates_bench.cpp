// Filter hit rate and exact-path cost of the planar predicates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "ov-exact/predicates.hpp"

namespace {

using ov::exact::ExactInteger;
using ov::exact::ExactPlanarPoint;
using ov::exact::ExactRational;
using ov::exact::Interval;
using Point2 = ov::exact::predicates::Point2;

struct Triple {
  Point2 a, b, c;
};

// The fixed seed yields the same triples on each run, so the timings and the hit rate of two runs
// compare like with like.
std::vector<Triple> random_triples(bool near_collinear, std::size_t count) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<Triple> out;
  out.reserve(count);
  while (out.size() < count) {
    const Point2 a{unit(rng), unit(rng)}, b{unit(rng), unit(rng)};
    Point2 c{unit(rng), unit(rng)};
    if (near_collinear) {
      // t runs from -2 up to 2, so c may fall beyond either end of the segment from a to b. With a
      // = (0, 0), b = (0.5, 0.25) and t = -1 the next line gives c = (-0.5, -0.25).
      const double t = unit(rng) * 2;
      c = {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])};
      if (rng() & 1) c[rng() % 2] = std::nextafter(c[0], 2.0);
    }
    out.push_back({a, b, c});
  }
  return out;
}

// Whether the interval stage of orient2d decides the sign (the same operations it performs).
bool filter_decides(const Triple& t) {
  // Each coordinate enters as an interval of zero width; the four differences form the rows b - a
  // and c - a of the determinant.
  const auto d00 = Interval::sub({t.b[0], t.b[0]}, {t.a[0], t.a[0]});
  const auto d01 = Interval::sub({t.b[1], t.b[1]}, {t.a[1], t.a[1]});
  const auto d10 = Interval::sub({t.c[0], t.c[0]}, {t.a[0], t.a[0]});
  const auto d11 = Interval::sub({t.c[1], t.c[1]}, {t.a[1], t.a[1]});
  // A difference without an interval counts as undecided, and so does a missing determinant below.
  if (!d00 || !d01 || !d10 || !d11) return false;
  const auto det = ov::exact::predicates::interval_determinant({{*d00, *d01}, {*d10, *d11}}, 2);
  // The sign is settled only when the interval excludes zero: [0.1, 0.3] decides, while [-0.1,
  // 0.2] and [0, 0.2] do not.
  return det && (det->lo > 0 || det->hi < 0);
}

void orient2d_bench(benchmark::State& state, bool near_collinear) {
  const auto triples = random_triples(near_collinear, 4096);
  std::size_t hits = 0;
  // Hits are counted ahead of the timed loop, so the counter adds nothing to the measured time.
  for (const Triple& t : triples) hits += filter_decides(t) ? 1 : 0;
  for (auto _ : state) {
    for (const Triple& t : triples)
      benchmark::DoNotOptimize(ov::exact::predicates::orient2d(t.a, t.b, t.c));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * triples.size()));
  state.counters["filter_hit_rate"] =
      static_cast<double>(hits) / static_cast<double>(triples.size());
}

void BM_Orient2dRandom(benchmark::State& state) { orient2d_bench(state, false); }
void BM_Orient2dNearCollinear(benchmark::State& state) { orient2d_bench(state, true); }
BENCHMARK(BM_Orient2dRandom);
BENCHMARK(BM_Orient2dNearCollinear);

// Exactly collinear integer points defeat every filter. Unscaled, the exact orientation runs on
// 128-bit words; scaled by 2^200 it runs on GMP integers; scaled by 2^1100 the points also lose
// their boxes.
void exact_orientation_bench(benchmark::State& state) {
  const unsigned long exponent = static_cast<unsigned long>(state.range(0));
  mpz_class s = 1;
  s <<= exponent;
  // Scaling both coordinates by k multiplies the orientation determinant by k squared, so a zero
  // stays zero at each exponent. The scale is kept rational because 2^1100 exceeds the largest
  // double, just under 2^1024.
  const ExactRational k =
      *ExactRational::make(ExactInteger::from_mpz(s), ExactInteger::from_i64(1));
  std::mt19937_64 rng(5);
  std::vector<std::array<ExactPlanarPoint, 3>> triples;
  for (int i = 0; i < 1024; ++i) {
    auto coord = [&] {
      // Gives integers from -2^39 to 2^39 - 1, which a double holds exactly.
      return static_cast<double>(static_cast<std::int64_t>(rng() % (1ull << 40)) - (1ll << 39));
    };
    const double ax = coord(), ay = coord(), bx = coord(), by = coord();
    auto point = [&](double x, double y) {
      return ExactPlanarPoint::make(ExactRational::mul(*ExactRational::from_f64(x), k),
                                    ExactRational::mul(*ExactRational::from_f64(y), k));
    };
    // The third point is a mirrored through b: (1, 2) and (4, 3) give (7, 4). Its coordinates stay
    // within 3 * 2^39, below 2^53, so the double arithmetic does not round and the three points
    // are truly collinear.
    triples.push_back({point(ax, ay), point(bx, by), point(2 * bx - ax, 2 * by - ay)});
  }
  for (auto _ : state) {
    for (const auto& t : triples)
      benchmark::DoNotOptimize(ExactPlanarPoint::orientation(t[0], t[1], t[2]));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * triples.size()));
}
BENCHMARK(exact_orientation_bench)
    ->Name("BM_ExactOrientationCollinear/scale_exponent")
    ->Arg(0)
    ->Arg(200)
    ->Arg(1100);

// The same exactly collinear points given as doubles through orient2d: the exact path converts
// to rationals (odd numerators over powers of two) and takes the rational determinant.
void BM_Orient2dExactRationalPath(benchmark::State& state) {
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<Triple> triples;
  for (int i = 0; i < 1024; ++i) {
    const double ax = unit(rng), ay = unit(rng);
    // The offsets from a are parallel: 0.5 * 0.5 - 0.25 * 1.0 = 0.
    triples.push_back({{ax, ay}, {ax + 0.5, ay + 0.25}, {ax + 1.0, ay + 0.5}});
  }
  for (auto _ : state) {
    for (const Triple& t : triples)
      benchmark::DoNotOptimize(ov::exact::predicates::orient2d(t.a, t.b, t.c));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * triples.size()));
}
BENCHMARK(BM_Orient2dExactRationalPath);

}  // namespace

BENCHMARK_MAIN();
