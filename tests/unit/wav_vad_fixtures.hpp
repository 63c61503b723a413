#pragma once
// Small WAV files for the reader, speech-ratio and transcription tests: written byte by byte,
// or by sox where another tool's layout is the point (8-bit, 24-bit, float, extensible).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_scopes.hpp"

namespace vorblant::testing {

namespace fs = std::filesystem;

using test::TempDir;

// Little-endian bytes of a list of numbers (the machines we build on are little-endian).
template <typename T>
std::string le_bytes(const std::vector<T>& values) {
  std::string out(values.size() * sizeof(T), '\0');
  if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

inline fs::path write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A WAV file's bytes, plain PCM form by default: Wav(samples).channels(2).rate(48000).write(path).
class Wav {
 public:
  explicit Wav(std::string data = {}) : data_(std::move(data)) {}
  Wav& channels(std::uint16_t c) { channels_ = c; return *this; }
  Wav& rate(std::uint32_t r) { rate_ = r; return *this; }
  Wav& float32() { tag_ = 3; bits_ = 32; return *this; }
  Wav& bits(std::uint16_t b) { bits_ = b; return *this; }
  // The data chunk's size field, when it is to lie about the bytes that follow.
  Wav& declared(std::uint32_t size) { declared_ = size; return *this; }
  // Whole chunks placed between "fmt " and "data".
  Wav& before_data(std::string chunks) { before_data_ = std::move(chunks); return *this; }

  std::string bytes() const {
    auto u16 = [](std::uint16_t v) { return le_bytes(std::vector<std::uint16_t>{v}); };
    auto u32 = [](std::uint32_t v) { return le_bytes(std::vector<std::uint32_t>{v}); };
    const auto block = static_cast<std::uint16_t>(channels_ * (bits_ / 8));
    const std::string fmt =
        u16(tag_) + u16(channels_) + u32(rate_) + u32(rate_ * block) + u16(block) + u16(bits_);
    const std::uint32_t data_size = declared_.value_or(static_cast<std::uint32_t>(data_.size()));
    const std::string body =
        "WAVEfmt " + u32(16) + fmt + before_data_ + "data" + u32(data_size) + data_;
    return "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body;
  }

  fs::path write(const fs::path& path) const { return write_file(path, bytes()); }

 private:
  std::string data_;
  std::uint16_t tag_ = 1;
  std::uint16_t channels_ = 1;
  std::uint32_t rate_ = 16000;
  std::uint16_t bits_ = 16;
  std::optional<std::uint32_t> declared_;
  std::string before_data_;
};

// Converts raw sample bytes into a WAV file with sox; `encoding` is sox's "-e ... -b ..." part.
inline fs::path sox_wav(const fs::path& path, const std::string& raw, const std::string& encoding,
                        int channels, int rate) {
  const fs::path raw_path = fs::path(path).replace_extension(".raw");
  write_file(raw_path, raw);
  const std::string cmd = "sox -D -t raw -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                          " " + encoding + " '" + raw_path.string() + "' '" + path.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return path;
}

inline std::uint16_t format_tag_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char b[22] = {};
  in.read(b, sizeof b);
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[20]) | static_cast<unsigned char>(b[21]) << 8);
}

// A vowel-like sound: a 140 Hz harmonic series with two formant peaks, which the voice-activity
// detector takes for speech at any level well above silence.
inline std::vector<double> voiced_like(std::size_t n, std::uint32_t rate) {
  std::vector<double> out(n);
  const double f0 = 140.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0.0;
    for (int h = 1; h * f0 < 3800.0; ++h) {
      const double f = h * f0;
      const double env = std::exp(-std::pow((f - 700.0) / 300.0, 2)) +
                         0.6 * std::exp(-std::pow((f - 1200.0) / 300.0, 2)) + 0.05;
      v += env * std::sin(2.0 * M_PI * f * t) / h;
    }
    out[i] = 0.35 * v;  // peaks near 0.35 of full scale
  }
  return out;
}

inline std::vector<std::int16_t> to_i16(const std::vector<double>& x, double sign = 1.0) {
  std::vector<std::int16_t> out;
  for (double v : x) out.push_back(static_cast<std::int16_t>(std::lround(sign * v * 32767.0)));
  return out;
}

inline std::vector<float> to_f32(const std::vector<double>& x, double sign = 1.0) {
  std::vector<float> out;
  for (double v : x) out.push_back(static_cast<float>(sign * v));
  return out;
}

// Interleaves channels of equal length.
template <typename T>
std::vector<T> interleave(const std::vector<std::vector<T>>& channels) {
  std::vector<T> out;
  for (std::size_t i = 0; i < channels.front().size(); ++i) {
    for (const auto& c : channels) out.push_back(c[i]);
  }
  return out;
}

}  // namespace vorblant::testing
