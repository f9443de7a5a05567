// A refused option is reported once: by the master with exit code 2, while every other
// process ends silently with exit code 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "starttree/starttree.h"
#include "utils/commandline.h"
#include "utils/morvaneerror.h"
#include "utils/mpihelper.h"

namespace {

struct ChildResult {
    int exit_code;
    std::string error_output;
};

// Parses the arguments in a child process and collects its exit code and standard error.
ChildResult parse_in_child(std::string args_text) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {-1, "pipe failed"};
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], STDERR_FILENO);
        std::freopen("/dev/null", "w", stdout);
        static char program[] = "morvane", aln_option[] = "-s", aln[] = "a.phy";
        char *argv[] = {program, aln_option, aln, &args_text[0], nullptr};
        Params params;
        run_as_entry([&] { parseArg(4, argv, params, StartTree::Factory::getInstance()); });
        _exit(99); // the option was accepted after all
    }
    close(pipe_fds[1]);
    std::string output;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof(buffer))) > 0)
        output.append(buffer, static_cast<size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(CommandLineMpi, OnlyTheMasterReportsARefusedOption) {
    ChildResult result = parse_in_child("-xyz");
    if (MPIHelper::getInstance().isMaster()) {
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.error_output, "ERROR: Invalid \"-xyz\" option.\n");
    } else {
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.error_output, "");
    }
}

} // namespace
