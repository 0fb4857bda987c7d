/*
 * Checks how Permissions tracks the microphone answer, which only the audio server can change by
 * refusing or opening a capture. Permissions takes a main executor, an audio system and a checks
 * executor. A microphone request runs a short capture on the checks executor and posts the answer
 * back to main, so each test runs the two ManualExecutors in turn to see where each step happens.
 * System audio needs no such trial.
 */
#include "app/setup/Permissions.h"

#include "platform/CaptureAccess.h"
#include "platform/Log.h"
#include "platform/ManualExecutor.h"
#include "platform/SimulatedAudioSystem.h"
#include "tests/support/DeviceInfo.h"

#include <gtest/gtest.h>

namespace vvx::setup {
namespace {

using platform::StreamStage;

// With no notes the answer is granted, checked through its raw spelling. A refusal turns it to
// denied and an opened stream turns it back, so the answer follows the latest note and does not
// latch.
TEST(Permissions, TheMicrophoneIsGrantedUntilTheServerRefusesIt) {
    platform::ManualExecutor main, checks;
    platform::SimulatedAudioSystem audio;
    Permissions permissions(main, audio, checks);
    EXPECT_EQ(rawValue(permissions.microphonePermission()), "granted");
    permissions.noteMicrophoneRefused();
    EXPECT_EQ(permissions.microphonePermission(), Permission::denied);
    permissions.noteMicrophoneOpened();
    EXPECT_EQ(permissions.microphonePermission(), Permission::granted);
}

// Trying again captures the microphone for a moment: only the server refusing that capture is
// a refusal; a capture that starts ends one, and any other failure leaves the answer as it was.
TEST(Permissions, TryingAgainCapturesTheMicrophoneAndSaysHowItEnded) {
    // Each case sets the state before the request, an optional failure injected at opening or at
    // start, and whether a device is passed at all. The expected answer must match both the
    // callback's argument and the stored permission, and logged is a substring that some log line
    // must contain.
    struct Case {
        const char* name;
        bool refusedBefore;
        std::optional<platform::AudioFailure> openFailure;
        // Zero means the start succeeds, because only a non-zero status is injected below.
        platform::AudioStatus startFailure;
        bool noMicrophone;
        Permission expected;
        const char* logged;
    } cases[] = {
        {"a capture that starts",
         true,
         {},
         0,
         false,
         Permission::granted,
         "capture started on USB Mic"},
        {"refused at start",
         false,
         {},
         platform::kAccessDenied,
         false,
         Permission::denied,
         "refused the capture"},
        {"refused at opening", false,
         platform::AudioFailure{"pa_stream_connect_record", platform::kAccessDenied,
                                StreamStage::device},
         0, false, Permission::denied, "refused the capture"},
        {"a connection turned away is no refusal", false,
         platform::AudioFailure{"pa_context_connect", platform::kAccessDenied,
                                StreamStage::connect},
         0, false, Permission::granted, "pa_context_connect failed"},
        {"no microphone leaves a refusal standing",
         true,
         {},
         0,
         true,
         Permission::denied,
         "no microphone to try"},
        {"another failure leaves a refusal standing",
         true,
         {},
         platform::SimulatedAudioSystem::noSuchDevice,
         false,
         Permission::denied,
         "microphone check: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualExecutor main, checks;
        platform::SimulatedAudioSystem audio;
        // There are two devices, so the capture has to open the id it is given; the "USB Mic" log
        // line in the first case shows that the second device was used.
        audio.addDevice(testing::deviceInfo("alsa_input.pci", "Built-in Mic", 2, 0,
                                            platform::Transport::builtIn));
        const auto usb = audio.addDevice(
            testing::deviceInfo("alsa_input.usb", "USB Mic", 1, 0, platform::Transport::usb));
        Permissions permissions(main, audio, checks);
        // Refusing beforehand lets the failure cases show that the answer stayed denied rather
        // than falling back to the default granted.
        if (c.refusedBefore) permissions.noteMicrophoneRefused();
        if (c.openFailure)
            audio.failNextOpenStream(c.openFailure->step, c.openFailure->status,
                                     c.openFailure->stage);
        if (c.startFailure) audio.failNextStart(c.startFailure);
        platform::LogCapture log;
        std::optional<Permission> answered;
        // An empty optional stands for no microphone, which must log "no microphone to try" and
        // keep the earlier refusal.
        permissions.requestMicrophoneAccess(c.noMicrophone ? std::nullopt
                                                           : std::optional<std::uint32_t>(usb),
                                            [&](Permission p) { answered = p; });
        // The three runs check the order of the hops. Main alone must not answer, since the
        // capture is queued on checks; checks alone must not answer, since the result is posted
        // back to main; only the second main run delivers the answer.
        main.runPending();
        EXPECT_FALSE(answered) << "the capture runs on the check queue";
        checks.runPending();
        EXPECT_FALSE(answered) << "answered on the main executor";
        main.runPending();
        EXPECT_EQ(answered, c.expected);
        EXPECT_EQ(permissions.microphonePermission(), c.expected);
        EXPECT_TRUE(log.contains(c.logged)) << ::testing::PrintToString(log.lines());
        // Whatever the outcome, no stream may still be open once the answer arrives.
        EXPECT_EQ(audio.liveStreamCount(), 0u) << "the capture ends at once";
    }
}

// The callback fires inside requestSystemAudioAccess itself, with no executor run. The raw
// spellings of the other two values are checked here too.
TEST(Permissions, SystemAudioNeedsNoPermissionAndAnswersAtOnce) {
    platform::ManualExecutor main, checks;
    platform::SimulatedAudioSystem audio;
    Permissions permissions(main, audio, checks);
    std::optional<Permission> answered;
    permissions.requestSystemAudioAccess([&](Permission p) { answered = p; });
    EXPECT_EQ(answered, Permission::granted);
    EXPECT_EQ(rawValue(Permission::unknown), "unknown");
    EXPECT_EQ(rawValue(Permission::denied), "denied");
}

} // namespace
} // namespace vvx::setup
