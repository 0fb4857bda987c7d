// The hidden-icon notice rendered offscreen in both forms, with pixel probes, and its buttons:
// the checkbox writes at once, a move disables "Move Icon" until it answers, a failed move shows
// the second form with "Show in Task Bar" as the default, showing again resets the form, and
// without a tray the third form offers only to open Veilvox.
#include "app/shell/views/HiddenIconNotice.h"

#include "app/qtkit/AppStyle.h"
#include "app/qtkit/MainMenu.h"
#include "platform/settings/SettingsStore.h"
#include "tests/support/OffscreenApplication.h"

#include <QApplication>
#include <QCheckBox>
#include <QMenuBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace vvx::app {
namespace {

class HiddenIconNoticeTest : public ::testing::Test {
  protected:
    // Dressed as the application is, so that the pictures show what users see.
    static void SetUpTestSuite() {
        ensureOffscreenApplication();
        applyAppStyle(*qApp);
    }

    platform::MemorySettingsStore settings;
    std::function<void(bool)> pendingMove;
    std::vector<std::string> calls;
    HiddenIconNotice notice{{[this](std::function<void(bool)> done) {
                                 calls.push_back("move");
                                 pendingMove = std::move(done);
                             },
                             [this] { calls.push_back("dock"); },
                             [this] { calls.push_back("open"); }},
                            settings};

    QPushButton* button(const char* name) { return notice.findChild<QPushButton*>(name); }
    QImage picture(const char* name) {
        QApplication::processEvents();
        const QImage image = notice.grab().toImage();
        image.save(QStringLiteral("%1/notice-%2.png").arg(VVX_PICTURES, name));
        return image;
    }
    // The darkest and the lightest pixel in a rectangle, 0 (black) to 255.
    static std::pair<int, int> range(const QImage& image, QRect area) {
        int dark = 255, light = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                dark = std::min(dark, qGray(image.pixel(x, y)));
                light = std::max(light, qGray(image.pixel(x, y)));
            }
        return {dark, light};
    }
    static int darkest(const QImage& image, QRect area) { return range(image, area).first; }
    static QRect inside(const QWidget* widget, const QWidget* window) {
        return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    }
};

TEST_F(HiddenIconNoticeTest, FirstFormPicture) {
    notice.present();
    const QImage image = picture("first");
    EXPECT_EQ(image.width(), 520);
    EXPECT_FALSE(notice.failed());
    // The application icon at the top left: its violet tile with the white lock in the middle.
    const QColor tile = image.pixelColor(22 + 8, 30 + 8);
    EXPECT_GT(tile.blue(), tile.green() + 80) << "the tile";
    EXPECT_GT(tile.red(), tile.green() + 20) << "the tile";
    EXPECT_GT(range(image, QRect(22 + 18, 30 + 18, 20, 20)).second, 200) << "the lock";
    for (const char* name : {"openOnce", "showInDock", "moveIcon"}) {
        QPushButton* b = button(name);
        ASSERT_TRUE(b->isVisible()) << name;
        EXPECT_LT(darkest(image, inside(b, &notice)), 100) << name << ": its label is drawn";
    }
    EXPECT_TRUE(button("moveIcon")->isDefault());
    // The title in the text column, right of the icon.
    EXPECT_LT(darkest(image, QRect(22 + 56 + 14, 30, 200, 20)), 100);
    EXPECT_TRUE(notice.isVisible());
}

TEST_F(HiddenIconNoticeTest, AFailedMoveShowsTheSecondFormUntilShownAgain) {
    notice.present();
    const int firstHeight = notice.height();
    button("moveIcon")->click();
    EXPECT_FALSE(button("moveIcon")->isEnabled()) << "one move at a time";
    button("moveIcon")->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"move"}));
    pendingMove(false);
    EXPECT_TRUE(notice.failed());
    const QImage image = picture("second");
    EXPECT_LT(darkest(image, QRect(22 + 56 + 14, 30, 200, 20)), 100) << "the title at the top";
    EXPECT_FALSE(button("moveIcon")->isVisible());
    EXPECT_TRUE(button("showInDock")->isDefault());
    EXPECT_TRUE(notice.isVisible());
    EXPECT_LE(notice.height(), firstHeight) << "as many lines of text: no taller";
    const QRect dock = inside(button("showInDock"), &notice);
    // Nothing drawn right of "Show in Task Bar" where "Move Icon" was.
    EXPECT_GT(darkest(image, QRect(dock.right() + 4, dock.top(), image.width() - dock.right() - 26,
                                   dock.height())),
              200);

    notice.present();
    EXPECT_FALSE(notice.failed());
    EXPECT_TRUE(button("moveIcon")->isVisible());
}

