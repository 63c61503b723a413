// The PulseAudio host when no server answers; needs no daemon.
#include <gtest/gtest.h>

#include "capture_support.hpp"
#include "platform/pulse_audio_host.hpp"
#include "recorder/recorder.hpp"

namespace vorblant::recorder {
namespace {

TEST(PulseWithoutServer, EnumerationFailsWithTheBackendText) {
  test::TempDir dir;
  platform::PulseAudioHost host("unix:" + (dir.path() / "no-server").string());
  auto devices = host.input_devices();
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error(), "A backend-specific error has occurred: Connection refused");
  EXPECT_EQ(host.default_input_device(), nullptr);

  auto named = Recorder::create(host, "Mic", std::nullopt);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(), "A backend-specific error has occurred: Connection refused");
  auto fallback = Recorder::create(host, std::nullopt, "Loop");
  ASSERT_FALSE(fallback);
  EXPECT_EQ(fallback.error(), "Kein Eingabegerät gefunden.");
}

}  // namespace
}  // namespace vorblant::recorder
