#include "audio_processing/sinc_resampler.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <string>

namespace vorblant::audio_processing {

namespace {

// Above this many distinct output positions between two input samples the interpolated filters
// are not cached (about 1 MiB at 256 taps); such rates interpolate per output sample instead.
constexpr uint64_t kMaxCachedFilters = 1024;

double blackman_harris(double u) {
  constexpr double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
  const double x = 2.0 * std::numbers::pi * u;
  return a0 - a1 * std::cos(x) + a2 * std::cos(2.0 * x) - a3 * std::cos(3.0 * x);
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// The kernels below use only generic vector operations. The baseline build runs them on four
// lanes (SSE2 registers); the AVX2/FMA variant on eight.
typedef float Vec4 __attribute__((vector_size(16)));
typedef float Vec8 __attribute__((vector_size(32)));

template <class V>
inline constexpr std::size_t kLanes = sizeof(V) / sizeof(float);

// These helpers are always inlined, so a vector never crosses a call boundary whose ABI could
// differ between the baseline and the AVX code.
#pragma GCC diagnostic ignored "-Wpsabi"

template <class V>
[[gnu::always_inline]] inline V load(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
[[gnu::always_inline]] inline float lanes_sum(const V& v) {
  if constexpr (kLanes<V> == 8) {
    return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
  } else {
    return (v[0] + v[2]) + (v[1] + v[3]);
  }
}

// Dot product of n floats, n a multiple of the lane count.
template <class V>
[[gnu::always_inline]] inline float dot(const float* x, const float* c, std::size_t n) {
  constexpr std::size_t w = kLanes<V>;
  V s0{}, s1{}, s2{}, s3{};
  std::size_t i = 0;
  for (; i + 4 * w <= n; i += 4 * w) {
    s0 += load<V>(x + i) * load<V>(c + i);
    s1 += load<V>(x + i + w) * load<V>(c + i + w);
    s2 += load<V>(x + i + 2 * w) * load<V>(c + i + 2 * w);
    s3 += load<V>(x + i + 3 * w) * load<V>(c + i + 3 * w);
  }
  for (; i < n; i += w) s0 += load<V>(x + i) * load<V>(c + i);
  return lanes_sum((s0 + s1) + (s2 + s3));
}

// Two dot products of the same x, for interpolating between two neighbouring phases.
template <class V>
[[gnu::always_inline]] inline void dot2(const float* x, const float* c0, const float* c1, std::size_t n,
                                        float& out0, float& out1) {
  constexpr std::size_t w = kLanes<V>;
  V a0{}, a1{}, b0{}, b1{};
  std::size_t i = 0;
  for (; i + 2 * w <= n; i += 2 * w) {
    const V x0 = load<V>(x + i), x1 = load<V>(x + i + w);
    a0 += x0 * load<V>(c0 + i);
    a1 += x1 * load<V>(c0 + i + w);
    b0 += x0 * load<V>(c1 + i);
    b1 += x1 * load<V>(c1 + i + w);
  }
  for (; i < n; i += w) {
    const V x0 = load<V>(x + i);
    a0 += x0 * load<V>(c0 + i);
    b0 += x0 * load<V>(c1 + i);
  }
  out0 = lanes_sum(a0 + a1);
  out1 = lanes_sum(b0 + b1);
}

// Transposed reductions: lane k of the result is the sum of the lanes of acc[k].
[[gnu::always_inline]] inline Vec4 sums_of_4(const Vec4* acc) {
  // a0+a1, b0+b1, a2+a3, b2+b3, then the same for c and d.
  const Vec4 p = __builtin_shufflevector(acc[0], acc[1], 0, 4, 2, 6) + __builtin_shufflevector(acc[0], acc[1], 1, 5, 3, 7);
  const Vec4 q = __builtin_shufflevector(acc[2], acc[3], 0, 4, 2, 6) + __builtin_shufflevector(acc[2], acc[3], 1, 5, 3, 7);
  return __builtin_shufflevector(p, q, 0, 1, 4, 5) + __builtin_shufflevector(p, q, 2, 3, 6, 7);
}

// For four eight-lane accumulators: the sums of their low halves in lanes 0-3, of their high
// halves in lanes 4-7.
[[gnu::always_inline]] inline Vec8 half_sums_of_4(const Vec8* acc) {
  const Vec8 p = __builtin_shufflevector(acc[0], acc[1], 0, 8, 2, 10, 4, 12, 6, 14) +
                 __builtin_shufflevector(acc[0], acc[1], 1, 9, 3, 11, 5, 13, 7, 15);
  const Vec8 q = __builtin_shufflevector(acc[2], acc[3], 0, 8, 2, 10, 4, 12, 6, 14) +
                 __builtin_shufflevector(acc[2], acc[3], 1, 9, 3, 11, 5, 13, 7, 15);
  return __builtin_shufflevector(p, q, 0, 1, 8, 9, 4, 5, 12, 13) +
         __builtin_shufflevector(p, q, 2, 3, 10, 11, 6, 7, 14, 15);
}

[[gnu::always_inline]] inline Vec8 sums_of_8(const Vec8* acc) {
  const Vec8 lo = half_sums_of_4(acc), hi = half_sums_of_4(acc + 4);
  return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 8, 9, 10, 11) +
         __builtin_shufflevector(lo, hi, 4, 5, 6, 7, 12, 13, 14, 15);
}

// N dot products that share one set of coefficients: input k starts k * x_step after x and its
// result goes to out[k * out_step]. Loading each coefficient once for N products is what makes
// this faster than N calls of dot.
template <class V, int N>
[[gnu::always_inline]] inline void dot_group(const float* x, std::size_t x_step, const float* c, std::size_t n,
                                             float* out, std::size_t out_step) {
  static_assert(N == 4 || N == 8);
  constexpr std::size_t w = kLanes<V>;
  V acc[N] = {};
  for (std::size_t i = 0; i < n; i += w) {
    const V cv = load<V>(c + i);
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) acc[k] += load<V>(x + k * x_step + i) * cv;
  }
  float sums[N];
  if constexpr (w == 4) {
    for (int g = 0; g < N; g += 4) {
      const Vec4 s = sums_of_4(acc + g);
      std::memcpy(sums + g, &s, sizeof s);
    }
  } else if constexpr (N == 8) {
    const Vec8 s = sums_of_8(acc);
    std::memcpy(sums, &s, sizeof s);
  } else {
    const Vec8 h = half_sums_of_4(acc);
    const Vec8 s = h + __builtin_shufflevector(h, h, 4, 5, 6, 7, 0, 1, 2, 3);
    std::memcpy(sums, &s, sizeof sums);
  }
#pragma GCC unroll 8
  for (int k = 0; k < N; ++k) out[k * out_step] = sums[k];
}

}  // namespace

// What one block's loop needs; positions are counted in 1/period of an input sample, so the
// schedule of phases is exact for any pair of integer rates.
struct SincFilters {
  std::size_t taps = 0;
  std::size_t phases = 0;
  uint64_t period = 0;       // distinct output positions between two input samples
  uint64_t step_whole = 0;   // advance per output sample: step_whole + step_part / period
  uint64_t step_part = 0;
  std::vector<float> rows;   // phases + 1 rows of taps, the last one a sample further on
  std::vector<float> cached; // period rows, already interpolated; empty when too many
};

namespace {

struct Cursor {
  int64_t whole;
  uint64_t part;
};

using Filters = SincFilters;

Cursor advance(const Filters& f, Cursor at, std::size_t outputs) {
  const uint64_t part = at.part + outputs * f.step_part;
  return {at.whole + static_cast<int64_t>(outputs * f.step_whole + part / f.period), part % f.period};
}

// Outputs whose filter was cached. Output m and m + period share their filter, and their inputs
// lie a whole number of samples apart, so they are computed in groups of eight by phase.
template <class V>
[[gnu::always_inline]] inline void produce_cached(const Filters& f, const float* buf, Cursor at, float* out,
                                                  std::size_t count) {
  const std::size_t taps = f.taps;
  const std::size_t period = f.period;
  const std::size_t apart = f.step_whole * period + f.step_part;  // input samples between m and m + period
  const std::size_t phases = std::min(period, count);
  for (std::size_t j = 0; j < phases; ++j, at = advance(f, at, 1)) {
    const float* c = f.cached.data() + at.part * taps;
    const float* x = buf + at.whole;
    std::size_t m = j;
    for (; m + 7 * period < count; m += 8 * period, x += 8 * apart) dot_group<V, 8>(x, apart, c, taps, out + m, period);
    for (; m + 3 * period < count; m += 4 * period, x += 4 * apart) dot_group<V, 4>(x, apart, c, taps, out + m, period);
    for (; m < count; m += period, x += apart) out[m] = dot<V>(x, c, taps);
  }
}

// Outputs at positions with no cached filter: interpolated between the two nearest phases.
template <class V>
[[gnu::always_inline]] inline void produce_interpolated(const Filters& f, const float* buf, Cursor at, float* out,
                                                        std::size_t count) {
  const std::size_t taps = f.taps;
  const float* rows = f.rows.data();
  for (std::size_t m = 0; m < count; ++m, at = advance(f, at, 1)) {
    const uint64_t scaled = at.part * f.phases;
    const uint64_t phase = scaled / f.period;
    const float frac = static_cast<float>(static_cast<double>(scaled % f.period) / static_cast<double>(f.period));
    float s0, s1;
    dot2<V>(buf + at.whole, rows + phase * taps, rows + (phase + 1) * taps, taps, s0, s1);
    out[m] = s0 + frac * (s1 - s0);
  }
}

// The inner loops, compiled once per instruction set below. Produces `count` outputs from `buf`
// (taps - 1 samples of history, then the block) starting at `at`; returns the position after.
template <class V>
[[gnu::always_inline]] inline Cursor produce(const Filters& f, const float* buf, Cursor at, float* out,
                                             std::size_t count) {
  if (!f.cached.empty()) {
    produce_cached<V>(f, buf, at, out, count);
  } else {
    produce_interpolated<V>(f, buf, at, out, count);
  }
  return advance(f, at, count);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2,fma"))) Cursor produce_avx2(const Filters& f, const float* buf, Cursor at,
                                                        float* out, std::size_t count) {
  return produce<Vec8>(f, buf, at, out, count);
}
#endif

Cursor produce_baseline(const Filters& f, const float* buf, Cursor at, float* out, std::size_t count) {
  return produce<Vec4>(f, buf, at, out, count);
}

using ProduceFn = Cursor (*)(const Filters&, const float*, Cursor, float*, std::size_t);

ProduceFn pick_produce() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return produce_avx2;
#endif
  return produce_baseline;
}

std::atomic<ProduceFn> produce_best{pick_produce()};

}  // namespace

