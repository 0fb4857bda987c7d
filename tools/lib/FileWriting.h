#pragma once
// Whole-file output for the tools.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace vvx::tools {

// Writes the bytes to the path the way OutputFile does, and throws what it throws (both kinds
// derive from std::runtime_error).
void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// Reads the whole file; throws std::runtime_error on failure.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path);

} // namespace vvx::tools
