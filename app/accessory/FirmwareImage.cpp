/*
 * Checks the stick firmware image before the installer uses it. Image::parse reads the four-byte
 * length, decodes the JSON manifest into Manifest and Region, and copies the rest of the file as
 * payload. It then checks the product fields, the set of region names and each region's layout
 * against the region before it. Last, it inflates each region to compare its size and MD5. A
 * failed check throws Failure with one of the fixed user-facing messages; loadBundledFirmware
 * finds the resource, reads it whole and hands it to parse.
 */
#include "app/accessory/FirmwareImage.h"

#include "app/accessory/StickFlashFailure.h"
#include "platform/BundleResource.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <system_error>

namespace vvx::accessory::StickFlasher {

namespace {

using json = nlohmann::json;

const char* const kIncomplete = "The bundled firmware is incomplete.";
const char* const kWrongProduct = "This firmware is not for M5StickC Plus.";
const char* const kInvalidRegion = "The bundled firmware has an invalid region.";
const char* const kDamaged = "The bundled firmware is damaged. Reinstall Veilvox and try again.";

// An integer key that must fit a signed 64-bit value; a fraction or a larger number is a
// decoding error, never silently truncated.
std::int64_t integerKey(const json& object, const char* key) {
    // Signed and unsigned JSON integers both pass is_number_integer; floats, strings and other
    // types do not.
    const json& v = object.at(key);
    if (!v.is_number_integer())
        throw json::type_error::create(302, std::string("\"") + key + "\" must be an integer", &v);
    // An unsigned value above the int64 maximum, such as 2^63, would wrap when read as int64, so
    // it is rejected instead.
    if (v.is_number_unsigned() &&
        v.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw json::out_of_range::create(406, std::string("\"") + key + "\" is out of range", &v);
    return v.get<std::int64_t>();
}

Manifest decodeManifest(std::span<const std::uint8_t> bytes) {
    // Bad syntax throws parse_error, a missing key throws out_of_range through at(), and a wrong
    // type throws type_error from get; none of these are caught here.
    json j = json::parse(bytes.begin(), bytes.end());
    if (!j.is_object()) throw json::type_error::create(302, "the manifest must be an object", &j);
    Manifest m;
    m.version = integerKey(j, "version");
    m.chip = j.at("chip").get<std::string>();
    m.flash = integerKey(j, "flash");
    // The regions keep manifest order, which the layout check in Image::parse relies on.
    for (const json& r : j.at("regions").get<std::vector<json>>()) {
        if (!r.is_object()) throw json::type_error::create(302, "a region must be an object", &r);
        Region region;
        region.name = r.at("name").get<std::string>();
        region.offset = integerKey(r, "offset");
        region.size = integerKey(r, "size");
        region.start = integerKey(r, "start");
        region.length = integerKey(r, "length");
        region.md5 = r.at("md5").get<std::string>();
        region.installOnly = r.at("installOnly").get<bool>();
        m.regions.push_back(std::move(region));
    }
    return m;
}

bool isHexDigest(const std::string& s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Lower-casing lets a digest written in either case match md5Hex's lower-case output.
std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::int64_t roundUp(std::int64_t v, std::int64_t to) {
    return (v + to - 1) / to * to;
}

// The region's layout in flash and in the payload; next is the first free flash address.
bool layoutValid(const Region& r, std::int64_t next, std::int64_t payloadSize) {
    // Each region must start on a 4 KiB boundary at or after the rounded end of the one before, so
    // regions rise through flash and never overlap.
    if (r.offset < next || r.offset % 4096 != 0) return false;
    if (r.size < 1) return false;
    // Exactly the region named settings must be installOnly.
    if (r.installOnly != (r.name == "settings")) return false;
    // The subtraction form cannot overflow, and with offset at most 0x3FFFFF the region ends
    // inside the 4 MiB flash.
    if (r.offset > 0x3FFFFF || r.size > kStickFlashSize - r.offset) return false;
    if (r.start < 0 || r.start >= payloadSize) return false;
    // The same subtraction form keeps start plus length inside the payload.
    if (r.length < 1 || r.length > payloadSize - r.start) return false;
    return isHexDigest(r.md5);
}

// Inflates the region and checks size and MD5. Bytes after the end of the zlib stream are
// damage too: they would otherwise go to the ROM loader as part of the stream.
bool contentValid(const Region& r, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(r.size));
    uLongf outLen = static_cast<uLongf>(out.size());
    uLong inLen = static_cast<uLong>(r.length);
    // uncompress2 reports the input it consumed in inLen and the output it produced in outLen; a
    // stream that would inflate beyond size fails with a nonzero rc.
    int rc = ::uncompress2(out.data(), &outLen, payload.data() + r.start, &inLen);
    // An inLen short of length means bytes follow the stream's end, and an outLen short of size
    // means the region is truncated.
    if (rc != Z_OK || outLen != out.size() || inLen != static_cast<uLong>(r.length)) return false;
    return md5Hex(out) == lowered(r.md5);
}

} // namespace

std::string md5Hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    // EVP_md5 yields 16 bytes, so the result is 32 hex digits.
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

Image Image::parse(std::span<const std::uint8_t> file) {
    if (file.size() < 4) throw Failure(kIncomplete);
    std::uint64_t manifestLength =
        static_cast<std::uint64_t>(file[0]) | static_cast<std::uint64_t>(file[1]) << 8 |
        static_cast<std::uint64_t>(file[2]) << 16 | static_cast<std::uint64_t>(file[3]) << 24;
    if (manifestLength > file.size() - 4) throw Failure(kIncomplete);
    auto manifestBytes = file.subspan(4, static_cast<std::size_t>(manifestLength));

    Image image;
    image.manifest = decodeManifest(manifestBytes);
    auto rest = file.subspan(4 + manifestBytes.size());
    image.payload.assign(rest.begin(), rest.end());

    const Manifest& m = image.manifest;
    // The product checks run before the region checks, so an image for another device gets
    // kWrongProduct rather than a layout error.
    if (m.chip != kStickChip || m.flash != kStickFlashSize || m.version < 1 || m.version > 255 ||
        m.regions.size() != 4)
        throw Failure(kWrongProduct);
    std::set<std::string> names;
    for (const auto& r : m.regions)
        names.insert(r.name);
    // With exactly four regions, matching this set also rules out a repeated name.
    if (names != std::set<std::string>{"bootloader", "partitions", "settings", "app"})
        throw Failure(kWrongProduct);

    const auto payloadSize = static_cast<std::int64_t>(image.payload.size());
    std::int64_t next = 0;
    for (const auto& r : m.regions) {
        if (!layoutValid(r, next, payloadSize)) throw Failure(kInvalidRegion);
        if (!contentValid(r, image.payload)) throw Failure(kDamaged);
        // A region at 0x1000 of 0x6000 bytes sets next to 0x7000; a size of 0x6001 would set it to
        // 0x8000.
        next = roundUp(r.offset + r.size, 4096);
    }
    image.manifest.flash = kStickFlashSize;
    return image;
}

Image loadBundledFirmware() {
    // When the resource is absent, the ImageMissing message names the path in the installed
    // resource folder where an image can be put.
    auto path = platform::bundleResource("stick-firmware", "bin");
    if (!path)
        throw ImageMissing(
            "This build of Veilvox carries no stick firmware, so it can\u2019t install any. To "
            "add it, put a firmware image in Veilvox\u2019s format at " +
            (platform::installedResourceFolder() / "stick-firmware.bin").string() +
            ", then reconnect the stick.");
    std::ifstream in(*path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad() || !in.eof())
        throw std::system_error(errno, std::generic_category(), path->string());
    return Image::parse(bytes);
}

} // namespace vvx::accessory::StickFlasher
