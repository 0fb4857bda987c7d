#pragma once
// The settings window: a fixed 720 × 520 window (smaller and scrolled on a screen without the
// room) with the sidebar of panes on the left and the selected pane beside it. Built once and
// kept; the title follows the pane; its place on the screen is remembered under
// "settingsWindowFrame".

#include "app/shell/SettingsPane.h"
#include "app/shell/views/PaneContext.h"
#include "app/shell/views/SettingsSidebar.h"

#include <QHBoxLayout>
#include <QWidget>

#include <optional>

namespace vvx::settings {

class SettingsWindow final : public QWidget {
  public:
    static constexpr int kWidth = 720;
    static constexpr int kHeight = 520;
    static constexpr const char* kFrameKey = "settingsWindowFrame";

    SettingsWindow(shell::SettingsNav& nav, PaneContext context);
    ~SettingsWindow() override;

    // Selects the pane when one is given and brings the window forward.
    void present(std::optional<shell::SettingsPane> pane);
    // The model changed: the shown pane redraws what it follows live.
    void modelChanged();
    PaneView* paneView() const { return pane_; }
    SettingsSidebar* sidebar() const { return sidebar_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void showSelectedPane();
    void rememberFrame();

    shell::SettingsNav& nav_;
    PaneContext context_;
    SettingsSidebar* sidebar_;
    QHBoxLayout* split_;
    PaneView* pane_ = nullptr;
    bool placed_ = false;
};

} // namespace vvx::settings
