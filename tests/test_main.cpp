// Entry of every unit-test executable. CTest runs each test in its own process, many at once;
// each process gets a temporary folder of its own (through TEST_TMPDIR, which
// ::testing::TempDir() reads), so tests may use fixed file names without colliding. When one
// process runs several tests (a whole executable), each test gets a fresh subfolder, so that no
// test sees what an earlier one left behind. Each test also runs with that folder as its working
// folder, so that a file a test (or the code it calls) writes under a relative name lands there
// and never in the build tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

namespace {

class FolderPerTest : public ::testing::EmptyTestEventListener {
  public:
    explicit FolderPerTest(std::string base) : base_(std::move(base)) {}

    void OnTestStart(const ::testing::TestInfo &) override {
        // Each test starts with the standard streams' format of the process's start, whatever
        // an earlier test of the same process set (a precision, fixed notation) and left behind.
        for (StreamFormat &format : formats_)
            format.restore();
        current_ = base_ + "/" + std::to_string(++count_);
        std::error_code ignored;
        std::filesystem::create_directory(current_, ignored);
        setenv("TEST_TMPDIR", (current_ + "/").c_str(), 1);
        if (chdir(current_.c_str()) != 0)
            std::cerr << "cannot enter the test folder " << current_ << std::endl;
    }

    void OnTestEnd(const ::testing::TestInfo &) override {
        setenv("TEST_TMPDIR", (base_ + "/").c_str(), 1);
        if (chdir(base_.c_str()) != 0)
            std::cerr << "cannot enter the test folder " << base_ << std::endl;
        std::error_code ignored;
        std::filesystem::remove_all(current_, ignored);
    }

  private:
    struct StreamFormat {
        explicit StreamFormat(std::ostream &s)
            : stream(&s), flags(s.flags()), precision(s.precision()), width(s.width()), fill(s.fill()) {}
        void restore() const {
            stream->flags(flags);
            stream->precision(precision);
            stream->width(width);
            stream->fill(fill);
        }
        std::ostream *stream;
        std::ios_base::fmtflags flags;
        std::streamsize precision;
        std::streamsize width;
        char fill;
    };
    // Taken when the listener is made, in main, after the program's own static set-up.
    StreamFormat formats_[2] = {StreamFormat(std::cout), StreamFormat(std::cerr)};
    std::string base_;
    std::string current_;
    int count_ = 0;
};

} // namespace

int main(int argc, char **argv) {
    std::string own_folder;
    const char *inherited = std::getenv("TEST_TMPDIR");
    if (!inherited || !*inherited) {
        // A death-test child inherits its parent's folder (the test's own) through the environment.
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/morvane-test.XXXXXX";
        if (mkdtemp(&pattern[0])) {
            own_folder = pattern;
            setenv("TEST_TMPDIR", (own_folder + "/").c_str(), 1);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (!own_folder.empty())
        ::testing::UnitTest::GetInstance()->listeners().Append(new FolderPerTest(own_folder));
    int result = RUN_ALL_TESTS();
    if (!own_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(own_folder, ignored);
    }
    return result;
}
