// Where the tests keep their temporary files: the folder of the running test (TEST_TMPDIR, which
// the test entry makes and removes, and which death-test children inherit), else TMPDIR, else
// /tmp. A child process that dies before it tidies leaves its files there, not loose in /tmp.
#ifndef MORVANE_TESTS_TOOLS_TEMPORARY_FOLDER_H
#define MORVANE_TESTS_TOOLS_TEMPORARY_FOLDER_H

#include <cstdlib>
#include <string>

#include <stdlib.h>

inline std::string temporary_base() {
    for (const char *variable : {"TEST_TMPDIR", "TMPDIR"}) {
        const char *value = std::getenv(variable);
        if (value && *value) {
            std::string base = value;
            while (base.size() > 1 && base.back() == '/')
                base.pop_back();
            return base;
        }
    }
    return "/tmp";
}

// A new folder under the base whose name starts with the stem; empty when it cannot be made.
inline std::string make_temporary_folder(const std::string &stem) {
    std::string pattern = temporary_base() + "/" + stem + "XXXXXX";
    return mkdtemp(&pattern[0]) ? pattern : std::string();
}

// A new file under the base whose name starts with the stem, open for writing: its descriptor
// (-1 when it cannot be made) and its name in `name`.
inline int make_temporary_file(const std::string &stem, std::string &name) {
    name = temporary_base() + "/" + stem + "XXXXXX";
    return mkstemp(&name[0]);
}

#endif
