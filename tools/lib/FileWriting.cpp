#include "tools/lib/FileWriting.h"

#include "engine/formats/OutputFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vvx::tools {

void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    engine::OutputFile file(path);
    file.write(bytes);
    file.commit();
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

} // namespace vvx::tools
