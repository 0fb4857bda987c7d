/*
 * Opens the sealed asset container and serves its entries. shared() opens one process-wide
 * instance on first call, from the override location when one is set, or else from the bundled
 * "accessory.usdz" resource; on failure it logs and returns null. open() reads the container from
 * an image entry of a ZIP archive whose first entry supplies the key source, or from a bare file
 * with a separate anchor archive. The constructor unseals the index with key material derived from
 * the key source and keeps only the in-range (offset, length) pairs; entry() unseals one range on
 * demand.
 */
#include "engine/assets/SealedContainer.h"

#include "engine/assets/ByteOrder.h"
#include "platform/BundleResource.h"
#include "platform/Log.h"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>
#include <mutex>

namespace vvx::engine {

namespace {

// The carrier entry's name is kept only scrambled in the program and restored when needed.
constexpr std::size_t kImageNameSize = 24;

// Each position gets its own byte, 0xA5 plus 53 per position with wraparound at 256 (position 1
// gives 0xDA); XOR with it undoes itself, so one mask both hides and restores the name.
constexpr std::uint8_t mask(std::size_t i) {
    return static_cast<std::uint8_t>(0xA5 + 53 * i);
}

// consteval forces this to run at compile time, so only the masked bytes are in the program; the
// parameter accepts only a literal of exactly kImageNameSize characters plus its terminator.
consteval std::array<std::uint8_t, kImageNameSize>
scramble(const char (&name)[kImageNameSize + 1]) {
    std::array<std::uint8_t, kImageNameSize> out{};
    for (std::size_t i = 0; i < kImageNameSize; ++i)
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(name[i]) ^ mask(i));
    return out;
}

constexpr auto kScrambledImageName = scramble("textures/body-normal.png");

// setOverrideLocation and overrideLocation copy the optional only while holding this mutex.
std::mutex overrideMutex;
std::optional<SceneAsset::Location> overrideValue;

// An index value as a non-negative signed 64-bit number, or nothing.
std::optional<std::int64_t> nonNegative(const nlohmann::json& value) {
    // An unsigned value above the int64_t maximum gives nothing instead of wrapping negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    // The constructor has already required every index number to be an integer, so this branch
    // sees only signed integers.
    const auto number = value.get<std::int64_t>();
    return number >= 0 ? std::optional(number) : std::nullopt;
}

std::unique_ptr<const SceneAsset> openShared() {
    // Every exception is caught, so the static in shared() is set to null once; an escaping
    // exception would leave it unset, and a later call would try to open again.
    try {
        if (const auto location = SceneAsset::overrideLocation())
            return SceneAsset::open(location->pack, location->anchor);
        const auto resource = platform::bundleResource("accessory", "usdz");
        if (!resource) {
            platform::logLine("ProtectEngine: no asset container: accessory.usdz is not among "
                              "the resources");
            return nullptr;
        }
        return SceneAsset::open(*resource, std::nullopt);
    } catch (const std::exception& error) {
        platform::logLine(std::string("ProtectEngine: cannot open the asset container: ") +
                          error.what());
        return nullptr;
    }
}

} // namespace

const SceneAsset* SceneAsset::shared() {
    // A function-local static is initialised once while concurrent first callers wait; the result,
    // null included, is kept for the life of the process.
    static const std::unique_ptr<const SceneAsset> instance = openShared();
    return instance.get();
}

void SceneAsset::setOverrideLocation(std::optional<Location> location) {
    const std::lock_guard lock(overrideMutex);
    overrideValue = std::move(location);
}

std::optional<SceneAsset::Location> SceneAsset::overrideLocation() {
    const std::lock_guard lock(overrideMutex);
    return overrideValue;
}

std::string SceneAsset::imageEntryName() {
    // Applies the same per-position mask again, which restores the original characters.
    std::string name(kImageNameSize, '\0');
    for (std::size_t i = 0; i < kImageNameSize; ++i)
        name[i] = static_cast<char>(kScrambledImageName[i] ^ mask(i));
    return name;
}

