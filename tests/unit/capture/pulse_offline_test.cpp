// The PulseAudio host when no server answers; needs no daemon.
#include <gtest/gtest.h>
#include <pulse/introspect.h>

#include <vector>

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

// A source is an input device only while something can be plugged into it: one whose ports are
// all unavailable (a headset jack with nothing in it) is left out like an absent endpoint.
TEST(PulseSources, OnlySourcesWithAPortThatMayBeInUseArePluggedIn) {
  const int no = PA_PORT_AVAILABLE_NO, yes = PA_PORT_AVAILABLE_YES, unknown = PA_PORT_AVAILABLE_UNKNOWN;
  struct Case {
    const char* label;
    std::vector<int> ports;
    bool plugged_in;
  } cases[] = {
      {"no ports (a monitor, a virtual source)", {}, true},
      {"the only port unplugged", {no}, false},
      {"every port unplugged", {no, no, no}, false},
      {"one port plugged in", {no, yes}, true},
      {"a port without jack detection", {no, unknown}, true},
  };
  for (const Case& c : cases) {
    std::vector<pa_source_port_info> ports(c.ports.size());
    std::vector<pa_source_port_info*> list;
    for (size_t i = 0; i < ports.size(); ++i) {
      ports[i].available = c.ports[i];
      list.push_back(&ports[i]);
    }
    list.push_back(nullptr);
    pa_source_info info{};
    info.n_ports = static_cast<uint32_t>(c.ports.size());
    info.ports = c.ports.empty() ? nullptr : list.data();
    EXPECT_EQ(platform::detail::source_plugged_in(info), c.plugged_in) << c.label;
  }
}

}  // namespace
}  // namespace vorblant::recorder
