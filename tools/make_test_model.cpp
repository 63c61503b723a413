// Writes a whisper.cpp model file with random weights for tests and benchmarks: small
// dimensions, the multilingual vocabulary size (so "de" is a known language), f16 weights.
// It proves loading and decoding, not recognition. Beside it: a truncated copy and an empty
// file, for the failure paths.
//
// Left fully random, the decoder wanders to its token limit and the engine retries at higher
// temperatures, which makes every test slow. So the decoder's position embedding carries one
// strong direction per step, matched by the embedding of one token each: whatever the audio,
// the model says " Hallo", " Welt." and then ends its text, sure of each token, in one pass.
//
//   make-test-model <output folder>
//     -> ggml-test.bin, ggml-test-truncated.bin, ggml-empty.bin
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMagic = 0x67676d6c;  // "ggml"
constexpr int32_t kVocab = 51865;        // multilingual
constexpr int32_t kTextTokens = 50257;   // ordinary tokens; the loader adds the special ones
constexpr int32_t kSpaceToken = 220;
constexpr int32_t kAudioCtx = 1500;      // 30 s windows, as in every real model
constexpr int32_t kState = 64;
constexpr int32_t kHeads = 2;
constexpr int32_t kLayers = 2;
constexpr int32_t kTextCtx = 64;         // bounds the tokens of one segment, so decoding is quick
constexpr int32_t kMels = 80;
constexpr int32_t kFft = 201;
constexpr int32_t kPromptLength = 4;     // start, language, task, no-timestamps
constexpr int32_t kEndOfText = 50257;
constexpr int32_t kScriptTokens[] = {1234, 5678, kEndOfText};
constexpr const char* kScriptTexts[] = {" Hallo", " Welt."};
constexpr float kPositionStrength = 30.0f;
constexpr float kTokenStrength = 6.0f;
constexpr int32_t kF32 = 0;
constexpr int32_t kF16 = 1;

// splitmix64: fully specified, so the file is the same on every machine.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  double uniform() {  // [0, 1)
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  }
  float symmetric(double bound) { return static_cast<float>((uniform() * 2.0 - 1.0) * bound); }

 private:
  uint64_t state_;
};

uint16_t to_half(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 127 + 15;
  uint32_t mantissa = bits & 0x7FFFFFu;
  if (exponent <= 0) return static_cast<uint16_t>(sign);  // our values never need subnormals
  if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
  uint32_t half = sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
  if ((mantissa & 0x1FFFu) > 0x1000u || ((mantissa & 0x1FFFu) == 0x1000u && (half & 1u))) ++half;
  return static_cast<uint16_t>(half);
}

class Writer {
 public:
  explicit Writer(const std::filesystem::path& path) : out_(path, std::ios::binary) {}
  bool ok() const { return static_cast<bool>(out_); }

