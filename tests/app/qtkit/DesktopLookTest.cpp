// The desktop's look read from a stand-in settings portal on a private bus: the answer arrives
// without blocking, changes are followed, and the tray glyph is light on a dark panel.
#include "app/qtkit/DesktopLook.h"
#include "app/qtkit/LockIcon.h"

#include "tests/support/PrivateBus.h"
#include "tests/support/WaitFor.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vvx::app {
namespace {

using Scheme = DesktopLook::Scheme;

class DesktopLookTest : public ::testing::Test {
  protected:
    // One bus for the process: Qt connects to the session bus once.
    static void SetUpTestSuite() {
        bus_ = new vvx::testing::PrivateBus;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        ::unsetenv("VVX_REDUCE_MOTION");
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "desktop_look";
        static char* argv[] = {name, nullptr};
        application_ = new QApplication(argc, argv);
    }
    // The bus and its services end with the suite; the application stays to the end, as Qt's
    // globals expect.
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }
    static bool settle(const std::function<bool()>& condition) {
        return vvx::testing::waitFor([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }
    static vvx::testing::PrivateBus* bus_;
    static QApplication* application_;
};
vvx::testing::PrivateBus* DesktopLookTest::bus_ = nullptr;
QApplication* DesktopLookTest::application_ = nullptr;

TEST_F(DesktopLookTest, WithoutAPortalNothingIsKnownAndThePaletteColoursTheGlyph) {
    DesktopLook look;
    // The portal's absence is an error reply, not a wait.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(look.scheme(), Scheme::unknown);
    EXPECT_FALSE(look.reduceMotion());
    EXPECT_EQ(DesktopLook::panelGlyphColour(Scheme::unknown),
              QGuiApplication::palette().windowText().color());
}

TEST_F(DesktopLookTest, ThePortalsAnswerAndItsChangesAreFollowed) {
    bus_->startService({"/usr/bin/python3", VVX_FAKE_PORTAL,
                        "org.freedesktop.appearance/color-scheme=1",
                        "org.gnome.desktop.interface/enable-animations=false"},
                       "org.freedesktop.portal.Desktop");
    DesktopLook look;
    int changes = 0;
    look.onChange = [&] { ++changes; };
    // Made without waiting: the answer comes through the event loop.
    EXPECT_EQ(look.scheme(), Scheme::unknown);
    ASSERT_TRUE(settle([&] { return look.scheme() == Scheme::dark && look.reduceMotion(); }));

    // The lock on a dark panel: a light glyph, looked at in the picture beside the test.
    const QColor glyph = DesktopLook::panelGlyphColour(look.scheme());
    EXPECT_GT(glyph.lightness(), 200);
    QImage panel(120, 24, QImage::Format_ARGB32_Premultiplied);
    panel.fill(QColor(30, 30, 32));
    {
        QPainter p(&panel);
        p.drawPixmap(90, 1, lockIcon(0, glyph.lightnessF() < 0.5f).pixmap(22, 22));
    }
    panel.save(QStringLiteral("%1/tray-on-dark-panel.png").arg(VVX_PICTURES));
    int light = 0;
    for (int y = 0; y < panel.height(); ++y)
        for (int x = 90; x < 112; ++x)
            light += qGray(panel.pixel(x, y)) > 180;
    EXPECT_GT(light, 40) << "the glyph stands out from the dark panel";

    const int before = changes;
    QDBusMessage set = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("app.veilvox.test.Portal"), QStringLiteral("Set"));
    set << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
        << QStringLiteral("2");
    QDBusConnection::sessionBus().call(set);
    ASSERT_TRUE(settle([&] { return look.scheme() == Scheme::light; }));
    EXPECT_GT(changes, before);
    EXPECT_LT(DesktopLook::panelGlyphColour(look.scheme()).lightness(), 60);
}

} // namespace
} // namespace vvx::app