TEST_F(HiddenIconNoticeTest, AMoveThatShowsTheIconClosesTheNotice) {
    notice.present();
    button("moveIcon")->click();
    pendingMove(true);
    EXPECT_FALSE(notice.isVisible());
    EXPECT_TRUE(button("moveIcon")->isEnabled());
}

TEST_F(HiddenIconNoticeTest, ButtonsCloseAndHandOverAndTheCheckboxWritesAtOnce) {
    for (const auto& [name, call] : {std::pair{"openOnce", "open"}, {"showInDock", "dock"}}) {
        notice.present();
        button(name)->click();
        EXPECT_FALSE(notice.isVisible()) << name;
        EXPECT_EQ(calls.back(), call);
    }
    notice.present();
    notice.findChild<QCheckBox*>("never")->click();
    EXPECT_EQ(settings.boolValue("hiddenIconNotice.never"), true);
    notice.close();
    EXPECT_EQ(settings.boolValue("hiddenIconNotice.never"), true);
}

TEST_F(HiddenIconNoticeTest, WithoutATrayItPointsToTheTaskBarAndOffersOnlyToOpen) {
    notice.present(true);
    const QImage image = picture("no-tray");
    EXPECT_FALSE(notice.failed());
    EXPECT_FALSE(button("moveIcon")->isVisible()) << "there is nowhere to move the icon";
    EXPECT_FALSE(button("showInDock")->isVisible()) << "the task-bar entry is already there";
    ASSERT_TRUE(button("openOnce")->isVisible());
    EXPECT_TRUE(button("openOnce")->isDefault());
    EXPECT_LT(darkest(image, QRect(22 + 56 + 14, 30, 200, 20)), 100) << "the title at the top";
    button("openOnce")->click();
    EXPECT_EQ(calls, std::vector<std::string>{"open"});

    // A tray that came back: the next notice is the first form again.
    notice.present();
    EXPECT_TRUE(button("moveIcon")->isVisible());
    EXPECT_TRUE(button("showInDock")->isVisible());
}

// The task-bar entry is there already (asked for, or kept by Voice Check's gauge): the notice
// doesn't offer it again, and its own entry in the task bar reads differently from it.
TEST_F(HiddenIconNoticeTest, WithTheTaskBarEntryShownItIsNotOfferedAgain) {
    notice.present(false, true);
    EXPECT_NE(notice.windowTitle(), QStringLiteral("Veilvox"));
    EXPECT_FALSE(button("showInDock")->isVisible());
    EXPECT_TRUE(button("moveIcon")->isDefault());
    ASSERT_TRUE(pendingMove == nullptr);
    button("moveIcon")->click();
    pendingMove(false);
    EXPECT_TRUE(notice.failed());
    EXPECT_FALSE(button("showInDock")->isVisible());
    EXPECT_TRUE(button("openOnce")->isDefault()) << "the one way left is opening Veilvox";
}

// Shown by the application, the notice gets the main menu's bar as it shows, and grows by it:
// every button stays inside the window.
TEST_F(HiddenIconNoticeTest, GrowsByTheMenuBarItGetsAsItShows) {
    qApp->setStyleSheet(appStyleSheet());
    const std::shared_ptr<void> plain(nullptr, [](void*) { qApp->setStyleSheet({}); });
    MainMenu menu([] {}, [] {}, [] {});
    notice.present(true);
    const int before = notice.height();
    menu.attachTo(&notice);
    const QImage image = picture("menu-bar");
    const auto* bar = notice.findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(notice.height(), before + bar->height());
    for (const char* name : {"openOnce", "showInDock", "moveIcon"})
        if (button(name)->isVisible()) {
            EXPECT_TRUE(notice.rect().contains(inside(button(name), &notice))) << name;
        }
    const qreal scale = image.devicePixelRatio();
    EXPECT_LT(qGray(image.pixel(QPoint(400, bar->height() / 2) * scale)), 60) << "a dark bar";
}

} // namespace
} // namespace vvx::app
