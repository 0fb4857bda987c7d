#include "app/qtkit/AppStyle.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace vvx::app {

namespace {

// The check mark of a chosen menu entry, drawn in the entry's text colour.
class MenuMarks final : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        const bool inMenu = qobject_cast<const QMenu*>(widget) != nullptr;
        if (!inMenu || (element != PE_IndicatorMenuCheckMark && element != PE_IndicatorCheckBox &&
                        element != PE_IndicatorRadioButton)) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        if (!(option->state & State_On)) return;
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
QMessageBox {
    background-color: rgb(246, 246, 248);
}
QMessageBox QLabel#qt_msgbox_label {
    min-width: 340px;
    font-weight: bold;
}
QMessageBox QLabel#qt_msgbox_informativelabel {
    min-width: 340px;
}
)");
}

void applyAppStyle(QApplication& application) {
    QApplication::setStyle(new MenuMarks(QStyleFactory::create(QStringLiteral("Fusion"))));
    application.setStyleSheet(appStyleSheet());
}

} // namespace vvx::app
