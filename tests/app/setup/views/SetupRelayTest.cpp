// The relay between the application and the set-up process, with a stand-in for the set-up
// process (RelayChild.cpp): frames both ways, the ends a window can come to and what the user is
// told of each, and the set-up process ending with the application's side.

#include "app/setup/views/FrameChannel.h"
#include "app/setup/views/OnboardingWindow.h"
#include "app/setup/views/SetupProcess.h"
#include "platform/Log.h"
#include "platform/ManualExecutor.h"
#include "tests/app/setup/FakeHttpClient.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vvx::setup {
namespace {

// Polls the condition, giving Qt up to 20 ms of events and then a 2 ms sleep on each turn, and
// gives up only once more than the limit has passed. The condition is checked before the clock, so
// one that holds at the deadline still counts. Given a condition that never holds, it simply pumps
// events for the given span.
bool waitUntil(const std::function<bool()>& condition, int milliseconds = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        // The tests never run an event loop of their own, so socket reads and the process's hooks
        // only get a chance to run here.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Signal 0 only probes for the process. A zombie still answers, so this turns true only once the
// child has been reaped; any other error, such as EPERM, counts as still there.
bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Returns the first visible message box among the top-level widgets, or null when none is showing.
QMessageBox* shownAlert() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) return box;
    return nullptr;
}

class SetupRelayTest : public ::testing::Test {
  protected:
    void SetUp() override { app::ensureOffscreenApplication(); }
    // The process goes first so that an end it reports is handled before the sweep. Each close
    // hides the box, which lets the loop move past it; otherwise the next test would find the
    // previous test's alert.
    void TearDown() override {
        process.reset();
        while (QMessageBox* box = shownAlert())
            box->close();
        QCoreApplication::processEvents();
    }

    // A later call replaces and destroys any earlier process. The hooks record, in order: each
    // posted payload, each quit, each menu item, and whether the end was unexpected.
    void start(const char* mode = "echo", const char* program = VVX_RELAY_CHILD,
               const std::string& argument = {}) {
        QStringList command{QString::fromUtf8(program), QString::fromUtf8(mode)};
        if (!argument.empty()) command << QString::fromStdString(argument);
        process = std::make_unique<SetupProcess>(
            command,
            SetupProcess::Hooks{[this](const std::string& json) { posted.push_back(json); },
                                [this] { ++quits; },
                                [this](const std::string& item) { menu.push_back(item); },
                                [this](bool unexpectedly) { ended = unexpectedly; }});
    }
    // The stand-in posts its process id first.
    pid_t childPid() {
        // Waiting for an end as well as a post stops a child that never starts from stalling here.
        // In that case the result is 0, which fails the callers' ASSERT_GT.
        EXPECT_TRUE(waitUntil([&] { return !posted.empty() || ended; }))
            << "waited for the set-up process's first post";
        return posted.empty() ? 0 : static_cast<pid_t>(std::stol(posted.front()));
    }

    std::unique_ptr<SetupProcess> process;
    std::vector<std::string> posted;
    std::vector<std::string> menu;
    int quits = 0;
    // Empty until the end hook fires; after that it holds true for an unexpected end and false for
    // an announced one.
    std::optional<bool> ended;
};

TEST_F(SetupRelayTest, FramesGoBothWaysAndAClosedWindowEndsTheProcessQuietly) {
    platform::LogCapture log;
    start();
    const pid_t child = childPid();
    ASSERT_GT(child, 0);

    // A state push far larger than the socket's buffer, written and read in pieces.
    const std::string state = "window.vvxUpdate(" + std::string(3'000'000, 's') + ")";
    process->send(FrameType::evaluate, state);
    process->send(FrameType::evaluate, "second");
    ASSERT_TRUE(waitUntil([&] { return posted.size() == 3; })) << posted.size();
    EXPECT_EQ(posted[1], state);
    EXPECT_EQ(posted[2], "second") << "frames keep their order";

    process->send(FrameType::raise);
    process->send(FrameType::declineSheet);
    // The two answers are awaited together because their order is not part of the contract.
    ASSERT_TRUE(waitUntil([&] { return quits == 1 && menu.size() == 1; }));
    EXPECT_EQ(menu[0], "about");

    process->send(FrameType::close);
    ASSERT_TRUE(waitUntil([&] { return ended.has_value(); })) << "waited for the process's end";
    EXPECT_FALSE(*ended) << "a window that said it closed ended as expected";
    EXPECT_TRUE(waitUntil([&] { return processGone(child); })) << "the process is reaped";
    EXPECT_EQ(shownAlert(), nullptr);
    EXPECT_FALSE(log.contains("closed unexpectedly"));
}

