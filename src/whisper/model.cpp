/*
 * Builds the data, models and recordings paths on top of one another from the home folder, and
 * fills the record of the current model, either from what stands on disk or from the name of a
 * given file.
 */
#include "whisper/model.hpp"

#include <system_error>

#include "platform/known_folders.hpp"
#include "whisper/unicode_text.hpp"

namespace vorblant::whisper {

namespace detail {
std::filesystem::path data_dir_for(const std::optional<std::filesystem::path>& profile) {
  return profile.value_or(std::filesystem::path(".")) / ".vorblant";
}
}  // namespace detail

std::filesystem::path data_dir() { return detail::data_dir_for(platform::find_home_dir()); }

std::filesystem::path models_dir() { return data_dir() / "models"; }

std::filesystem::path recordings_dir() { return data_dir() / "recordings"; }

std::filesystem::path model_file(const std::string& size) { return models_dir() / ("ggml-" + size + ".bin"); }

WhisperModelState initial_model_state() {
  WhisperModelState state{"medium", std::nullopt};
  std::filesystem::path candidate = model_file(state.size);
  std::error_code ec;
  // This overload reports through ec and doesn't throw; a check that fails, for lack of permission
  // say, leaves the path empty just as a missing file does.
  const auto found = std::filesystem::status(candidate, ec);
  if (!ec && std::filesystem::exists(found)) state.path = std::move(candidate);
  return state;
}

void set_loaded_model(WhisperModelState& state, std::filesystem::path model_path) {
  std::string size = text::utf8_file_stem(model_path).value_or("medium");
  constexpr std::string_view kPrefix = "ggml-";
  // Repeated prefixes all go, so a stem of "ggml-ggml-small" gives "small". The name is read
  // before model_path is moved from.
  std::string_view rest = size;
  while (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
  state.size = std::string(rest);
  state.path = std::move(model_path);
}

}  // namespace vorblant::whisper
