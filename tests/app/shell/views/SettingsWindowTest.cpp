// The settings window offscreen: navigation by the sidebar and by name, the title, the frame it
// remembers, and each pane drawn to a PNG beside the test with a few pixel probes.
#include "app/shell/views/SettingsWindow.h"
#include "app/qtkit/AppStyle.h"
#include "app/qtkit/QtMainExecutor.h"
#include "app/shell/WindowFrame.h"
#include "app/shell/views/PaneViews.h"
#include "app/shell/views/QtDesktop.h"
#include "platform/Clock.h"
#include "tests/app/shell/views/SettingsFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vvx::settings {
namespace {

// present(std::nullopt) opens on General at 720 × 520 with a 215-pixel sidebar; presenting a named
// pane then switches both the title and the pane view.
TEST_F(SettingsWindowTest, OpensOnGeneralAndFollowsTheSelection) {
    SettingsWindow window(nav, context());
    window.present(std::nullopt);
    EXPECT_EQ(window.windowTitle(), "General");
    EXPECT_EQ(window.size(), QSize(720, 520));
    EXPECT_EQ(window.sidebar()->width(), 215);
    EXPECT_EQ(window.paneView()->objectName(), "generalPane");

    window.present(SettingsPane::feedback);
    EXPECT_EQ(window.windowTitle(), "Feedback");
    EXPECT_EQ(window.paneView()->objectName(), "feedbackPane");

    // A click on a row selects it; a click between groups keeps the selection.
    auto* sidebar = window.sidebar();
    // Clicks reach the sidebar as mouse events in its own coordinates, and the selection is read
    // back from nav, the state the window shares with its caller.
    QTest::mouseClick(sidebar, Qt::LeftButton, {}, sidebar->rowRect(SettingsPane::audio).center());
    EXPECT_EQ(nav.pane(), SettingsPane::audio);
    EXPECT_EQ(window.windowTitle(), "Audio");
    const QRect updates = sidebar->rowRect(SettingsPane::updates);
    // Six pixels below the Updates row falls in the gap before the next group, so the selection
    // must stay on Audio.
    QTest::mouseClick(sidebar, Qt::LeftButton, {},
                      QPoint(updates.center().x(), updates.bottom() + 6));
    EXPECT_EQ(nav.pane(), SettingsPane::audio);
    QTest::mouseClick(sidebar, Qt::LeftButton, {}, sidebar->rowRect(SettingsPane::about).center());
    // The About pane's title is the application's name, not the pane's.
    EXPECT_EQ(window.windowTitle(), "Veilvox");

    // The same pane again keeps the pane view, as the user's unsent text lives there.
    window.present(SettingsPane::feedback);
    auto* feedback = window.paneView();
    window.present(SettingsPane::feedback);
    EXPECT_EQ(window.paneView(), feedback);
}

TEST_F(SettingsWindowTest, RemembersWhereItWasClosed) {
    {
        // The inner scope closes and destroys the window, so its frame is in settings before it is
        // read back.
        SettingsWindow window(nav, context());
        window.present(std::nullopt);
        window.move(40, 30);
        window.close();
    }
    const auto stored = shell::storedFrame(settings, SettingsWindow::kFrameKey);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->width, 720);
    EXPECT_EQ(stored->height, 520);
    SettingsWindow again(nav, context());
    again.present(std::nullopt);
    // The new window takes its position from the stored frame, and that frame holds the place the
    // first window was moved to.
    EXPECT_EQ(again.pos(), QPoint(stored->x, stored->y));
    EXPECT_EQ(again.pos(), QPoint(40, 30));
}