  template <typename T>
  void put(T value) {
    out_.write(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void bytes(const std::string& s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }

  // One tensor: dimensions in ggml order (fastest first), values drawn by fill.
  template <typename Fill>
  void tensor(const std::string& name, std::vector<int32_t> ne, int32_t type, Fill fill) {
    put<int32_t>(static_cast<int32_t>(ne.size()));
    put<int32_t>(static_cast<int32_t>(name.size()));
    put<int32_t>(type);
    int64_t count = 1;
    for (int32_t n : ne) {
      put<int32_t>(n);
      count *= n;
    }
    bytes(name);
    for (int64_t i = 0; i < count; ++i) {
      const float v = fill(i);
      if (type == kF16) {
        put<uint16_t>(to_half(v));
      } else {
        put<float>(v);
      }
    }
  }

 private:
  std::ofstream out_;
};

// Token texts: a space token where GPT-2 has it, the rest short made-up words in plain ASCII.
std::string token_text(int32_t id) {
  static const char* const kSyllables[] = {"da", "te", "ri", "so", "ma", "ku", "ne", "lo", "bi", "fa",
                                           "ge", "ho", "ja", "wu", "zi", "pe", "sa", "to", "ve", "mi"};
  if (id == kSpaceToken) return " ";
  for (int k = 0; k < 2; ++k) {
    if (id == kScriptTokens[k]) return kScriptTexts[k];
  }
  std::string word = (id % 2 == 0) ? " " : "";
  int32_t rest = id;
  do {
    word += kSyllables[rest % 20];
    rest /= 20;
  } while (rest > 0);
  return word;
}

bool write_model(const std::filesystem::path& path) {
  Writer w(path);
  if (!w.ok()) return false;
  Random random(20250307);

  w.put<uint32_t>(kMagic);
  for (int32_t v : {kVocab, kAudioCtx, kState, kHeads, kLayers, kTextCtx, kState, kHeads, kLayers, kMels, kF16}) {
    w.put<int32_t>(v);
  }
  w.put<int32_t>(kMels);
  w.put<int32_t>(kFft);
  for (int32_t i = 0; i < kMels * kFft; ++i) w.put<float>(static_cast<float>(random.uniform() * 0.02));
  w.put<int32_t>(kTextTokens);
  for (int32_t id = 0; id < kTextTokens; ++id) {
    const std::string text = token_text(id);
    w.put<uint32_t>(static_cast<uint32_t>(text.size()));
    w.bytes(text);
  }

  const double matrix_bound = std::sqrt(3.0 / kState);
  auto weights = [&](double bound) { return [&random, bound](int64_t) { return random.symmetric(bound); }; };
  auto ones = [&random](int64_t) { return 1.0f + random.symmetric(0.05); };
  auto small = weights(0.02);
  auto matrix = weights(matrix_bound);
  const int32_t s = kState;

  auto block = [&](const std::string& prefix, bool cross) {
    w.tensor(prefix + "mlp_ln.weight", {s}, kF32, ones);
    w.tensor(prefix + "mlp_ln.bias", {s}, kF32, small);
    w.tensor(prefix + "mlp.0.weight", {s, 4 * s}, kF16, matrix);
    w.tensor(prefix + "mlp.0.bias", {4 * s}, kF32, small);
    w.tensor(prefix + "mlp.2.weight", {4 * s, s}, kF16, weights(std::sqrt(3.0 / (4 * s))));
    w.tensor(prefix + "mlp.2.bias", {s}, kF32, small);
    for (const std::string& attn : cross ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"}) {
      w.tensor(prefix + attn + "_ln.weight", {s}, kF32, ones);
      w.tensor(prefix + attn + "_ln.bias", {s}, kF32, small);
      w.tensor(prefix + attn + ".query.weight", {s, s}, kF16, matrix);
      w.tensor(prefix + attn + ".query.bias", {s}, kF32, small);
      w.tensor(prefix + attn + ".key.weight", {s, s}, kF16, matrix);
      w.tensor(prefix + attn + ".value.weight", {s, s}, kF16, matrix);
      w.tensor(prefix + attn + ".value.bias", {s}, kF32, small);
      w.tensor(prefix + attn + ".out.weight", {s, s}, kF16, matrix);
      w.tensor(prefix + attn + ".out.bias", {s}, kF32, small);
    }
  };

  w.tensor("encoder.positional_embedding", {s, kAudioCtx}, kF32, weights(0.1));
  w.tensor("encoder.conv1.weight", {3, kMels, s}, kF16, weights(std::sqrt(3.0 / (3 * kMels))));
  w.tensor("encoder.conv1.bias", {1, s}, kF32, small);
  w.tensor("encoder.conv2.weight", {3, s, s}, kF16, weights(std::sqrt(3.0 / (3 * s))));
  w.tensor("encoder.conv2.bias", {1, s}, kF32, small);
  for (int32_t i = 0; i < kLayers; ++i) block("encoder.blocks." + std::to_string(i) + ".", false);
  w.tensor("encoder.ln_post.weight", {s}, kF32, ones);
  w.tensor("encoder.ln_post.bias", {s}, kF32, small);

  // Step k of the script has the direction (e[2k] - e[2k+1]) / sqrt 2: orthogonal to the
  // others and free of a mean, which layer normalisation would take away.
  auto direction = [](int32_t step, int64_t dim) -> float {
    if (dim == 2 * step) return 0.70710678f;
    if (dim == 2 * step + 1) return -0.70710678f;
    return 0.0f;
  };
  auto position_embedding = [&](int64_t i) {
    const auto position = static_cast<int32_t>(i / s);
    const float noise = random.symmetric(0.1);
    if (position < kPromptLength - 1) return noise;
    const int32_t step = std::min<int32_t>(position - (kPromptLength - 1), 2);
    return noise + kPositionStrength * direction(step, i % s);
  };
  auto token_embedding = [&](int64_t i) {
    const auto token = static_cast<int32_t>(i / s);
    const float noise = random.symmetric(0.5);
    for (int32_t step = 0; step < 3; ++step) {
      if (token == kScriptTokens[step]) return kTokenStrength * direction(step, i % s);
    }
    return noise;
  };
  w.tensor("decoder.positional_embedding", {s, kTextCtx}, kF32, position_embedding);
  w.tensor("decoder.token_embedding.weight", {s, kVocab}, kF16, token_embedding);
  for (int32_t i = 0; i < kLayers; ++i) block("decoder.blocks." + std::to_string(i) + ".", true);
  w.tensor("decoder.ln.weight", {s}, kF32, ones);
  w.tensor("decoder.ln.bias", {s}, kF32, small);
  return w.ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make-test-model <output folder>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path model = folder / "ggml-test.bin";
  if (ec || !write_model(model)) {
    std::cerr << "make-test-model: cannot write " << model << "\n";
    return 1;
  }
  // Cut inside the weights, so the header and vocabulary load and the tensors don't.
  const auto size = std::filesystem::file_size(model);
  const std::filesystem::path truncated = folder / "ggml-test-truncated.bin";
  std::filesystem::copy_file(model, truncated, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) std::filesystem::resize_file(truncated, size / 2, ec);
  if (!ec) std::ofstream(folder / "ggml-empty.bin", std::ios::binary | std::ios::trunc);
  if (ec) {
    std::cerr << "make-test-model: " << ec.message() << "\n";
    return 1;
  }
  std::cout << model.string() << " (" << size << " bytes)\n";
  return 0;
}
