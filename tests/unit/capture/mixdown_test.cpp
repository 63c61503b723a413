/*
 * Tests mixing a mono system signal under a microphone recording and converting the result to
 * 16-bit samples. The system signal is resampled linearly to the microphone's rate, scaled by 0.75
 * and added to every channel of a frame, and the sum is clamped to -1 to 1. The microphone alone
 * sets the output's length.
 */
#include "recorder/mixdown.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vorblant::recorder {
namespace {

// The mix of `mono`, one channel, under the microphone's samples in `mic`, which it replaces.
void mix_into(std::vector<float>& mic, uint16_t mic_channels, uint32_t mic_rate, const std::vector<float>& mono,
              uint32_t system_rate) {
  MixedSamples mixed({mic, mic_channels, mic_rate, mono, 1, system_rate, false});
  std::vector<float> out(mixed.size());
  // One read from the start has to fill the whole buffer.
  EXPECT_EQ(mixed.read(0, out), out.size());
  mic = out;
}

TEST(ToPcm16, ScalesClampsAndTruncates) {
  struct Case {
    float in;
    int16_t want;
  };
  // The scale is 32767 and the fraction is dropped towards zero: 0.5 gives 16383.5, so 16383.
  // Clamping comes at the integer range, so -2 reaches -32768 though -1 gives only -32767.
  const Case cases[] = {
      {1.0f, 32767},
      {-1.0f, -32767},
      {0.5f, 16383},
      {-0.5f, -16383},
      {0.0f, 0},
      {-0.0f, 0},
      {2.0f, 32767},
      {-2.0f, -32768},
      {-1.00003f, -32767},  // just above -32768/32767
      {-32768.0f / 32767.0f, -32768},
      {1e-5f, 0},
      {-1e-5f, 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(to_pcm16(c.in), c.want) << c.in;
}

TEST(ResampledLength, TruncatedQuotientOfTheRatio) {
  // The ratio is rounded in floating point, so the quotient lands just under 44100 and truncates
  // to 44099.
  EXPECT_EQ(resampled_length(48000, 48000.0 / 44100.0), 44099u);
  EXPECT_EQ(resampled_length(44100, 44100.0 / 48000.0), 48000u);
  EXPECT_EQ(resampled_length(0, 2.0), 0u);
  EXPECT_EQ(resampled_length(10, 0.0), std::numeric_limits<uint64_t>::max());
}

TEST(MixInto, EqualRatesAddsThreeQuartersUnderEveryChannel) {
  std::vector<float> mic = {0.1f, -0.1f, 0.2f, 0.0f, 0.9f, -0.9f};  // 3 stereo frames
  const std::vector<float> sys = {0.4f, -0.8f, 0.4f};
  mix_into(mic, 2, 48000, sys, 48000);
  // The fifth sample would be 0.9 + 0.3 = 1.2 and is clamped to 1.
  const std::vector<float> want = {
      0.1f + 0.4f * 0.75f, -0.1f + 0.4f * 0.75f, 0.2f - 0.8f * 0.75f, 0.0f - 0.8f * 0.75f, 1.0f,
      -0.9f + 0.4f * 0.75f};
  EXPECT_EQ(mic, want);
}

TEST(MixInto, ShorterSystemSignalLeavesTheTailUnmixedButClamped) {
  std::vector<float> mic = {0.0f, 0.0f, 1.5f, -3.0f};
  mix_into(mic, 1, 16000, std::vector<float>{0.5f, 0.5f}, 16000);
  EXPECT_EQ(mic, (std::vector<float>{0.375f, 0.375f, 1.0f, -1.0f}));
}

TEST(MixInto, LongerSystemSignalIsCutAtTheMicrophonesEnd) {
  std::vector<float> mic = {0.0f, 0.0f};
  mix_into(mic, 1, 8000, std::vector<float>{0.5f, 0.5f, 1.0f, 1.0f}, 8000);
  EXPECT_EQ(mic, (std::vector<float>{0.375f, 0.375f}));
}

TEST(MixInto, LinearResamplingInBetweenSamples) {
  // System at half the microphone's rate: every other output lies halfway between inputs,
  // and the point after the last input interpolates towards 0.
  std::vector<float> mic(5, 0.0f);
  // The ratio is 0.5, so two inputs make 2 / 0.5 = 4 outputs, and the fifth microphone frame gets
  // nothing added.
  mix_into(mic, 1, 16000, std::vector<float>{0.0f, 1.0f}, 8000);
  EXPECT_EQ(mic, (std::vector<float>{0.0f, 0.375f, 0.75f, 0.375f, 0.0f}));

  // System at twice the rate: every other sample is taken.
  std::vector<float> down(3, 0.0f);
  mix_into(down, 1, 8000, std::vector<float>{0.2f, 0.9f, 0.4f, 0.9f, 0.8f, 0.9f}, 16000);
  EXPECT_EQ(down, (std::vector<float>{0.2f * 0.75f, 0.4f * 0.75f, 0.8f * 0.75f}));
}

TEST(MixInto, FortyEightThousandSystemSamplesMissTheLastMicrophoneFrame) {
  std::vector<float> mic(44100, 0.0f);
  mix_into(mic, 1, 44100, std::vector<float>(48000, 1.0f), 48000);
  // The resampled length is 44099, as in the ResampledLength test, so index 44098 is the last one
  // mixed.
  EXPECT_EQ(mic[44098], 0.75f);
  EXPECT_EQ(mic[44099], 0.0f);
}

}  // namespace
}  // namespace vorblant::recorder
