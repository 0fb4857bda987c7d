// The window of a check the user asked for: each stage shows what it says, Return takes the safe
// choice, the looking stays on screen a moment before a quick answer, and the buttons start a
// new check, stop waiting or open the download page. The pictures are written beside the test
// for a look, at scale 1 and 2.
#include "app/shell/views/UpdateWindow.h"

#include "app/qtkit/AppStyle.h"
#include "tests/support/OffscreenApplication.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vvx::app {
namespace {

using setup::UpdateCheckReport;
using setup::UpdateItem;
using setup::UserCheckOutcome;

class UpdateWindowTest : public ::testing::Test {
  protected:
    // Dressed as the application is, so that the pictures show what users see.
    static void SetUpTestSuite() {
        ensureOffscreenApplication();
        applyAppStyle(*qApp);
    }
    int checks = 0, cancels = 0;
    std::vector<std::string> opened;
    UpdateWindow window{{[this] { ++checks; }, [this] { ++cancels; },
                         [this](const std::string& url) { opened.push_back(url); }}};

    bool shows(const char* name) const {
        auto* widget = window.findChild<QWidget*>(QString::fromLatin1(name));
        return widget && widget->isVisibleTo(&window);
    }
    QString button(const char* name) const {
        return window.findChild<QPushButton*>(QString::fromLatin1(name))->text();
    }
    // The check's answer, and the wait until the window shows it (the looking stays a moment).
    void answer(const UpdateCheckReport& report) {
        window.finished(report);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window.report().stage != UpdateCheckReport::Stage::checking; }, 20'000))
            << "the answer never replaced the looking";
    }
    void press(int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    }
    void save(const char* name) {
        for (const double scale : {1.0, 2.0}) {
            QImage image(window.size() * scale, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            window.render(&image);
            image.save(QStringLiteral("%1/update-%2@%3x.png")
                           .arg(VVX_PICTURES, name)
                           .arg(static_cast<int>(scale)));
        }
    }
};

TEST_F(UpdateWindowTest, CheckingShowsProgressAndClosingStopsWaiting) {
    window.present(UpdateCheckReport::checking());
    save("checking");
    EXPECT_TRUE(window.findChild<QProgressBar*>()->isVisibleTo(&window));
    EXPECT_FALSE(shows("notes"));
    EXPECT_FALSE(shows("other"));
    EXPECT_EQ(button("default"), "Cancel");
    press(Qt::Key_Return);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(cancels, 1);
    // An answer that comes after the window closed is not shown.
    window.finished(UpdateCheckReport::of({}, "0.1.0"));
    EXPECT_FALSE(window.isVisible());
}

// The bar is filled in the application's violet, as every other chosen or active thing is, not
// in the toolkit's blue.
TEST_F(UpdateWindowTest, TheProgressBarIsInTheAccentColour) {
    window.present(UpdateCheckReport::checking());
    const QProgressBar* bar = window.findChild<QProgressBar*>();
    ASSERT_TRUE(bar->isVisibleTo(&window));
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    window.render(&image);
    const QRect area(bar->mapTo(&window, QPoint(0, 0)), bar->size());
    long red = 0, green = 0, blue = 0, count = 0;
    for (int x = area.left() + 4; x <= area.right() - 4; ++x) {
        const QColor pixel = image.pixelColor(x, area.center().y());
        red += pixel.red();
        green += pixel.green();
        blue += pixel.blue();
        ++count;
    }
    ASSERT_GT(count, 0);
    const QColor mean(static_cast<int>(red / count), static_cast<int>(green / count),
                      static_cast<int>(blue / count));
    const int accentHue = QColor(124, 58, 237).hue();
    EXPECT_GT(mean.saturation(), 60) << "the bar is grey: " << mean.name().toStdString();
    EXPECT_LE(std::abs(mean.hue() - accentHue), 20)
        << "the bar is " << mean.name().toStdString() << ", hue " << mean.hue()
        << ", not the accent's hue " << accentHue;
    window.close();
}

TEST_F(UpdateWindowTest, ANewVersionShowsItsNotesAndReturnOpensTheDownloadPage) {
    window.present(UpdateCheckReport::checking());
    answer(
        UpdateCheckReport::of({UpdateItem{"6", "0.2.0", false, "Faster start.\n<b>Not markup.</b>",
                                          "https://veilvox.app/get"},
                               ""},
                              "0.1.0"));
    save("available");
    EXPECT_FALSE(window.findChild<QProgressBar*>()->isVisibleTo(&window));
    ASSERT_TRUE(shows("notes"));
    EXPECT_EQ(window.findChild<QPlainTextEdit*>(QStringLiteral("notes"))->toPlainText(),
              "Faster start.\n<b>Not markup.</b>");
    EXPECT_EQ(button("other"), "Later");
    press(Qt::Key_Return);
    EXPECT_EQ(opened, std::vector<std::string>{"https://veilvox.app/get"});
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(cancels, 0);
}

TEST_F(UpdateWindowTest, AFailureSaysWhyAndTryAgainChecksOnceMore) {
    const auto failure = UpdateCheckReport::of(
        {std::nullopt, "The update server couldn’t be reached (Could not resolve host)"}, "0.1.0");
    window.present(UpdateCheckReport::checking());
    answer(failure);
    save("failed");
    EXPECT_EQ(button("default"), "OK");
    // Without a network the same failure comes back at once: the looking shows first all the
    // same, so that Try Again is seen to do something.
    window.findChild<QPushButton*>(QStringLiteral("other"))->click();
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(window.isVisible());
    window.finished(failure);
    EXPECT_EQ(window.report().stage, UpdateCheckReport::Stage::checking);
    EXPECT_TRUE(window.findChild<QProgressBar*>()->isVisibleTo(&window));
    EXPECT_EQ(button("default"), "Cancel");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.report().stage == UpdateCheckReport::Stage::failed; }, 20'000))
        << "the new failure never showed";
    EXPECT_EQ(cancels, 0);
    window.findChild<QPushButton*>(QStringLiteral("other"))->click();
    EXPECT_EQ(checks, 2);
    answer(UpdateCheckReport::of({}, "0.1.0"));
    save("up-to-date");
    EXPECT_FALSE(shows("other"));
    press(Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

} // namespace
} // namespace vvx::app