std::unique_ptr<const SceneAsset>
SceneAsset::open(const std::filesystem::path& pack,
                 const std::optional<std::filesystem::path>& anchor) {
    MappedFile packFile(pack);
    // A ".usdz" pack carries both parts: the container is the pixel bytes of the image entry, and
    // the key source is the archive's first entry.
    if (pack.extension() == ".usdz") {
        const auto payload = imagePayload(archiveEntry(imageEntryName(), packFile.bytes()));
        const auto keySource = archiveEntry(std::nullopt, packFile.bytes());
        return std::make_unique<const SceneAsset>(std::move(payload), keySource);
    }
    // Any other pack is a bare container, kept mapped instead of copied, and takes its key source
    // from the anchor archive's first entry.
    if (!anchor) throw EngineError("no anchor");
    const MappedFile anchorFile(*anchor);
    const auto keySource = archiveEntry(std::nullopt, anchorFile.bytes());
    return std::make_unique<const SceneAsset>(std::move(packFile), keySource);
}

SceneAsset::SceneAsset(std::vector<std::uint8_t> data, std::span<const std::uint8_t> keySource)
    : SceneAsset(std::variant<std::vector<std::uint8_t>, MappedFile>(std::move(data)), keySource) {}

SceneAsset::SceneAsset(MappedFile data, std::span<const std::uint8_t> keySource)
    : SceneAsset(std::variant<std::vector<std::uint8_t>, MappedFile>(std::move(data)), keySource) {}

SceneAsset::SceneAsset(std::variant<std::vector<std::uint8_t>, MappedFile> storage,
                       std::span<const std::uint8_t> keySource)
    : storage_(std::move(storage)), master_(deriveMaster(keySource)) {
    const auto data = bytes();
    // The first four bytes give the sealed index's length N; N = 100, for example, needs at least
    // 104 bytes.
    if (data.size() < 4) throw EngineError("bad data");
    const std::uint64_t indexLength = readLittle32(data.data());
    // The check subtracts from the size, so a large N cannot wrap.
    if (data.size() - 4 < indexLength) throw EngineError("bad data");
    const auto plain = unseal(data.subspan(4, indexLength), "index", master_);

    nlohmann::json index;
    try {
        index = nlohmann::json::parse(plain.begin(), plain.end());
    } catch (const nlohmann::json::exception& error) {
        // A parse error becomes an EngineError carrying the parser's own message.
        throw EngineError(error.what());
    }
    if (!index.is_object()) throw EngineError("bad data");
    // The whole container is refused unless every member is an array of integers; only after that
    // are ranges considered.
    for (const auto& [name, member] : index.items()) {
        if (!member.is_array()) throw EngineError("bad data");
        for (const auto& number : member)
            if (!number.is_number_integer()) throw EngineError("bad data");
    }

    // Compared against the room left rather than summed, so that no value can overflow.
    const std::uint64_t areaStart = 4 + indexLength;
    const std::uint64_t areaSize = data.size() - areaStart;
    for (const auto& [name, member] : index.items()) {
        // A member of the wrong length, a negative number or a range past the end is dropped
        // without error, so contains() later reports it absent.
        if (member.size() != 2) continue;
        const auto offset = nonNegative(member[0]);
        const auto length = nonNegative(member[1]);
        if (!offset || !length) continue;
        const auto offsetValue = static_cast<std::uint64_t>(*offset);
        const auto lengthValue = static_cast<std::uint64_t>(*length);
        // With a 1000-byte area, offset 900 with length 100 is kept but length 101 is dropped; the
        // subtraction runs only once offset <= areaSize holds, so it cannot wrap.
        if (offsetValue > areaSize || lengthValue > areaSize - offsetValue) continue;
        // The stored start is absolute in the container's bytes, shifted past the 4-byte length
        // and the sealed index.
        index_.emplace(name,
                       std::pair(static_cast<std::int64_t>(areaStart + offsetValue), *length));
    }
}

std::span<const std::uint8_t> SceneAsset::bytes() const {
    // The storage is either a mapped file or owned bytes, and both are viewed as one span.
    if (const auto* mapped = std::get_if<MappedFile>(&storage_)) return mapped->bytes();
    return std::get<std::vector<std::uint8_t>>(storage_);
}

std::vector<std::uint8_t> SceneAsset::entry(std::string_view name) const {
    const auto found = index_.find(name);
    if (found == index_.end()) throw EngineError("no entry " + std::string(name));
    const auto [start, length] = found->second;
    // Each call unseals the range again and returns a fresh vector; nothing is cached.
    return unseal(
        bytes().subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length)), name,
        master_);
}

bool SceneAsset::contains(std::string_view name) const {
    return index_.contains(name);
}

std::vector<std::string> SceneAsset::names() const {
    std::vector<std::string> result;
    result.reserve(index_.size());
    for (const auto& [name, range] : index_)
        result.push_back(name);
    return result;
}

} // namespace vvx::engine
