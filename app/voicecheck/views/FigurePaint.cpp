/*
 * Paints figure scenes built elsewhere onto a QPainter, multiplying every alpha by the caller's.
 * The bot is layered back to front: halo, puffs, bolt glow, bolt, body. The person is first merged
 * into a single path and then filled once. Painter state is saved and restored around each.
 */
#include "app/voicecheck/views/FigurePaint.h"

#include "app/qtkit/QtPaths.h"

#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>

namespace vvx::voicecheck::views {

namespace {

// Turns a line path into the filled outline of its stroke, with round caps and joins, so it can be
// united with filled shapes.
QPainterPath strokeOutline(const ui::VectorPath& path, double width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(app::toPainterPath(path));
}

} // namespace

void paintBot(QPainter& p, const BotIcon::Scene& scene, double alpha, double glowBlur) {
    p.save();
    p.setPen(Qt::NoPen);
    if (scene.glow) {
        const QPointF c(scene.glow->center.x, scene.glow->center.y);
        QRadialGradient halo(c, scene.glow->radius);
        // The halo fades from the glow's alpha at the centre to fully clear at its radius.
        halo.setColorAt(0, qcolor(aiRed, scene.glow->alpha * alpha));
        halo.setColorAt(1, qcolor(aiRed, 0));
        p.setBrush(halo);
        p.drawEllipse(c, scene.glow->radius, scene.glow->radius);
    }
    for (const auto& puff : scene.puffs) {
        p.setBrush(QColor::fromRgbF(1, 1, 1, static_cast<float>(puff.alpha * alpha)));
        p.drawEllipse(QPointF(puff.center.x, puff.center.y), puff.radius, puff.radius);
    }
    if (scene.bolts) {
        const QPainterPath bolts = app::toPainterPath(*scene.bolts);
        p.setBrush(Qt::NoBrush);
        // The glow: wider, fainter red strokes under the spark, fading out to the blur's reach.
        for (int i = 3; i >= 1; --i) {
            QPen glow(qcolor(aiRed, scene.spark * alpha * 0.22), scene.boltWidth + glowBlur * i / 3,
                      Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(glow);
            p.drawPath(bolts);
        }
        p.setPen(QPen(qcolor({1, 0.85, 0.6}, scene.spark * alpha), scene.boltWidth, Qt::SolidLine,
                      Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(bolts);
        p.setPen(Qt::NoPen);
    }
    // The body comes last, so it covers the puffs and bolts behind it.
    p.setBrush(qcolor(scene.rgb, scene.alpha * alpha));
    p.drawPath(app::toPainterPath(scene.body, Qt::WindingFill));
    p.restore();
}

void paintHuman(QPainter& p, const HumanIcon::Scene& scene, double alpha) {
    // The parts are united so that overlaps are filled once; separate translucent fills would show
    // darker where they cross.
    QPainterPath figure = strokeOutline(scene.legs, scene.legWidth);
    figure = figure.united(app::toPainterPath(scene.torso));
    figure = figure.united(strokeOutline(scene.limbs, scene.armWidth));
    figure = figure.united(app::toPainterPath(scene.head));
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(scene.rgb, scene.opacity * alpha));
    p.drawPath(figure);
    p.restore();
}

} // namespace vvx::voicecheck::views
