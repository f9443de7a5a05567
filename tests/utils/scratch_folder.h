// A fresh temporary folder per test and raw file access, for tests that write files.
#ifndef MORVANE_TESTS_UTILS_SCRATCH_FOLDER_H
#define MORVANE_TESTS_UTILS_SCRATCH_FOLDER_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "tests/tools/temporary_folder.h"

// Reads the bytes without newline translation. A file that cannot be opened gives an empty string.
inline std::string read_raw(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the contents of an existing file. The stream is closed on return, so the bytes can be
// read back at once.
inline void write_raw(const std::string &name, const std::string &bytes) {
    std::ofstream out(name, std::ios::binary);
    out << bytes;
}

class ScratchFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temporary_folder("morvane_scratch.");
        // A fatal failure here keeps the test body from running without a folder.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    std::string dir;
};

#endif
