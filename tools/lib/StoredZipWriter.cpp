#include "tools/lib/StoredZipWriter.h"

#include "tools/lib/Checksums.h"

#include <algorithm>
#include <stdexcept>

namespace vvx::tools {

namespace {

constexpr std::uint16_t kVersion = 10;                      // 1.0: stored entries only
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1; // 1980-01-01

void put16(std::vector<std::uint8_t>& out, std::uint64_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint64_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

void StoredZipWriter::add(const std::string& name, std::span<const std::uint8_t> bytes) {
    if (name.empty() || name.size() > 0xFFFF)
        throw std::invalid_argument("bad archive entry name: " + name);
    for (const auto& entry : entries_)
        if (entry.name == name) throw std::invalid_argument("archive entry name taken: " + name);
    entries_.push_back({name, {bytes.begin(), bytes.end()}});
}

std::vector<std::uint8_t> StoredZipWriter::bytes() const {
    constexpr std::uint64_t kLimit = 0xFFFFFFFFu;
    if (entries_.size() > 0xFFFF) throw std::length_error("too many archive entries");

    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> central;
    for (const auto& entry : entries_) {
        const std::uint64_t offset = out.size();
        const std::uint32_t crc = crc32(entry.data);
        const std::uint16_t flags = isAscii(entry.name) ? 0 : 0x0800; // UTF-8 names
        if (offset > kLimit || entry.data.size() > kLimit)
            throw std::length_error("archive too large");

        put32(out, 0x04034B50);
        put16(out, kVersion);
        put16(out, flags);
        put16(out, 0); // stored
        put16(out, 0); // time
        put16(out, kDosDate);
        put32(out, crc);
        put32(out, entry.data.size());
        put32(out, entry.data.size());
        put16(out, entry.name.size());
        put16(out, 0); // extra field
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        out.insert(out.end(), entry.data.begin(), entry.data.end());

        put32(central, 0x02014B50);
        put16(central, kVersion);
        put16(central, kVersion);
        put16(central, flags);
        put16(central, 0);
        put16(central, 0);
        put16(central, kDosDate);
        put32(central, crc);
        put32(central, entry.data.size());
        put32(central, entry.data.size());
        put16(central, entry.name.size());
        put16(central, 0); // extra field
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        put32(central, 0); // external attributes
        put32(central, offset);
        central.insert(central.end(), entry.name.begin(), entry.name.end());
    }
    const std::uint64_t centralOffset = out.size();
    if (centralOffset > kLimit || central.size() > kLimit)
        throw std::length_error("archive too large");
    out.insert(out.end(), central.begin(), central.end());

    put32(out, 0x06054B50);
    put16(out, 0); // this disk
    put16(out, 0); // disk of the central directory
    put16(out, entries_.size());
    put16(out, entries_.size());
    put32(out, central.size());
    put32(out, centralOffset);
    put16(out, 0); // comment
    return out;
}

} // namespace vvx::tools
