// Identical and gap-only sequences: which are removed, which kept, the notes and warnings,
// and the sequence hash.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tests/alignment/alignment_fixtures.h"
#include "tests/alignment/derived_checks.h"
#include "utils/params.h"

namespace {

// Runs the removal of identical and gap-only sequences on small DNA alignments and checks the
// names that stay, the messages printed and the object returned. A removal returns the input
// alignment itself when nothing goes and otherwise a new one that the caller must delete, so the
// tests look at the pointer before taking ownership. There is no fixture, so a test that changes
// Params has to restore it itself. The last test checks one hashing step by itself, without any
// sequences.
struct Removal {
    Alignment *result;
    // The two lists run in parallel: removed[i] was dropped because it equals targets[i], which
    // stays.
    std::vector<std::string> removed, targets;
    std::string out;
};

// Only the removal call is captured, so anything printed while the alignment was built does not
// reach r.out.
Removal remove_identical(Alignment &aln, const std::string &keep, bool keep_two) {
    Removal r;
    testing::internal::CaptureStdout();
    r.result = aln.removeIdenticalSeq(keep, keep_two, r.removed, r.targets);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

const std::string NOTE_END = " but kept for subsequent analysis";

} // namespace

TEST(IdenticalSequences, RemovalCases) {
    struct Case {
        std::vector<std::string> rows;
        std::string protect;
        bool keep_two;
        // Each entry of notes is just the middle of a message; the loop below adds the prefix and
        // NOTE_END.
        std::vector<std::string> removed, targets, kept_names, notes;
        bool too_many;
    } cases[] = {
        // B, C and D equal A; with keep-two the first duplicate B stays too.
        {{"ACGT", "ACGT", "ACGT", "ACGT", "ACGA"}, "", true, {"s3", "s4"}, {"s1", "s1"}, {"s1", "s2", "s5"},
         {"s2 is identical to s1"}, true},
        // Four identical sequences: only the second goes, so that three stay.
        {{"ACGT", "ACGT", "ACGT", "ACGT"}, "", false, {"s2"}, {"s1"}, {"s1", "s3", "s4"},
         {"s3 is identical to s1", "s4 is identical to s1"}, true},
        // The protected sequence is never removed, but can be the kept one of a group.
        {{"ACGT", "ACGT", "ACGA", "ACGA", "TTTT", "ACGA", "GGGG"}, "s2", false, {"s4", "s6"}, {"s3", "s3"},
         {"s1", "s2", "s3", "s5", "s7"}, {}, false},
        {{"ACGT", "ACGA", "ACGA", "ACGA", "TTTT", "GGGG", "CCCC"}, "s2", false, {"s3", "s4"}, {"s2", "s2"},
         {"s1", "s2", "s5", "s6", "s7"}, {}, false},
    };
    // In the third case s1 and s2 are equal, yet both stay because s2 is protected, and no note is
    // expected for it.
    for (const Case &c : cases) {
        std::unique_ptr<Alignment> aln = alignment_from_rows(c.rows, "DNA");
        Removal r = remove_identical(*aln, c.protect, c.keep_two);
        // Has to stop the test here: if the result were the input itself, two owners would delete
        // the same object.
        ASSERT_NE(r.result, aln.get());
        std::unique_ptr<Alignment> owned(r.result);
        EXPECT_EQ(r.removed, c.removed);
        EXPECT_EQ(r.targets, c.targets);
        EXPECT_EQ(r.result->seq_names, c.kept_names);
        EXPECT_EQ(r.result->getNSite(), aln->getNSite());
        expect_finished(*r.result);
        for (const std::string &note : c.notes)
            EXPECT_NE(r.out.find("NOTE: " + note + NOTE_END + "\n"), std::string::npos) << r.out;
        // Counting the notes catches unexpected ones, which the search for the listed ones would
        // miss.
        size_t note_count = 0;
        for (size_t pos = r.out.find("NOTE: "); pos != std::string::npos; pos = r.out.find("NOTE: ", pos + 1))
            note_count++;
        EXPECT_EQ(note_count, c.notes.size()) << r.out;
        EXPECT_EQ(r.out.find("WARNING: Your alignment contains too many identical sequences!") != std::string::npos,
                  c.too_many)
            << r.out;
    }
}

// The last sequence has gaps but also one A, so it is not gap-only, and matching another sequence
// at its only base does not make it identical.
TEST(IdenticalSequences, NothingToRemoveGivesTheAlignmentItself) {
    std::unique_ptr<Alignment> aln = alignment_from_rows({"ACGT", "ACGA", "TCGA", "---A"}, "DNA");
    Removal r = remove_identical(*aln, "", true);
    EXPECT_EQ(r.result, aln.get());
    EXPECT_TRUE(r.removed.empty());
    EXPECT_EQ(aln->removeGappySeq(), aln.get());
}

TEST(IdenticalSequences, NotesCanBeSuppressed) {
    Params::getInstance().suppress_duplicate_sequence_warnings = 1.0;
    std::unique_ptr<Alignment> aln = alignment_from_rows({"ACGT", "ACGT", "ACGT", "TTTT", "GGGG"}, "DNA");
    Removal r = remove_identical(*aln, "", true);
    // Restored before the checks, so that a failing one cannot leave the setting changed for later
    // tests.
    Params::getInstance().suppress_duplicate_sequence_warnings = 0.0;
    delete r.result;
    // Only the messages are switched off: s3 is still removed, and s2 stays as the second copy
    // without a note.
    EXPECT_EQ(r.removed, std::vector<std::string>{"s3"});
    EXPECT_EQ(r.out.find("NOTE: "), std::string::npos) << r.out;
}

TEST(IdenticalSequences, GapOnlySequencesTopUpToThree) {
    std::unique_ptr<Alignment> aln = alignment_from_rows({"----", "NN-N", "AC-T", "-?--", "----"}, "DNA");
    std::unique_ptr<Alignment> kept(aln->removeGappySeq());
    ASSERT_NE(kept.get(), aln.get());
    // Only s3 has a base, so the first two gap-only sequences are added after it to reach three. N
    // and ? count as gaps here.
    EXPECT_EQ(kept->seq_names, (std::vector<std::string>{"s3", "s1", "s2"}));
    expect_finished(*kept);
    // Three sequences with bases are enough, so the gap-only one is dropped and the order is
    // unchanged.
    std::unique_ptr<Alignment> some = alignment_from_rows({"----", "AC-T", "ACGT", "RC-T"}, "DNA");
    std::unique_ptr<Alignment> rest(some->removeGappySeq());
    EXPECT_EQ(rest->seq_names, (std::vector<std::string>{"s2", "s3", "s4"}));
}

TEST(IdenticalSequences, CheckListsTheGroups) {
    std::unique_ptr<Alignment> aln = alignment_from_rows({"ACGT", "TTTT", "ACGT", "TTTT", "ACGT", "GGGG"}, "DNA");
    testing::internal::CaptureStdout();
    // Counts the extra copies, s3 and s5 of s1 and s4 of s2, not the two groups or their five
    // members.
    EXPECT_EQ(aln->checkIdenticalSeq(), 3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "WARNING: Identical sequences s1, s3, s5\nWARNING: Identical sequences s2, s4\n"
                   "WARNING: Some identical sequences found that should be discarded before the analysis\n");
}

TEST(IdenticalSequences, HashFoldsEveryEntry) {
    Alignment aln;
    // h = h XOR (v + 0x9e3779b9 + (h << 6) + (h >> 2)), unsigned 64-bit, v sign-extended.
    const size_t start = 12345;
    size_t h = start;
    aln.adjustHash((PML::StateType)18, h);
    // The expected value uses start because adjustHash has already changed h in place.
    EXPECT_EQ(h, start ^ (18 + 0x9e3779b9ULL + (start << 6) + (start >> 2)));
    size_t g = 0;
    aln.adjustHash((PML::StateType)0xFFFFFFFFu, g);
    // Sign extension turns the 32-bit value into 64 one bits, so adding the constant wraps round
    // to 0x9e3779b8. With g at 0 both shifts add nothing.
    EXPECT_EQ(g, (size_t)0 ^ (0xFFFFFFFFFFFFFFFFULL + 0x9e3779b9ULL));
    size_t f = 7;
    aln.adjustHash(true, f);
    // A bool is folded in as 1; the shifts of 7 contribute 448 and 1.
    EXPECT_EQ(f, (size_t)7 ^ (1 + 0x9e3779b9ULL + (7ULL << 6) + (7ULL >> 2)));
}