TEST_F(SettingsWindowTest, EachPaneAsAPicture) {
    SettingsWindow window(nav, context());
    const QColor blue = accent();
    for (const auto pane : shell::kAllPanes) {
        window.present(pane);
        // The sidebar is given focus before the picture, so the accent probe on the selected row
        // is always taken with the sidebar focused.
        window.activateWindow();
        window.sidebar()->setFocus();
        // Activation reaches the window through the event loop, late on a busy machine.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.sidebar()->hasFocus(); }));
        const std::string name(shell::rawValue(pane));
        SCOPED_TRACE(name);
        const QImage image = picture(window, name.c_str());
        ASSERT_EQ(image.size(), QSize(720, 520));
        // Hidden, wrapping and rich-text labels are skipped, because the width they need is not
        // the advance of their text on one line.
        for (const auto* label : window.paneView()->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->wordWrap() || Qt::mightBeRichText(label->text()))
                continue;
            // Visible width: a row pushed past its section's edge is cut by the section.
            EXPECT_GE(label->visibleRegion().boundingRect().width(),
                      label->fontMetrics().horizontalAdvance(label->text()))
                << "cut: " << label->text().toStdString();
        }
        const QRect row = window.sidebar()->rowRect(pane);
        // Two pixels in from the row's left edge at mid height, which must be within 40 of the
        // accent colour in each channel.
        EXPECT_TRUE(near(image.pixelColor(row.left() + 2, row.center().y()), blue))
            << "the selected row is highlighted";
        // The tile checks run for every pane except About, whose view is not searched for a tile.
        if (pane != SettingsPane::about) {
            // The hero's tile: the pane's tint at the tile's left edge, half-way down.
            auto* tile = window.paneView()->findChild<QWidget*>(QStringLiteral("iconTile"));
            ASSERT_NE(tile, nullptr);
            // (4, 26) lies four pixels in from the tile's left edge and half-way down a 52-pixel
            // tile; it is checked against the pane's tint with a tolerance of 45.
            const QPoint edge = in(tile, &window, QPoint(4, 26));
            EXPECT_TRUE(near(image.pixelColor(edge), tintColour(pane), 45))
                << image.pixelColor(edge).name().toStdString();
            // Counts near-white pixels, those with lightness above 235, over the 52 × 52 tile;
            // more than 52 × 52 / 20 = 135 of them must show the glyph.
            int white = 0;
            const QPoint corner = in(tile, &window, QPoint(0, 0));
            for (int y = 0; y < 52; ++y)
                for (int x = 0; x < 52; ++x)
                    white += image.pixelColor(corner + QPoint(x, y)).lightness() > 235;
            EXPECT_GT(white, 52 * 52 / 20) << "the white glyph on the tile";
        }
    }
}

TEST_F(SettingsWindowTest, GeneralShowsItsSwitchesAndWritesTheLevel) {
    SettingsWindow window(nav, context());
    window.present(SettingsPane::general);
    const QImage image = picture(window, "general-switches");
    const auto toggles =
        window.paneView()->findChildren<QAbstractButton*>(QStringLiteral("toggle"));
    // Four switches are found by object name: the first must be off, as OffLoginItem reports, and
    // the second on.
    ASSERT_EQ(toggles.size(), 4);
    EXPECT_FALSE(toggles[0]->isChecked()) << "open at login";
    EXPECT_TRUE(toggles[1]->isChecked()) << "task bar";
    // The off switch is probed at (19, 4) and the on switch at (10, 4); only the on switch may
    // match the accent colour.
    const QPoint off = in(toggles[0], &window, QPoint(19, 4));
    const QPoint on = in(toggles[1], &window, QPoint(10, 4));
    EXPECT_FALSE(near(image.pixelColor(off), accent()));
    EXPECT_TRUE(near(image.pixelColor(on), accent()));
    auto* level = window.paneView()->findChild<QComboBox*>(QStringLiteral("levelPicker"));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->currentText(), "Strong");
    // setCurrentIndex does not emit activated, which Qt fires for user choices, so the test emits
    // it itself; index 2 is the level displayed as Very Strong.
    level->setCurrentIndex(2);
    emit level->activated(2);
    EXPECT_EQ(model.calls, std::vector<std::string>{"setLevel Very Strong"});
}

