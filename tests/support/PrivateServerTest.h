#pragma once
// The fixture of the integration tests: a private audio server of the test's own and the
// libpulse audio system connected to it, with lookups that fail the test when a device is
// missing.

#include "engine/io/AudioDevice.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "tests/support/PrivatePulseServer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <string>

namespace vvx::testing {

// Raises the calling thread to the priority a desktop gives audio (nice -11), where the system
// allows it; threads it starts later inherit it. Other work on the machine then can't starve the
// few milliseconds of buffering of the streams these tests open; what the tests check, the
// audio that comes through, stays the same.
struct AudioPriority {
    AudioPriority() { ::setpriority(PRIO_PROCESS, 0, -11); }
};

class PrivateServerTest : public ::testing::Test {
  protected:
    AudioPriority priority; // first: the backend's threads start with it
    PrivatePulseServer server;
    platform::PulseAudioSystem system{
        platform::PulseAudioSystem::Options{.server = server.address()}};

    std::uint32_t idOf(const std::string& uid) {
        const auto id = system.deviceIdForUID(uid);
        if (!id) ADD_FAILURE() << "no device " << uid;
        return id.value_or(0);
    }
    engine::AudioDevice device(const std::string& uid) {
        auto found = engine::AudioDevice::fromUID(system, uid);
        if (!found) ADD_FAILURE() << "no device " << uid;
        return found.value_or(engine::AudioDevice{});
    }
};

} // namespace vvx::testing
