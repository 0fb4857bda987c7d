// The set-up window end to end, with the real web engine on a display: a new user clicks
// through every step of the page, the virtual microphone is really added to a private sound
// server, and the settings end as set-up leaves them. Each step is pictured. The window and the
// logic run here in one process; the relay between the set-up process and the application has
// tests of its own.

#include "app/qtkit/QtMainExecutor.h"
#include "app/setup/DriverInstaller.h"
#include "app/setup/Onboarding.h"
#include "app/setup/views/SetupWindow.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/SerialQueue.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "tests/support/PrivatePulseServer.h"
#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QTimer>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace vvx::setup {
namespace {

Terms::Document doc(std::int64_t version) {
    return {"Veilvox",
            "Veilvox Terms of Use, version " + std::to_string(version),
            version,
            "December 2026",
            {"Use Veilvox only for your own voice <script>alert(1)</script>.",
             "Veilvox is provided as is."}};
}

// The maker's site: unreachable until the test serves a document.
class Site final : public HttpClient {
  public:
    explicit Site(platform::Executor& main) : main_(main) {}
    std::optional<std::string> document;
    void send(HttpRequest request, Completion completion) override {
        HttpResponse response{std::string("offline"), 0, ""};
        if (document) response = {std::nullopt, 200, *document};
        // As a real client does: the request reads its body before it completes.
        if (request.read) request.read(response);
        main_.post([completion = std::move(completion), response] { completion(response); });
    }

  private:
    platform::Executor& main_;
};

// The set-up logic and its window joined directly, as the relay joins them across processes.
class InProcessSetup final : public Onboarding::Page {
  public:
    InProcessSetup(Onboarding::Environment environment, std::function<void()> finished,
                   std::function<void()> quit)
        : onboarding_(std::move(environment), std::move(finished)),
          window_({[this](const std::string& json) { onboarding_.handleMessage(json); },
                   std::move(quit), [this] { onboarding_.closed(); }}) {}

    void show() {
        const bool open = window_.isVisible();
        window_.show();
        if (!open) onboarding_.opened(*this);
    }
    bool isVisible() const { return window_.isVisible(); }
    QWebEngineView* view() const { return window_.view(); }

  private:
    void evaluate(const std::string& script) override { window_.evaluate(script); }
    void closeWindow() override { window_.close(); }
    void showDeclineSheet() override { window_.showDeclineSheet(); }

