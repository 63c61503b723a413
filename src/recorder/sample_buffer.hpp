#pragma once
// Where a capture stream's samples collect while a recording runs.
#include <cstddef>
#include <memory>
#include <span>

#include "platform/audio_host.hpp"
#include "platform/guarded.hpp"

namespace vorblant::recorder {

// A growable array of floats. It grows with realloc, which moves a large block by remapping
// its pages instead of copying it: an hour of audio then grows without ever holding two
// copies, and the audio thread never copies a gigabyte while it holds the buffer lock.
class SampleVector {
 public:
  SampleVector() = default;
  ~SampleVector();
  SampleVector(SampleVector&& other) noexcept;
  SampleVector& operator=(SampleVector&& other) noexcept;
  SampleVector(const SampleVector&) = delete;
  SampleVector& operator=(const SampleVector&) = delete;

  // Throws std::bad_alloc when memory runs out.
  void append(std::span<const float> samples);
  void reserve(size_t capacity);
  void clear();  // also gives the memory back

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  float* data() { return data_; }
  const float* data() const { return data_; }
  float& operator[](size_t i) { return data_[i]; }
  float operator[](size_t i) const { return data_[i]; }
  std::span<float> span() { return {data_, size_}; }
  std::span<const float> span() const { return {data_, size_}; }

 private:
  float* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Shared between a Recorder and its stream's data callback.
using SampleBuffer = Guarded<SampleVector>;
using SharedSampleBuffer = std::shared_ptr<SampleBuffer>;

// The data callback of a stream: locks the buffer, appends the whole block, unlocks. It holds
// its reference to the buffer until the stream drops it.
platform::DataCallback make_data_callback(SharedSampleBuffer buffer);

}  // namespace vorblant::recorder
