/*
 * Gives Qt's own widgets the application's look. A QProxyStyle over Fusion repaints non-editable
 * combo boxes as rounded pop-up buttons, drops icons from dialog button boxes and draws a tick
 * instead of a box or radio for checked menu entries. A style sheet colours menus, menu bars,
 * tooltips, message boxes, scroll bars and combo lists. applyAppStyle installs the style, then the
 * font and the palette, then the style sheet.
 */
#include "app/qtkit/AppStyle.h"

#include "app/qtkit/WidgetPalette.h"

#include <QComboBox>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace vvx::app {

namespace {

// A pop-up button as the settings' other controls look: white, rounded, a hairline edge (the
// accent while it has the focus) and a chevron; Qt draws its text over it.
void drawPopUpButton(const QStyleOptionComplex* option, QPainter* painter) {
    const bool enabled = option->state & QStyle::State_Enabled;
    const bool focused = option->state & QStyle::State_HasFocus;
    // Inset by half a pixel so the one-pixel edge falls on pixel centres and stays crisp when
    // antialiased.
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Unfocused: black at alpha 46 of 255 as a hairline; focused: the deep violet at 1.5 px.
    painter->setPen(QPen(focused ? palette::deepViolet : QColor(0, 0, 0, 46), focused ? 1.5 : 1));
    painter->setBrush(enabled ? QColor(Qt::white) : QColor(246, 246, 248));
    painter->drawRoundedRect(box, 6, 6);
    // Chevron centre 11 px in from the right edge, on the vertical middle.
    const QPointF c(box.right() - 11, box.center().y());
    const double side = 8;
    painter->setPen(QPen(option->palette.color(enabled ? QPalette::Active : QPalette::Disabled,
                                               QPalette::ButtonText),
                         1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    // With side 8 the points are (-4,-2), (0,2), (4,-2) from the centre: a downward V 8 px wide
    // and 4 px tall.
    painter->drawPolyline(QPolygonF({c + QPointF(-side / 2, -side / 4), c + QPointF(0, side / 4),
                                     c + QPointF(side / 2, -side / 4)}));
    painter->restore();
}

// The check mark of a chosen menu entry, drawn in the entry's text colour, and the pop-up
// buttons.
class MenuMarks final : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        // Editable combo boxes hold a line edit and keep the base style's look.
        const auto* combo = qobject_cast<const QComboBox*>(widget);
        if (control == CC_ComboBox && combo && !combo->isEditable()) {
            drawPopUpButton(option, painter);
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
    // Alerts' buttons carry their words only, as every other button does.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        // Returning 0 removes the standard icons from dialog button boxes.
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Only indicators drawn for a QMenu are replaced; every other primitive and widget goes to
        // the base style.
        const bool inMenu = qobject_cast<const QMenu*>(widget) != nullptr;
        if (!inMenu || (element != PE_IndicatorMenuCheckMark && element != PE_IndicatorCheckBox &&
                        element != PE_IndicatorRadioButton)) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // Unchecked entries draw nothing at all, so no empty box or circle shows.
        if (!(option->state & State_On)) return;
        // With the 14 px indicator from the style sheet: box 10 by 10, side 10, tick through (1.5,
        // 5.5), (4, 8), (8.8, 2.2) from the mark's corner, pen max(1.5, 1.25) = 1.5.
        const QRectF box = QRectF(option->rect).adjusted(2, 2, -2, -2);
        const double side = std::min(box.width(), box.height());
        const QRectF mark(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
        QPainterPath tick;
        tick.moveTo(mark.left() + 0.15 * side, mark.top() + 0.55 * side);
        tick.lineTo(mark.left() + 0.40 * side, mark.top() + 0.80 * side);
        tick.lineTo(mark.left() + 0.88 * side, mark.top() + 0.22 * side);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(option->palette.color(QPalette::Text), std::max(1.5, side / 8),
                             Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(tick);
        painter->restore();
    }
};

} // namespace

// The menu's indicator size here fixes the rectangle MenuMarks draws the tick in; selected menu
// and menu bar entries use the same violet as the palette's highlight.
QString appStyleSheet() {
    return QStringLiteral(R"(
QMenu {
    background-color: rgb(44, 44, 46);
    color: rgba(255, 255, 255, 235);
    border: 1px solid rgba(255, 255, 255, 40);
    padding: 5px 0px;
}
QMenu::item {
    padding: 4px 22px 4px 26px;
    background: transparent;
}
QMenu::item:selected {
    background-color: rgb(124, 58, 237);
    color: white;
}
QMenu::item:disabled {
    color: rgba(255, 255, 255, 110);
}
QMenu::separator {
    height: 1px;
    background: rgba(255, 255, 255, 31);
    margin: 5px 10px;
}
QMenu::indicator {
    width: 14px;
    height: 14px;
    left: 7px;
}
QMenuBar {
    background-color: rgb(44, 44, 46);
    color: rgba(255, 255, 255, 235);
    border-bottom: 1px solid rgba(255, 255, 255, 40);
    padding: 1px 4px;
}
QMenuBar::item {
    padding: 3px 9px;
    background: transparent;
    border-radius: 4px;
}
QMenuBar::item:selected, QMenuBar::item:pressed {
    background-color: rgb(124, 58, 237);
    color: white;
}
QToolTip {
    background-color: rgb(44, 44, 46);
    color: rgba(255, 255, 255, 235);
    border: 1px solid rgba(255, 255, 255, 40);
    padding: 3px 6px;
}
QMessageBox, QWidget#updateWindow {
    background-color: rgb(246, 246, 248);
}
QMessageBox QLabel#qt_msgbox_label {
    min-width: 340px;
    font-weight: bold;
}
QMessageBox QLabel#qt_msgbox_informativelabel {
    min-width: 340px;
}
QScrollBar:vertical {
    background: transparent;
    width: 11px;
    margin: 2px 2px 2px 1px;
}
QScrollBar:horizontal {
    background: transparent;
    height: 11px;
    margin: 1px 2px 2px 2px;
}
QScrollBar::handle {
    background: rgba(128, 128, 128, 140);
    border-radius: 4px;
}
QScrollBar::handle:hover, QScrollBar::handle:pressed {
    background: rgba(128, 128, 128, 200);
}
QScrollBar::handle:vertical {
    min-height: 28px;
}
QScrollBar::handle:horizontal {
    min-width: 28px;
}
QScrollBar::add-line, QScrollBar::sub-line {
    width: 0px;
    height: 0px;
}
QScrollBar::add-page, QScrollBar::sub-page {
    background: transparent;
}
QComboBox QAbstractItemView {
    background-color: white;
    color: black;
    border: 1px solid rgba(0, 0, 0, 46);
    selection-background-color: rgb(124, 58, 237);
    selection-color: white;
    outline: 0px;
}
)");
}

void applyAppStyle(QApplication& application) {
    // QApplication takes ownership of the style, and the proxy takes ownership of the Fusion style
    // it wraps.
    QApplication::setStyle(new MenuMarks(QStyleFactory::create(QStringLiteral("Fusion"))));
    // One typeface on every surface: Inter, which the popover and the set-up page are drawn
    // in; where it is missing, the desktop's sans-serif stands in everywhere alike.
    QFont font = QApplication::font();
    font.setFamily(palette::family);
    QApplication::setFont(font);
    // Links, selections and what the style fills with the highlight (progress bars, focus
    // frames) in the application's violet, as on the set-up page, not the toolkit's blue.
    QPalette palette = QApplication::palette();
    for (const QPalette::ColorRole role :
         {QPalette::Link, QPalette::LinkVisited, QPalette::Highlight})
        palette.setColor(role, palette::deepViolet);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    QApplication::setPalette(palette);
    application.setStyleSheet(appStyleSheet());
}

} // namespace vvx::app
