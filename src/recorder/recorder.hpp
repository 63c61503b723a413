#pragma once
// One recording in progress. (Filled in by the capture work; declared here so that AppState
// can own one.)
namespace vorblant::recorder {

class Recorder {
 public:
  Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
};

}  // namespace vorblant::recorder
