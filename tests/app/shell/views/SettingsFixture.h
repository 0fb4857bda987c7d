/*
 * Shared world for the settings window tests. application() builds one styled QApplication on its
 * first call, and each test's SetUp calls it, so widgets always have an application that lasts
 * until the process ends. The fixture's fields are fakes and recorders. context() wires them into
 * a PaneContext whose callbacks log into those same fields, so a test drives a pane and then reads
 * sent, pendingSend, setups, uninstalls, alerts or the model's calls. picture() settles layout
 * before grabbing, and near() and in() turn a widget point into a colour check on that grab.
 */
#pragma once
// The settings window's tests' world: one offscreen application, a still protection model, a
// login item that is off, a stick the test drives, and a fixture that builds the panes' context
// and grabs the window as a PNG beside the test.

#include "app/qtkit/AppStyle.h"
#include "app/qtkit/LockIcon.h"
#include "app/shell/views/SettingsWindow.h"
#include "platform/settings/SettingsStore.h"
#include "tests/support/FakeStickPort.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vvx::settings {

using shell::SettingsPane;

// Kept static because QApplication holds on to argc and argv for its whole life, and the
// application made here is never deleted.
inline QApplication& application() {
    static int argc = 1;
    static char name[] = "settings_tests";
    static char* argv[] = {name, nullptr};
    // Dressed as the application is, so that the pictures show what users see.
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* made = new QApplication(argc, argv);
        app::applyAppStyle(*made);
        return made;
    }();
    return *app;
}

struct StillModel final : shell::SettingsModel {
    control::ProtectionLevel level_ = control::ProtectionLevel::strong;
    std::vector<control::Source> mics = {{3, "Built-in Mic", false, 0}, {7, "USB Mic", false, 1}};
    bool micPresent = true;
    std::vector<std::string> calls;
    control::ProtectionLevel level() const override { return level_; }
    // Records the request without touching level_, so level() keeps answering strong; tests check
    // the calls log, not a changed level.
    void setLevel(control::ProtectionLevel level) override {
        calls.push_back("setLevel " + std::string(control::displayName(level)));
    }
    bool echoCancellation() const override { return true; }
    void setEchoCancellation(bool) override {}
    std::vector<control::Source> inputs() const override { return mics; }
    // The first microphone in mics, or nothing once the list is emptied, as the audio test does to
    // leave only the bare Automatic entry.
    std::optional<control::Source> automaticInput() const override {
        return mics.empty() ? std::nullopt : std::optional(mics.front());
    }
    std::optional<std::string> choiceName() const override { return std::nullopt; }
    bool usesAutomaticInput() const override { return true; }
    // An empty name is logged as "automatic", so the log tells an automatic choice from a named
    // one.
    void chooseSource(std::optional<std::string> name) override {
        calls.push_back("chooseSource " + name.value_or("automatic"));
    }
    bool virtualMicPresent() const override { return micPresent; }
    bool driverNeedsUpdate() const override { return false; }
};

struct OffLoginItem final : shell::LoginItem {
    bool enabled() const override { return false; }
    // Does nothing and returns an empty optional, so the login switch keeps reading off.
    std::optional<std::string> setEnabled(bool) override { return std::nullopt; }
};

inline QImage appIcon() {
    return app::appIconImage(128);
}

class SettingsWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { application(); }

    StillModel model;
    platform::MemorySettingsStore settings;
    OffLoginItem login;
    shell::SettingsNav nav;
    int uninstalls = 0, setups = 0;
    std::vector<std::string> sent;
    std::function<void(std::optional<std::string>)> pendingSend;
    testing::FakeStickPort stick;
    std::vector<setup::Alert> alerts;
    // What the alert callback built in context() hands back for every alert it records.
    bool answer = false;

    // Each call sets showInDock to true first, so a window built from a fresh context starts with
    // it on, whatever an earlier window wrote through the setter passed below.
    PaneContext context() {
        settings.set("showInDock", true);
        return {model,
                settings,
                login,
                [this](bool on) { settings.set("showInDock", on); },
                [] {},
                [] { return std::optional<bool>(true); },
                [](bool) {},
                {[] { return true; }, [](bool) {}, [] { return std::optional<std::int64_t>(1000); },
                 [] {}, [] { return std::int64_t{1000 + 7200}; }},
                [this](const std::string& message, const std::string& email, bool,
                       std::function<void(std::optional<std::string>)> done) {
                    sent.push_back(message + "|" + email);
                    // Keeps only the latest completion: the test finishes each send by calling
                    // pendingSend with an error text, or with nothing for success, and a second
                    // send before that replaces the first one's completion.
                    pendingSend = std::move(done);
                },
                "Veilvox 0.1.0 (1) · Linux 6.1.0 · Test CPU",
                "http://localhost/terms",
                "http://localhost/privacy",
                "http://localhost/privacy",
                [](const std::string&) {},
                [] {},
                [this] { ++setups; },
                [this] { ++uninstalls; },
                std::filesystem::path(VVX_CREDITS),
                appIcon(),
                stick,
                "http://localhost/veilvox#stick",
                [this](const setup::Alert& alert) {
                    alerts.push_back(alert);
                    return answer;
                }};
    }

    // Returns the grabbed image, so the pixel probes read exactly the pixels that were saved to
    // the file.
    QImage picture(SettingsWindow& window, const char* name) {
        // A layout request climbs one parent per round: a pane made just now needs a few rounds
        // before every row has its final width.
        for (int round = 0; round < 6; ++round)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        const QImage image = window.grab().toImage();
        image.save(QStringLiteral("%1/settings-%2.png").arg(VVX_PICTURES, name));
        return image;
    }
};

// Compares red, green and blue, each within the tolerance, and ignores alpha: with 40, (0, 122,
// 255) and (30, 140, 230) count as near, their gaps being 30, 18 and 25.
inline bool near(QColor a, QColor b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Maps a point in the widget's own coordinates to the window's, which is where window.grab() puts
// that widget's pixels.
inline QPoint in(const QWidget* widget, const QWidget* window, QPoint at) {
    return widget->mapTo(window, at);
}

} // namespace vvx::settings
