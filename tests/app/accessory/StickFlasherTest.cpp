/*
 * Runs flashStickFirmware against a simulated ROM loader and checks several results: the loader's
 * command script, the flash contents, the modem-line changes, progress, the log, and that the
 * port's descriptors are closed again. Installation bundles one run: the test image, the
 * simulator, the recording modem lines and the progress and event lists, with install() turning a
 * thrown Failure into its message. chipChecks, writeLines and md5Line build the script lines a run
 * is expected to produce, so each test compares whole scripts against the simulator's record. Slip
 * framing and decoding are checked on their own at the end.
 */
#include "app/accessory/StickFlasher.h"
#include "app/accessory/RomLoaderProtocol.h"
#include "app/accessory/Slip.h"
#include "platform/Log.h"
#include "tests/support/RecordingModemLines.h"
#include "tests/support/RomLoaderSimulator.h"
#include "tests/support/TestFirmwareImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vvx::accessory::StickFlasher {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::RomLoaderSimulator;
using testing::TestFirmwareImage;
namespace RL = RomLoader;

// Descriptors of this process open on the device at path (the simulator holds one itself); a
// pseudo-terminal that was hung up shows as deleted.
std::size_t descriptorsOn(const std::string& path) {
    // Reads each /proc/self/fd link. The error_code overload leaves an empty target on failure,
    // which matches no path, instead of throwing mid-scan.
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        auto target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (target == path || target == path + " (deleted)") ++n;
    }
    return n;
}

