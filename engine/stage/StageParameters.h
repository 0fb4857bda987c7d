#pragma once
// The reshaping stage's trained parameters: the array file "t" of the asset container, loaded
// once per process and shared by every stage. Loading happens under one process-wide lock, so
// a stage built while the launch-time preload is still loading waits for it and uses its
// result. A failed load keeps nothing, and the next call tries again.

#include "engine/assets/ArrayFile.h"

namespace vvx::engine {

// The shared parameters, loading them first if needed; fails with the loader's error.
ArrayFile sharedStageParameters();

// Loads the shared parameters if they are not loaded yet; a failure is logged as
// "ProtectEngine: <error>" and never reaches the caller.
void preloadStageParameters();

} // namespace vvx::engine
