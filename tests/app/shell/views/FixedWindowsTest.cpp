// The titled windows that the user doesn't resize, open together on an X display under a window
// manager (Openbox), each shown as the application shows it: with the main menu's bar and fitted
// into its screen. The window manager offers none of them resizing or maximising, also where a
// window had to be made smaller to fit (the settings window on a 1080-line screen at scale 2);
// and no two of the windows a task bar lists, the task-bar entry among them, share a title. The
// settings window made lower scrolls only up and down.
// Run by on_a_display.sh with a window manager, at scale 1 and 2; a picture of each window in
// its frame is kept beside the test.
#include "app/accessory/views/AccessoryWindow.h"
#include "app/qtkit/Notices.h"
#include "app/qtkit/QtMainExecutor.h"
#include "app/shell/views/HiddenIconNotice.h"
#include "app/shell/views/QtDesktop.h"
#include "app/shell/views/TaskBarEntry.h"
#include "app/shell/views/UpdateWindow.h"
#include "tests/app/shell/views/SettingsFixture.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <map>

namespace vvx::app {
namespace {

// One property of a window, as xprop prints it; empty while the window has none.
QString property(const QStringList& window, const QString& name) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), window + QStringList{name});
    if (!xprop.waitForFinished(20'000)) return {};
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput());
    return out.contains(QLatin1Char('=')) || out.contains(QLatin1Char(':')) ? out.trimmed()
                                                                            : QString();
}

QString property(const QWidget* window, const QString& name) {
    return property({QStringLiteral("-id"), QString::number(window->winId())}, name);
}

// The windows the window manager manages, by title: what a task bar lists.
std::multimap<QString, QString> managedTitles() {
    std::multimap<QString, QString> titles;
    const QString list = property({QStringLiteral("-root")}, QStringLiteral("_NET_CLIENT_LIST"));
    static const QRegularExpression id(QStringLiteral("0x[0-9a-f]+"));
    for (auto match = id.globalMatch(list.section(QLatin1Char('#'), 1)); match.hasNext();) {
        const QString window = match.next().captured();
        const QString name =
            property({QStringLiteral("-id"), window}, QStringLiteral("_NET_WM_NAME"));
        titles.emplace(name.section(QLatin1Char('"'), 1, -2), window);
    }
    return titles;
}

class FixedWindowsTest : public settings::SettingsWindowTest {
  protected:
    // The display's own application, dressed as the application is.
    void SetUp() override {
        static int argc = 1;
        static char name[] = "fixed_windows_tests";
        static char* argv[] = {name, nullptr};
        static QApplication* made = [] {
            auto* app = new QApplication(argc, argv);
            applyAppStyle(*app);
            return app;
        }();
        (void)made;
    }

    // The application's desktop, which gives each titled window the main menu's bar and fits
    // it into its screen as it shows. Its settings of its own: the task-bar entry stays away
    // (the test shows one itself), whatever the panes' settings say.
    std::unique_ptr<QtMainExecutor> main;
    platform::MemorySettingsStore desktopSettings;
    std::unique_ptr<QtDesktop> makeDesktop() {
        main = std::make_unique<QtMainExecutor>();
        QtDesktop::Hooks hooks;
        hooks.voiceCheckDockActive = [] { return false; };
        auto desktop = std::make_unique<QtDesktop>(
            std::move(hooks), *main, platform::SystemClock::instance(), desktopSettings);
        desktop->buildMainMenu([] {}, [] {});
        return desktop;
    }

    // The actions the window manager allows, once it manages the window.
    static QString allowedActions(const QWidget* window) {
        QElapsedTimer waited;
        waited.start();
        QString actions;
        while (waited.elapsed() < 30'000) {
            QApplication::processEvents();
            actions = property(window, QStringLiteral("_NET_WM_ALLOWED_ACTIONS"));
            if (!actions.isEmpty()) return actions;
            QTest::qWait(100);
        }
        ADD_FAILURE() << "waited 30 s for the window manager to manage \""
                      << window->windowTitle().toStdString() << "\"";
        return actions;
    }
};

