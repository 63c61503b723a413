#ifndef VORBLANT_VAD_FVAD_H
#define VORBLANT_VAD_FVAD_H
/* Voice activity detection over the WebRTC VAD engine, in the shape of the libfvad API: one
 * detector per stream, a fixed sample rate and aggressiveness, one verdict per 10/20/30 ms frame. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Fvad Fvad;

/* A detector at 8000 Hz, mode 0; NULL when out of memory. */
Fvad* fvad_new(void);

void fvad_free(Fvad* inst);

/* Forgets the signal history; rate and mode stay. */
void fvad_reset(Fvad* inst);

/* Mode 0 (least aggressive) to 3. Returns 0, or -1 for any other mode. */
int fvad_set_mode(Fvad* inst, int mode);

/* 8000, 16000, 32000 or 48000 Hz. Returns 0, or -1 for any other rate. */
int fvad_set_sample_rate(Fvad* inst, int sample_rate);

/* 1 for voiced, 0 for not voiced, -1 when the length is not 10, 20 or 30 ms at the rate. */
int fvad_process(Fvad* inst, const int16_t* frame, size_t length);

#ifdef __cplusplus
}
#endif

#endif
