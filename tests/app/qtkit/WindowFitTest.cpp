// Fitting windows into screens on two offscreen screens of different sizes: a window kept
// between showings (as the settings window is) and made smaller on the small screen grows back
// on the large one, and a size the user chose since is kept.
#include "app/qtkit/WindowFit.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace vvx::app {
namespace {

constexpr QRect kSmall(0, 0, 640, 480), kLarge(640, 0, 1600, 1000);

class WindowFitTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("screens.json"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const auto screen = [](const char* name, QRect r) {
            return QStringLiteral(R"({"name": "%1", "x": %2, "y": %3, "width": %4, "height": %5,
                                      "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1})")
                .arg(QLatin1String(name))
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height());
        };
        file.write(QStringLiteral(R"({"screens": [%1, %2]})")
                       .arg(screen("small", kSmall), screen("large", kLarge))
                       .toUtf8());
        file.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
        static int argc = 1;
        static char name[] = "window_fit_tests";
        static char* argv[] = {name, nullptr};
        [[maybe_unused]] static auto* application = new QApplication(argc, argv);
    }
    void SetUp() override {
        auto areas = screenAreas();
        std::sort(areas.begin(), areas.end(),
                  [](const auto& a, const auto& b) { return a.x < b.x; });
        ASSERT_EQ(areas, (std::vector<ui::WindowFrame>{{0, 0, 640, 480}, {640, 0, 1600, 1000}}))
            << "the offscreen platform did not take the two screens";
    }
};

TEST_F(WindowFitTest, AWindowMadeSmallerGrowsBackWhereThereIsRoom) {
    for (const bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "a window of a fixed size" : "a resizable window");
        QWidget window;
        if (fixed)
            window.setFixedSize(900, 700);
        else
            window.resize(900, 700);
        window.move(20, 40);
        fitOnScreen(&window);
        EXPECT_LE(window.width(), kSmall.width());
        EXPECT_LE(window.height(), kSmall.height());
        EXPECT_TRUE(kSmall.contains(window.geometry()));
        // Shown again, now on the large screen.
        window.move(kLarge.x() + 100, 100);
        fitOnScreen(&window);
        EXPECT_EQ(window.size(), QSize(900, 700)) << "it stayed as small as the small screen";
        EXPECT_TRUE(kLarge.contains(window.geometry()));
        // And back on the small one, smaller again.
        window.move(20, 40);
        fitOnScreen(&window);
        EXPECT_TRUE(kSmall.contains(window.geometry()));
    }
}

TEST_F(WindowFitTest, ASizeChosenAfterTheFitIsKept) {
    QWidget window;
    window.resize(900, 700);
    window.move(20, 40);
    fitOnScreen(&window);
    // The user made it smaller still, then moved it to the large screen.
    window.resize(300, 200);
    window.move(kLarge.x() + 100, 100);
    fitOnScreen(&window);
    EXPECT_EQ(window.size(), QSize(300, 200));
}

} // namespace
} // namespace vvx::app
