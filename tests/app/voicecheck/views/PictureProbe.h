#pragma once
// Shared by the Voice Check picture tests: an offscreen application, pixel probes and the
// folder where the pictures are left for a look.

#include "tests/support/OffscreenApplication.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

#include <gtest/gtest.h>

namespace vvx::voicecheck::views::test {

inline void ensureApplication() {
    app::ensureOffscreenApplication();
}

// Saved over a dark backdrop, as the desktop would show it, so that white parts can be seen.
inline void save(const QImage& image, const char* name) {
    QImage look(image.size(), QImage::Format_RGB32);
    look.setDevicePixelRatio(image.devicePixelRatio());
    look.fill(QColor(40, 44, 52));
    {
        QPainter p(&look);
        p.drawImage(0, 0, image);
    }
    look.save(QStringLiteral(VVX_PICTURES "/%1.png").arg(QLatin1String(name)));
}

// The colour at a point given in points of a picture drawn at its device pixel ratio.
inline QColor at(const QImage& image, double x, double y) {
    const double k = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(x * k), static_cast<int>(y * k));
}

inline bool greenish(const QColor& c) {
    return c.green() > c.red() + 60 && c.green() > c.blue() + 60;
}
inline bool reddish(const QColor& c) {
    return c.red() > c.green() + 80 && c.red() > c.blue() + 80;
}

} // namespace vvx::voicecheck::views::test
