// The whole stick road over pseudo-terminals: the simulated stick is found through a stable
// device link, announces older firmware, pairs, exchanges status and call audio, and receives a
// firmware update through the simulated ROM loader on the installer's own thread, after which
// the restarted stick confirms the new version on the same device link.

#include "tests/app/accessory/ManagerHarness.h"

#include "platform/SerialQueue.h"
#include "tests/support/RomLoaderSimulator.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vvx::accessory::test {
namespace {

using AccessoryWire::Frame;
using Setup = AccessoryFirmwareSetup::State;

TEST(AccessoryEndToEnd, FoundAnnouncedPairedTalkingAndUpdatedThroughTheROMLoader) {
    platform::SerialQueue flashQueue("veilvox.stick-flash");
    ManagerHarness h(&flashQueue);
    testing::RomLoaderSimulator rom({});
    const auto installed = testing::TestFirmwareImage::standard(5);
    for (const auto& r : installed.manifest["regions"])
        rom.writeFlash(r["offset"].get<std::uint32_t>(),
                       installed.contents.at(r["name"].get<std::string>()));
    // The stick's stable name, as udev's by-id link gives it, pointing at its pseudo-terminal.
    testing::TempDir dir;
    const auto byId = (dir / "usb-M5stack-if00-port0").string();
    testing::RecordingModemLines romLines;
    h.write = [&](const StickFlasher::Image& image, const std::string&, StickFlasher::Mode mode,
                  const StickFlasher::Progress& progress) {
        // In its ROM loader the stick is another device: its application's port is gone.
        std::filesystem::remove(byId);
        StickFlasher::flashStickFirmware(image, rom.path(), mode, progress, romLines);
    };

    h.stick = std::make_unique<testing::SimulatedStick>(
        h.loop.reactor, testing::SimulatedStick::Options{.firmware = 5});
    std::filesystem::create_symlink(h.stick->path(), byId);
    h.finder.path = byId;

    h.start();
    ASSERT_TRUE(h.manager->pluggedIn());
    h.stick->start();
    ASSERT_TRUE(h.waitFor([&] { return h.manager->needsPairing(); }));
    EXPECT_TRUE(h.manager->firmwareSetup().is(Setup::updateAvailable));
    EXPECT_EQ(h.attention, 1);

    // The user pairs first and leaves the update for later.
    h.manager->setFirmwareSetup(AccessoryFirmwareSetup::of(Setup::idle));
    h.manager->pairOverUSB();
    ASSERT_TRUE(h.waitFor([&] { return h.stick->count(Frame::pairKey) == 1; }));
    h.advance(200 * kMs);
    ASSERT_TRUE(h.waitFor([&] { return h.manager->paired(); }));
    ASSERT_TRUE(
        h.advanceUntil([&] { return h.manager->connection() == AccessoryConnection::usb; }));

    // Status and a call: the stick hears the protected voice and its phone's audio is played.
    h.stick->status.batteryPercent = 80;
    h.stick->status.sco = 2;
    h.stick->sendStatus();
    ASSERT_TRUE(h.waitFor([&] { return h.manager->status().sco == 2; }));
    h.pump();
    for (auto* s : h.audio.streams())
        if (s->request().direction == platform::Direction::input)
            s->pushInput(std::vector<float>(16 * 60, 0.3f));
    h.advance(60 * kMs, 20 * kMs);
    ASSERT_TRUE(h.waitFor([&] { return h.stick->count(Frame::audio) >= 3; }));
    EXPECT_EQ(h.manager->batteryText(), "80%");
    h.stick->status.sco = 0;
    h.stick->sendStatus();
    ASSERT_TRUE(h.waitFor([&] { return !h.manager->inCall(); }));

    // The update: the stick shows its update screen, the port goes to the installer.
    h.manager->offerFirmwareUpdate();
    ASSERT_TRUE(h.manager->canInstallFirmware());
    h.manager->installFirmware();
    ASSERT_TRUE(h.waitFor([&] { return h.stick->count(Frame::updateScreen) == 1; }));
    h.advance(200 * kMs);
    ASSERT_TRUE(h.waitFor([&] { return h.manager->firmwareSetup().is(Setup::restarting); }, 30000))
        << name(h.manager->firmwareSetup());
    const auto app = testing::TestFirmwareImage::standard(6).contents.at("app");
    EXPECT_EQ(rom.flash(0x10000, app.size()), app);
    EXPECT_EQ(h.manager->pendingFirmwareUpdates(), (AccessoryManager::PendingUpdates{{byId, 6}}));

    // The stick restarts into the new firmware and comes back on the same link.
    h.stick = std::make_unique<testing::SimulatedStick>(
        h.loop.reactor,
        testing::SimulatedStick::Options{.firmware = 6,
                                         .paired = true,
                                         .storedKeyID = *AccessorySession::keyID(
                                             *AccessorySession::storedPairingKey(h.keyring))});
    std::filesystem::create_symlink(h.stick->path(), byId);
    // Adopting a stick forgets the version the last one reported.
    ASSERT_TRUE(h.advanceUntil([&] { return h.manager->firmware() == 0; }, 2100 * kMs));
    h.stick->start();
    ASSERT_TRUE(h.waitFor([&] { return h.manager->firmware() == 6; }));
    EXPECT_TRUE(h.manager->firmwareSetup().is(Setup::idle));
    EXPECT_TRUE(h.manager->pendingFirmwareUpdates().empty());
    ASSERT_TRUE(
        h.advanceUntil([&] { return h.manager->connection() == AccessoryConnection::usb; }));

    // The manager's firmware states, in order (progress values folded into one).
    std::vector<std::string> states;
    for (const auto& s : h.setups)
        if (states.empty() || states.back() != s) states.push_back(s);
    EXPECT_EQ(states,
              (std::vector<std::string>{"idle", "checking", "idle", "updateAvailable", "idle",
                                        "updateAvailable", "installing", "restarting", "idle"}));
}

} // namespace
} // namespace vvx::accessory::test
