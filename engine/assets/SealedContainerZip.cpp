// The carrier archive: a reader of stored (uncompressed) ZIP entries, as USDZ files hold them.
// It reads only the end-of-central-directory record, the central directory's records and the
// local headers; CRCs, dates, local sizes and ZIP64 records are not looked at. Every position
// is checked against the archive's size in 64-bit arithmetic on 16- and 32-bit fields, which
// cannot overflow.

#include "engine/assets/SealedContainer.h"

#include "engine/assets/ByteOrder.h"

namespace vvx::engine {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kCentralSize = 46;
constexpr std::uint64_t kLocalSize = 30;
constexpr std::uint64_t kMaxComment = 65535;

[[noreturn]] void badData() {
    throw EngineError("bad data");
}

} // namespace

std::vector<std::uint8_t> SceneAsset::archiveEntry(std::optional<std::string_view> name,
                                                   std::span<const std::uint8_t> archive) {
    const std::uint64_t size = archive.size();
    const std::uint8_t* bytes = archive.data();
    if (size < kEndSize) badData();

    // The end record sits before a comment of at most 65,535 bytes.
    const std::uint64_t lowest = size > kEndSize + kMaxComment ? size - kEndSize - kMaxComment : 0;
    std::optional<std::uint64_t> end;
    for (std::uint64_t at = size - kEndSize + 1; at-- > lowest;) {
        if (readLittle32(bytes + at) == kEndSignature) {
            end = at;
            break;
        }
    }
    if (!end) badData();

    const std::uint16_t total = readLittle16(bytes + *end + 10);
    if (total == 0) throw EngineError("no entry");
    std::uint64_t record = readLittle32(bytes + *end + 16);

    std::optional<std::uint64_t> match;
    for (std::uint16_t visited = 0; visited < total; ++visited) {
        if (record > size || size - record < kCentralSize) badData();
        const std::uint8_t* header = bytes + record;
        if (readLittle32(header) != kCentralSignature) badData();
        const std::uint16_t nameLength = readLittle16(header + 28);
        if (size - record - kCentralSize < nameLength) badData();
        // Names compare as their bytes: equal UTF-8 text is equal bytes.
        const std::string_view recordName(reinterpret_cast<const char*>(header + kCentralSize),
                                          nameLength);
        if (!name || recordName == *name) {
            match = record;
            break;
        }
        record += kCentralSize + nameLength + readLittle16(header + 30) + readLittle16(header + 32);
    }
    if (!match) throw EngineError("no entry");

    const std::uint8_t* header = bytes + *match;
    if (readLittle16(header + 10) != 0) badData();
    const std::uint64_t storedSize = readLittle32(header + 20);
    const std::uint64_t local = readLittle32(header + 42);
    if (local > size || size - local < kLocalSize) badData();
    if (readLittle32(bytes + local) != kLocalSignature) badData();
    const std::uint64_t start =
        local + kLocalSize + readLittle16(bytes + local + 26) + readLittle16(bytes + local + 28);
    if (start > size || size - start < storedSize) badData();
    return {bytes + start, bytes + start + storedSize};
}

std::optional<std::vector<std::uint8_t>> SceneAsset::data(std::string_view name,
                                                          const std::filesystem::path& archive) {
    try {
        const MappedFile file(archive);
        return archiveEntry(name, file.bytes());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace vvx::engine
