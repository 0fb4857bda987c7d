// Fuzzes the streaming WAV reader the tools use, on a file and on a stream: the chunk walk,
// reads in blocks of any size, and memory that follows the frames read rather than the
// header's claims (libFuzzer's malloc limit reports a block sized from a header).
#include "engine/EngineError.h"
#include "engine/formats/Wav.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// One frame at a time, a tool's block at 16 kHz and at 768 kHz, and a large one.
constexpr std::size_t kBlocks[] = {1, 160, 7680, 65536};

void readAll(vvx::engine::Wav::Reader reader, std::size_t block, std::size_t size) {
    std::vector<float> out(block);
    std::uint64_t total = 0;
    while (const std::size_t n = reader.read(out)) {
        total += n;
        if (n > block || total > size) __builtin_trap(); // every frame takes at least one byte
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t block = kBlocks[data[0] % std::size(kBlocks)];
    ++data;
    --size;
    const int fd = ::memfd_create("wav", MFD_CLOEXEC);
    if (fd < 0) return 0;
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    using vvx::engine::Wav::Reader;
    try {
        readAll(Reader::open("/proc/self/fd/" + std::to_string(fd)), block, size);
    } catch (const vvx::engine::EngineError&) {
    }
    ::lseek(fd, 0, SEEK_SET);
    try {
        readAll(Reader::stream(fd, "fuzz stream"), block, size);
    } catch (const vvx::engine::EngineError&) {
    }
    ::close(fd);
    return 0;
}