TEST_F(FixedWindowsTest, NoneMayBeResizedOrMaximisedAndNoTwoShareATitle) {
    const auto desktop = makeDesktop();
    TaskBarEntry entry([] {});
    entry.setPresent(true);

    platform::MemorySettingsStore noticeSettings;
    HiddenIconNotice notice({[](std::function<void(bool)>) {}, [] {}, [] {}}, noticeSettings);
    notice.present();

    UpdateWindow update({[] {}, [] {}, [](const std::string&) {}});
    update.present(setup::UpdateCheckReport::checking());

    QPointer<QMessageBox> alert =
        showProblem(QStringLiteral("Veilvox couldn’t check for updates"),
                    QStringLiteral("The update server couldn’t be reached."));

    settings::SettingsWindow settingsWindow(nav, context());
    settingsWindow.present(std::nullopt);

    accessory::AccessoryWindow stickWindow(stick, {[] {}, [] { return QPoint(); }});
    stickWindow.show();

    const std::vector<std::pair<const char*, QWidget*>> windows = {
        {"the hidden-icon notice", &notice},
        {"the update window", &update},
        {"an alert", alert.data()},
        {"the settings window", &settingsWindow},
        {"the stick window", stickWindow.window()},
    };
    for (const auto& [what, window] : windows) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(window && window->isVisible());
        const QString actions = allowedActions(window);
        EXPECT_FALSE(actions.contains(QStringLiteral("MAXIMIZE"))) << actions.toStdString();
        EXPECT_FALSE(actions.contains(QStringLiteral("ACTION_RESIZE"))) << actions.toStdString();
        EXPECT_TRUE(actions.contains(QStringLiteral("ACTION_CLOSE"))) << actions.toStdString();
        // What the window asked for: one size, at least and at most.
        const QString hints = property(window, QStringLiteral("WM_NORMAL_HINTS"));
        static const QRegularExpression least(QStringLiteral("minimum size: (\\d+ by \\d+)"));
        static const QRegularExpression most(QStringLiteral("maximum size: (\\d+ by \\d+)"));
        const QString minimum = least.match(hints).captured(1);
        EXPECT_FALSE(minimum.isEmpty()) << hints.toStdString();
        EXPECT_EQ(minimum.toStdString(), most.match(hints).captured(1).toStdString())
            << hints.toStdString();
    }

    // Every window has been managed by now, the task-bar entry's too (it was shown first).
    ASSERT_FALSE(allowedActions(&entry).isEmpty());
    const auto titles = managedTitles();
    EXPECT_GE(titles.size(), windows.size() + 1);
    for (auto it = titles.begin(); it != titles.end(); it = titles.upper_bound(it->first))
        EXPECT_EQ(titles.count(it->first), 1u)
            << "more than one window titled \"" << it->first.toStdString() << "\"";
    // Each window in its frame, raised, for a look (nothing compares them); the stick window,
    // which stays above the others, first. Each is put away once pictured.
    QScreen* screen = QGuiApplication::primaryScreen();
    const int scale = qRound(screen->devicePixelRatio());
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const auto& [what, window] = *it;
        window->raise();
        const QString id = QStringLiteral("0x%1").arg(window->winId(), 0, 16);
        const bool onTop = QTest::qWaitFor([&] {
            return property({QStringLiteral("-root")}, QStringLiteral("_NET_CLIENT_LIST_STACKING"))
                .endsWith(id);
        });
        if (onTop) {
            // Time for what was above it to go and for it to repaint: only a picture waits on it.
            QTest::qWait(500);
            const QRect frame = window->frameGeometry();
            screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                .save(QStringLiteral("%1/fixed-%2@%3x.png")
                          .arg(VVX_PICTURES, QString::fromLatin1(what).replace(QLatin1Char(' '),
                                                                               QLatin1Char('-')))
                          .arg(scale));
        }
        window->hide();
    }
    if (alert) alert->close();
}

// On a 1080-line screen at scale 2 the settings window is made lower, not narrower: its panes
// scroll up and down, never sideways by the width of the vertical bar.
TEST_F(FixedWindowsTest, TheSettingsWindowMadeLowerScrollsOnlyUpAndDown) {
    const auto desktop = makeDesktop();
    settings::SettingsWindow window(nav, context());
    const int height = window.height();
    window.present(shell::SettingsPane::general);
    ASSERT_FALSE(allowedActions(&window).isEmpty());
    const QRect area = window.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(window.frameGeometry())) << "the window was not fitted";
    // At scale 1 on a 768-line screen the window fits whole: nothing here to look at.
    if (window.height() >= height) GTEST_SKIP() << "the window was not made lower on this screen";
    auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("settingsScroll"));
    ASSERT_NE(scroll, nullptr);
    QApplication::processEvents();
    EXPECT_GE(area.width(), window.frameGeometry().width()) << "the screen is wide enough";
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
}

} // namespace
} // namespace vvx::app
