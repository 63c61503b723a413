#include "lib/app_state.hpp"

#include "recorder/recorder.hpp"

namespace vorblant {

AppState::AppState(whisper::WhisperModelState model) : whisper_model(std::move(model)) {}

// Out of line so that the recorder's full type is known where it is destroyed.
AppState::~AppState() = default;

}  // namespace vorblant
