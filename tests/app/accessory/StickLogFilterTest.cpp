/*
 * Checks relayedStickLine on raw lines from the stick. A relayed line loses surrounding whitespace
 * and complete colour codes, and a line is kept only when it carries the right lowercase prefix
 * and keyword.
 */
#include "app/accessory/StickLogFilter.h"

#include <gtest/gtest.h>

namespace vvx::accessory {
namespace {

TEST(StickLogFilter, RelaysOnlyLinesWithAPrefixAndAKeyword) {
    struct Case {
        const char* line;
        const char* relayed; // nullptr: dropped
    };
    // Matching is case-sensitive, so "VVX:", "Button" and "mac connected" are dropped, and
    // "battery" is not a relayed keyword. An escape that is not a complete colour code stays in
    // the text.
    const Case cases[] = {
        {"\x1b[0;32mI (10) vvx: button 2\x1b[0m", "I (10) vvx: button 2"},
        {"  secure: reset requested \r\n", "secure: reset requested"},
        {"vvx: Mac connected", "vvx: Mac connected"},
        {"vvx: pairing started", "vvx: pairing started"},
        {"vvx: battery 80", nullptr},
        {"button pressed", nullptr},
        {"VVX: button", nullptr},
        {"vvx: Button", nullptr},
        {"vvx: mac connected", nullptr},
        {"\x1b[1mvvx: reset\x1b[x", "vvx: reset\x1b[x"},
    };
    for (const auto& c : cases) {
        auto got = relayedStickLine(c.line);
        if (c.relayed == nullptr) {
            EXPECT_FALSE(got) << c.line;
        } else {
            ASSERT_TRUE(got) << c.line;
            EXPECT_EQ(*got, c.relayed);
        }
    }
}

} // namespace
} // namespace vvx::accessory
