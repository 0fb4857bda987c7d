#pragma once
// The Voice Check window's state, kept by the controller and mirrored into the feed.

namespace vvx::voicecheck {

enum class WindowState { closed, open, minimized };

} // namespace vvx::voicecheck