// However the process ends without its window saying so, the window counts as closed, the log
// says why and the user is told how to go on.
TEST_F(SetupRelayTest, AnUnexpectedEndIsReportedLoggedAndToldToTheUser) {
    // kill means the test kills the child itself. garble and huge end the channel with their own
    // bad bytes. logged is a substring the log must contain.
    struct Case {
        const char* what;
        const char* mode;
        bool kill;
        const char* logged;
    } cases[] = {
        {"killed", "echo", true, "crashed or was killed"},
        {"a frame of no known type", "garble", false, "unexpected type 200"},
        {"an oversized frame", "huge", false, "more than"},
    };
    // The fixture lives across the cases, so posted and ended are reset each time. Without that,
    // childPid and the end wait would see the previous case's values at once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::LogCapture log;
        posted.clear();
        ended.reset();
        start(c.mode);
        const pid_t child = childPid();
        ASSERT_GT(child, 0);
        // Only the killed case needs this. The other modes send their bad bytes right after the
        // id.
        if (c.kill) ::kill(child, SIGKILL);
        ASSERT_TRUE(waitUntil([&] { return ended.has_value(); })) << "waited for the end";
        EXPECT_TRUE(*ended);
        EXPECT_TRUE(log.contains(c.logged)) << "the log says why";
        EXPECT_TRUE(log.contains("closed unexpectedly"));
        EXPECT_TRUE(waitUntil([&] { return processGone(child); })) << "it is ended";
        QMessageBox* alert = shownAlert();
        ASSERT_NE(alert, nullptr) << "the user is told";
        EXPECT_EQ(alert->text(), "Set-up closed unexpectedly");
        EXPECT_NE(alert->informativeText().indexOf("Settings › Audio › “Run Setup Again…”"), -1)
            << alert->informativeText().toStdString();
        // Closing the alert is needed so the next case's shownAlert finds that case's own box.
        alert->close();
        process.reset();
    }
}

// A set-up program that can't run won't the next time either: the user is told to mend it.
TEST_F(SetupRelayTest, AProgramThatCantStartIsReportedAsSuch) {
    platform::LogCapture log;
    // No id is ever posted, so the test waits for the end directly instead of calling childPid.
    start("echo", "/nonexistent/veilvox-setup");
    ASSERT_TRUE(waitUntil([&] { return ended.has_value(); })) << "waited for the end";
    EXPECT_TRUE(*ended);
    EXPECT_TRUE(log.contains("its program /nonexistent/veilvox-setup couldn't start"));
    QMessageBox* alert = shownAlert();
    ASSERT_NE(alert, nullptr) << "the user is told";
    EXPECT_EQ(alert->text(), "Set-up couldn’t open");
    EXPECT_NE(alert->informativeText().indexOf("Install Veilvox again"), -1);
}

// The application's side gone (its socket closed, as at the application's end), the set-up
// process ends by itself, and nothing is reported to a side that is gone. The stand-in ignores
// the parting "close", so only the closed socket can end it, and says so before the kill that
// would follow.
TEST_F(SetupRelayTest, TheSetupProcessEndsWithTheApplicationsSide) {
    testing::TempDir dir;
    const auto mark = dir.path() / "ended";
    start("deaf", VVX_RELAY_CHILD, mark.string());
    const pid_t child = childPid();
    ASSERT_GT(child, 0);
    // Destroying the SetupProcess closes the application's socket. ended must stay empty
    // afterwards: destruction does not fire the end hook.
    process.reset();
    EXPECT_TRUE(waitUntil([&] { return processGone(child); }))
        << "waited for the set-up process to end";
    EXPECT_TRUE(std::filesystem::exists(mark)) << "the closed socket ended it, not a kill";
    EXPECT_FALSE(ended.has_value());
    EXPECT_EQ(shownAlert(), nullptr);
}

// The set-up logic in the application, its window in the stand-in: the logic hears of the
// window's end however it came, at once, and only once.
class OnboardingWindowRelayTest : public SetupRelayTest {
  protected:
    // Members are built in this order and destroyed in reverse, so the window goes before the
    // Terms and the executor it was given.
    testing::TempDir dir;
    platform::ManualExecutor main;
    FakeHttpClient http{main};
    platform::MemorySettingsStore settings;
    std::unique_ptr<Terms> terms;
    int finished = 0, closed = 0, logicQuits = 0;
    std::unique_ptr<OnboardingWindow> window;

