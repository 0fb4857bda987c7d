#include "engine/session/EchoDump.h"

#include "platform/Log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace vvx::engine {
namespace {

constexpr std::int64_t sampleRingSize = 1 << 17; // about 8 s at 16 kHz
constexpr std::int64_t blockRingSize = 1 << 13;  // two lengths per block
constexpr const char* names[] = {"mic", "ref", "out", "blocks"};

// The dump is raw microphone audio: only its owner may read it, whatever the umask or a file
// it replaces allowed. Only a regular file (or a link to one) is written; a device or a FIFO
// there is left alone.
std::FILE* openPrivate(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::ftruncate(fd, 0) != 0 ||
        ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) ::close(fd);
    return file;
}

} // namespace

std::unique_ptr<EchoDump> EchoDump::open(const std::string& prefix) {
    std::FILE* files[streamCount] = {};
    for (int i = 0; i < streamCount; ++i) {
        files[i] = openPrivate(prefix + "." + names[i] + ".f32");
        if (!files[i]) {
            for (int j = 0; j < i; ++j)
                std::fclose(files[j]);
            return nullptr;
        }
    }
    return std::unique_ptr<EchoDump>(new EchoDump(files));
}

EchoDump::EchoDump(std::FILE* files[streamCount]) {
    for (int i = 0; i < streamCount; ++i) {
        files_[i] = files[i];
        rings_[i] = std::make_unique<SPSCRing>(i == blocks ? blockRingSize : sampleRingSize);
    }
    writer_ = std::thread([this] { writerLoop(); });
}

EchoDump::~EchoDump() {
    closing_.store(true, std::memory_order_release);
    writer_.join();
    for (auto* f : files_)
        std::fclose(f);
}

bool EchoDump::append(std::span<const float> micBlock, std::span<const float> refBlock,
                      std::span<const float> outBlock) {
    const std::span<const float> parts[] = {micBlock, refBlock, outBlock};
    // Block lengths stay far below 2^24, so they travel exactly as floats.
    const float lengths[2] = {static_cast<float>(micBlock.size()),
                              static_cast<float>(refBlock.size())};
    // Only this thread writes, so free space seen here can only grow: if every ring has room,
    // every write below succeeds and the four files stay in step.
    bool fits = rings_[blocks]->capacity() - rings_[blocks]->available() >= 2;
    for (int i = 0; i < blocks; ++i)
        fits = fits && rings_[i]->capacity() - rings_[i]->available() >=
                           static_cast<std::int64_t>(parts[i].size());
    if (!fits || failed()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    for (int i = 0; i < blocks; ++i)
        rings_[i]->write(parts[i]);
    rings_[blocks]->write(lengths, 2);
    return true;
}

bool EchoDump::drain() {
    std::vector<float> buffer(8192);
    std::vector<std::int32_t> ints;
    for (int i = 0; i < streamCount; ++i) {
        for (;;) {
            const auto n = rings_[i]->read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
            if (n == 0) break;
            const void* data = buffer.data();
            if (i == blocks) {
                ints.assign(buffer.begin(), buffer.begin() + n);
                data = ints.data();
            }
            if (std::fwrite(data, 4, static_cast<std::size_t>(n), files_[i]) !=
                static_cast<std::size_t>(n))
                return false;
        }
        if (std::fflush(files_[i]) != 0) return false;
    }
    return true;
}

void EchoDump::writerLoop() {
    pthread_setname_np(pthread_self(), "echo.dump");
    for (;;) {
        const bool last = closing_.load(std::memory_order_acquire);
        if (!drain()) {
            platform::logLine(std::string("LiveProtection: echo dump write failed: ") +
                              std::strerror(errno));
            failed_.store(true, std::memory_order_release);
            return;
        }
        if (last) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace vvx::engine
