// Shared pieces of the partitioned-alignment tests: a scratch folder with the run settings
// reset, files written there, reading a partition definition with the console captured, and
// the characters of a partition as text.
#ifndef MORVANE_TESTS_ALIGNMENT_SUPERALIGNMENT_TEST_SUPPORT_H
#define MORVANE_TESTS_ALIGNMENT_SUPERALIGNMENT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <omp.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "main/phylotesting_names.h"
#include "tests/utils/regex_literal.h"
#include "tests/utils/scratch_folder.h"
#include "utils/params.h"

class PartitionTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        // reading needs no threads; idle threads of many test processes only compete
        saved_threads = omp_get_max_threads();
        omp_set_num_threads(1);
        Params::getInstance().setDefaults();
        verbose_mode = 0;
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override {
        Params::getInstance().setDefaults();
        omp_set_num_threads(saved_threads);
        ScratchFolderTest::TearDown();
    }

    // Writes a file into the scratch folder and returns its path.
    std::string file(const std::string &name, const std::string &text) {
        std::string where = path(name);
        write_raw(where, text);
        return where;
    }

    // Settings texts live as long as the test.
    char *keep(const std::string &text) {
        texts.push_back(std::unique_ptr<std::string>(new std::string(text)));
        return &(*texts.back())[0];
    }

    // The partitioned alignment read from the current settings, the console in `console`.
    std::unique_ptr<SuperAlignment> readPartitions() {
        testing::internal::CaptureStdout();
        std::unique_ptr<SuperAlignment> super(new SuperAlignment(Params::getInstance(), detectSeqTypeName));
        console = testing::internal::GetCapturedStdout();
        return super;
    }

    std::string console;
    std::vector<std::unique_ptr<std::string>> texts;
    int saved_threads = 1;
};

// The text of one row of an alignment, one character per site (three per codon); gap, missing
// and all-state entries written as "-".
inline std::string row_text(Alignment *aln, int row) {
    std::string text;
    for (int site = 0; site < aln->getNSite(); site++)
        text += aln->convertStateBackStr(aln->at(aln->site_to_pattern[site])[row]);
    for (char &c : text)
        if (c == '?' || c == 'N' || c == 'n')
            c = '-';
    return text;
}

// The same normalisation for text cut from an input file.
inline std::string normalised(std::string text) {
    for (char &c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (c == '?' || c == 'N')
            c = '-';
    }
    return text;
}

#endif
