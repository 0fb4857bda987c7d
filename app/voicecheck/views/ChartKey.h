#pragma once
// The legend under the history chart: "1 min ago" and "now" at the ends of the time axis and,
// between them, a dot, a name and the last minute's share for each class. Where the whole row
// does not fit, only the three entries show.

#include "app/voicecheck/VoiceCheckFeed.h"

#include <QPainter>
#include <QRectF>

#include <optional>

namespace vvx::voicecheck::views {

class ChartKey {
  public:
    ChartKey(std::optional<VoiceCheckFeed::Shares> shares, double scale);

    double height() const;
    // Whether the wide row (with the axis ends) fits in `width`.
    bool fitsWide(double width) const;
    // Drawn centred in `area`.
    void paint(QPainter& p, const QRectF& area) const;

  private:
    double legendWidth() const;
    double textWidth(QStringView text) const;
    // Digits all take the widest digit's room, so the shares do not jiggle as they change.
    double valueWidth(const QString& value) const;
    double paintValue(QPainter& p, double x, const QRectF& line, const QString& value) const;

    std::optional<VoiceCheckFeed::Shares> shares_;
    double k_;
    QFont font_;
};

} // namespace vvx::voicecheck::views
