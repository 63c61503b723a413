/*
 * Checks the conversion to 16 kHz: output lengths, signal quality, block handling and the linear
 * interpolation used as a fallback. The quality tests send synthetic tones through resample_to_16k
 * and judge power ratios in decibels, once per kernel. The block tests hand resample_to_16k_with a
 * fake resampler that records its input in a vector owned by the test and stamps its output with
 * the block number, so the origin of output samples can be counted. The kernel choice outlives a
 * call, so the fixture resets it. Expected lengths differ by path: the sinc path rounds up, the
 * linear one down.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "audio_processing/linear_to_16k.hpp"
#include "audio_processing/resample.hpp"
#include "audio_processing/sinc_resampler.hpp"
#include "linear_reference.hpp"
#include "log_capture.hpp"
#include "platform/logging.hpp"

namespace ap = vorblant::audio_processing;
using vorblant::Result;

namespace {

// What the audio_processing logger writes at warning level and above while alive.
struct LogCapture : vorblant::test::LogCapture {
  // The pattern puts level, logger name and message on one line with bars between, which is the
  // form the fallback test compares whole lines against.
  LogCapture() : vorblant::test::LogCapture(vorblant::log::audio_processing(), "%l|%n|%v", spdlog::level::warn) {}
};

// The phase is computed afresh from i in double and narrowed to float last, so rounding errors do
// not build up over long tones and spoil the -120 dB measurement.
std::vector<float> tone(double freq, uint32_t rate, std::size_t n, double amplitude = 0.5) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
  }
  return v;
}

// Runs from -0.5 to 0.499 and repeats after 1000 samples. Since 4096 is no multiple of 1000, a
// block copied from the wrong block offset would not match.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 1000) / 1000.0f - 0.5f;
  return v;
}

// Takes a ratio of powers, not of amplitudes: half the amplitude is a quarter of the power and
// gives -6.02.
double db(double power_ratio) { return 10.0 * std::log10(power_ratio); }

// --- lengths -------------------------------------------------------------------------------

struct LengthCase {
  uint32_t rate;
  std::size_t n;
  // Expected number of output samples. The rounding belongs to the function under test, so rows
  // cannot be moved between the two tables that use this type.
  std::size_t out;
};

TEST(ResampleTo16k, OutputLengthIsTheExpectedLength) {
  // The sinc path gives ceil(n * 16000 / rate). The row at 44099 Hz is a tight one: 50000 * 16000
  // = 800000000 = 18141 * 44099 + 41, so the small remainder still adds an output and the length
  // is 18142.
  const LengthCase cases[] = {
      {48000, 0, 0},        {16000, 0, 0},        {8000, 0, 0},         {48000, 1000, 334},
      {48000, 4096, 1366},  {48000, 8192, 2731},  {48000, 5096, 1699},  {44100, 44100, 16000},
      {44100, 10000, 3629}, {44100, 12305, 4465}, {8000, 1000, 2000},   {8000, 4096, 8192},
      {22050, 12345, 8958}, {44099, 50000, 18142}, {96000, 7, 2},       {11025, 4097, 5946},
      {32000, 3, 2},        {7999, 2000, 4001},   {16000, 5, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.n) + " samples");
    EXPECT_EQ(ap::resample_to_16k(ramp(c.n), c.rate).size(), c.out);
  }
}

TEST(ResampleTo16k, At16kHzIsABitExactCopy) {
  const std::vector<float> in = {0.25f, -0.0f, std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::quiet_NaN(), 3.0f, -1.0f};
  const auto out = ap::resample_to_16k(in, 16000);
  ASSERT_EQ(out.size(), in.size());
  // Bytes are compared because == would reject the equal NaN and would accept 0.0 in place of
  // -0.0.
  EXPECT_EQ(std::memcmp(out.data(), in.data(), in.size() * sizeof(float)), 0);
}

// --- quality -------------------------------------------------------------------------------

// Error of the output against the ideal tone delayed by the filter's half length, relative to
// the tone, over the outputs whose whole filter span lies inside the input.
double tone_error_db(const std::vector<float>& out, double freq, uint32_t rate, double amplitude) {
  // Half of the 256 input samples the filter spans, in seconds. At 48 kHz this is about 2.67 ms.
  const double delay = 128.0 / rate;
  // Output m sits at input position m * rate / 16000, and the span is filled once that reaches
  // 256: m = 86 at 48 kHz, m = 512 at 8 kHz. Earlier outputs still contain the run-in from
  // silence.
  const auto first = static_cast<std::size_t>(std::ceil(256.0 * 16000.0 / rate));
  double err = 0.0, ref = 0.0;
  for (std::size_t m = first; m < out.size(); ++m) {
    const double want = amplitude * std::sin(2.0 * std::numbers::pi * freq * (m / 16000.0 - delay));
    err += (out[m] - want) * (out[m] - want);
    ref += want * want;
  }
  // If the output were no longer than the skipped start, this would be 0 / 0, and the resulting
  // NaN fails the caller's less-than check instead of passing it.
  return db(err / ref);
}

// Mean output power relative to a sine of the given amplitude, whose mean power is amplitude
// squared over two. It ignores frequency, so folded tones count as well. The output must be longer
// than the skipped start; callers pass one second of input, which gives 16000 outputs against at
// most 512 skipped.
double level_db(const std::vector<float>& out, uint32_t rate, double amplitude) {
  const auto first = static_cast<std::size_t>(std::ceil(256.0 * 16000.0 / rate));
  double power = 0.0;
  for (std::size_t m = first; m < out.size(); ++m) power += static_cast<double>(out[m]) * out[m];
  power /= static_cast<double>(out.size() - first);
  return db(power / (amplitude * amplitude / 2.0));
}

// The parameter says whether the baseline kernel is forced. It has to be set before the test body
// resamples anything.
class ResampleQuality : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ap::use_baseline_kernel(GetParam()); }
  // Runs after a failed assertion too, so a failing baseline case does not leave the later tests
  // on that kernel.
  void TearDown() override { ap::use_baseline_kernel(false); }
};

// The filter with its squared window keeps a 1 kHz tone within about -125 dB and pushes
// everything from 9 kHz up below about -140 dB; the bounds leave room for rounding only, so a
// weaker window or a misplaced cutoff fails here.
TEST_P(ResampleQuality, PassbandToneComesOutCleanAfterTheDelay) {
  // 48 kHz and 32 kHz use one filter phase, 44.1 kHz and 22.05 kHz a cached set, 44.099 kHz
  // interpolates per sample, 8 kHz interpolates upwards.
  for (uint32_t rate : {48000u, 44100u, 32000u, 22050u, 44099u, 8000u}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    // Several blocks and a padded tail.
    const auto out = ap::resample_to_16k(tone(1000.0, rate, rate * 3 / 2 + 123, 0.5), rate);
    // At 48 kHz the input has 72123 samples, which is 17 blocks of 4096 and a tail of 2491. A jump
    // at a block boundary or a wrongly trimmed tail therefore raises the error.
    EXPECT_LT(tone_error_db(out, 1000.0, rate, 0.5), -120.0);
  }
}

// These tones lie above the 8 kHz the output can carry and would fold back if not filtered: 9 kHz
// to 7 kHz, 12 kHz and 20 kHz to 4 kHz. That is why the total level is measured and not the error
// against the original tone.
TEST_P(ResampleQuality, ToneAboveTheCutoffIsSuppressed) {
  struct Case {
    uint32_t rate;
    double freq;
  };
  for (const auto& c : {Case{48000, 9000.0}, Case{44100, 9000.0}, Case{48000, 12000.0}, Case{44100, 20000.0}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, tone at " + std::to_string(c.freq));
    const auto out = ap::resample_to_16k(tone(c.freq, c.rate, c.rate, 0.5), c.rate);
    EXPECT_LT(level_db(out, c.rate, 0.5), -130.0);
  }
}

TEST_P(ResampleQuality, CutoffSitsAt95PercentOfTheLowerNyquist) {
  // A windowed sinc passes its cutoff frequency at half amplitude.
  struct Case {
    uint32_t rate;
    double cutoff;
  };
  // The lower Nyquist is the output's 8000 Hz for the first three rates, giving 0.95 * 8000 =
  // 7600, and the input's own 4000 Hz for 8 kHz, giving 3800.
  for (const auto& c : {Case{48000, 7600.0}, Case{44100, 7600.0}, Case{96000, 7600.0}, Case{8000, 3800.0}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz");
    const auto out = ap::resample_to_16k(tone(c.cutoff, c.rate, c.rate, 0.5), c.rate);
    // Half amplitude is a quarter of the power: 10 * log10(0.25) = -6.02.
    EXPECT_NEAR(level_db(out, c.rate, 0.5), -6.02, 0.05);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ResampleQuality, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Baseline" : "Best"; });

// --- the sinc resampler itself -------------------------------------------------------------

TEST(SincResampler, BlocksTogetherYieldEveryOutputOnce) {
  // After k blocks the outputs are exactly those that lie before the end of the input seen.
  for (uint32_t rate : {48000u, 44100u, 44099u, 8000u, 96000u}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    ap::SincSettings settings;
    // Only the input rate is set; the output rate stays at its default, and the count below holds
    // for 16000.
    settings.input_rate = rate;
    auto r = ap::SincResampler::create(settings);
    ASSERT_TRUE(r.ok()) << r.error();
    const std::vector<float> block(ap::kResampleBlock, 0.1f);
    uint64_t total = 0;
    for (uint64_t k = 1; k <= 7; ++k) {
      auto out = (*r)->process(block);
      ASSERT_TRUE(out.ok()) << out.error();
      total += out->size();
      // Integer form of ceil(k * 4096 * 16000 / rate). At 48 kHz the totals are 1366, 2731, 4096,
      // so single blocks yield 1366, 1365 and 1365. The sum only comes out right if the fractional
      // position is carried from one block to the next.
      EXPECT_EQ(total, (k * ap::kResampleBlock * 16000 + rate - 1) / rate);
    }
  }
}

TEST(SincResampler, RefusesWhatItCannotRun) {
  ap::SincSettings no_input;
  no_input.input_rate = 0;
  ap::SincSettings no_output;
  no_output.input_rate = 48000;
  no_output.output_rate = 0;
  // A zero on either side leaves no usable ratio, and it must be refused at creation, before a
  // block is ever processed.
  for (const auto& s : {no_input, no_output}) {
    auto r = ap::SincResampler::create(s);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("ratio"), std::string::npos) << r.error();
  }

  ap::SincSettings fine;
  fine.input_rate = 48000;
  auto r = ap::SincResampler::create(fine);
  ASSERT_TRUE(r.ok());
  // The resampler itself takes exact blocks only. Padding a short tail is the job of the code that
  // feeds it.
  auto out = (*r)->process(std::vector<float>(100));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "expected a block of 4096 samples, got 100");
}

// --- block handling and fallbacks ----------------------------------------------------------

// Answers each block with `per_block` copies of the block's number (1, 2, ...) and fails the
// block numbered `fail_at`; remembers the blocks it was given.
struct FakeResampler final : ap::BlockResampler {
  std::size_t per_block;
  // Block numbers start at 1, so 0 means that no block fails.
  int fail_at;
  // Not owned: the test's vector has to outlive the resampler.
  std::vector<std::vector<float>>* seen;
  Result<std::vector<float>> process(std::span<const float> block) override {
    // Recorded before the failure check, so a refused block is counted too. The block number is
    // the vector's size after this, which means a vector used for several runs must be cleared in
    // between.
    seen->emplace_back(block.begin(), block.end());
    const auto number = static_cast<int>(seen->size());
    if (number == fail_at) return vorblant::err("block refused");
    return std::vector<float>(per_block, static_cast<float>(number));
  }
};

ap::BlockResamplerFactory fake(std::size_t per_block, int fail_at, std::vector<std::vector<float>>& seen) {
  // The two numbers are copied into the factory, but the vector is captured by reference and must
  // live as long as the factory is used. The rate is ignored.
  return [=, &seen](uint32_t) -> Result<std::unique_ptr<ap::BlockResampler>> {
    auto r = std::make_unique<FakeResampler>();
    r->per_block = per_block;
    r->fail_at = fail_at;
    r->seen = &seen;
    return std::unique_ptr<ap::BlockResampler>(std::move(r));
  };
}

TEST(ResampleBlocks, LastBlockIsPaddedWithZerosAndTrimmed) {
  const auto in = ramp(4096 + 1000);
  struct Case {
    std::size_t per_block;
    // Samples expected from the first and from the padded second block. The second gives the
    // smallest of what the fake returned, what is missing from 1699, and 334: min(1400, 299, 334)
    // = 299, then min(1000, 699, 334) = 334, then min(100, 1599, 334) = 100.
    std::size_t ones, twos;
  };
  // Expected length ceil(5096 / 3) = 1699; the padded block may add at most ceil(1000 / 3) = 334.
  for (const auto& c : {Case{1400, 1400, 299}, Case{1000, 1000, 334}, Case{100, 100, 100}}) {
    SCOPED_TRACE(c.per_block);
    std::vector<std::vector<float>> seen;
    const auto out = ap::resample_to_16k_with(in, 48000, fake(c.per_block, 0, seen));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(std::equal(seen[0].begin(), seen[0].end(), in.begin()));
    EXPECT_TRUE(std::equal(seen[1].begin(), seen[1].begin() + 1000, in.begin() + 4096));
    EXPECT_TRUE(std::all_of(seen[1].begin() + 1000, seen[1].end(), [](float s) { return s == 0.0f; }));
    ASSERT_EQ(out.size(), c.ones + c.twos);
    EXPECT_EQ(std::count(out.begin(), out.end(), 1.0f), static_cast<std::ptrdiff_t>(c.ones));
    EXPECT_EQ(std::count(out.begin(), out.end(), 2.0f), static_cast<std::ptrdiff_t>(c.twos));
  }
}

TEST(ResampleBlocks, WholeBlocksNeedNoPadding) {
  std::vector<std::vector<float>> seen;
  const auto out = ap::resample_to_16k_with(ramp(8192), 48000, fake(1366, 0, seen));
  EXPECT_EQ(seen.size(), 2u);
  // The fake returns 2 * 1366 = 2732 samples, one more than ceil(8192 / 3) = 2731, so the result
  // is cut to the expected length even when nothing was padded.
  EXPECT_EQ(out.size(), 2731u);
}

TEST(ResampleBlocks, FailuresFallBackToLinearWithAWarning) {
  // Three full blocks and a tail of 5, so processing that carried on after the failing second
  // block would show up as extra recorded blocks.
  const auto in = tone(440.0, 48000, 3 * 4096 + 5);
  std::vector<std::vector<float>> seen;
  struct Case {
    const char* what;
    ap::BlockResamplerFactory make;
    std::size_t blocks_tried;
    std::string warning;
  };
  const Case cases[] = {
      {"creation fails",
       [](uint32_t) -> Result<std::unique_ptr<ap::BlockResampler>> { return vorblant::err("no filter"); }, 0,
       "Initialisierung des Resamplers fehlgeschlagen (no filter), verwende stattdessen lineare Interpolation"},
      // Nothing after the failing block is processed.
      {"second block fails", fake(1365, 2, seen), 2,
       "Ein Block des Resamplers ist fehlgeschlagen (block refused), verwende stattdessen lineare Interpolation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The second case's fake derives its block number from this vector; leftovers would make it
    // fail at the wrong block.
    seen.clear();
    LogCapture log;
    // Equality with the linear result over the whole input also shows that the samples of the
    // successful first block are dropped, not joined to interpolated ones.
    EXPECT_EQ(ap::resample_to_16k_with(in, 48000, c.make), ap::resample_linear(in, 48000));
    EXPECT_EQ(seen.size(), c.blocks_tried);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning|vorblant_desktop_lib::audio_processing|" + c.warning});
  }
}

// Unlike a failing full block, a failing tail costs only its own samples: 8202 inputs would give
// 2734 outputs, and the 2 * 1365 = 2730 from the full blocks are returned without a warning.
TEST(ResampleBlocks, FailingPaddedBlockKeepsTheFullBlocksSilently) {
  LogCapture log;
  std::vector<std::vector<float>> seen;
  const auto out = ap::resample_to_16k_with(ramp(2 * 4096 + 10), 48000, fake(1365, 3, seen));
  std::vector<float> want(1365, 1.0f);
  // Growing the vector leaves the 1365 ones in place and fills the rest with twos.
  want.resize(2730, 2.0f);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(out, want);
  EXPECT_TRUE(log.lines().empty());
}

// The bracketed reason comes from the real resampler's refusal to be created. The linear fallback
// has no output for rate 0 either, so the result is empty.
TEST(ResampleTo16k, RateZeroGivesNothingAndSaysWhy) {
  LogCapture log;
  EXPECT_TRUE(ap::resample_to_16k(ramp(100), 0).empty());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Initialisierung des Resamplers fehlgeschlagen (resample ratio"), std::string::npos)
      << lines[0];
}

// --- linear interpolation ------------------------------------------------------------------

TEST(ResampleLinear, PicksAndInterpolatesSamples) {
  std::vector<float> in(10);
  // Multiples of 0.25 and their halves are exact in float, which allows the comparisons below to
  // demand equality.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i + 1) * 0.25f;

  // The step is 3 input samples and the length floor(10 / 3) = 3, so in[9] is not picked although
  // it lies on the grid.
  EXPECT_EQ(ap::resample_linear(in, 48000), (std::vector<float>{in[0], in[3], in[6]}));

  const auto up = ap::resample_linear(in, 8000);
  ASSERT_EQ(up.size(), 20u);
  for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ(up[2 * k], in[k]) << k;
  for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(up[2 * k + 1], (in[k] + in[k + 1]) / 2.0f) << k;
  // Output 19 sits at input position 9.5. There is no sample after in[9], and zero stands in for
  // it.
  EXPECT_EQ(up[19], in[9] / 2.0f);

  EXPECT_EQ(ap::resample_linear(in, 16000), in);
}

// The interpolation over input in pieces: every split of the input gives the outputs of the
// formula over the whole list, none twice and none missing, also for rates whose step spans
// several pieces.
TEST(LinearTo16k, AnySplitGivesTheWholeInputsOutputs) {
  const auto in = tone(440.0, 48000, 10007);
  // The samples stay the same and only the assumed rate changes. At 1000000 Hz the step is 62.5
  // samples, so with pieces of 1, 2 or 7 many calls to add pass without an output.
  for (uint32_t rate : {48000u, 44100u, 16000u, 8000u, 7999u, 192000u, 1000000u}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    const std::vector<double> want = vorblant::test::linear_reference(in, rate, [](double v) { return v; });
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{480}, std::size_t{4096},
                              in.size()}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      ap::LinearTo16k<float> linear(rate);
      std::vector<double> got;
      // The doubles are compared exactly below, so the order of operations here matters; an
      // algebraically equal form could round differently.
      const auto emit = [&got](double a, double b, double frac) { got.push_back((b - a) * frac + a); };
      for (std::size_t at = 0; at < in.size(); at += piece) {
        linear.add(std::span<const float>(in).subspan(at, std::min(piece, in.size() - at)), emit);
      }
      // Must follow the last add: an output still waiting for its right neighbour can only be
      // settled once the input is known to have ended.
      linear.finish(emit);
      EXPECT_EQ(got, want);
    }
  }
}

TEST(ResampleLinear, Lengths) {
  // Here lengths are rounded down: 100 samples at 44.1 kHz make 36.28 and give 36, where the sinc
  // path would give 37. Rate 0 gives an empty result instead of a division by zero.
  const LengthCase cases[] = {{48000, 0, 0},    {16000, 0, 0},    {44100, 44100, 16000}, {44100, 100, 36},
                              {22050, 7, 5},    {8000, 3, 6},     {12000, 10, 13},       {0, 10, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.n) + " samples");
    EXPECT_EQ(ap::resample_linear(ramp(c.n), c.rate).size(), c.out);
  }
}

}  // namespace
