#pragma once
// The development sheet of bot and person figures in many states: strengths by time, the bot's
// idle motion, and the person's poses, rendered at two pixels per point.

#include <QString>

namespace vvx::voicecheck::views {

// Writes the sheet as a PNG; nothing is written when rendering or writing fails.
void writeIconSheet(const QString& path);

} // namespace vvx::voicecheck::views