TEST_F(SettingsWindowTest, AudioFollowsTheModelLive) {
    SettingsWindow window(nav, context());
    window.present(SettingsPane::audio);
    auto* picker = window.paneView()->findChild<QComboBox*>(QStringLiteral("sourcePicker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->count(), 4) << "Automatic, a divider, two microphones";
    EXPECT_EQ(picker->currentText(), "Automatic (Built-in Mic)");
    // Index 3 is USB Mic: 0 is Automatic, 1 the divider, 2 Built-in Mic and 3 USB Mic.
    emit picker->activated(3);
    EXPECT_EQ(model.calls, std::vector<std::string>{"chooseSource USB Mic"});

    // With no virtual microphone and no inputs, modelChanged refreshes the pane in place: the same
    // picker object now holds only Automatic, with no microphone named after it.
    model.micPresent = false;
    model.mics.clear();
    window.modelChanged();
    EXPECT_EQ(picker->count(), 1);
    EXPECT_EQ(picker->currentText(), "Automatic");
    auto* status = window.paneView()->findChild<QLabel*>(QStringLiteral("driverStatus"));
    EXPECT_EQ(status->text(), "Not installed");
    const QImage image = picture(window, "audio-missing");
    // Nine pixels left of the status text at mid height, which must be within 50 of (255, 59, 48)
    // in each channel.
    const QPoint dot = in(status, &window, QPoint(-9, status->height() / 2));
    EXPECT_TRUE(near(image.pixelColor(dot), QColor(255, 59, 48), 50))
        << image.pixelColor(dot).name().toStdString();
}

TEST_F(SettingsWindowTest, FeedbackSendsAndShowsTheOutcome) {
    SettingsWindow window(nav, context());
    window.present(SettingsPane::feedback);
    auto* pane = window.paneView();
    auto* message = pane->findChild<QPlainTextEdit*>(QStringLiteral("message"));
    auto* send = pane->findChild<QPushButton*>(QStringLiteral("send"));
    auto* result = pane->findChild<QLabel*>(QStringLiteral("result"));
    // Send stays disabled for an empty or whitespace-only message and while a send is pending. The
    // message goes out trimmed, with an empty email after the bar.
    EXPECT_FALSE(send->isEnabled());
    message->setPlainText(QStringLiteral("  \n"));
    EXPECT_FALSE(send->isEnabled());
    message->setPlainText(QStringLiteral("\nThe echo is gone.\n"));
    EXPECT_TRUE(send->isEnabled());
    send->click();
    EXPECT_EQ(sent, std::vector<std::string>{"The echo is gone.|"});
    EXPECT_FALSE(send->isEnabled());
    // A failure shows the given text and leaves the message as typed, leading and trailing
    // newlines included, so it can be sent again.
    pendingSend("Something went wrong (500). Please try again.");
    EXPECT_EQ(result->text(), "Something went wrong (500). Please try again.");
    EXPECT_EQ(message->toPlainText(), "\nThe echo is gone.\n");
    picture(window, "feedback-failed");
    // The server's words are shown as they are: a heading tag is text, not a heading.
    send->click();
    const QString markup = QStringLiteral("<h1>Bad</h1> request <img src=\"x\">");
    pendingSend(markup.toStdString());
    // Equal heights with a plain-text label of the same font and width show that the markup is
    // laid out as literal text, not as a heading and an image.
    EXPECT_EQ(result->text(), markup);
    QLabel literal;
    literal.setFont(result->font());
    literal.setWordWrap(true);
    literal.setTextFormat(Qt::PlainText);
    literal.setText(markup);
    EXPECT_EQ(result->heightForWidth(result->width()), literal.heightForWidth(result->width()));
    send->click();
    // Passing nothing means success: the thanks line shows and the message is cleared.
    pendingSend(std::nullopt);
    EXPECT_EQ(result->text(), "Sent. Thank you!");
    EXPECT_TRUE(message->toPlainText().isEmpty());
    const QImage image = picture(window, "feedback-sent");
    // The green check before the result line.
    const QPoint check = in(result, &window, QPoint(-8, result->height() / 2));
    bool green = false;
    // Scans 8 pixels either way around a point 8 pixels left of the result line and stops at the
    // first pixel that is green enough, so a small shift of the check mark still passes.
    for (int dx = -8; dx <= 8 && !green; ++dx) {
        const QColor c = image.pixelColor(check + QPoint(dx, 0));
        green = c.green() > 150 && c.red() < 120 && c.blue() < 140;
    }
    EXPECT_TRUE(green);
}

TEST_F(SettingsWindowTest, UninstallButtonIsRedAndAsksTheApplication) {
    SettingsWindow window(nav, context());
    window.present(SettingsPane::uninstall);
    auto* button = window.paneView()->findChild<QPushButton*>(QStringLiteral("uninstall"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    const QImage image = picture(window, "uninstall-button");
    bool red = false;
    const QRect area(in(button, &window, QPoint(0, 0)), button->size());
    // Scans the whole button for a single clearly red pixel; both loops stop at the first one
    // found.
    for (int y = area.top(); y <= area.bottom() && !red; ++y)
        for (int x = area.left(); x <= area.right() && !red; ++x) {
            const QColor c = image.pixelColor(x, y);
            red = c.red() > 180 && c.green() < 110 && c.blue() < 110;
        }
    EXPECT_TRUE(red) << "the destructive style";
    button->click();
    EXPECT_EQ(uninstalls, 1);
}

TEST_F(SettingsWindowTest, AboutShowsTheCreditsInTheTextColourWithSmallLicenceText) {
    SettingsWindow window(nav, context());
    window.present(SettingsPane::about);
    auto* credits = window.paneView()->findChild<QTextBrowser*>(QStringLiteral("credits"));
    ASSERT_NE(credits, nullptr);
    EXPECT_EQ(credits->height(), 200);
    // By the family asked for, not by what the machine's fonts say of their pitch.
    const QString mono = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    int fixed = 0, proportional = 0;
    // Walks every fragment of every block. Each must be drawn in black; fragments in the system
    // fixed font are the licence text at 8 pixels, and the rest use the pane's own family at
    // another size.
    for (QTextBlock block = credits->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            EXPECT_EQ(format.foreground().color(), QColor(Qt::black));
            // families() may be empty, in which case the family falls back to family().
            const QString family = format.font().families().value(0, format.font().family());
            if (family == mono) {
                ++fixed;
                EXPECT_EQ(format.font().pixelSize(), 8);
            } else {
                ++proportional;
                EXPECT_NE(format.font().pixelSize(), 8);
                EXPECT_EQ(family, credits->font().family()) << "the pane's typeface";
            }
        }
    EXPECT_GT(fixed, 0) << "the licence text";
    EXPECT_GT(proportional, 0);
    // A horizontal maximum of 0 means no line of the credits is wider than the view.
    EXPECT_EQ(credits->horizontalScrollBar()->maximum(), 0) << "the licence wraps";
    EXPECT_GE(window.paneView()->findChildren<QLabel*>().size(), 6);
    picture(window, "about-credits");
    credits->verticalScrollBar()->setValue(credits->verticalScrollBar()->maximum());
    picture(window, "about-licence");

    auto missing = context();
    // A credits path that does not exist must give the fallback sentence rather than an empty
    // browser.
    missing.credits = std::filesystem::path("/nonexistent/Credits.html");
    SettingsWindow bare(nav, std::move(missing));
    bare.present(SettingsPane::about);
    EXPECT_EQ(bare.paneView()->findChild<QTextBrowser*>(QStringLiteral("credits"))->toPlainText(),
              "Credits aren’t available in this build.");
}

TEST_F(SettingsWindowTest, StickGlyphKeepsAOnePixelLineWhenSmall) {
    application();
    // At 5 × 9 pixels the glyph must still cover the column at x = 0 and the point (2, 3) with
    // alpha above 100.
    QImage image(5, 9, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintStickGlyph(painter, QRectF(0, 0, 5, 9), Qt::black);
    painter.end();
    EXPECT_GT(qAlpha(image.pixel(0, 4)), 100) << "the body's line reaches the edge";
    EXPECT_GT(qAlpha(image.pixel(2, 3)), 100) << "the screen";
}

// The window as the application shows it: the desktop gives it the main menu's bar above its
// panes, About opens it on About, and Settings… from another window's bar opens it where it was.
TEST_F(SettingsWindowTest, CarriesTheMainMenuBar) {
    // The application's look, for this test only.
    qApp->setStyleSheet(app::appStyleSheet());
    // A null pointer with a deleter: the deleter still runs when the shared pointer goes, so the
    // style sheet is cleared even when an ASSERT below ends the test early.
    const std::shared_ptr<void> plain(nullptr, [](void*) { qApp->setStyleSheet({}); });
    app::QtMainExecutor main;
    platform::MemorySettingsStore store;
    app::QtDesktop::Hooks hooks;
    hooks.voiceCheckDockActive = [] { return false; };
    // The desktop builds the window through this hook, passing the nav it keeps for what is shown,
    // and the window gets the fixture's context.
    hooks.makeSettings = [this](shell::SettingsNav& shown) {
        return std::make_unique<SettingsWindow>(shown, context());
    };
    app::QtDesktop desktop(std::move(hooks), main, platform::SystemClock::instance(), store);
    // The first callback serves About and opens on the About pane; the second serves Settings… and
    // passes no pane, so the window reopens on the pane shown last.
    desktop.buildMainMenu([&] { desktop.showSettings("about"); },
                          [&] { desktop.showSettings(std::nullopt); });
    desktop.showSettings("general");
    SettingsWindow* window = desktop.settingsWindow();
    ASSERT_NE(window, nullptr);
    auto* bar = qobject_cast<QMenuBar*>(window->layout()->menuBar());
    ASSERT_NE(bar, nullptr);
    QStringList menus;
    for (QAction* menu : bar->actions())
        menus << menu->text();
    EXPECT_EQ(menus, (QStringList{"Veilvox", "Edit", "Window"}));
    const QImage image = picture(*window, "menu-bar");
    // The grab may have a device pixel ratio above 1, so the logical point is scaled to reach the
    // image's own pixels.
    const qreal scale = image.devicePixelRatio();
    EXPECT_TRUE(
        near(image.pixelColor(QPoint(600, bar->height() / 2) * scale), QColor(44, 44, 46), 8))
        << "the bar is dark like the other menus";
    // The panes keep their 720 × 520 below the bar.
    EXPECT_EQ(window->size(), QSize(720, 520 + bar->height()));
    EXPECT_EQ(window->sidebar()->mapTo(window, QPoint(0, 0)).y(), bar->height());
    EXPECT_EQ(window->sidebar()->height(), 520);

    // First item of the first menu.
    bar->actions()[0]->menu()->actions()[0]->trigger(); // About Veilvox
    EXPECT_EQ(window->paneView()->objectName(), "aboutPane");

    window->close();
    QWidget other;
    new QVBoxLayout(&other);
    other.show();
    QApplication::setActiveWindow(&other);
    // The bar is there after show alone, with no attachTo here, because the desktop attaches to
    // windows as they appear.
    ASSERT_NE(other.findChild<QMenuBar*>(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; }));
    // Ctrl+, in the other window runs the Settings… callback, which reopens the closed window on
    // the pane it last showed, About.
    QTest::keyClick(&other, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->paneView()->objectName(), "aboutPane");
}

// Saved at another scale or on a screen that went, the frame lies off every screen: the window
// opens wholly inside the screen's free area, its frame included. Where the screen is
// smaller than the window (this test runs again at scale 2, where the offscreen screen is
// 400 × 300), the window is made smaller and its panes scroll.
TEST_F(SettingsWindowTest, OpensInsideTheScreenAndScrollsWhereItMust) {
    app::QtMainExecutor main;
    // A frame stored at 3000, 2000 lies off the offscreen screen, so the window has to be brought
    // back inside it.
    shell::storeFrame(settings, SettingsWindow::kFrameKey, {3000, 2000, 720, 520});
    app::QtDesktop::Hooks hooks;
    hooks.voiceCheckDockActive = [] { return false; };
    hooks.makeSettings = [this](shell::SettingsNav& shown) {
        return std::make_unique<SettingsWindow>(shown, context());
    };
    app::QtDesktop desktop(std::move(hooks), main, platform::SystemClock::instance(), settings);
    desktop.buildMainMenu([] {}, [] {});
    desktop.showSettings("audio");
    SettingsWindow* window = desktop.settingsWindow();
    ASSERT_NE(window, nullptr);
    const QRect area = window->screen()->availableGeometry();
    // The frame as the window system gives it, around the window's content.
    const QRect frame = window->frameGeometry();
    // The picture's name carries the device pixel ratio, so runs at scale 1 and scale 2 write
    // different files.
    picture(*window, QStringLiteral("fitted-x%1").arg(window->devicePixelRatio()).toUtf8());
    EXPECT_TRUE(area.contains(frame)) << "a frame of " << frame.width() << " × " << frame.height()
                                      << " at " << frame.x() << ", " << frame.y();
    auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("settingsScroll"));
    ASSERT_NE(scroll, nullptr);
    QScrollArea* pane = window->paneView();
    // margins is the height the frame adds, such as a title bar. roomy tells whether the full
    // 520-pixel panes, the bar and those margins fit the free height.
    const int margins = frame.height() - window->height();
    const bool roomy = area.height() >= 520 + window->layout()->menuBar()->height() + margins;
    // The outer scroll area must never scroll vertically; height that does not fit goes to the
    // pane's own scroll area.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0)
        << "the window never scrolls up and down: its pane does";
    if (!roomy) {
        // Everything of the pane can be scrolled to, and the pane shows its whole width.
        EXPECT_GT(pane->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(pane->horizontalScrollBar()->maximum(), 0);
        pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
        const QWidget* body = pane->widget();
        // Scrolled to the end, the body's bottom meets the viewport's bottom, so nothing of the
        // pane is out of reach.
        EXPECT_EQ(body->mapTo(pane->viewport(), QPoint(0, 0)).y() + body->height(),
                  pane->viewport()->height());
    }
    // wide tells whether the free width holds the frame's side margins plus 720; only when it does
    // not may the outer area scroll sideways.
    const bool wide = area.width() >= frame.width() - window->width() + 720;
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum() > 0, !wide)
        << "the window scrolls sideways only when it had to be made narrower";
}

} // namespace
} // namespace vvx::settings
