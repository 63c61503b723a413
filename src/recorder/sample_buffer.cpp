#include "recorder/sample_buffer.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace vorblant::recorder {

SampleVector::~SampleVector() { std::free(data_); }

SampleVector::SampleVector(SampleVector&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SampleVector& SampleVector::operator=(SampleVector&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SampleVector::reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  if (capacity > SIZE_MAX / sizeof(float)) throw std::bad_alloc();
  void* grown = std::realloc(data_, capacity * sizeof(float));
  if (!grown) throw std::bad_alloc();
  data_ = static_cast<float*>(grown);
  capacity_ = capacity;
}

void SampleVector::append(std::span<const float> samples) {
  if (samples.empty()) return;
  const size_t needed = size_ + samples.size();
  if (needed > capacity_) {
    size_t grown = capacity_ < 4096 ? 4096 : capacity_ * 2;
    while (grown < needed) grown *= 2;
    reserve(grown);
  }
  std::memcpy(data_ + size_, samples.data(), samples.size_bytes());
  size_ = needed;
}

void SampleVector::clear() {
  std::free(std::exchange(data_, nullptr));
  size_ = 0;
  capacity_ = 0;
}

platform::DataCallback make_data_callback(SharedSampleBuffer buffer) {
  return
      [buffer = std::move(buffer)](std::span<const float> block) { buffer->lock()->append(block); };
}

}  // namespace vorblant::recorder
