// What the user sees when an action can't do what it says: a browser that won't open leaves an
// alert with the address to copy, alerts put Return on the choice that destroys nothing, and
// menus share the popover's dark look.
#include "app/qtkit/Notices.h"
#include "app/qtkit/AppStyle.h"
#include "app/shell/views/AppServices.h"

#include "tests/support/OffscreenApplication.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace vvx::app {
namespace {

class NoticesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ensureOffscreenApplication();
        applyAppStyle(*qApp);
    }
    static QMessageBox* shownAlert() {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) return box;
        return nullptr;
    }
    static void save(QWidget* window, const char* name) {
        for (const double scale : {1.0, 2.0}) {
            QImage image(window->size() * scale, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            window->render(&image);
            image.save(QStringLiteral("%1/%2@%3x.png")
                           .arg(VVX_PICTURES, name)
                           .arg(static_cast<int>(scale)));
        }
    }
};

TEST_F(NoticesTest, ALinkNoBrowserTakesIsShownToCopy) {
    const QUrl url(QStringLiteral("https://veilvox.app/privacy#stats"));
    std::vector<QUrl> asked;
    EXPECT_TRUE(openLink(url, [&](const QUrl& u) {
        asked.push_back(u);
        return true;
    }));
    EXPECT_EQ(shownAlert(), nullptr) << "a browser that opens needs no word";

    EXPECT_FALSE(openLink(url, [](const QUrl&) { return false; }));
    QMessageBox* box = shownAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().contains(url.toString()));
    // Sized for its text, not Qt's narrow default that wraps it over many lines.
    EXPECT_GE(box->width(), 380);
    save(box, "no-browser");
    QPushButton* copy = nullptr;
    for (auto* button : box->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Copy Address")) copy = button;
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), url.toString());
}

TEST_F(NoticesTest, ReturnTakesTheSafeChoice) {
    struct Case {
        bool destructive;
        bool expected; // whether Return chose the first button
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        QTimer::singleShot(0, [] {
            QMessageBox* box = shownAlert();
            ASSERT_NE(box, nullptr);
            box->defaultButton()->click();
        });
        EXPECT_EQ(AppServices::runAlert({"Uninstall Veilvox?", "Everything goes.", "Uninstall",
                                         "Cancel", c.destructive}),
                  c.expected)
            << c.destructive;
    }
}

// The source menu's look: dark like the popover, the chosen entry with a light check mark and
// the others with nothing beside them (no square boxes).
TEST_F(NoticesTest, MenusAreDarkWithACheckMarkByTheChosenEntry) {
    QMenu menu;
    QAction* chosen = menu.addAction(QStringLiteral("Yeti Microphone"));
    chosen->setCheckable(true);
    chosen->setChecked(true);
    QAction* other = menu.addAction(QStringLiteral("Built-in Microphone"));
    other->setCheckable(true);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Sound Settings…"));
    menu.adjustSize();
    save(&menu, "menu");
    const QImage image = menu.grab().toImage();
    const QRect first = menu.actionGeometry(chosen), second = menu.actionGeometry(other);
    EXPECT_LT(qGray(image.pixel(first.right() - 4, first.center().y())), 80) << "a dark menu";
    const auto lightest = [&](const QRect& row) {
        int light = 0;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left(); x < row.left() + 24; ++x)
                light = std::max(light, qGray(image.pixel(x, y)));
        return light;
    };
    EXPECT_GT(lightest(first), 180) << "the check mark";
    EXPECT_LT(lightest(second), 90) << "nothing by an entry not chosen";
}

} // namespace
} // namespace vvx::app
