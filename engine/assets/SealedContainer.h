#pragma once
// The sealed asset container that carries the engine's learned parameters.
//
// It travels inside the resource "accessory.usdz", a ZIP archive of stored entries that is also
// the stick's 3-D model: one entry of it is an RGBA PNG whose raw pixel bytes are the container,
// and the archive's first entry is the key source of the sealing. The container is
//
//   index length N (unsigned 32-bit little-endian) | sealed index (N bytes) | entry area
//
// where the index unseals to JSON text {"name": [offset, length], ...}, offsets counting from
// the start of the entry area, and each entry is sealed on its own under its name.

#include "engine/EngineError.h"
#include "engine/assets/MappedFile.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vvx::engine {

class SceneAsset {
  public:
    // Where to open the shared container instead of the resource "accessory.usdz": a pack that
    // is a ".usdz" archive, or a bare container with an anchor archive that gives the key source.
    struct Location {
        std::filesystem::path pack;
        std::optional<std::filesystem::path> anchor;
    };

    // --- The shared container

    // Opened once per process on first use (other threads wait); nullptr when it cannot be
    // opened, in which case the reason is logged once.
    static const SceneAsset* shared();
    // Takes effect only when set before the first use of shared().
    static void setOverrideLocation(std::optional<Location> location);
    static std::optional<Location> overrideLocation();

    // --- One container

    // Opens a container from a pack (see Location). File errors name the file; "no anchor" for a
    // bare container without an anchor; every other failure as the steps below report it.
    static std::unique_ptr<const SceneAsset>
    open(const std::filesystem::path& pack, const std::optional<std::filesystem::path>& anchor);
    // Builds a container from its bytes and the key source. Fails with "bad data" when the
    // bytes are too short or the index does not unseal or is not an object of integer arrays,
    // and with the JSON parser's message when the index is not JSON. Index members that are not
    // in-range (offset, length) pairs are dropped.
    SceneAsset(std::vector<std::uint8_t> data, std::span<const std::uint8_t> keySource);
    SceneAsset(MappedFile data, std::span<const std::uint8_t> keySource);

    // The unsealed bytes of the entry; "no entry " + name when the index lacks it, "bad data"
    // when its sealed bytes do not verify.
    std::vector<std::uint8_t> entry(std::string_view name) const;
    bool contains(std::string_view name) const;
    // The index's entry names in ascending order.
    std::vector<std::string> names() const;

    // --- The carrier archive and image (nothing sealed here)

    // The stored bytes of the named entry of the ZIP archive at the path; nothing on any failure.
    static std::optional<std::vector<std::uint8_t>> data(std::string_view name,
                                                         const std::filesystem::path& archive);
    // The stored bytes of the named entry (no name: the first central-directory record) of a
    // ZIP archive. "no entry" when the archive has no such entry, "bad data" when it is
    // malformed or the entry is compressed.
    static std::vector<std::uint8_t> archiveEntry(std::optional<std::string_view> name,
                                                  std::span<const std::uint8_t> archive);
    // The RGBA pixel bytes of an 8-bit, non-interlaced PNG made of stored deflate blocks with
    // no row filters; "bad data" for anything else.
    static std::vector<std::uint8_t> imagePayload(std::span<const std::uint8_t> png);
    // The name of the archive entry that carries the container.
    static std::string imageEntryName();

    // --- The sealing (scheme described where it is implemented)

    // Key material for a container, from its key source.
    static std::vector<std::uint8_t> deriveMaster(std::span<const std::uint8_t> keySource);
    // The plain bytes of an index ("index") or entry sealed under name; "bad data" when they do
    // not verify.
    static std::vector<std::uint8_t> unseal(std::span<const std::uint8_t> sealed,
                                            std::string_view name,
                                            std::span<const std::uint8_t> master);
    // The sealed form of plain bytes under name, for the tool that builds containers.
    // Deterministic: the same input gives the same output.
    static std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plain,
                                          std::string_view name,
                                          std::span<const std::uint8_t> master);

  private:
    SceneAsset(std::variant<std::vector<std::uint8_t>, MappedFile> storage,
               std::span<const std::uint8_t> keySource);
    std::span<const std::uint8_t> bytes() const;

    std::variant<std::vector<std::uint8_t>, MappedFile> storage_;
    std::vector<std::uint8_t> master_;
    // Entry name -> (start, length) in the container's bytes, always within them.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>, std::less<>> index_;
};

} // namespace vvx::engine
