// A fatal error raised on a thread of a kernel loop ends the process cleanly: its message is
// written once although several members raise it at the same time, the exit code is 2, and
// the process neither hangs on the members still running nor crashes in their objects'
// destructors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "utils/simd/vec2d.h"

#include "tree/kernels/phylokernelnew.h"
#include "utils/tools.h"

namespace {

// Matches a text that holds `part` exactly once.
::testing::Matcher<const std::string &> holds_once(const std::string &part) {
    return ::testing::Truly([part](const std::string &text) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            count++;
        return count == 1;
    });
}

} // namespace

TEST(FatalErrors, RaisedByManyMembersOfAnEightThreadKernelLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<int> running{0};
            run_packets(8, 64, [&](int packet, int) {
                // the failing packets wait until several members are inside the loop
                running++;
                for (int spins = 0; running.load() < 4 && spins < 100000000; spins++)
                    ;
                if (packet >= 16)
                    outError("Numerical underflow: pattern " + std::to_string(packet));
            });
        },
        ::testing::ExitedWithCode(2), ::testing::AllOf(holds_once("Numerical underflow"), ::testing::EndsWith("\n")));
}
