// Tests that set the run's kernel record (utils/kernelconfig.h) put it back afterwards, so that
// the order of the tests does not matter.
#ifndef MORVANE_TESTS_UTILS_KERNEL_LEVEL_FIXTURE_H
#define MORVANE_TESTS_UTILS_KERNEL_LEVEL_FIXTURE_H

#include <gtest/gtest.h>

#include "utils/kernelconfig.h"

class KernelLevelTest : public ::testing::Test {
protected:
    void SetUp() override { saved = kernel_config().level; }
    void TearDown() override { set_kernel_config(saved); }

private:
    int saved = LK_SSE2;
};

#endif
