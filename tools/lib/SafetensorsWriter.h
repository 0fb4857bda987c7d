#pragma once
// Writes safetensors files: named float arrays stored as F32, F16 or BF16 (rounded to nearest,
// ties to even), with string metadata. The counterpart of the engine's reader, for the tools
// that make parameter files and for tests.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace vvx::tools {

enum class StoredType { f32, f16, bf16 };

std::uint16_t floatToHalf(float value);
std::uint16_t floatToBrain(float value);

class SafetensorsWriter {
  public:
    // Throws std::invalid_argument when the values do not fill the shape exactly, a dimension is
    // negative, or the name is taken (or is "__metadata__").
    void add(const std::string& name, std::vector<std::int64_t> shape,
             std::span<const float> values, StoredType type = StoredType::f32);
    void setMetadata(const std::string& key, const std::string& value);

    // Tensors are laid out in name order; the header is padded with spaces to 8 bytes.
    std::vector<std::uint8_t> bytes() const;
    // Throws std::runtime_error when the file cannot be written.
    void write(const std::filesystem::path& path) const;

  private:
    struct Entry {
        std::vector<std::int64_t> shape;
        StoredType type;
        std::vector<std::uint8_t> data;
    };
    std::map<std::string, Entry> tensors_;
    std::map<std::string, std::string> metadata_;
};

} // namespace vvx::tools