    Onboarding onboarding_;
    SetupWindow window_;
};

// Text as a script's string literal.
QString literal(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Runs the main loop until the condition holds; false when it did not within the time.
bool waitUntil(const std::function<bool()>& condition, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class OnboardingWindowTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    testing::PrivatePulseServer server;
    platform::PulseAudioSystem audio{
        platform::PulseAudioSystem::Options{.server = server.address()}};
    app::QtMainExecutor main;
    platform::SerialQueue stateQueue{"veilvox.setup-state"};
    platform::SerialQueue installQueue{"veilvox.install"};
    platform::SystemCommandRunner commands;
    platform::MemorySettingsStore settings;
    Site site{main};
    std::unique_ptr<Terms> terms;
    std::unique_ptr<DriverInstaller> installer;
    Permissions permissions{main, audio, stateQueue};
    bool loginItem = false;
    std::optional<bool> echo;
    int finished = 0;
    int quits = 0;
    std::unique_ptr<InProcessSetup> window;
    std::string pictures;

    void SetUp() override {
        // pactl, which adds the microphone, talks to the private server too.
        for (const auto& [key, value] : server.clientEnvironment())
            ::setenv(key.c_str(), value.c_str(), 1);
        std::ofstream(dir / "terms.json") << Terms::encodeDocument(doc(1)).dump();
        terms = std::make_unique<Terms>(
            Terms::Environment{site, main, platform::SystemClock::instance(), settings,
                               dir / "terms.json", dir / "data", AppInfo{"0.1.0", "1", "", ""}});
        installer = std::make_unique<DriverInstaller>(DriverInstaller::Environment{
            audio,
            main,
            installQueue,
            commands,
            platform::SystemClock::instance(),
            [](std::int64_t nanos) {
                std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
            },
            {dir / "pulse", dir / "pipewire"},
            dir / "virtual-mic.lock"});
        window = std::make_unique<InProcessSetup>(
            Onboarding::Environment{
                main,
                stateQueue,
                settings,
                *terms,
                [this] { return installer->status(); },
                [this] { return installer->pendingRename(); },
                [this](DriverInstaller::Completion done) { installer->install(std::move(done)); },
                [this] { return permissions.microphonePermission(); },
                [this] { return permissions.systemAudioPermission(); },
                [this](auto done) {
                    permissions.requestMicrophoneAccess(std::nullopt, std::move(done));
                },
                [this](auto done) { permissions.requestSystemAudioAccess(std::move(done)); },
                [](PrivacyPane) {},
                [this] { return loginItem; },
                [this](bool on) { loginItem = on; },
                [this](std::optional<bool> on) {
                    if (on) settings.set("stats.enabled", *on);
                },
                false,
                [] { return std::optional<std::string>("Microphone"); },
                [] {},
                [] {},
                [this](bool on) { echo = on; },
            },
            [this] { ++finished; }, [this] { ++quits; });
        const char* folder = std::getenv("VVX_SETUP_PICTURES");
        pictures = folder ? folder : VVX_PICTURES;
    }

    // Evaluates script in the page and waits for its value.
    QVariant js(const QString& script) {
        QVariant result;
        bool done = false;
        if (!window->view()) return {};
        window->view()->page()->runJavaScript(script, [&](const QVariant& value) {
            result = value;
            done = true;
        });
        waitUntil([&] { return done; }, 10000);
        return result;
    }
    std::string step() {
        return js("document.body ? document.body.dataset.step || '' : ''").toString().toStdString();
    }
    std::string text(const char* id) {
        return js(QStringLiteral("document.getElementById('%1').textContent").arg(id))
            .toString()
            .toStdString();
    }
    std::string focused() {
        return js("document.activeElement ? document.activeElement.id : ''")
            .toString()
            .toStdString();
    }
    void click(const char* id) {
        js(QStringLiteral("document.getElementById('%1').click()").arg(id));
    }
    bool reaches(const std::string& name) {
        return waitUntil([&] { return step() == name; });
    }
    // The window as the user sees it, at the display's scale.
    void picture(const std::string& name, QWidget* widget = nullptr) {
        QWidget* shown = widget ? widget : window->view()->window();
        // The page paints its step after a frame or two.
        waitUntil([] { return false; }, 300);
        const qreal scale = shown->devicePixelRatioF();
        const std::string file =
            pictures + "/setup-" + name + "@" + std::to_string(static_cast<int>(scale)) + "x.png";
        EXPECT_TRUE(shown->grab().save(QString::fromStdString(file))) << file;
    }
    bool deviceExists(const std::string& uid) { return audio.deviceIdForUID(uid).has_value(); }
};

TEST_F(OnboardingWindowTest, ANewUserIsGuidedFromWelcomeToAWorkingMicrophone) {
    // A fresh machine: the sound server has no virtual microphone.
    for (const std::string module : {"module-remap-source", "module-null-sink"}) {
        std::istringstream list(server.pactl({"list", "short", "modules"}));
        for (std::string line; std::getline(list, line);)
            if (line.find(module) != std::string::npos && line.find("Veilvox") != std::string::npos)
                server.pactl({"unload-module", line.substr(0, line.find('\t'))});
    }
    ASSERT_TRUE(waitUntil([&] { return !deviceExists("Veilvox_Mic"); }));

    window->show();
    ASSERT_TRUE(reaches("welcome")) << "the first state starts the page at welcome";
    picture("1-welcome");

    click("welcome-next");
    ASSERT_TRUE(reaches("terms"));
    EXPECT_EQ(text("terms-title"), "Veilvox Terms of Use, version 1");
    EXPECT_NE(text("terms-body").find("<script>alert(1)</script>"), std::string::npos)
        << "outside text is shown as text";
    picture("2-terms");

    click("terms-decline");
    QMessageBox* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        sheet = window->view() ? window->view()->window()->findChild<QMessageBox*>() : nullptr;
        return sheet && sheet->isVisible();
    }));
    EXPECT_EQ(sheet->text(), "Quit Veilvox?");
    picture("2b-decline", sheet);
    for (QAbstractButton* button : sheet->buttons())
        if (button->text() == "Back to Terms") button->click();
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(step(), "terms") << "Back to Terms leaves the page where it was";

    // Newer terms arrive while the page shows version 1, and the user agrees to what they see:
    // that is refused and the new terms are shown.
    site.document = Terms::encodeDocument(doc(2)).dump();
    bool clicked = false;
    terms->refresh(0, [&] {
        window->view()->page()->runJavaScript("document.getElementById('terms-agree').click()");
        clicked = true;
    });
    ASSERT_TRUE(waitUntil([&] { return clicked; }));
    ASSERT_TRUE(
        waitUntil([&] { return text("terms-title") == "Veilvox Terms of Use, version 2"; }));
    EXPECT_FALSE(settings.contains("termsAcceptedVersion"));
    EXPECT_EQ(step(), "terms");

    click("terms-agree");
    ASSERT_TRUE(reaches("install"));
    EXPECT_EQ(settings.intValue("termsAcceptedVersion"), 2);
    picture("3-install");

    click("install-run");
    ASSERT_TRUE(
        waitUntil([&] { return text("driver-text") == "The Veilvox microphone is ready"; }, 30000))
        << text("driver-text") << " " << text("driver-error");
    EXPECT_TRUE(deviceExists("Veilvox_Mic"));
    EXPECT_TRUE(deviceExists("Veilvox_Feed"));
    EXPECT_EQ(focused(), "install-next") << "Enter goes on where Add Microphone was";
    picture("4-installed");

    click("install-next");
    ASSERT_TRUE(reaches("mic"));
    EXPECT_EQ(text("mic-name"), "Your microphone: Microphone");
    picture("5-mic");

    click("mic-next");
    ASSERT_TRUE(reaches("systemAudio"));
    picture("6-system-audio");
    click("echo-use");
    ASSERT_TRUE(reaches("login")) << "echo cancellation on, the page moves on";
    EXPECT_EQ(echo, true);
    EXPECT_EQ(settings.boolValue("setupSkippedSystemAudio"), false);
    click("login-switch");
    ASSERT_TRUE(waitUntil([&] { return loginItem; }));
    ASSERT_TRUE(
        waitUntil([&] { return js("document.getElementById('login-switch').checked").toBool(); }));
    picture("7-login");

    click("login-next");
    ASSERT_TRUE(reaches("stats"));
    picture("8-stats");
    click("stats-yes");
    ASSERT_TRUE(reaches("done"));
    EXPECT_EQ(settings.boolValue("stats.enabled"), true);
    picture("9-done");

    // A double click: the second "finish" reaches a window already closed.
    js("var b = document.getElementById('done-finish'); b.click(); b.click();");
    ASSERT_TRUE(waitUntil([&] { return finished >= 1 && !window->isVisible(); }));
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(settings.boolValue("setupDone"), true);

    // Later the shipped configuration is newer than the installed one: a returning user whose
    // only problem that is starts at the install step.
    const auto fragment = fragmentPath(SoundServer::pulseAudio, {dir / "pulse", dir / "pipewire"});
    std::ofstream(fragment) << fragmentText(SoundServer::pulseAudio, "0");
    ASSERT_EQ(installer->status(), DriverInstaller::State::update);
    window->show();
    ASSERT_TRUE(reaches("install"));
    EXPECT_EQ(text("install-run"), "Update Microphone");
    picture("10-update");
}