std::string hex(std::int64_t v) {
    char buf[24];
    // Formats as uppercase hex with a 0x prefix, as the script lines expect, e.g. 65536 becomes
    // "0x10000"; the cast makes the argument match %llX.
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

// One installation against a simulated loader, with what it showed along the way.
struct Installation {
    explicit Installation(RomLoaderSimulator::Options options = {}) : loader(std::move(options)) {
        // Line changes go into the same event list as progress reports, so the tests can check
        // whether the final restart came before the last progress.
        lines.onSet = [this](int l) { events.push_back("lines " + testing::describeLines(l)); };
    }

    // The failure message, or "" on success.
    std::string install(Mode mode) {
        // Counting before the call lets the later comparison ignore the descriptor the simulator
        // keeps open on the device.
        std::size_t before = descriptorsOn(loader.path());
        std::string outcome;
        try {
            flashStickFirmware(
                Image::parse(image.file()), loader.path(), mode,
                [this](double p) {
                    progress.push_back(p);
                    // Only exactly 1.0 is marked, so the tests can tell whether completion was
                    // reported and where it fell among the line changes.
                    events.push_back(p == 1.0 ? "progress 1" : "progress");
                },
                lines);
        } catch (const Failure& f) {
            outcome = f.message();
        }
        // Checked after both success and a caught Failure, because every way out of
        // flashStickFirmware must have closed the port.
        closedEveryDescriptor = descriptorsOn(loader.path()) == before;
        return outcome;
    }

    // The loader's script from the first command after the sync.
    std::vector<std::string> afterSync() const {
        // Skips the leading run of SYNC entries, however many attempts the sync took, and keeps
        // everything after it.
        auto s = loader.script();
        auto it = std::find_if(s.begin(), s.end(), [](auto& l) { return l != "SYNC"; });
        return {it, s.end()};
    }

    // Writes each region of another image straight into simulated flash at its manifest offset, so
    // an update starts from firmware already on the stick.
    void preloadStickWith(const TestFirmwareImage& installed) {
        for (const auto& r : installed.manifest["regions"]) {
            const auto& content = installed.contents.at(r["name"].get<std::string>());
            loader.writeFlash(r["offset"].get<std::uint32_t>(), content);
        }
    }

    TestFirmwareImage image = TestFirmwareImage::standard();
    RomLoaderSimulator loader;
    testing::RecordingModemLines lines;
    std::vector<double> progress;
    std::vector<std::string> events;
    bool closedEveryDescriptor = false;
};

// The commands sent before any writing, in order: six register reads for the chip, package,
// revision and security checks, then SPI attach with pin config 0 and flash parameters of 4194304
// bytes (4 MiB).
std::vector<std::string> chipChecks() {
    return {"READ_REG " + hex(RL::kChipDetectRegister),
            "READ_REG " + hex(RL::kEfuseWord3),
            "READ_REG " + hex(RL::kEfuseWord5),
            "READ_REG " + hex(RL::kApbDateRegister),
            "READ_REG " + hex(RL::kEfuseWord6),
            "READ_REG " + hex(RL::kEfuseWord0),
            "SPI_ATTACH 0x0",
            "SPI_SET_PARAMS 4194304"};
}

std::string md5Line(const nlohmann::json& r) {
    return "MD5 " + hex(r["offset"].get<std::int64_t>()) + " " +
           std::to_string(r["size"].get<std::int64_t>());
}

// One region's expected write is BEGIN with size rounded up to a multiple of 1024, the block count
// and the offset; then one DATA per 1024 bytes of length, the last one shorter; then the MD5
// query. For example, size 3000 and length 2100 give BEGIN 3072 3, DATA 0 1024, DATA 1 1024 and
// DATA 2 52.
std::vector<std::string> writeLines(const nlohmann::json& r) {
    std::int64_t size = r["size"], length = r["length"];
    std::int64_t blocks = (length + 1023) / 1024;
    std::vector<std::string> out{"BEGIN " + std::to_string((size + 1023) / 1024 * 1024) + " " +
                                 std::to_string(blocks) + " " + hex(r["offset"])};
    for (std::int64_t j = 0; j < blocks; ++j)
        out.push_back("DATA " + std::to_string(j) + " " +
                      std::to_string(std::min<std::int64_t>(1024, length - 1024 * j)));
    out.push_back(md5Line(r));
    return out;
}

// Throws logic_error for a name the manifest lacks, rather than returning a reference to nothing.
const nlohmann::json& regionOf(const TestFirmwareImage& image, const std::string& name) {
    for (const auto& r : image.manifest["regions"])
        if (r["name"] == name) return r;
    throw std::logic_error(name);
}

TEST(StickFlasher, InstallWritesEveryRegionInOrderAndRestartsLast) {
    platform::LogCapture log;
    Installation run;
    ASSERT_EQ(run.install(Mode::install), "");

    std::vector<std::string> expected = chipChecks();
    for (const auto& r : run.image.manifest["regions"]) {
        auto lines = writeLines(r);
        expected.insert(expected.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(run.afterSync(), expected);
    // afterSync hides the sync, so that it came first is checked separately.
    EXPECT_EQ(run.loader.script().front(), "SYNC");
    for (const auto& [name, content] : run.image.contents)
        EXPECT_EQ(run.loader.flash(regionOf(run.image, name)["offset"], content.size()), content)
            << name;

    // Restarted into the loader for the sync, then into the application at the very end.
    std::vector<std::string> resetIntoLoader{"set none", "set DTR|RTS", "set RTS", "set DTR",
                                             "set none"};
    // Differs from the loader reset only in the fourth step, where the lines drop to none instead
    // of DTR, restarting into the application.
    std::vector<std::string> resetIntoApp{"set none", "set DTR|RTS", "set RTS", "set none",
                                          "set none"};
    auto changes = run.lines.changes();
    // Ten changes means exactly two resets of five steps, so the sync needed no retry.
    ASSERT_EQ(changes.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(changes.begin(), changes.begin() + 5), resetIntoLoader);
    EXPECT_EQ(std::vector<std::string>(changes.begin() + 5, changes.end()), resetIntoApp);

    ASSERT_GE(run.progress.size(), 2u);
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
    // The last report before completion is 0.95. 1.0 is held back until the stick has been
    // restarted, and the events show it came after the final line change.
    EXPECT_DOUBLE_EQ(run.progress[run.progress.size() - 2], 0.95);
    EXPECT_EQ(run.progress.back(), 1.0);
    EXPECT_EQ(std::count(run.progress.begin(), run.progress.end(), 1.0), 1);
    EXPECT_EQ(run.events.back(), "progress 1") << "1.0 only once the stick was restarted";
    EXPECT_EQ(run.events[run.events.size() - 2], "lines none");
    EXPECT_TRUE(run.closedEveryDescriptor);
    EXPECT_TRUE(log.contains("Veilvox: stick install: writing app at 0x10000"));
    EXPECT_TRUE(log.contains("Veilvox: stick install: verified settings"));
}

TEST(StickFlasher, UpdateWritesOnlyTheAppAndKeepsTheSavedSettings) {
    Installation run;
    auto installed = TestFirmwareImage::standard(5);
    // The stick's own settings differ from the image's defaults and must survive.
    auto userSettings = installed.contents["settings"];
    // Changing the first byte makes the stick's settings differ from the image's. An update that
    // rewrote them would then fail the flash check at 0x9000 below.
    userSettings[0] = 0x42;
    installed.setContent("settings", userSettings);
    installed.setContent("app", testing::noiseBytes(3000, 99));
    run.preloadStickWith(installed);

    ASSERT_EQ(run.install(Mode::update), "");
    const auto& img = run.image;
    // An update only queries MD5 for bootloader, partitions and settings, writes the app alone,
    // and then queries settings again to confirm they survived the app write.
    std::vector<std::string> expected = chipChecks();
    expected.push_back(md5Line(regionOf(img, "bootloader")));
    expected.push_back(md5Line(regionOf(img, "partitions")));
    expected.push_back(md5Line(regionOf(img, "settings")));
    auto app = writeLines(regionOf(img, "app"));
    expected.insert(expected.end(), app.begin(), app.end());
    expected.push_back(md5Line(regionOf(img, "settings")));
    EXPECT_EQ(run.afterSync(), expected);
    EXPECT_EQ(run.loader.flash(0x9000, userSettings.size()), userSettings);
    // The app region at 0x10000 now holds the image's app, not the different app preloaded above.
    EXPECT_EQ(run.loader.flash(0x10000, img.contents.at("app").size()), img.contents.at("app"));
    EXPECT_EQ(run.progress.back(), 1.0);
    EXPECT_TRUE(run.closedEveryDescriptor);
}

TEST(StickFlasher, UpdateRefusesAnotherLayoutAndNoticesChangedSettings) {
    {
        Installation run;
        auto installed = TestFirmwareImage::standard(5, 77); // another bootloader
        run.preloadStickWith(installed);
        EXPECT_EQ(run.install(Mode::update),
                  "This firmware needs a different bootloader or partition layout and can’t be "
                  "applied while preserving settings.");
        // The refusal must come before anything is written: no BEGIN appears anywhere in the
        // script.
        auto script = run.loader.script();
        EXPECT_EQ(std::count_if(script.begin(), script.end(),
                                [](auto& l) { return l.starts_with("BEGIN"); }),
                  0);
        EXPECT_TRUE(run.closedEveryDescriptor);
    }
    {
        // With clobberSettings set, the run must end with the settings-verification sentence and
        // never report 1.0, even though the app was written.
        Installation run({.clobberSettings = true});
        run.preloadStickWith(TestFirmwareImage::standard(5));
        EXPECT_EQ(run.install(Mode::update),
                  "The firmware was written, but the saved settings could not be verified.");
        EXPECT_TRUE(std::none_of(run.progress.begin(), run.progress.end(),
                                 [](double p) { return p == 1.0; }));
    }
}

TEST(StickFlasher, ChipCheckTable) {
    const char* notEsp32 = "This device is not a supported ESP32 stick.";
    const char* notPico = "This firmware requires an M5StickC Plus with an ESP32-PICO-D4.";
    const char* v3 = "This firmware is for the original M5StickC Plus, not a newer PICO-V3 board.";
    const char* secured =
        "This stick has secure boot or flash encryption enabled and cannot use this installer.";
    // The package field starts at bit 9 of word 3, so this value passes the package check. Cases
    // that test other fields keep it so that only their own field fails.
    const std::uint32_t pico = RL::kPackagePicoD4 << 9;
    struct Case {
        const char* what;
        std::map<std::uint32_t, std::uint32_t> changes;
        const char* outcome;
    };
    // Revision 3 needs all three bits; two of them still pass. The encryption counter is the 7-bit
    // field at bit 20 of word 0. 0b0010110 has three set bits, an odd count, and is refused.
    // 0b0000110 has two and passes. Bits 0–19 and 27 lie outside the field and pass.
    const Case cases[] = {
        {"another chip", {{RL::kChipDetectRegister, 0x1B31506F}}, notEsp32},
        {"package 4", {{RL::kEfuseWord3, 4u << 9}}, notPico},
        {"bit 2 of word 3", {{RL::kEfuseWord3, pico | 4u}}, notPico},
        {"revision 3",
         {{RL::kEfuseWord3, pico | 1u << 15},
          {RL::kEfuseWord5, 1u << 20},
          {RL::kApbDateRegister, 1u << 31}},
         v3},
        {"two of the three revision bits",
         {{RL::kEfuseWord3, pico | 1u << 15}, {RL::kApbDateRegister, 1u << 31}},
         ""},
        {"secure boot bit 4", {{RL::kEfuseWord6, 1u << 4}}, secured},
        {"secure boot bit 5", {{RL::kEfuseWord6, 1u << 5}}, secured},
        {"encryption counter odd", {{RL::kEfuseWord0, 0b0010110u << 20}}, secured},
        {"encryption counter even", {{RL::kEfuseWord0, 0b0000110u << 20}}, ""},
        {"other bits of word 0", {{RL::kEfuseWord0, 0x0FFFFFu | 1u << 27}}, ""},
    };
    for (const auto& c : cases) {
        RomLoaderSimulator::Options options;
        // Registers a case doesn't name keep the simulator's defaults, which pass every check, as
        // the plain install test shows.
        for (auto [reg, value] : c.changes)
            options.registers[reg] = value;
        Installation run(options);
        EXPECT_EQ(run.install(Mode::install), c.outcome) << c.what;
        EXPECT_TRUE(run.closedEveryDescriptor) << c.what;
        auto script = run.loader.script();
        bool wrote = std::any_of(script.begin(), script.end(),
                                 [](auto& l) { return l.starts_with("BEGIN"); });
        // A run writes exactly when it succeeds: every refusal comes before the first BEGIN.
        EXPECT_EQ(wrote, std::string(c.outcome).empty()) << c.what;
    }
}

TEST(StickFlasher, SpiPinConfiguration) {
    // When the low 20 bits of word 5 are 0 the result is 0, and when they are 1 the result is 1
    // whatever word 3 holds.
    EXPECT_EQ(spiPinConfig(0, 0), 0u);
    EXPECT_EQ(spiPinConfig(1, 0xFFFFFFFF), 1u);
    EXPECT_EQ(spiPinConfig(0xFFF00000, 0), 0u) << "only the low 20 bits choose the default";
    // CLK 6, Q 17, D 8, CS 30 (GPIO 32), HD 31 (GPIO 33).
    std::uint32_t w5 = 6u | 17u << 5 | 8u << 10 | 30u << 15;
    // HD comes from word 3 as five bits starting at bit 4; the other four pins are 5-bit fields of
    // word 5 at bits 0, 5, 10 and 15.
    std::uint32_t w3 = 31u << 4;
    // The result uses 6-bit fields at 0, 6, 12, 18 and 24, with the stored 30 and 31 becoming GPIO
    // 32 and 33.
    EXPECT_EQ(spiPinConfig(w5, w3), 6u | 17u << 6 | 8u << 12 | 32u << 18 | 33u << 24);

    RomLoaderSimulator::Options options;
    options.registers[RL::kEfuseWord5] = w5;
    options.registers[RL::kEfuseWord3] = (RL::kPackagePicoD4 << 9) | w3;
    Installation run(options);
    ASSERT_EQ(run.install(Mode::install), "");
    auto script = run.loader.script();
    // SPI_ATTACH must carry the packed configuration from the registers, not the 0 a default run
    // sends.
    EXPECT_NE(std::find(script.begin(), script.end(), "SPI_ATTACH " + hex(spiPinConfig(w5, w3))),
              script.end());
}

TEST(StickFlasher, LoaderFaultsEndWithTheirSentenceAndAClosedPort) {
    struct Case {
        const char* what;
        RomLoaderSimulator::Options options;
        const char* outcome;
        // Whether the failure also logs a failed command. Garbage around answers is tolerated, and
        // a bad or mismatched MD5 fails verification without any command failing.
        bool commandFailed = true;
    };
    const Case cases[] = {
        {"garbage around every answer", {.garbage = true}, "", false},
        {"failed status",
         {.failOpcode = RL::kFlashDeflData, .failCode = 5},
         "The stick couldn’t complete installation (code 5). Reconnect it and try again."},
        {"hang-up",
         {.hangUpOn = RL::kFlashDeflBegin},
         "The stick was disconnected. Reconnect it and try again."},
        {"silence",
         {.silentOn = RL::kReadReg},
         "The stick stopped responding. Reconnect it and try again."},
        {"invalid MD5 answer",
         {.invalidMd5 = true},
         "The stick returned an invalid firmware verification result.",
         false},
        {"flash that does not keep what was written",
         {.corruptWrites = true},
         "Firmware verification failed. Keep the stick connected and try again.",
         false},
    };
    for (const auto& c : cases) {
        platform::LogCapture log;
        Installation run(c.options);
        EXPECT_EQ(run.install(Mode::install), c.outcome) << c.what;
        EXPECT_TRUE(run.closedEveryDescriptor) << c.what;
        // Cases that succeed stop here; every failing case must never have reported 1.0.
        if (std::string(c.outcome).empty()) continue;
        EXPECT_NE(run.progress.empty() ? 0.0 : run.progress.back(), 1.0) << c.what;
        EXPECT_EQ(log.contains("Veilvox: stick install: command 0x"), c.commandFailed) << c.what;
    }
}

TEST(StickFlasher, FailedCommandsAreLoggedWithOpcodeAndSentence) {
    platform::LogCapture log;
    Installation run({.failOpcode = RL::kSpiAttach, .failCode = 9});
    EXPECT_NE(run.install(Mode::install), "");
    EXPECT_TRUE(log.contains("Veilvox: stick install: command 0x0D failed: The stick couldn’t "
                             "complete installation (code 9). Reconnect it and try again."));
}

TEST(StickFlasher, ASilentLoaderIsResetThreeTimesAndSyncedFifteen) {
    platform::LogCapture log;
    // A loader that never answers SYNC gets three resets of five line changes each and fifteen
    // SYNC attempts, each logged as a failure of opcode 0x08. It ends before any progress is
    // reported.
    Installation run({.silentOn = RL::kSync});
    EXPECT_EQ(run.install(Mode::install),
              "Couldn’t reach the stick’s installer. Reconnect it with a data-capable USB cable, "
              "close other serial apps, and try again.");
    auto script = run.loader.script();
    EXPECT_EQ(script, std::vector<std::string>(15, "SYNC"));
    EXPECT_EQ(run.lines.changes().size(), 15u) << "three resets of five line changes";
    auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](auto& l) { return l.find("command 0x08 failed") != l.npos; }),
              15);
    EXPECT_TRUE(run.progress.empty());
    EXPECT_TRUE(run.closedEveryDescriptor);
}

