#include "tests/fuzz/binary_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/fuzz/fuzz_modes.h"
#include "tests/tools/temporary_folder.h"

namespace fuzz_binary {

namespace {

pid_t binary_pid = 0;

// The alarm of a hang: the binary and its children go first, then this process by the alarm.
void on_alarm(int) {
    if (binary_pid > 0)
        kill(-binary_pid, SIGKILL);
    signal(SIGALRM, SIG_DFL);
    raise(SIGALRM);
}

bool holds_lock_file(const std::string &folder) {
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".lock")
            return true;
    return false;
}

} // namespace

bool write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

std::vector<std::string> split_fields(const std::string &text, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, separator))
        fields.push_back(field);
    if (!text.empty() && text.back() == separator)
        fields.push_back("");
    return fields;
}

std::string make_folder(const std::string &stem) {
    return make_temporary_folder(stem);
}

int run_binary(const std::string &folder, const std::vector<std::string> &arguments) {
    // another build may be tried in place of this one's (to see a regression input fail there)
    const char *other = std::getenv("MORVANE_FUZZ_BINARY");
    const bool verrin = !arguments.empty() && arguments.front() == "verrin";
    std::vector<std::string> words = {verrin ? VERRIN_BINARY : other && *other ? other : MORVANE_BINARY};
    words.insert(words.end(), arguments.begin() + (verrin ? 1 : 0), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    // the error goes to standard error on a line of its own; standard output may leave a
    // progress text unfinished on the console before it
    const std::string output = folder + "/console.txt", errors = folder + "/errors.txt";
    signal(SIGALRM, on_alarm);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(folder.c_str()) != 0)
            _exit(4);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(4);
    }
    if (pid > 0)
        setpgid(pid, pid); // also here, in case the alarm rings before the child has done it
    binary_pid = pid;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    binary_pid = 0;
    if (WIFSIGNALED(status)) {
        std::filesystem::remove_all(folder);
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
        return 4;
    }
    const int code = WEXITSTATUS(status);
    int result;
    if (code == 0)
        result = 0;
    else if (code == 2)
        result = has_error_line(errors) ? 2 : 3;
    else
        result = 4;
    // a run that ended, however, leaves no lock of its output prefix behind
    if (result <= 2 && holds_lock_file(folder))
        result = 5;
    std::filesystem::remove_all(folder);
    return result;
}

} // namespace fuzz_binary
