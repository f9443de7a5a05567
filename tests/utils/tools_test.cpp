#include <gtest/gtest.h>

#include "utils/tools.h"

TEST(OutError, FatalErrorExitsWithCodeTwo) {
    EXPECT_EXIT(outError("File not found ", "missing.phy"), ::testing::ExitedWithCode(2),
                "^File not found missing.phy\n$");
}

TEST(OutError, NonFatalErrorReturns) {
    testing::internal::CaptureStderr();
    outError("just a note", false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "just a note\n");
}

TEST(OutWarning, GoesToStandardOutput) {
    testing::internal::CaptureStdout();
    outWarning(std::string("careful"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: careful\n");
}

TEST(Assertion, ReportNamesBaseFileLineFunctionAndCondition) {
    EXPECT_DEATH(_my_assert("x > 0", "int f(int)", "/a/b/c.cpp", 17),
                 "^c\\.cpp:17: int f\\(int\\): Assertion `x > 0' failed\\.\n");
    EXPECT_DEATH(_my_assert("y", "void g()", "plain.cpp", 3), "^plain\\.cpp:3: void g\\(\\): Assertion `y' failed\\.");
}
