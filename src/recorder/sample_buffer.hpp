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

  // Appends the samples; false, with nothing appended, when the memory can't grow.
  bool try_append(std::span<const float> samples) noexcept;
  // Throws std::bad_alloc when memory runs out.
  void reserve(size_t capacity);
  // Grows with silence, or shrinks; throws std::bad_alloc when memory runs out.
  void resize(size_t size);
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
  bool grow_to(size_t capacity) noexcept;

  float* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Shared between a Recorder and its stream's data callback.
using SampleBuffer = Guarded<SampleVector>;
using SharedSampleBuffer = std::shared_ptr<SampleBuffer>;

// The data callback of a stream: locks the buffer, appends the whole block, unlocks. It holds
// its reference to the buffer until the stream drops it. When the buffer can't grow it throws
// std::bad_alloc, after the lock is given back (the samples so far are intact, so the lock is
// not poisoned): the stream then ends with an error and the stop keeps what came before.
platform::DataCallback make_data_callback(SharedSampleBuffer buffer);

}  // namespace vorblant::recorder
