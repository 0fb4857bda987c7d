#pragma once
// The Dock gauge: a glassy plate with a half-ring track, an arc leaning green towards a human
// voice or red towards a machine-made one, and in its middle the breathing sound bars or a
// figure. Draws one frame from its six numbers and never animates by itself; the plate and
// track are rendered once per size and reused.

#include "app/voicecheck/GaugeGeometry.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

#include <optional>

namespace vvx::voicecheck::views {

class GaugeView {
  public:
    GaugeFrame frame;

    // The gauge in the centred square of `size`; `scale` pixels per point for the cached plate.
    void paint(QPainter& painter, QSizeF size, double scale);
    // A picture of `side` points square at `scale` pixels per point.
    QImage image(int side, double scale);
    // Whether two frames draw the same picture: the time moves the figures alone, so frames of
    // the bars that differ only in it need not be drawn again.
    static bool samePicture(const GaugeFrame& a, const GaugeFrame& b);

  private:
    struct Background {
        double side;
        QImage image;
    };
    static QImage renderBackground(double side, double scale);
    void paintForeground(QPainter& p) const;
    void paintBars(QPainter& p, double t, bool entering) const;
    void paintFigure(QPainter& p, GaugeIcon icon, const gauge::IconPlacement& at) const;

    std::optional<Background> background_;
};

// The arc's colour: white at 0.9 near the centre, blending into the verdict colour.
QColor leanColor(double lean);

// The developer snapshots: 28 named frames of a 128-point gauge as PNG files in `directory`
// (created when missing). A frame that cannot be written is skipped.
void exportGaugeSnapshots(const QString& directory);

} // namespace vvx::voicecheck::views
