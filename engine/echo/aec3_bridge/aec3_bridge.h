#pragma once
/* Flat C interface to the echo canceller of webrtc-audio-processing: plain values and an opaque
 * handle, so that nothing of the library's classes reaches the engine. One handle is used by one
 * thread at a time. Frames are 10 ms of mono 32-bit float samples (rate / 100 samples). */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Aec3Handle Aec3Handle;

/* A canceller for 16000, 32000 or 48000 Hz; null for any other rate or when the library cannot
 * make one. */
Aec3Handle* aec3_create(uint32_t sampleRate);

/* Frees the handle; null is allowed. */
void aec3_destroy(Aec3Handle* handle);

/* Gives one frame of what was played to the reference path; returns the library's status
 * (0 on success). */
int aec3_render(Aec3Handle* handle, const float* frame);

/* Cleans one microphone frame in place; returns the library's status (0 on success). */
int aec3_capture(Aec3Handle* handle, float* frame);

#ifdef __cplusplus
}
#endif
