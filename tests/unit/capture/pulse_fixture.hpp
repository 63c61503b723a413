#pragma once
// The suite of the tests against the test's audio server. A recording there writes its WAV file
// into the temporary folder; each test gets a folder of its own, which goes with whatever a
// failed test left in it.
#include <gtest/gtest.h>

#include "capture_support.hpp"

namespace vorblant::test {

class PulseCapture : public ::testing::Test {
 protected:
  TempDir tmp_;
  TmpDirOverride tmp_env_{tmp_.path()};
};

}  // namespace vorblant::test
