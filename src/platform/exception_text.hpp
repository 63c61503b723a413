#pragma once
// The text that a failure which came as an exception is answered with.
#include <exception>
#include <new>
#include <string>

namespace vorblant::platform {

// Memory running out in the user's words; anything else in its own.
inline std::string exception_text(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return "Nicht genügend Arbeitsspeicher";
  return e.what();
}

}  // namespace vorblant::platform
