#pragma once
// Linear interpolation to 16 kHz written out over a whole list: the reference the block-wise
// forms are held against. Output i lies at i * rate / 16000 and is made from the two samples
// around it (0 past the end), in 64-bit floats, then handed to `make`.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorblant::test {

template <typename T, typename Make>
auto linear_reference(const std::vector<T>& in, std::uint32_t rate, Make make) {
  const double step = rate / 16000.0;
  std::vector<decltype(make(0.0))> out;
  for (std::size_t i = 0; i < static_cast<std::size_t>(std::floor(in.size() / step)); ++i) {
    const double pos = static_cast<double>(i) * step;
    const auto idx = static_cast<std::size_t>(std::floor(pos));
    const double a = idx < in.size() ? in[idx] : 0.0;
    const double b = idx + 1 < in.size() ? in[idx + 1] : 0.0;
    out.push_back(make((b - a) * (pos - std::floor(pos)) + a));
  }
  return out;
}

}  // namespace vorblant::test
