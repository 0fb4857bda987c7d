// Key material lies on pages a core dump leaves out, each copy in a place of its own, and is
// wiped when released.
#include "platform/SecretMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using vvx::platform::SecretBytes;

// The flags of the mapping that holds address, from /proc/self/smaps ("rd wr mr mw me dd ...").
std::string mappingFlags(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && dash == '-') {
            inside = at >= from && at < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) {
            std::string flags = line.substr(8);
            flags += ' ';
            return flags;
        }
    }
    return "(no mapping)";
}

TEST(SecretMemory, KeysAndTheirCopiesStayOutOfCoreDumps) {
    const SecretBytes<16> key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const SecretBytes<16> copy = key;
    EXPECT_NE(copy.data(), key.data()) << "a copy has a place of its own";
    EXPECT_TRUE(copy == key);
    for (const auto* bytes : {key.data(), copy.data()})
        EXPECT_NE(mappingFlags(bytes).find(" dd "), std::string::npos) << mappingFlags(bytes);
    std::uint8_t on_stack = 0;
    EXPECT_EQ(mappingFlags(&on_stack).find(" dd "), std::string::npos)
        << "the check tells pages apart";
}

TEST(SecretMemory, ReleasedKeysAreWiped) {
    const std::uint8_t* place = nullptr;
    {
        SecretBytes<32> key;
        key.fill(0xa5);
        place = key.data();
        EXPECT_EQ(place[31], 0xa5);
    }
    // The page stays mapped for later keys: what was there is gone.
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_EQ(place[i], 0) << i;
    SecretBytes<16> a, b;
    a.fill(1);
    b.fill(1);
    EXPECT_TRUE(a == b);
    b[15] = 2;
    EXPECT_FALSE(a == b);
}

} // namespace
