/*
 * Checks that a new AppState keeps the model it is given and starts with no devices, no recorder
 * and no recording, reading each field through its lock.
 */
#include "lib/app_state.hpp"

#include <gtest/gtest.h>

namespace vorblant {
namespace {

TEST(AppStateRecord, StartsEmptyWithTheGivenModel) {
  AppState state(whisper::WhisperModelState{"medium", std::nullopt});
  EXPECT_EQ(state.whisper_model.lock()->size, "medium");
  EXPECT_FALSE(state.whisper_model.lock()->path.has_value());
  EXPECT_FALSE(state.audio_input.lock()->has_value());
  EXPECT_FALSE(state.system_audio_device.lock()->has_value());
  EXPECT_EQ(*state.recorder.lock(), nullptr);
  EXPECT_FALSE(*state.is_recording.lock());
  EXPECT_FALSE(*state.is_paused.lock());
}

}  // namespace
}  // namespace vorblant