// Whatever a document in the view tries, the view keeps our page, only files beside it load, and
// nothing but our page's own clicks reach the bridge.
TEST_F(OnboardingWindowTest, OnlyOurPageStandsInTheViewAndDrivesTheBridge) {
    QImage tile(256, 256, QImage::Format_ARGB32);
    tile.fill(Qt::red);
    ASSERT_TRUE(tile.save(QString::fromStdString((dir / "outside.png").string())));
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(tile)));
    window->show();
    ASSERT_TRUE(reaches("welcome"));
    const QUrl ours = window->view()->url();
    EXPECT_TRUE(window->view()->window()->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(window->view()->window()->windowFlags().testFlag(Qt::WindowMaximizeButtonHint))
        << "a window of fixed size offers no maximise";
    EXPECT_TRUE(waitUntil([&] {
        return js("document.getElementById('app-icon').naturalWidth").toInt() == 144;
    })) << "the page shows the application's icon";

    // A document that would accept the terms, share statistics and finish with no click.
    const QString foreign = QStringLiteral(
        "<script>vvxPost({action:'acceptTerms',version:1});"
        "vvxPost({action:'setShareStats',on:true});vvxPost({action:'finish'});</script>");
    const QString outside =
        QUrl::fromLocalFile(QString::fromStdString((dir / "x.html").string())).toString();
    std::ofstream(dir / "x.html") << foreign.toStdString();
    struct Case {
        const char* what;
        QString script;
    } cases[] = {
        {"a data: document",
         "location.href = 'data:text/html,' + encodeURIComponent(" + literal(foreign) + ")"},
        {"another local file", "location.href = '" + outside + "'"},
        {"about:blank", "location.href = 'about:blank'"},
        {"a web page by script", "location.href = 'https://veilvox.invalid/'"},
        {"a frame", "var f = document.createElement('iframe'); f.src = '" + outside +
                        "'; document.body.appendChild(f)"},
        {"a frame of inline text", "var f = document.createElement('iframe'); f.srcdoc = " +
                                       literal(foreign) + "; document.body.appendChild(f)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        js(c.script);
        waitUntil([] { return false; }, 700);
        EXPECT_EQ(window->view()->url(), ours);
        EXPECT_EQ(step(), "welcome") << "the page is still there";
    }
    window->view()->page()->setHtml(foreign, ours);
    waitUntil([] { return false; }, 700);
    EXPECT_EQ(step(), "welcome");
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(settings.contains("termsAcceptedVersion"));
    EXPECT_FALSE(settings.contains("stats.enabled"));
    EXPECT_FALSE(settings.contains("setupDone"));
    EXPECT_TRUE(window->isVisible());

    // A file dropped on the view is refused wherever it lands.
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / "x.html").string()))});
    auto targets = window->view()->findChildren<QWidget*>();
    targets.append(window->view());
    for (QWidget* target : targets) {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &dropped, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        EXPECT_FALSE(enter.isAccepted()) << target->metaObject()->className();
    }

    // A file beyond the page's folder doesn't load into it.
    js("var i = new Image(); i.onload = function () { document.body.dataset.probe = 'loaded'; };"
       "i.onerror = function () { document.body.dataset.probe = 'refused'; };"
       "i.src = '" +
       QUrl::fromLocalFile(QString::fromStdString((dir / "outside.png").string())).toString() +
       "';");
    EXPECT_TRUE(
        waitUntil([&] { return !js("document.body.dataset.probe || ''").toString().isEmpty(); }));
    EXPECT_EQ(js("document.body.dataset.probe").toString(), "refused");
    QApplication::setWindowIcon(QIcon());
}

