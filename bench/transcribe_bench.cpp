// One transcription as a whole process, the way whisper-cli runs one, so the two can be timed
// side by side with /usr/bin/time -v (see transcribe_vs_whisper_cli.sh):
//   transcribe_bench <model file> <wav file>
#include <cstdio>
#include <filesystem>

#include "whisper/transcribe.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: transcribe_bench <model file> <wav file>\n");
    return 2;
  }
  const vorblant::whisper::WhisperModelState model{"test", std::filesystem::path(argv[1])};
  auto text = vorblant::whisper::transcribe(model, argv[2]);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().c_str());
    return 1;
  }
  std::printf("%s\n", text->c_str());
  return 0;
}
