#include "app/shell/views/PaneViews.h"

#include "app/qtkit/Symbols.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vvx::settings {

QColor tintColour(shell::SettingsPane pane) {
    const auto t = shell::tint(pane);
    return QColor::fromRgbF(static_cast<float>(t.red), static_cast<float>(t.green),
                            static_cast<float>(t.blue));
}

void paintIconTile(QPainter& painter, const QRectF& rect, shell::SettingsPane pane) {
    const double s = rect.width();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The standard gradient of a colour: a little lighter at the top, a little darker below.
    const QColor base = tintColour(pane);
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, base.lighter(112));
    gradient.setColorAt(1, base.darker(108));
    QPainterPath tile;
    tile.addRoundedRect(rect, 0.26 * s, 0.26 * s);
    painter.fillPath(tile, gradient);
    if (pane == shell::SettingsPane::stick) {
        const QSizeF glyph(0.38 * s, 0.66 * s);
        paintStickGlyph(
            painter, QRectF(rect.center() - QPointF(glyph.width() / 2, glyph.height() / 2), glyph),
            Qt::white);
    } else {
        // The symbol at 0.55 of the tile, as a glyph of that font size would stand.
        const double g = 0.55 * s;
        paintSymbol(painter, shell::symbol(pane),
                    QRectF(rect.center() - QPointF(g / 2, g / 2), QSizeF(g, g)), Qt::white);
    }
    painter.restore();
}

IconTile::IconTile(shell::SettingsPane pane, int size, QWidget* parent)
    : QWidget(parent), pane_(pane) {
    setObjectName(QStringLiteral("iconTile"));
    setFixedSize(size, size);
}

void IconTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintIconTile(painter, QRectF(rect()), pane_);
}

QWidget* paneHero(shell::SettingsPane pane) {
    auto* hero = new QWidget;
    hero->setObjectName(QStringLiteral("paneHero"));
    auto* column = new QVBoxLayout(hero);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(8);
    column->addWidget(new IconTile(pane, 52), 0, Qt::AlignHCenter);
    column->addWidget(styledLabel(QString::fromUtf8(shell::title(pane).data(),
                                                    static_cast<int>(shell::title(pane).size())),
                                  17, QFont::Bold, Qt::black),
                      0, Qt::AlignHCenter);
    const auto sub = shell::subtitle(pane);
    auto* subtitle = styledLabel(QString::fromUtf8(sub.data(), static_cast<int>(sub.size())), 12,
                                 QFont::Normal, secondaryText());
    subtitle->setWordWrap(true);
    subtitle->setAlignment(Qt::AlignHCenter);
    // At most 360 wide within the pane's 465: the margins keep the lines short, and the label
    // still grows downwards as it wraps.
    subtitle->setContentsMargins(52, 0, 52, 0);
    column->addWidget(subtitle);
    return hero;
}

} // namespace vvx::settings
