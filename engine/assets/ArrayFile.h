#pragma once
// Named numeric arrays of one safetensors payload (an entry of the sealed asset container, a
// file, or bytes in memory), with the payload's string metadata. Every element type we read
// (F32, F16, BF16) is widened to float; every offset, size and shape is checked on parse.

#include "engine/EngineError.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vvx::engine {

struct Tensor {
    std::vector<std::int64_t> shape;
    std::vector<float> values; // row-major, widened to 32-bit float

    std::int64_t elementCount() const noexcept { return static_cast<std::int64_t>(values.size()); }
};

class ArrayFile {
  public:
    ArrayFile() = default;
    ArrayFile(std::map<std::string, Tensor, std::less<>> arrays,
              std::map<std::string, std::string, std::less<>> metadata);

    // The array file stored under the entry name in the shared asset container. Fails with
    // "no entry " + name when there is no such entry (or no container), "bad data" when the
    // entry does not unseal or parse.
    static ArrayFile load(std::string_view entryName);
    // Parses safetensors bytes; fails with "bad data" on anything malformed.
    static ArrayFile parse(std::span<const std::uint8_t> bytes);
    static ArrayFile read(const std::string& path);

    // A missing array is a defect of the shipped resources: EngineError "missing " + name, which
    // the caller reports (it never stops the program).
    const Tensor& array(std::string_view name) const;
    bool contains(std::string_view name) const;
    const std::map<std::string, Tensor, std::less<>>& arrays() const noexcept { return *arrays_; }
    const std::map<std::string, std::string, std::less<>>& metadata() const noexcept {
        return *metadata_;
    }

  private:
    // Copies share the arrays, as the parameters are large and read-only.
    std::shared_ptr<const std::map<std::string, Tensor, std::less<>>> arrays_ =
        std::make_shared<std::map<std::string, Tensor, std::less<>>>();
    std::shared_ptr<const std::map<std::string, std::string, std::less<>>> metadata_ =
        std::make_shared<std::map<std::string, std::string, std::less<>>>();
};

} // namespace vvx::engine
