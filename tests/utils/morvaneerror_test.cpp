#include "utils/morvaneerror.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace {

// How the entry ends a run for each kind of error: the whole of standard error and the status.
TEST(MorvaneErrorDeathTest, TheEntryEndsTheRunWithTheErrorsMessageAndStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        MorvaneError error;
        int status;
        const char *error_output;
    } cases[] = {
        {MorvaneError("taxon 7 (h) is not covered"), 2, "^ERROR: taxon 7 \\(h\\) is not covered\n$"},
        {MorvaneError("ERROR: Bad value\n"), 2, "^ERROR: Bad value\n$"},
        {MorvaneError("Could not open x.log for logging", 1), 1, "^ERROR: Could not open x.log for logging\n$"},
        {MorvaneError::finished(), 0, "^$"},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(run_as_entry([&] { throw c.error; }), ::testing::ExitedWithCode(c.status), c.error_output)
            << c.error.message();
}

// Only the run's own error ends it: a parser's thrown message still reaches the parser's
// handler, and a result passes through.
TEST(MorvaneError, OtherExceptionsAndResultsPassThrough) {
    EXPECT_THROW(run_as_entry([]() -> int { throw std::string("Invalid option"); }), std::string);
    EXPECT_EQ(run_as_entry([] { return 42; }), 42);
    try {
        throw MorvaneError("gone");
    } catch (const std::exception &) {
        ADD_FAILURE() << "a handler of standard exceptions took the run's error";
    } catch (const MorvaneError &error) {
        EXPECT_EQ(error.status(), 2);
    }
}

} // namespace
