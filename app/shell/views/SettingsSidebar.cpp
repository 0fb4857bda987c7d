/*
 * Draws and drives the settings sidebar: the application's row at the top, then one row per pane
 * in kAllPanes order, with an extra gap before Feedback. rowRect is the single source of layout;
 * painting, clicks and the selection all go through it. Clicks and the Up and Down keys set the
 * pane on the shared SettingsNav, then repaint.
 */
#include "app/shell/views/SettingsSidebar.h"

#include "app/shell/AppVersion.h"
#include "app/shell/SettingsTexts.h"
#include "app/shell/views/PaneViews.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace vvx::settings {
namespace {

using shell::SettingsPane;

// For example, the first row under the application's row starts at 14 + 50 + 12 = 76 and the next
// at 106; Feedback sits 12 more pixels below the row before it.
constexpr int kTop = 14;
constexpr int kAppRowHeight = 50;
constexpr int kRowHeight = 30;
constexpr int kGroupGap = 12;
constexpr int kInset = 10;

} // namespace

SettingsSidebar::SettingsSidebar(shell::SettingsNav& nav, QImage appIcon, QWidget* parent)
    : QWidget(parent), nav_(nav), appIcon_(std::move(appIcon)) {
    setObjectName(QStringLiteral("settingsSidebar"));
    setFixedWidth(kWidth);
    setFocusPolicy(Qt::StrongFocus);
}

QRect SettingsSidebar::rowRect(SettingsPane pane) const {
    // Rows are inset by kInset on both sides, so each one is kWidth − 20 wide.
    if (pane == SettingsPane::about) return {kInset, kTop, kWidth - 2 * kInset, kAppRowHeight};
    int y = kTop + kAppRowHeight + kGroupGap;
    for (const auto p : shell::kAllPanes) {
        if (p == SettingsPane::about) continue;
        if (p == SettingsPane::feedback) y += kGroupGap;
        if (p == pane) return {kInset, y, kWidth - 2 * kInset, kRowHeight};
        y += kRowHeight;
    }
    // A pane not in kAllPanes gets an empty rectangle, which contains no point and paints no
    // selection.
    return {};
}

std::optional<SettingsPane> SettingsSidebar::paneAt(QPoint point) const {
    for (const auto pane : shell::kAllPanes)
        if (rowRect(pane).contains(point)) return pane;
    return std::nullopt;
}

void SettingsSidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(232, 232, 236));
    painter.fillRect(QRect(width() - 1, 0, 1, height()), QColor(0, 0, 0, 25));

    const QRect selected = rowRect(nav_.pane());
    painter.setPen(Qt::NoPen);
    // The highlight takes the accent colour only while the sidebar has focus; otherwise it is a
    // faint grey.
    painter.setBrush(hasFocus() ? accent() : QColor(0, 0, 0, 30));
    painter.drawRoundedRect(QRectF(selected), 6, 6);
    const auto textColour = [&](SettingsPane pane) {
        return pane == nav_.pane() && hasFocus() ? QColor(Qt::white) : QColor(Qt::black);
    };

    // The application's row: its icon, the name and the version.
    const QRect app = rowRect(SettingsPane::about);
    const QRect icon(app.left() + 6, app.center().y() - 17, 34, 34);
    painter.drawImage(icon, appIcon_);
    QFont name = font();
    name.setPixelSize(13);
    name.setWeight(QFont::DemiBold);
    painter.setFont(name);
    painter.setPen(textColour(SettingsPane::about));
    painter.drawText(QRect(icon.right() + 10, app.top() + 8, app.width() - 56, 18),
                     Qt::AlignLeft | Qt::AlignVCenter, shell::texts::kProduct);
    QFont version = font();
    version.setPixelSize(11);
    painter.setFont(version);
    QColor secondary = textColour(SettingsPane::about);
    // The version line is more opaque on the white text of a focused selection.
    secondary.setAlpha(nav_.pane() == SettingsPane::about && hasFocus() ? 200 : 128);
    painter.setPen(secondary);
    painter.drawText(QRect(icon.right() + 10, app.top() + 26, app.width() - 56, 16),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(shell::texts::kVersionPrefix + shell::appVersion()));

    QFont title = font();
    title.setPixelSize(13);
    for (const auto pane : shell::kAllPanes) {
        if (pane == SettingsPane::about) continue;
        const QRect row = rowRect(pane);
        // The 0.5 offset places the 20-pixel tile on the pixel grid for a crisp edge.
        paintIconTile(painter, QRectF(row.left() + 6, row.center().y() - 10 + 0.5, 20, 20), pane);
        painter.setFont(title);
        painter.setPen(textColour(pane));
        painter.drawText(QRect(row.left() + 34, row.top(), row.width() - 40, row.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, qs(shell::title(pane)));
    }
}

void SettingsSidebar::mousePressEvent(QMouseEvent* event) {
    // A click between rows deselects nothing.
    if (const auto pane = paneAt(event->position().toPoint())) {
        nav_.setPane(*pane);
        update();
    }
}

void SettingsSidebar::keyPressEvent(QKeyEvent* event) {
    const auto& panes = shell::kAllPanes;
    const auto at = std::find(panes.begin(), panes.end(), nav_.pane()) - panes.begin();
    // At the first or last pane the key passes to QWidget, as do all other keys, and no repaint
    // follows.
    if (event->key() == Qt::Key_Down && at + 1 < static_cast<long>(panes.size())) {
        nav_.setPane(panes[static_cast<std::size_t>(at + 1)]);
    } else if (event->key() == Qt::Key_Up && at > 0) {
        nav_.setPane(panes[static_cast<std::size_t>(at - 1)]);
    } else {
        QWidget::keyPressEvent(event);
        return;
    }
    update();
}

} // namespace vvx::settings
