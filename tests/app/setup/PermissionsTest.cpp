#include "app/setup/Permissions.h"

#include "platform/ManualExecutor.h"

#include <gtest/gtest.h>

namespace vvx::setup {
namespace {

TEST(Permissions, TheMicrophoneIsGrantedUntilTheServerRefusesIt) {
    platform::ManualExecutor main;
    Permissions permissions(main);
    EXPECT_EQ(rawValue(permissions.microphonePermission()), "granted");
    permissions.noteMicrophoneRefused();
    std::optional<Permission> answered;
    permissions.requestMicrophoneAccess([&](Permission p) { answered = p; });
    EXPECT_FALSE(answered) << "answered on the main executor";
    EXPECT_EQ(permissions.microphonePermission(), Permission::granted)
        << "asking again forgets the refusal: the next capture asks the server";
    main.runPending();
    EXPECT_EQ(answered, Permission::granted);
    permissions.noteMicrophoneRefused();
    EXPECT_EQ(permissions.microphonePermission(), Permission::denied);
    permissions.noteMicrophoneOpened();
    EXPECT_EQ(permissions.microphonePermission(), Permission::granted);
}

TEST(Permissions, SystemAudioNeedsNoPermissionAndAnswersAtOnce) {
    platform::ManualExecutor main;
    Permissions permissions(main);
    std::optional<Permission> answered;
    permissions.requestSystemAudioAccess([&](Permission p) { answered = p; });
    EXPECT_EQ(answered, Permission::granted);
    EXPECT_EQ(rawValue(Permission::unknown), "unknown");
    EXPECT_EQ(rawValue(Permission::denied), "denied");
}

} // namespace
} // namespace vvx::setup
