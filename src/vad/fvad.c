/*
 * Wraps the WebRTC engine in a handle that also keeps the rate, which goes to the engine with each
 * frame, and the mode, which is applied again after each reset.
 */
#include "vad/fvad.h"

#include <stdlib.h>

#include "webrtc/common_audio/vad/include/webrtc_vad.h"

struct Fvad {
  VadInst* core;
  int rate;
  int mode;
};

/* The engine's init resets the mode to its default, so every (re)initialisation re-applies ours. */
static int init_core(Fvad* inst) {
  if (WebRtcVad_Init(inst->core) != 0) return -1;
  return WebRtcVad_set_mode(inst->core, inst->mode);
}

Fvad* fvad_new(void) {
  Fvad* inst = malloc(sizeof *inst);
  if (inst == NULL) return NULL;
  inst->core = WebRtcVad_Create();
  inst->rate = 8000;
  inst->mode = 0;
  if (inst->core == NULL || init_core(inst) != 0) {
    /* fvad_free() accepts a missing core, so this covers a failed creation as well as a failed
       init. */
    fvad_free(inst);
    return NULL;
  }
  return inst;
}

void fvad_free(Fvad* inst) {
  if (inst == NULL) return;
  if (inst->core != NULL) WebRtcVad_Free(inst->core);
  free(inst);
}

void fvad_reset(Fvad* inst) { init_core(inst); }

int fvad_set_mode(Fvad* inst, int mode) {
  if (mode < 0 || mode > 3) return -1;
  if (WebRtcVad_set_mode(inst->core, mode) != 0) return -1;
  /* Stored only after the engine has accepted it, so a later reset never applies a refused mode. */
  inst->mode = mode;
  return 0;
}

int fvad_set_sample_rate(Fvad* inst, int sample_rate) {
  if (sample_rate != 8000 && sample_rate != 16000 && sample_rate != 32000 && sample_rate != 48000) {
    return -1;
  }
  inst->rate = sample_rate;
  return 0;
}

int fvad_process(Fvad* inst, const int16_t* frame, size_t length) {
  /* The length counts samples: at 16000 Hz, 480 are 30 ms and pass, while 500 are refused. */
  if (WebRtcVad_ValidRateAndFrameLength(inst->rate, length) != 0) return -1;
  int result = WebRtcVad_Process(inst->core, inst->rate, frame, length);
  /* Any positive verdict becomes 1; 0 and negative results pass through. */
  return result > 0 ? 1 : result;
}
