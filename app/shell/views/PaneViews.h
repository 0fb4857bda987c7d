#pragma once
// The shell's part of the panes' views: the coloured icon tile of each pane and the hero header
// built on it. The rest of the kit is qtkit's.

#include "app/qtkit/PaneKit.h"
#include "app/shell/SettingsPane.h"

#include <QColor>
#include <QWidget>

namespace vvx::settings {

QColor tintColour(shell::SettingsPane pane);

// The rounded square with the pane's glyph in white on its tint's gradient.
void paintIconTile(QPainter& painter, const QRectF& rect, shell::SettingsPane pane);
class IconTile final : public QWidget {
  public:
    IconTile(shell::SettingsPane pane, int size, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    shell::SettingsPane pane_;
};

// The tile, the title and the subtitle, centred.
QWidget* paneHero(shell::SettingsPane pane);

} // namespace vvx::settings
