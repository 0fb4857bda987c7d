#pragma once
// VVX_VOICE_CHECK_LOG, present with any value (empty too), turns on Voice Check's per-tick and
// per-reading log lines. Read once, on first use, and kept for the life of the process.

namespace vvx::voicecheck {

bool verboseLogging() noexcept;

} // namespace vvx::voicecheck
