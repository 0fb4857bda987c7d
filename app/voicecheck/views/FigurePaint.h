#pragma once
// Painting the figure scenes with QPainter, the one way every Voice Check view draws them.

#include "app/voicecheck/BotFigure.h"
#include "app/voicecheck/HumanFigure.h"
#include "app/voicecheck/VerdictColors.h"

#include <QColor>
#include <QPainter>

namespace vvx::voicecheck::views {

inline QColor qcolor(const Rgb& rgb, double alpha = 1) {
    return QColor::fromRgbF(static_cast<float>(rgb[0]), static_cast<float>(rgb[1]),
                            static_cast<float>(rgb[2]), static_cast<float>(alpha));
}

// Halo, puffs, sparks with their glow (blurred `glowBlur` wide), then the body; all at `alpha`.
void paintBot(QPainter& p, const BotIcon::Scene& scene, double alpha, double glowBlur);
// The figure as one shape in one colour, so strokes crossing the torso do not darken it.
void paintHuman(QPainter& p, const HumanIcon::Scene& scene, double alpha);

} // namespace vvx::voicecheck::views
