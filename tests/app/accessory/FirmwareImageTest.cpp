/*
 * Tests StickFlasher::Image::parse on files built by TestFirmwareImage: a four-byte little-endian
 * manifest length, the JSON manifest, then a payload holding each region's zlib stream. CheckTable
 * applies one edit to a fresh standard image per case and compares the Failure message parse
 * throws, or "" when it accepts. The other tests cover short headers, a region ending exactly at
 * the end of flash, loading when no image is bundled, and manifests the JSON decoder itself
 * rejects with its own exception rather than a Failure.
 */
#include "app/accessory/FirmwareImage.h"
#include "app/accessory/StickFlashFailure.h"
#include "platform/BundleResource.h"
#include "tests/support/TestFirmwareImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace vvx::accessory::StickFlasher {
namespace {

using testing::TestFirmwareImage;
using Bytes = std::vector<std::uint8_t>;
using Edit = std::function<void(TestFirmwareImage&)>;

// The exact user-facing messages each outcome is compared against.
const char* const kIncomplete = "The bundled firmware is incomplete.";
const char* const kWrongProduct = "This firmware is not for M5StickC Plus.";
const char* const kInvalidRegion = "The bundled firmware has an invalid region.";
const char* const kDamaged = "The bundled firmware is damaged. Reinstall Veilvox and try again.";

// The failure message parse gives, or "" when the image is accepted.
std::string parseOutcome(const Bytes& file) {
    // Only Failure is turned into a message; any other exception escapes to the test.
    try {
        Image::parse(file);
        return "";
    } catch (const Failure& f) {
        return f.message();
    }
}

// Returns a reference into the manifest, so edits through it change the image; a missing name
// throws logic_error.
nlohmann::json& region(TestFirmwareImage& image, const std::string& name) {
    for (auto& r : image.manifest["regions"])
        if (r["name"] == name) return r;
    throw std::logic_error("no region " + name);
}

TEST(FirmwareImage, AStandardImageParsesWithItsRegions) {
    // The argument becomes the manifest version; regions come in flash order, with settings
    // install-only and app at 0x10000.
    auto image = TestFirmwareImage::standard(9);
    Image parsed = Image::parse(image.file());
    EXPECT_EQ(parsed.manifest.version, 9);
    EXPECT_EQ(parsed.manifest.chip, "ESP32-PICO-D4");
    EXPECT_EQ(parsed.manifest.flash, 4194304);
    ASSERT_EQ(parsed.manifest.regions.size(), 4u);
    EXPECT_EQ(parsed.manifest.regions[2].name, "settings");
    EXPECT_TRUE(parsed.manifest.regions[2].installOnly);
    EXPECT_EQ(parsed.manifest.regions[3].offset, 0x10000);
    EXPECT_EQ(parsed.payload, image.payload);
}

TEST(FirmwareImage, CheckTable) {
    struct Case {
        const char* what;
        Edit edit;
        const char* outcome;
    };
    // Makes an edit that sets one key of a named region, capturing the arguments by value.
    auto set = [](const char* name, const char* key, nlohmann::json value) -> Edit {
        return [=](TestFirmwareImage& i) { region(i, name)[key] = value; };
    };
    // Accepted: versions 1 to 255, exactly four regions with exact lower-case names,
    // sector-aligned in-flash offsets, and MD5 in either case.
    const Case cases[] = {
        {"version 0", [](TestFirmwareImage& i) { i.manifest["version"] = 0; }, kWrongProduct},
        {"version 256", [](TestFirmwareImage& i) { i.manifest["version"] = 256; }, kWrongProduct},
        {"version 255", [](TestFirmwareImage& i) { i.manifest["version"] = 255; }, ""},
        {"8 MiB flash", [](TestFirmwareImage& i) { i.manifest["flash"] = 8388608; }, kWrongProduct},
        {"another chip", [](TestFirmwareImage& i) { i.manifest["chip"] = "ESP32-D0WD"; },
         kWrongProduct},
        {"five regions",
         [](TestFirmwareImage& i) { i.manifest["regions"].push_back(i.manifest["regions"][3]); },
         kWrongProduct},
        {"\"Settings\"", set("settings", "name", "Settings"), kWrongProduct},
        {"settings not install-only", set("settings", "installOnly", false), kInvalidRegion},
        {"app install-only", set("app", "installOnly", true), kInvalidRegion},
        {"app at the settings' end rounded up", set("app", "offset", 0xB000), ""},
        {"app 4 KiB before that", set("app", "offset", 0xA000), kInvalidRegion},
        {"app off a sector boundary", set("app", "offset", 0x10800), kInvalidRegion},
        {"regions out of flash order", set("partitions", "offset", 0x0), kInvalidRegion},
        {"size 0", set("app", "size", 0), kInvalidRegion},
        {"offset past the flash", set("app", "offset", 0x400000), kInvalidRegion},
        {"start at the payload's end",
         [](TestFirmwareImage& i) { region(i, "app")["start"] = i.payload.size(); },
         kInvalidRegion},
        {"negative start", set("app", "start", -1), kInvalidRegion},
        {"length 0", set("app", "length", 0), kInvalidRegion},
        {"length past the payload",
         [](TestFirmwareImage& i) {
             // One byte past the stored stream reaches beyond the payload.
             region(i, "app")["length"] = region(i, "app")["length"].get<int>() + 1;
         },
         kInvalidRegion},
        {"huge size, no overflow", set("app", "size", std::numeric_limits<std::int64_t>::max()),
         kInvalidRegion},
        {"huge start and length",
         [](TestFirmwareImage& i) {
             // start + length overflows a 64-bit sum, so the check must reject it rather than
             // wrap.
             region(i, "app")["start"] = std::numeric_limits<std::int64_t>::max();
             region(i, "app")["length"] = std::numeric_limits<std::int64_t>::max();
         },
         kInvalidRegion},
        {"upper-case MD5",
         [](TestFirmwareImage& i) {
             // Upper-case hex digits are accepted.
             auto md5 = region(i, "app")["md5"].get<std::string>();
             for (auto& c : md5)
                 c = static_cast<char>(std::toupper(c));
             region(i, "app")["md5"] = md5;
         },
         ""},
        {"31-digit MD5", set("app", "md5", std::string(31, 'a')), kInvalidRegion},
        {"33-digit MD5", set("app", "md5", std::string(33, 'a')), kInvalidRegion},
        {"MD5 with a g", set("app", "md5", std::string(31, 'a') + "g"), kInvalidRegion},
        {"wrong MD5", set("app", "md5", std::string(32, 'a')), kDamaged},
        {"inflates to size - 1",
         [](TestFirmwareImage& i) {
             // Declaring one byte more makes the data inflate to size - 1.
             region(i, "app")["size"] = region(i, "app")["size"].get<int>() + 1;
         },
         kDamaged},
        {"inflates beyond size",
         [](TestFirmwareImage& i) {
             // Declaring one byte less makes the data inflate beyond size.
             region(i, "app")["size"] = region(i, "app")["size"].get<int>() - 1;
         },
         kDamaged},
        {"a byte after the zlib stream",
         [](TestFirmwareImage& i) {
             // The bootloader region then takes in one byte after its zlib stream ends.
             auto& b = region(i, "bootloader");
             b["length"] = b["length"].get<int>() + 1;
         },
         kDamaged},
        {"stream cut short",
         [](TestFirmwareImage& i) {
             // Dropping the last byte cuts the zlib stream short.
             region(i, "app")["length"] = region(i, "app")["length"].get<int>() - 1;
         },
         kDamaged},
        {"payload bytes no region covers", [](TestFirmwareImage& i) { i.payload.push_back(0x42); },
         ""},
    };
    // A fresh image per case keeps one case's edit from affecting the next; the message names the
    // failing case.
    for (const auto& c : cases) {
        auto image = TestFirmwareImage::standard();
        c.edit(image);
        EXPECT_EQ(parseOutcome(image.file()), c.outcome) << c.what;
    }
}

TEST(FirmwareImage, ARegionMayEndExactlyAtTheEndOfFlash) {
    auto image = TestFirmwareImage::standard();
    image.setContent("app", testing::noiseBytes(4096, 3));
    // 0x3FF000 + 4096 = 0x400000, the 4194304-byte flash, so the region ends exactly at the last
    // byte.
    region(image, "app")["offset"] = 0x3FF000;
    EXPECT_EQ(parseOutcome(image.file()), "");
    // 4097 bytes end one byte past the flash.
    region(image, "app")["size"] = 4097;
    EXPECT_EQ(parseOutcome(image.file()), kInvalidRegion);
}

TEST(FirmwareImage, TooShortOrManifestPastTheEnd) {
    // Fewer than four bytes cannot hold the manifest length.
    EXPECT_EQ(parseOutcome(Bytes{1, 0, 0}), kIncomplete);
    EXPECT_EQ(parseOutcome(Bytes{}), kIncomplete);
    auto file = TestFirmwareImage::standard().file();
    // The declared length is one more than the bytes after the header, written low byte first.
    std::uint32_t declared = static_cast<std::uint32_t>(file.size() - 4 + 1);
    for (std::size_t i = 0; i < 4; ++i)
        file[i] = static_cast<std::uint8_t>(declared >> (8 * i));
    EXPECT_EQ(parseOutcome(file), kIncomplete);
    // A declared length of 0xFFFFFFFF against two remaining bytes.
    Bytes huge{0xFF, 0xFF, 0xFF, 0xFF, '{', '}'};
    EXPECT_EQ(parseOutcome(huge), kIncomplete);

    // The manifest takes everything: no payload, so no region can lie in it.
    auto image = TestFirmwareImage::standard();
    // With an empty payload no region's start and length can fit.
    EXPECT_EQ(parseOutcome(TestFirmwareImage::fileWithManifest(image.manifest.dump(), {})),
              kInvalidRegion);
}

TEST(FirmwareImage, NoImageShipsSoLoadingSaysItIsMissing) {
    try {
        // Only ImageMissing counts; any return means an image was found.
        loadBundledFirmware();
        ADD_FAILURE() << "a firmware image was found among the resources";
    } catch (const ImageMissing& f) {
        // Where an image goes, never advice to reinstall a build that has none.
        EXPECT_EQ(f.message(),
                  "This build of Veilvox carries no stick firmware, so it can’t install any. To "
                  "add it, put a firmware image in Veilvox’s format at " +
                      (vvx::platform::installedResourceFolder() / "stick-firmware.bin").string() +
                      ", then reconnect the stick.");
    }
}

// Malformed JSON, missing keys and wrong types surface as the decoder's own exception, not as a
// Failure.
TEST(FirmwareImage, ManifestDecodingErrorsComeFromTheJsonDecoder) {
    auto payload = TestFirmwareImage::standard().payload;
    auto good = TestFirmwareImage::standard().manifest;
    auto without = [&](const char* key) {
        auto m = good;
        m.erase(key);
        return m.dump();
    };
    auto with = [&](const char* key, nlohmann::json v) {
        auto m = good;
        m[key] = v;
        return m.dump();
    };
    auto regionWithout = [&](const char* key) {
        auto m = good;
        m["regions"][1].erase(key);
        return m.dump();
    };
    // Each manifest is broken in one way: unparseable, not an object, a missing key, a wrong type
    // or an out-of-range number.
    const std::string manifests[] = {
        "{not json",
        "[1, 2]",
        without("version"),
        without("regions"),
        regionWithout("installOnly"),
        regionWithout("md5"),
        with("version", "7"),
        with("version", 7.5),
        with("flash", 18446744073709551615ull),
        with("regions", 4),
    };
    for (const auto& m : manifests)
        EXPECT_THROW(Image::parse(TestFirmwareImage::fileWithManifest(m, payload)),
                     nlohmann::json::exception)
            << m.substr(0, 80);
}

} // namespace
} // namespace vvx::accessory::StickFlasher
