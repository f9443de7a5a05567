// Runs killed at random points and resumed from their checkpoint end as the uninterrupted run,
// and so does the run on four threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/tree/morvanetree_loop_helpers.h"

using namespace morvanetree_test;

namespace {

// The reconstruction of a child process (a fresh process: the threading runtime of a forked
// copy cannot be relied on, so the child runs this test of the same executable). Its settings
// come from the environment; it writes the result to the named file.
TEST(MorvaneTreeResumeChild, Reconstruct) {
    const char *result_file = std::getenv("MORVANE_CHILD_RESULT");
    if (!result_file)
        GTEST_SKIP() << "runs only as the child of the resume test";
    Params &params = loopSettings(std::atoi(std::getenv("MORVANE_CHILD_SEED")));
    params.unsuccess_iteration = 30;
    params.num_threads = std::atoi(std::getenv("MORVANE_CHILD_THREADS"));
    RunResult r = quietRun(phylotree_test::readAlignment("puzzle_globin.phy"), GLOBIN_MODEL,
                           std::getenv("MORVANE_CHILD_CHECKPOINT"));
    std::ofstream out(result_file);
    out << exact_number_text(r.best_score) << "\n" << r.best_tree << "\n" << r.iterations << "\n";
}

// Runs the child; kills it after `kill_after` ms (or lets it finish when negative). Returns
// whether it finished.
bool runChild(const std::string &checkpoint, int seed, int threads, int kill_after, const std::string &result_file) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("MORVANE_CHILD_RESULT", result_file.c_str(), 1);
        setenv("MORVANE_CHILD_CHECKPOINT", checkpoint.c_str(), 1);
        setenv("MORVANE_CHILD_SEED", std::to_string(seed).c_str(), 1);
        setenv("MORVANE_CHILD_THREADS", std::to_string(threads).c_str(), 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl("/proc/self/exe", "child", "--gtest_filter=MorvaneTreeResumeChild.Reconstruct", (char *)nullptr);
        _exit(127);
    }
    if (kill_after >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kill_after));
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(MorvaneTreeResume, KilledAndResumedRunsEndAsTheUninterruptedRun) {
    std::string reference = tempPath("reference.result");
    ASSERT_TRUE(runChild(tempPath("reference.ckp"), 31, 1, -1, reference));
    const std::string expected = fileText(reference);
    ASSERT_FALSE(expected.empty());

    std::string four_threads = tempPath("threads.result");
    ASSERT_TRUE(runChild(tempPath("threads.ckp"), 31, 4, -1, four_threads));
    EXPECT_EQ(fileText(four_threads), expected);

    std::string checkpoint = tempPath("killed.ckp");
    std::string resumed = tempPath("resumed.result");
    std::vector<int> kill_points = {150, 600, 300, 900, 450};
    int kills = 0;
    for (int delay : kill_points) {
        if (runChild(checkpoint, 31, 1, delay, resumed))
            break;
        ++kills;
    }
    // finish whatever is left
    if (!fileExists(resumed)) {
        ASSERT_TRUE(runChild(checkpoint, 31, 1, -1, resumed));
    }
    EXPECT_GE(kills, 1);
    EXPECT_EQ(fileText(resumed), expected);
}

} // namespace
