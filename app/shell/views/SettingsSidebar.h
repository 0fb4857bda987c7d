#pragma once
// The settings window's list of panes: the application's own row (About), then General to
// Updates, then Feedback and Uninstall, each group apart. A click or the arrow keys choose a
// row; the selection always names a pane.

#include "app/shell/SettingsPane.h"

#include <QImage>
#include <QWidget>

#include <optional>

namespace vvx::settings {

class SettingsSidebar final : public QWidget {
  public:
    static constexpr int kWidth = 215;

    SettingsSidebar(shell::SettingsNav& nav, QImage appIcon, QWidget* parent = nullptr);
    // The row's rectangle in the sidebar.
    QRect rowRect(shell::SettingsPane pane) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    std::optional<shell::SettingsPane> paneAt(QPoint point) const;

    shell::SettingsNav& nav_;
    QImage appIcon_;
};

} // namespace vvx::settings
