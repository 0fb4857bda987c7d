#include "app/voicecheck/views/ChartKey.h"

#include "app/qt/WidgetPalette.h"
#include "app/voicecheck/VoiceCheckTexts.h"
#include "app/voicecheck/views/FigurePaint.h"

#include <QFontMetricsF>

namespace vvx::voicecheck::views {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr double kEndGap = 12;

} // namespace

ChartKey::ChartKey(std::optional<VoiceCheckFeed::Shares> shares, double scale)
    : shares_(shares), k_(scale), font_(app::palette::font(10.5 * scale, QFont::Medium)) {
    font_.setStyleStrategy(QFont::PreferAntialias);
}

double ChartKey::textWidth(QStringView text) const {
    return QFontMetricsF(font_).horizontalAdvance(text.toString());
}

double ChartKey::height() const {
    return QFontMetricsF(font_).height();
}

double ChartKey::legendWidth() const {
    const auto values = texts::keyValues(shares_);
    double width = 2 * 16 * k_;
    for (std::size_t i = 0; i < 3; ++i)
        width += 6 * k_ + 5 * k_ + textWidth(qs(texts::keyNames[i])) + 5 * k_ +
                 textWidth(QString::fromStdString(values[i]));
    return width;
}

bool ChartKey::fitsWide(double width) const {
    return textWidth(qs(texts::keyOldest)) + kEndGap + legendWidth() + kEndGap +
               textWidth(qs(texts::keyNewest)) <=
           width;
}

void ChartKey::paint(QPainter& p, const QRectF& area) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font_);
    const QColor dim = QColor::fromRgbF(1, 1, 1, 0.4f);
    const double mid = area.center().y();
    const auto text = [&](double x, const QString& s, const QColor& colour) {
        p.setPen(colour);
        p.drawText(QRectF(x, area.top(), textWidth(s) + 1, area.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, s);
        return x + textWidth(s);
    };
    if (fitsWide(area.width())) {
        text(area.left(), qs(texts::keyOldest), dim);
        const QString newest = qs(texts::keyNewest);
        text(area.right() - textWidth(newest), newest, dim);
    }
    const std::array<QColor, 3> dots{qcolor(humanGreen), qcolor(aiRed),
                                     QColor::fromRgbF(1, 1, 1, 0.35f)};
    const auto values = texts::keyValues(shares_);
    double x = area.center().x() - legendWidth() / 2;
    for (std::size_t i = 0; i < 3; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(dots[i]);
        p.drawEllipse(QPointF(x + 3 * k_, mid), 3 * k_, 3 * k_);
        x += 6 * k_ + 5 * k_;
        x = text(x, qs(texts::keyNames[i]), QColor::fromRgbF(1, 1, 1, 0.72f)) + 5 * k_;
        x = text(x, QString::fromStdString(values[i]), dim) + 16 * k_;
    }
    p.restore();
}

} // namespace vvx::voicecheck::views