    void makeWindow(const char* mode) {
        std::ofstream(dir / "terms.json")
            << Terms::encodeDocument({"Veilvox", "Terms", 1, "today", {"Text."}}).dump();
        terms = std::make_unique<Terms>(Terms::Environment{http, main, main, settings,
                                                           dir / "terms.json", dir / "data",
                                                           AppInfo{"0.1.0", "1", "", ""}});
        window = std::make_unique<OnboardingWindow>(
            Onboarding::Environment{
                main,
                main,
                settings,
                *terms,
                [] { return DriverInstaller::State::installed; },
                [] { return std::optional<std::string>(); },
                [](DriverInstaller::Completion) {},
                [] { return Permission::granted; },
                [] { return Permission::granted; },
                [](auto) {},
                [](auto) {},
                [](PrivacyPane) {},
                [] { return false; },
                [](bool) {},
                [](std::optional<bool>) {},
                false,
                [] { return std::optional<std::string>(); },
                [] {},
                [] {},
                [](bool) {},
            },
            OnboardingWindow::Hooks{[this] { ++finished; },
                                    [this] { ++logicQuits; },
                                    [this] {
                                        ++closed;
                                        // These checks run inside the hook, so they require the
                                        // window to be hidden and the logic closed before the
                                        // closed hook is called.
                                        EXPECT_FALSE(window->isVisible());
                                        EXPECT_FALSE(window->logic().isOpen());
                                    },
                                    {}},
            QStringList{QStringLiteral(VVX_RELAY_CHILD), QString::fromUtf8(mode)});
    }
};

TEST_F(OnboardingWindowRelayTest, AFinishFromThePageClosesTheWindowOnce) {
    makeWindow("finish");
    window->show();
    EXPECT_TRUE(window->isVisible()) << "visible from the start of the set-up process";
    EXPECT_TRUE(window->logic().isOpen());
    ASSERT_TRUE(waitUntil([&] { return closed > 0; })) << "waited for Finish to close set-up";
    // Pumps 300 ms more, so a second finish or close, if the second click were handled, would show
    // up in the counters.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(finished, 1) << "the second click reached a window already closed";
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(settings.boolValue("setupDone"), true);
    EXPECT_EQ(shownAlert(), nullptr);
}

TEST_F(OnboardingWindowRelayTest, ASetupProcessThatDiesIsAClosedWindowAndOpensAgain) {
    makeWindow("die");
    window->show();
    ASSERT_TRUE(waitUntil([&] { return closed == 1; }))
        << "waited for the window to count as closed";
    EXPECT_NE(shownAlert(), nullptr) << "the user is told";
    EXPECT_EQ(finished, 0);
    // Showing the window again must start set-up anew after a crash.
    window->show();
    EXPECT_TRUE(window->isVisible()) << "set-up opens again";
    EXPECT_TRUE(window->logic().isOpen());
}

// What the stand-in (and the set-up process) do on the application's frames: a broken stream
// or a hung-up peer ends the channel once, with the reason, and nothing after it is handed on.
TEST(FrameChannel, ABrokenOrClosedStreamEndsTheChannelOnceWithItsReason) {
    app::ensureOffscreenApplication();
    struct Case {
        const char* what;
        std::string bytes;
        bool hangUp;
        const char* reason;
    } cases[] = {
        {"garbage", "\x07garbage", false, "unexpected type 7"},
        {"an oversized frame", std::string("\x01\xff\xff\xff\xff", 5), false, "more than"},
        {"a hang-up", "", true, "closed the connection"},
        {"a hang-up in the middle of a frame", std::string("\x01\x05\0\0\0ab", 7), true,
         "closed the connection"},
    };
    // Each case uses a fresh socket pair. The channel listens on ends[0], and the test writes and
    // hangs up on ends[1].
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        std::vector<Frame> frames;
        std::vector<std::string> reasons;
        FrameChannel channel(ends[0], {FrameType::evaluate, FrameType::close},
                             {[&](const Frame& frame) { frames.push_back(frame); },
                              [&](const std::string& reason) { reasons.push_back(reason); }});
        // Frames are laid out as a good "before", then the case's bytes, then a good "after"
        // unless the peer hangs up. The "after" frame must never reach the handler, because it
        // follows the break.
        const std::string bytes =
            encodeFrame(FrameType::evaluate, "before") + c.bytes +
            (c.hangUp ? std::string() : encodeFrame(FrameType::close, "after"));
        // One write carries everything, so the channel may meet the break within the same read as
        // the good frame.
        ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        if (c.hangUp) ::close(ends[1]);
        ASSERT_TRUE(waitUntil([&] { return !reasons.empty(); })) << "waited for the end";
        // A further 100 ms lets any second end report arrive before the count is checked.
        waitUntil([] { return false; }, 100);
        EXPECT_EQ(reasons.size(), 1u);
        EXPECT_NE(reasons[0].find(c.reason), std::string::npos) << reasons[0];
        EXPECT_EQ(frames, (std::vector<Frame>{{FrameType::evaluate, "before"}}));
        EXPECT_FALSE(channel.isOpen());
        channel.send(FrameType::posted, "nothing goes out after the end");
        if (!c.hangUp) {
            char byte;
            // With no data, recv returns -1; if the channel has closed its end, it returns 0.
            // Either way, ≤ 0 means no byte was sent. In hang-up cases ends[1] is already closed,
            // so the check is skipped.
            EXPECT_LE(::recv(ends[1], &byte, 1, MSG_DONTWAIT), 0) << "a frame went out";
            ::close(ends[1]);
        }
    }
}

} // namespace
} // namespace vvx::setup
