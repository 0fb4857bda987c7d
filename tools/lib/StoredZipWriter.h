#pragma once
// Writes ZIP archives whose entries are stored uncompressed, in the order they are added, as
// USDZ files are: local headers and data, the central directory, the end record. Dates are fixed
// (1980-01-01) so that the same entries always give the same archive.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vvx::tools {

class StoredZipWriter {
  public:
    // Throws std::invalid_argument for an empty or taken name, or one longer than 65,535 bytes.
    void add(const std::string& name, std::span<const std::uint8_t> bytes);
    // Throws std::length_error past the limits of ZIP without its 64-bit records
    // (65,535 entries, 4 GiB).
    std::vector<std::uint8_t> bytes() const;

  private:
    struct Entry {
        std::string name;
        std::vector<std::uint8_t> data;
    };
    std::vector<Entry> entries_;
};

} // namespace vvx::tools