void use_baseline_kernel(bool on) { produce_best.store(on ? produce_baseline : pick_produce()); }

SincResampler::SincResampler(const SincSettings& settings, std::unique_ptr<SincFilters> filters)
    : settings_(settings),
      filters_(std::move(filters)),
      buffer_(settings.sinc_len - 1 + settings.block_size, 0.0f) {}

SincResampler::~SincResampler() = default;

Result<std::unique_ptr<SincResampler>> SincResampler::create(const SincSettings& settings) {
  const double ratio = static_cast<double>(settings.output_rate) / static_cast<double>(settings.input_rate);
  if (!(ratio > 0.0) || !std::isfinite(ratio)) {
    return err("resample ratio must be a positive finite number, got " + std::to_string(ratio));
  }
  if (settings.sinc_len == 0 || settings.sinc_len % 8 != 0) {
    return err("sinc length must be a positive multiple of 8, got " + std::to_string(settings.sinc_len));
  }
  if (settings.oversampling_factor == 0) return err("oversampling factor must be positive");
  if (settings.block_size == 0) return err("block size must be positive");

  auto f = std::make_unique<SincFilters>();
  const std::size_t taps = settings.sinc_len;
  const std::size_t phases = settings.oversampling_factor;
  f->taps = taps;
  f->phases = phases;
  const uint64_t in = settings.input_rate, out = settings.output_rate;
  const uint64_t g = std::gcd(in, out);
  f->period = out / g;
  f->step_whole = in / out;
  f->step_part = (in % out) / g;

  // Cutoff relative to the input's Nyquist frequency: the lower rate's band edge.
  const double cutoff = ratio >= 1.0 ? static_cast<double>(settings.f_cutoff)
                                     : static_cast<double>(settings.f_cutoff * static_cast<float>(ratio));

  // Row p, tap q weighs the input q - (taps - 1) samples from the newest one for an output that
  // lies p / phases past it; the filter is centred taps / 2 samples back, which is the delay.
  const double half = static_cast<double>(taps) / 2.0;
  std::vector<double> rows((phases + 1) * taps);
  double sum = 0.0;
  for (std::size_t p = 0; p <= phases; ++p) {
    for (std::size_t q = 0; q < taps; ++q) {
      const double t = static_cast<double>(p) / static_cast<double>(phases) + (half - 1.0) - static_cast<double>(q);
      const double w = blackman_harris((t + half) / static_cast<double>(taps));
      const double v = w * w * cutoff * sinc(cutoff * t);
      rows[p * taps + q] = v;
      if (p < phases) sum += v;
    }
  }
  // Unity gain at 0 Hz, on average over the phases.
  const double scale = static_cast<double>(phases) / sum;
  f->rows.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) f->rows[i] = static_cast<float>(rows[i] * scale);

  if (f->period <= kMaxCachedFilters) {
    f->cached.resize(f->period * taps);
    for (uint64_t k = 0; k < f->period; ++k) {
      const uint64_t scaled = k * phases;
      const uint64_t p = scaled / f->period;
      const double frac = static_cast<double>(scaled % f->period) / static_cast<double>(f->period);
      const float* r0 = &f->rows[p * taps];
      const float* r1 = r0 + taps;
      for (std::size_t q = 0; q < taps; ++q) {
        f->cached[k * taps + q] = static_cast<float>(r0[q] + frac * (static_cast<double>(r1[q]) - r0[q]));
      }
    }
  }

  return std::unique_ptr<SincResampler>(new SincResampler(settings, std::move(f)));
}

Result<std::vector<float>> SincResampler::process(std::span<const float> block) {
  const std::size_t size = settings_.block_size;
  if (block.size() != size) {
    return err("expected a block of " + std::to_string(size) + " samples, got " + std::to_string(block.size()));
  }
  const std::size_t history = settings_.sinc_len - 1;
  std::copy(block.begin(), block.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(history));

  // Every output whose newest input sample lies in this block: position < size.
  const SincFilters& f = *filters_;
  const uint64_t end = static_cast<uint64_t>(size) * f.period;
  const uint64_t start = static_cast<uint64_t>(next_whole_) * f.period + next_part_;
  const uint64_t advance = f.step_whole * f.period + f.step_part;
  const std::size_t count = start >= end ? 0 : static_cast<std::size_t>((end - start + advance - 1) / advance);

  std::vector<float> out(count);
  const Cursor after = produce_best.load(std::memory_order_relaxed)(f, buffer_.data(), {next_whole_, next_part_}, out.data(), count);
  next_whole_ = after.whole - static_cast<int64_t>(size);
  next_part_ = after.part;

  std::copy(buffer_.end() - static_cast<std::ptrdiff_t>(history), buffer_.end(), buffer_.begin());
  return out;
}

}  // namespace vorblant::audio_processing
