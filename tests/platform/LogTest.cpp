#include "platform/Log.h"

#include <gtest/gtest.h>

#include <thread>

using vvx::platform::LogCapture;
using vvx::platform::logLine;

TEST(Log, CaptureSeesLinesFromAnyThreadOnlyWhileItExists) {
    logLine("Veilvox: before");
    {
        LogCapture capture;
        logLine("Veilvox: one");
        std::thread([] { logLine("ProtectEngine: two"); }).join();
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{"Veilvox: one", "ProtectEngine: two"}));
        EXPECT_TRUE(capture.contains("two"));
        EXPECT_FALSE(capture.contains("before"));
    }
    LogCapture later;
    EXPECT_TRUE(later.lines().empty());
}