// Tab goes round the step's controls and never rests on the page itself.
TEST_F(OnboardingWindowTest, TabGoesRoundTheStepsControls) {
    window->show();
    ASSERT_TRUE(reaches("welcome"));
    click("welcome-next");
    ASSERT_TRUE(reaches("terms"));
    EXPECT_EQ(focused(), "terms-agree") << "each step starts on its main button";
    const auto tab = [&](bool back) {
        js(QStringLiteral("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', "
                          "{key: 'Tab', shiftKey: %1, bubbles: true, cancelable: true}))")
               .arg(back ? "true" : "false"));
        return focused();
    };
    std::vector<std::string> forward;
    for (int i = 0; i < 4; ++i)
        forward.push_back(tab(false));
    // The terms' text scrolls by keyboard, so it is a stop of its own.
    EXPECT_EQ(forward, (std::vector<std::string>{"terms-body", "terms-link", "terms-decline",
                                                 "terms-agree"}));
    EXPECT_EQ(tab(false), "terms-body") << "past the last, the first";
    EXPECT_EQ(tab(true), "terms-agree") << "before the first, the last";
    EXPECT_EQ(tab(true), "terms-decline");
}

// At scale 2 a 1080-line screen has 540 lines to give: the window is made smaller than its page
// (760 × 481 for the page, below its frame and menu bar). Every step's buttons can still be
// reached, the install step's with a failure's text under its status too.
TEST_F(OnboardingWindowTest, EveryStepsButtonsCanBeReachedInAWindowMadeSmaller) {
    // The welcome shows the application's icon above its heading when there is one.
    QPixmap icon(144, 144);
    icon.fill(QColor(124, 58, 237));
    QGuiApplication::setWindowIcon(QIcon(icon));
    window->show();
    ASSERT_TRUE(reaches("welcome"));
    QWidget* frame = window->view()->window();
    frame->setFixedSize(760, 481);
    ASSERT_TRUE(waitUntil([&] { return js("window.innerHeight").toInt() == 481; }))
        << "the page never took the window's new height";
    js("document.getElementById('driver-error').textContent = 'The Veilvox microphone couldn’t "
       "be added: the sound server refused to load module-null-sink (Access denied). Restart the "
       "sound server, or log out and in again, then try once more.';"
       "document.getElementById('driver-note').textContent = 'Another program may be holding "
       "the sound server.'");
    for (const char* name :
         {"welcome", "terms", "install", "mic", "systemAudio", "login", "stats", "done"}) {
        SCOPED_TRACE(name);
        // The step shown as the page shows it, the last of its shown buttons scrolled to.
        const QString placed =
            js(QStringLiteral("(function (name) {"
                              "  document.querySelectorAll('.step').forEach(function (s) {"
                              "    s.classList.toggle('current', s.dataset.step === name); });"
                              "  document.getAnimations().forEach(function (a) { a.finish(); });"
                              "  var shown = Array.prototype.filter.call("
                              "    document.querySelectorAll('.step.current .actions button'),"
                              "    function (b) { return b.offsetParent !== null; });"
                              "  if (!shown.length) return 'no button';"
                              "  shown[shown.length - 1].scrollIntoView({block: 'nearest'});"
                              "  var cut = shown.filter(function (b) {"
                              "    var r = b.getBoundingClientRect();"
                              "    return r.top < 0 || r.bottom > window.innerHeight ||"
                              "           r.left < 0 || r.right > window.innerWidth; });"
                              "  return cut.map(function (b) { var r = b.getBoundingClientRect();"
                              "    return b.id + ' at ' + r.top + '..' + r.bottom + ' of ' +"
                              "           window.innerHeight; }).join(', ');"
                              "})('%1')")
                   .arg(QString::fromLatin1(name)))
                .toString();
        EXPECT_EQ(placed.toStdString(), "") << "buttons out of reach";
        picture(std::string("small-") + name);
    }
}

TEST(OnboardingPage, QueryItemsComeFromTheEnvironment) {
    struct Case {
        const char *query, *slide, *expected;
    } cases[] = {
        {"a=1&b=2", "3", "a=1&b=2&slide=3"},
        {nullptr, "3", "slide=3"},
        {"a=1", nullptr, "a=1"},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        c.query ? ::setenv("VVX_SETUP_QUERY", c.query, 1) : ::unsetenv("VVX_SETUP_QUERY");
        c.slide ? ::setenv("VVX_SETUP_SLIDE", c.slide, 1) : ::unsetenv("VVX_SETUP_SLIDE");
        const QUrl url = SetupWindow::pageUrl();
        EXPECT_TRUE(url.isLocalFile()) << "the page comes from the bundle";
        EXPECT_TRUE(url.path().endsWith("/Onboarding/index.html")) << url.path().toStdString();
        EXPECT_EQ(url.query().toStdString(), c.expected);
    }
    ::unsetenv("VVX_SETUP_QUERY");
    ::unsetenv("VVX_SETUP_SLIDE");
}

} // namespace
} // namespace vvx::setup

// The application lives in main: the web engine must shut down before the process ends.
int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
