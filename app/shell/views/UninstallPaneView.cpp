/*
 * Builds the Uninstall settings pane: the pane's hero above a section of four bulleted steps, with
 * a red Uninstall button in the section's footer. makeUninstallPane returns a new instance each
 * time. Clicking the button only calls the context's uninstall function.
 */
#include "app/shell/SettingsTexts.h"
#include "app/shell/views/PaneContext.h"
#include "app/shell/views/PaneViews.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace vvx::settings {
namespace {

namespace texts = shell::texts;

class UninstallPaneView final : public PaneView {
  public:
    explicit UninstallPaneView(PaneContext& context) {
        setObjectName(QStringLiteral("uninstallPane"));
        auto* steps = new Section;
        // The first bullet's text is assembled from a prefix, the product name and a suffix.
        steps->addRow(bullet("mic.slash", QString::fromUtf8(texts::kBulletMicPrefix) +
                                              texts::kProduct + texts::kBulletMicSuffix));
        steps->addRow(bullet("mic", texts::kBulletInput));
        steps->addRow(bullet("arrow.counterclockwise", texts::kBulletReset));
        steps->addRow(bullet("trash", texts::kBulletTrash));
        auto* footer = new QWidget;
        auto* line = new QHBoxLayout(footer);
        line->setContentsMargins(0, 4, 0, 0);
        line->addStretch(1);
        auto* button = pushButton(texts::kUninstallButton);
        button->setObjectName(QStringLiteral("uninstall"));
        // The destructive style: red text.
        button->setStyleSheet(QStringLiteral("QPushButton { color: rgb(230, 40, 30); }"));
        line->addWidget(button);
        steps->setFooter(footer);
        setPage(form({paneHero(shell::SettingsPane::uninstall), steps}));
        // The uninstall function is copied into the lambda when the pane is built, so the pane
        // keeps no reference to the context.
        connect(button, &QPushButton::clicked, this, [run = context.uninstall] { run(); });
    }
};

} // namespace

PaneView* makeUninstallPane(PaneContext& context) {
    return new UninstallPaneView(context);
}

} // namespace vvx::settings
