#pragma once
// A whole file mapped read-only into memory. Large resources are read through the mapping and
// only the parts in use are copied out.

#include <cstdint>
#include <filesystem>
#include <span>

namespace vvx::engine {

class MappedFile {
  public:
    // Fails with EngineError naming the path and the system's reason.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace vvx::engine
