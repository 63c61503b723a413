/*
 * Tests listing input devices and finding one by name, against an in-memory host whose devices,
 * default and enumeration failures the tests set. Names pass through a lossy UTF-8 conversion
 * first, so both the list and the lookup see U+FFFD in place of invalid bytes. A lookup has three
 * outcomes, which the tests keep apart: a device, a null pointer when no name matches, and an
 * error when enumeration fails.
 */
#include "recorder/devices.hpp"

#include <gtest/gtest.h>

#include "platform/memory_audio_host.hpp"

namespace vorblant::recorder {
namespace {

using platform::MemoryAudioHost;
using platform::MemoryDeviceSpec;

MemoryDeviceSpec named(std::optional<std::string> name) {
  MemoryDeviceSpec spec;
  spec.name = std::move(name);
  return spec;
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Bytes that begin a valid sequence are replaced together, others one by one. After ED only 80
  // to 9F may follow and after F4 only 80 to 8F, so the surrogate's three bytes give three
  // replacements and the four bytes past U+10FFFF give four.
  const Case cases[] = {
      {"Mikrofon (USB)", "Mikrofon (USB)"},
      {"Kopfh\xC3\xB6rer \xE2\x86\x92 \xF0\x9F\x8E\xA4",
       "Kopfh\xC3\xB6rer \xE2\x86\x92 \xF0\x9F\x8E\xA4"},
      {"Bad\xFFname", "Bad\xEF\xBF\xBDname"},
      {"\xC3", "\xEF\xBF\xBD"},                  // cut short at the end
      {"\xE2\x86x", "\xEF\xBF\xBDx"},            // cut short before an ASCII byte: one U+FFFD
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte on its own
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::utf8_lossy(c.in), c.want) << c.in;
}

// Eight devices give seven names: the one without a name is left out, while the empty name stays.
// Duplicates, padding and control characters are kept as they are.
TEST(InputDeviceNames, ReadableNamesInOrderWithDuplicates) {
  MemoryAudioHost host;
  host.add_device(named("Mikrofon (USB)"));
  host.add_device(named(std::nullopt));
  host.add_device(named("BlackHole 2ch"));
  host.add_device(named("Mikrofon (USB)"));
  host.add_device(named(" padded "));
  host.add_device(named("Bad\xFFname"));
  host.add_device(named("Say \"hi\"\n\t'now'"));
  host.add_device(named(""));
  auto devices = host.input_devices();
  ASSERT_TRUE(devices);
  EXPECT_EQ(
      input_device_names(*devices),
      (std::vector<std::string>{"Mikrofon (USB)", "BlackHole 2ch", "Mikrofon (USB)", " padded ",
                                "Bad\xEF\xBF\xBDname", "Say \"hi\"\n\t'now'", ""}));
}

TEST(InputDeviceNames, NoDevicesNoNames) {
  MemoryAudioHost host;
  auto devices = host.input_devices();
  ASSERT_TRUE(devices);
  EXPECT_TRUE(input_device_names(*devices).empty());
}

TEST(FindInputDevice, ExactBytesOnlyFirstMatchWins) {
  MemoryAudioHost host;
  host.add_device(named(std::nullopt));
  host.add_device(named("Mic"));
  const int second = host.add_device(named("Mic"));
  // Makes the second "Mic" mono, so the channel count tells which of the two was found.
  host.update_device(second, [] {
    MemoryDeviceSpec s = named("Mic");
    s.config = {1, 16000};
    return s;
  }());
  host.add_device(named("Say \"hi\"\n"));
  host.add_device(named("Bad\xFFname"));

  auto first = find_input_device(host, "Mic");
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->default_input_config()->channels, 2);  // not the second "Mic"

  struct Case {
    std::string wanted;
    bool found;
  };
  const Case cases[] = {
      {"mic", false},
      {"Mic ", false},
      {" Mic", false},
      {"Mi", false},
      {"", false},
      {"Say \"hi\"\n", true},
      {"Say \"hi\"", false},
      {"Bad\xEF\xBF\xBDname", true},  // names are compared as the layer reads them
      {"Bad\xFFname", false},
  };
  for (const auto& c : cases) {
    auto r = find_input_device(host, c.wanted);
    // Not finding a name is still a success, one that holds null, so this must pass for the
    // unmatched names too.
    ASSERT_TRUE(r) << c.wanted;
    EXPECT_EQ(*r != nullptr, c.found) << c.wanted;
  }
}

TEST(FindInputDevice, EmptyNameMatchesOnlyAnEmptyName) {
  MemoryAudioHost host;
  host.add_device(named("Mic"));
  // With a default device set, a lookup that took the empty name to mean the default would be
  // caught.
  host.set_default_device(0);
  auto none = find_input_device(host, "");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  host.add_device(named(""));
  auto empty = find_input_device(host, "");
  ASSERT_TRUE(empty);
  ASSERT_NE(*empty, nullptr);
  EXPECT_EQ((*empty)->name(), "");
}

TEST(FindInputDevice, EnumeratesAfreshEachTime) {
  MemoryAudioHost host;
  const int id = host.add_device(named("USB Mic"));
  ASSERT_NE(*find_input_device(host, "USB Mic"), nullptr);
  host.remove_device(id);  // unplugged
  auto gone = find_input_device(host, "USB Mic");
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, nullptr);
  // One enumeration for each lookup: a cached list would still offer the unplugged device.
  EXPECT_EQ(host.enumerations(), 2u);
}

TEST(FindInputDevice, EnumerationFailureGivesTheLayersText) {
  MemoryAudioHost host;
  host.add_device(named("Mic"));
  host.fail_enumeration("Connection refused");
  auto r = find_input_device(host, "Mic");
  // "Mic" is present, so a failed enumeration must not be reported as a device that wasn't found.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "A backend-specific error has occurred: Connection refused");
}

}  // namespace
}  // namespace vorblant::recorder
