// Entry of every unit-test executable. CTest runs each test in its own process, many at once;
// each process gets a temporary folder of its own (through TEST_TMPDIR, which
// ::testing::TempDir() reads), so tests may use fixed file names without colliding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char **argv) {
    std::string own_folder;
    const char *inherited = std::getenv("TEST_TMPDIR");
    if (!inherited || !*inherited) {
        // A death-test child inherits its parent's folder through the environment.
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/morvane-test.XXXXXX";
        if (mkdtemp(&pattern[0])) {
            own_folder = pattern;
            setenv("TEST_TMPDIR", (own_folder + "/").c_str(), 1);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    if (!own_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(own_folder, ignored);
    }
    return result;
}
