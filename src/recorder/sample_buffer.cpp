/*
 * Storage for captured audio: a float array on the C heap, and the callback through which a
 * capture stream fills it. Each block goes through the buffer's lock into try_append, which
 * enlarges the allocation through grow_to when needed. The size stays at or below the capacity,
 * and the capacity at or below kMaxSamples, so the byte counts can't overflow. Growth that fails
 * leaves the old samples and fields untouched.
 */
#include "recorder/sample_buffer.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace vorblant::recorder {
namespace {
constexpr size_t kMaxSamples = SIZE_MAX / sizeof(float);
}  // namespace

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

bool SampleVector::grow_to(size_t capacity) noexcept {
  if (capacity <= capacity_) return true;
  if (capacity > kMaxSamples) return false;
  void* grown = std::realloc(data_, capacity * sizeof(float));
  if (!grown) return false;
  data_ = static_cast<float*>(grown);
  capacity_ = capacity;
  return true;
}

void SampleVector::reserve(size_t capacity) {
  if (!grow_to(capacity)) throw std::bad_alloc();
}

bool SampleVector::try_append(std::span<const float> samples) noexcept {
  if (samples.empty()) return true;
  // Written as a subtraction because size_ + samples.size() could wrap round; size_ is at most
  // kMaxSamples, so the difference can't.
  if (samples.size() > kMaxSamples - size_) return false;
  const size_t needed = size_ + samples.size();
  if (needed > capacity_) {
    // Doubling keeps reallocations rare: 5000 samples into an empty buffer give 4096, then 8192.
    // Near the limit it stops at kMaxSamples instead of overflowing.
    size_t grown = capacity_ < 4096 ? 4096 : capacity_;
    while (grown < needed) grown = grown > kMaxSamples / 2 ? kMaxSamples : grown * 2;
    if (!grow_to(grown)) return false;
  }
  std::memcpy(data_ + size_, samples.data(), samples.size_bytes());
  size_ = needed;
  return true;
}

void SampleVector::resize(size_t size) {
  reserve(size);
  if (size > size_) std::memset(data_ + size_, 0, (size - size_) * sizeof(float));
  size_ = size;
}

void SampleVector::clear() {
  std::free(std::exchange(data_, nullptr));
  size_ = 0;
  capacity_ = 0;
}

platform::DataCallback make_data_callback(SharedSampleBuffer buffer) {
  return [buffer = std::move(buffer)](std::span<const float> block) {
    if (!buffer->lock()->try_append(block)) throw std::bad_alloc();
  };
}

}  // namespace vorblant::recorder
