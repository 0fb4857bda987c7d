/*
 * Lays out and paints the chart legend with one font scaled by k_: legendWidth measures the three
 * entries of dot, name and share, and fitsWide adds the two axis labels with fixed 12-point gaps.
 * paint draws those labels only when fitsWide allows, then centres the entries in the area. Shares
 * are placed character by character, so their width depends only on which characters they hold,
 * not on which digits.
 */
#include "app/voicecheck/views/ChartKey.h"

#include "app/qtkit/WidgetPalette.h"
#include "app/voicecheck/VoiceCheckTexts.h"
#include "app/voicecheck/views/FigurePaint.h"

#include <QFontMetricsF>

namespace vvx::voicecheck::views {

namespace {

QString qs(std::string_view text) {
    // The size is passed explicitly because a string_view need not end in a null character.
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

double ChartKey::valueWidth(const QString& value) const {
    const QFontMetricsF metrics(font_);
    double digit = 0;
    // The widest of the ten digits gives the room every digit takes.
    for (char c = '0'; c <= '9'; ++c)
        digit = std::max(digit, metrics.horizontalAdvance(QChar(c)));
    double width = 0;
    for (const QChar c : value)
        width += c.isDigit() ? digit : metrics.horizontalAdvance(c);
    return width;
}

double ChartKey::paintValue(QPainter& p, double x, const QRectF& line, const QString& value) const {
    const QFontMetricsF metrics(font_);
    // The width of one digit under valueWidth is the widest digit's advance.
    const double digit = valueWidth(QStringLiteral("0"));
    for (const QChar c : value) {
        const double cell = c.isDigit() ? digit : metrics.horizontalAdvance(c);
        // Each character is centred in its cell, so a narrow digit sits in the middle of the
        // widest digit's room.
        p.drawText(QRectF(x, line.top(), cell, line.height()), Qt::AlignCenter, QString(c));
        x += cell;
    }
    return x;
}

double ChartKey::height() const {
    return QFontMetricsF(font_).height();
}

double ChartKey::legendWidth() const {
    const auto values = texts::keyValues(shares_);
    // Two 16-point gaps separate the three entries. paint also adds a gap after the last one,
    // which is not counted here, so the entries alone are centred. Each entry is a 6-point dot, a
    // 5-point gap, the name, another 5-point gap and the value.
    double width = 2 * 16 * k_;
    for (std::size_t i = 0; i < 3; ++i)
        width += 6 * k_ + 5 * k_ + textWidth(qs(texts::keyNames[i])) + 5 * k_ +
                 valueWidth(QString::fromStdString(values[i]));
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
        // Returns the x just past the text so the next piece follows on from it.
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
        p.setPen(dim);
        x = paintValue(p, x, area, QString::fromStdString(values[i])) + 16 * k_;
    }
    p.restore();
}

} // namespace vvx::voicecheck::views