TEST(StickFlasher, PortThatCannotOpenOrRestart) {
    Installation run;
    testing::RecordingModemLines lines;
    try {
        // A path that doesn't exist fails at opening, with a null progress callback, before any
        // line change.
        flashStickFirmware(Image::parse(run.image.file()), "/dev/veilvox-no-such-stick",
                           Mode::install, nullptr, lines);
        ADD_FAILURE();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "Couldn’t open the stick. Close other apps using it and reconnect "
                               "the USB cable.");
    }
    // Once line changes are refused, the run fails at the restart, before anything reaches the
    // loader, and the port is still closed.
    run.lines.refuse(true);
    EXPECT_EQ(run.install(Mode::install), "Couldn’t restart the stick. Reconnect its USB cable.");
    EXPECT_TRUE(run.closedEveryDescriptor);
    EXPECT_TRUE(run.loader.script().empty());
}

TEST(Slip, EscapesRoundTripAndBrokenPacketsAreDropped) {
    Bytes packet{0x01, 0xC0, 0x02, 0xDB, 0xC0, 0xDB};
    Bytes framed = slipEncode(packet);
    // Each frame is wrapped in 0xC0, with 0xC0 escaped as DB DC and 0xDB as DB DD inside it.
    EXPECT_EQ(framed,
              (Bytes{0xC0, 0x01, 0xDB, 0xDC, 0x02, 0xDB, 0xDD, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}));
    auto decodeAll = [](const Bytes& stream) {
        SlipDecoder d(RL::kMaxPacket);
        std::vector<Bytes> out;
        for (auto b : stream)
            if (auto p = d.push(b)) out.push_back(*p);
        return out;
    };
    EXPECT_EQ(decodeAll(framed), std::vector<Bytes>{packet});

    // Bytes outside a frame, a frame with the bad escape DB 41, an empty frame and a 4097-byte
    // frame all give nothing. The 4096-byte frame and the framed packet come through in order, so
    // each dropped frame leaves the decoder ready for the next.
    Bytes stream{'x', 'y'};                                            // outside any packet
    stream.insert(stream.end(), {0xC0, 0x05, 0xDB, 0x41, 0x06, 0xC0}); // bad escape
    stream.insert(stream.end(), {0xC0, 0xC0});                         // empty
    Bytes big(4097, 0x11);
    stream.push_back(0xC0);
    stream.insert(stream.end(), big.begin(), big.end());
    stream.push_back(0xC0);
    Bytes max(4096, 0x22);
    stream.push_back(0xC0);
    stream.insert(stream.end(), max.begin(), max.end());
    stream.push_back(0xC0);
    stream.insert(stream.end(), framed.begin(), framed.end());
    auto got = decodeAll(stream);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], max);
    EXPECT_EQ(got[1], packet);
}

} // namespace
} // namespace vvx::accessory::StickFlasher
