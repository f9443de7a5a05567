// The reference-based alignment: state coding, sample order, FASTA and PHYLIP input, FERROW
// input and the writers.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "verrin/alignment/alignment.h"

namespace verrin {
namespace {

// Sets the global verbose_mode for one scope and puts the previous level back on exit, including
// when a failed ASSERT returns early or an exception passes through. Scopes may nest, because
// destructors run in reverse order: in ReadsFerrow the inner VB_MED scope gives back VB_QUIET
// before the outer one restores the original level. The object needs a name, since an unnamed
// temporary would restore the level at the end of its own statement.
struct QuietScope {
    // The member initializer runs before the constructor body, so this holds the old level and not
    // the new one.
    int saved = verbose_mode;
    explicit QuietScope(int level = VB_QUIET) { verbose_mode = level; }
    ~QuietScope() { verbose_mode = saved; }
};

// Runs f and turns the expected exception into its message, so one EXPECT_EQ checks both type and
// text. E comes first so that callers can name it while F is deduced. Types derived from E match
// too, so asking for std::logic_error also accepts std::invalid_argument; an unrelated type passes
// through and fails the test.
template <typename E = std::invalid_argument, typename F>
std::string thrown_text(F f) {
    try {
        f();
    } catch (const E &e) {
        return e.what();
    }
    // Returned when f finishes normally, so a missing exception shows up as a readable mismatch
    // against the expected message.
    return "(nothing thrown)";
}

// Parses an alignment from memory. By default the format is detected and the empty ref leaves the
// reference to be worked out from the input; the sequence type is left to detection in each call.
Alignment read_text(const std::string &text, Alignment::InputType format = Alignment::IN_AUTO,
                    const std::string &ref = "") {
    std::istringstream in(text);
    return Alignment(in, ref, format, SeqRegion::SEQ_AUTO);
}

// Reading is done only for its failure and the alignment is dropped. Only std::invalid_argument is
// turned into text here, so a reader that throws another kind of exception fails the calling test.
std::string read_error(const std::string &text, Alignment::InputType format = Alignment::IN_AUTO) {
    QuietScope quiet;
    return thrown_text([&] { read_text(text, format); });
}

// Looks a sample up by name, because reading reorders the samples by distance and an index would
// depend on that order. The result refers into aln.data, so the alignment must outlive it. A
// missing name throws, which lets EXPECT_NO_THROW serve as an existence check.
const Sequence &sample(const Alignment &aln, const std::string &name) {
    for (const Sequence &s : aln.data)
        if (s.seq_name == name) return s;
    throw std::runtime_error("no sample " + name);
}

TEST(VerrinAlignment, StateCoding) {
    EXPECT_EQ(Alignment::parseAlnFormat("ferrow"), Alignment::IN_FERROW);
    // Format names match without regard to case, but as whole words: the prefix "FAST" below is
    // unknown.
    EXPECT_EQ(Alignment::parseAlnFormat("Phylip"), Alignment::IN_PHYLIP);
    EXPECT_EQ(Alignment::parseAlnFormat(""), Alignment::IN_UNKNOWN);
    EXPECT_EQ(Alignment::parseAlnFormat("FAST"), Alignment::IN_UNKNOWN);
    // No sequence type has been set yet. Gap and '?' convert even so, while a letter is rejected
    // because its state depends on the type.
    Alignment aln;
    EXPECT_EQ(aln.convertChar2State('-'), TYPE_GAP);
    EXPECT_EQ(aln.convertChar2State('?'), TYPE_N);
    EXPECT_EQ(thrown_text([&] { aln.convertChar2State('A'); }), "Unrecognized character A");
    aln.seq_type = SeqRegion::SEQ_DNA;
    // U shares state 3 with T, so RNA letters give the same states as DNA.
    EXPECT_EQ(aln.convertChar2State('U'), 3);
    EXPECT_EQ(aln.convertChar2State('N'), TYPE_N);
    EXPECT_EQ(aln.convertChar2State('X'), TYPE_N);
    // The ambiguity codes tested here fit a bit mask with A=1, C=2, G=4, T=8, plus 3. B stands for
    // C, G or T: 2+4+8=14, giving 17. Y is 2+8+3=13 and R is 1+4+3=8.
    EXPECT_EQ(aln.convertChar2State('B'), 17);
    // The conversion itself takes upper case only; text in lower case has to be folded before it
    // gets here, as parseRefSeq does in its non-strict mode.
    EXPECT_EQ(thrown_text([&] { aln.convertChar2State('a'); }), "Unrecognized character a");
    aln.seq_type = SeqRegion::SEQ_PROTEIN;
    // The same letter changes meaning with seq_type: N is the unknown state in DNA but an ordinary
    // amino acid, state 2, in protein.
    EXPECT_EQ(aln.convertChar2State('N'), 2);
    EXPECT_EQ(aln.convertChar2State('X'), TYPE_N);
    EXPECT_EQ(aln.convertChar2State('V'), 19);
    EXPECT_EQ(aln.convertChar2State('J'), 22);
    EXPECT_EQ(Alignment::convertState2Char(252, SeqRegion::SEQ_DNA), '-');
    EXPECT_EQ(Alignment::convertState2Char(4, SeqRegion::SEQ_DNA), '?');
    EXPECT_EQ(Alignment::convertState2Char(13, SeqRegion::SEQ_DNA), 'Y');
    EXPECT_EQ(Alignment::convertState2Char(23, SeqRegion::SEQ_PROTEIN), '-');
    EXPECT_EQ(Alignment::convertState2Char(19, SeqRegion::SEQ_PROTEIN), 'V');
    // Without a concrete sequence type there is no alphabet to choose from, and the result is '*'.
    EXPECT_EQ(Alignment::convertState2Char(0, SeqRegion::SEQ_AUTO), '*');
    // Every definite or ambiguous DNA code survives the way out and back.
    aln.seq_type = SeqRegion::SEQ_DNA;
    // The list leaves out 4, 5, 7 and 11, which in the mask scheme would be single bases (1, 2, 4,
    // 8 plus 3); those already have the states 0 to 3. State 4 prints as '?', which reads back as
    // TYPE_N and so could not survive the trip.
    for (StateType s : {0, 1, 2, 3, 6, 8, 9, 10, 12, 13, 14, 15, 16, 17})
        EXPECT_EQ(aln.convertChar2State(Alignment::convertState2Char(s, SeqRegion::SEQ_DNA)), s);
}

// The arguments are type, position and length. A single state must have length 1, and a run has to
// fit the length type.
TEST(VerrinAlignment, MutationLimits) {
    EXPECT_EQ(thrown_text([] { Mutation(0, 5, 2); }),
              "Invalid mutation. Only mutation type N, -, or R can have length greater than 1.");
    EXPECT_EQ(thrown_text([] { Mutation(TYPE_N, 5, 32768); }),
              "Invalid mutation. Length is larger than 2^15. Recompile with larger 'LengthType' at the cost of higher "
              "memory consumption.");
    // 32767, which is 2^15 - 1, is the longest run accepted; one more throws, as checked above.
    EXPECT_EQ(Mutation(TYPE_GAP, 5, 32767).getLength(), 32767);
}

TEST(VerrinAlignment, DetectsSequenceTypes) {
    Alignment aln;
    struct Case {
        std::string text;
        SeqRegion::SeqType type;
    };
    // N alone is no evidence of DNA, since it is also an amino acid, so "NNNN" counts as protein,
    // while a text of gaps and '?' stays unknown. The backslash in "--?\?-" keeps the characters
    // from forming the trigraph for '~', which would change the test text under compilers that
    // honour trigraphs.
    for (const Case &c : {Case{"ACGTNNNN--", SeqRegion::SEQ_DNA}, Case{"MKVLAT", SeqRegion::SEQ_PROTEIN},
                          Case{"--?\?-", SeqRegion::SEQ_UNKNOWN}, Case{"NNNN", SeqRegion::SEQ_PROTEIN},
                          Case{"1234", SeqRegion::SEQ_UNKNOWN}}) {
        StrVector texts{c.text};
        EXPECT_EQ(aln.detectSequenceType(texts), c.type) << c.text;
    }
}

TEST(VerrinAlignment, DistancesCountRunsAndAmbiguities) {
    Alignment aln;
    Sequence runs("a");
    runs.emplace_back(0, 3);
    runs.emplace_back(TYPE_N, 10, 10);
    // Each difference costs the weight of 1000, and the N run adds its 10 sites: 1000 + 1000 + 10
    // = 2010.
    EXPECT_EQ(aln.computeSeqDistance(runs, 1000), 2010);
    Sequence ambiguous("b");
    ambiguous.emplace_back(0, 3);
    ambiguous.emplace_back(8, 10);
    // An ambiguity code adds 1 to its weight: 1000 + 1000 + 1 = 2001. Unknown or ambiguous sites
    // thus act as a tie-break below whole differences.
    EXPECT_EQ(aln.computeSeqDistance(ambiguous, 1000), 2001);
    Sequence reference("c");
    // A stretch marked as equal to the reference is not a difference, so it has no distance and
    // must be refused, not counted as zero.
    reference.emplace_back(TYPE_R, 3, 4);
    EXPECT_EQ(thrown_text<std::logic_error>([&] { aln.computeSeqDistance(reference, 1000); }),
              "Sorry! Something went wrong. Invalid mutation type (type R).");
}

// The order of the quicksort written out plainly, on distances given directly.
std::vector<size_t> plain_order(std::vector<PositionType> d) {
    // idx[i] ends up as the original index of the sample in place i. It is swapped in step with d,
    // which is taken by value so that the caller's distances stay as they were.
    std::vector<size_t> idx(d.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    // A std::function, because a plain lambda has no name by which to call itself. The left part
    // is sorted by recursion, the right part by going round the loop again.
    std::function<void(long, long)> sort = [&](long l, long r) {
        while (l <= r) {
            // The pivot is copied as a value, since the swaps below may move the element it came
            // from.
            PositionType pivot = d[(l + r) / 2];
            // Signed indices are needed: with l = 0, j can drop to -1, which must end the loop
            // where an unsigned index would wrap round to a huge one.
            long i = l, j = r;
            while (i <= j) {
                while (d[i] < pivot) i++;
                while (d[j] > pivot) j--;
                // The scans above stop at elements equal to the pivot, so ties are swapped as well
                // and the sort is not stable. For {0, 0, 0} the first and last change places and
                // the middle one swaps with itself, giving the order 2, 1, 0. Strict scans or a
                // stable sort would give another order for ties.
                if (i <= j) {
                    std::swap(d[i], d[j]);
                    std::swap(idx[i], idx[j]);
                    i++;
                    j--;
                }
            }
            if (l < j) sort(l, j);
            if (i >= r) break;
            l = i;
        }
    };
    if (!d.empty()) sort(0, static_cast<long>(d.size()) - 1);
    return idx;
}

// Samples whose distances are 1000 times the given difference counts.
std::vector<size_t> sorted_order(const std::vector<int> &counts) {
    // Each sample is named after its index in counts, so the names still tell where it came from
    // once aln.data has been sorted in place.
    Alignment aln;
    aln.seq_type = SeqRegion::SEQ_DNA;
    for (size_t k = 0; k < counts.size(); ++k) {
        aln.data.emplace_back(std::to_string(k));
        // Single states of length 1 add nothing beyond the weight, so a sample with three of them
        // has distance 3000, the value the plain sort is given.
        for (int m = 0; m < counts[k]; ++m) aln.data.back().emplace_back(1, m);
    }
    aln.sortSeqsByDistances();
    std::vector<size_t> order;
    for (const Sequence &s : aln.data) order.push_back(std::stoul(s.seq_name));
    return order;
}

TEST(VerrinAlignment, SampleOrderFollowsTheQuicksort) {
    // Traced by hand: pivot 2 splits the input into the samples 4, 1, 3 and 2, 0; pivot 0 turns
    // the first part into 3, 1, 4, and the tie in the second part is swapped to 0, 2.
    EXPECT_EQ(sorted_order({2, 0, 2, 0, 1}), (std::vector<size_t>{3, 1, 4, 0, 2}));
    EXPECT_EQ(sorted_order({0, 0, 0}), (std::vector<size_t>{2, 1, 0}));
    // A fixed seed gives the same 50 rounds on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<int> counts(1 + random() % 40);
        std::vector<PositionType> distances;
        for (int &c : counts) {
            // Only five different counts for up to 40 samples, so ties are frequent; they are what
            // tells this order from that of another correct sort.
            c = static_cast<int>(random() % 5);
            distances.push_back(1000 * c);
        }
        EXPECT_EQ(sorted_order(counts), plain_order(distances));
    }
}

TEST(VerrinAlignment, ReferenceTextIsParsedStrictlyOrCorrected) {
    Alignment aln;
    aln.seq_type = SeqRegion::SEQ_DNA;
    // The R has index 4; the message counts sites from one and therefore says 5.
    std::string strict = "ACGTRA";
    EXPECT_EQ(thrown_text<std::logic_error>([&] { aln.parseRefSeq(strict, true); }),
              "Invalid reference state R found at site 5. Ambiguous/unrecognized characters are invalid for the "
              "reference sequence.");
    std::string loose = "acgtra";
    // The non-strict mode changes the caller's string as well as filling ref_seq: letters become
    // upper case and the ambiguous R becomes A.
    aln.parseRefSeq(loose, false);
    EXPECT_EQ(loose, "ACGTAA");
    EXPECT_EQ(aln.ref_seq, (std::vector<StateType>{0, 1, 2, 3, 0, 0}));
    EXPECT_EQ(aln.getRefSeqStr(), "ACGTAA");
    Sequence s("x");
    s.emplace_back(TYPE_N, 1, 3);
    s.emplace_back(TYPE_GAP, 4, 1);
    // The text passed in is the base, not the six states in ref_seq. Positions count from zero: N
    // covers 1 to 3 and the gap sits at 4, and the other characters are copied through.
    EXPECT_EQ(aln.getSeqString("ACGTAAAA", &s), "ANNN-AAA");
}

TEST(VerrinAlignment, FastaNamesAreShortenedAndMadeSafe) {
    // The notes about changed names are expected at this level, so the quiet mode of the other
    // tests would not do.
    QuietScope verbose(VB_MIN);
    testing::internal::CaptureStdout();
    // Cut at the first blank, the first two names would both be s1, so the names keep their second
    // word, joined by an underscore. This holds for s2 as well, although s2 alone would have been
    // unique. Blanks at the ends are trimmed.
    Alignment aln = read_text(">s1 first\nACGT\n>s1 second\nACGA\n> s2 x \nACGT\n");
    std::string notes = testing::internal::GetCapturedStdout();
    EXPECT_NO_THROW(sample(aln, "s1_first"));
    EXPECT_NO_THROW(sample(aln, "s1_second"));
    EXPECT_NO_THROW(sample(aln, "s2_x"));
    EXPECT_NE(notes.find("NOTE: Change sequence name 's2 x' -> s2_x\n"), std::string::npos) << notes;
    testing::internal::CaptureStdout();
    // Here the first words are distinct, so names are cut there. The shortening brings no note,
    // but replacing characters such as brackets does.
    Alignment plain = read_text(">a b\nACGT\n>c d\nACGA\n>e(1)\nACGT\n");
    notes = testing::internal::GetCapturedStdout();
    EXPECT_NO_THROW(sample(plain, "a"));
    EXPECT_NO_THROW(sample(plain, "c"));
    EXPECT_NO_THROW(sample(plain, "e_1_"));
    EXPECT_EQ(notes.find("'a b'"), std::string::npos) << notes;
    EXPECT_NE(notes.find("NOTE: Change sequence name 'e(1)' -> e_1_\n"), std::string::npos) << notes;
}

TEST(VerrinAlignment, FastaSamplesBecomeDifferences) {
    QuietScope quiet;
    // Reference ACGACGT given; N and gap runs, a U read as T, ambiguity codes.
    Alignment aln = read_text(">n\nNNNAC--\n>u\nACGACGU\n>r\nRCGACGT\n", Alignment::IN_FASTA, "ACGACGT");
    const Sequence &n = sample(aln, "n");
    // ASSERT and not EXPECT: the lines below index into the sequence and must not run if it is too
    // short.
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].type, TYPE_N);
    EXPECT_EQ(n[0].position, 0);
    EXPECT_EQ(n[0].length, 3);
    EXPECT_EQ(n[1].type, TYPE_GAP);
    EXPECT_EQ(n[1].position, 5);
    EXPECT_EQ(n[1].length, 2);
    // U is read as T and equals the last reference base, so nothing is recorded.
    EXPECT_TRUE(sample(aln, "u").empty());
    // R includes the reference base A, yet it is kept as a difference, because the site is not
    // known to be A.
    ASSERT_EQ(sample(aln, "r").size(), 1u);
    EXPECT_EQ(sample(aln, "r")[0].type, 8);
    // Consensus reference: the first character that reaches half the samples (rounded down).
    Alignment consensus = read_text(">a\nCG\n>b\nAG\n>c\nAT\n");
    // Half of three, rounded down, is 1, so the first sample decides each column: C wins column
    // one although A occurs twice.
    EXPECT_EQ(consensus.getRefSeqStr(), "CG");
    // Half of four is 2. No base occurs twice in either column, and the two gaps in the second do
    // not win it; both columns give A.
    Alignment fallback = read_text(">a\nA-\n>b\nC-\n>c\nGA\n>d\nTC\n");
    EXPECT_EQ(fallback.getRefSeqStr(), "AA");
    // A corrected reference is what the samples are compared with.
    Alignment corrected = read_text(">a\nAAAA\n>b\nAAAA\n>c\nAAAA\n", Alignment::IN_FASTA, "AARA");
    EXPECT_EQ(corrected.getRefSeqStr(), "AAAA");
    // Compared with the uncorrected R, each sample would have shown a difference at its third
    // site.
    EXPECT_TRUE(corrected.data[0].empty());
}

TEST(VerrinAlignment, PhylipSequentialAndInterleaved) {
    QuietScope quiet;
    // The second row has no blank, so its first ten characters are taken as the name. All three
    // rows then carry seven sites, and the reference length follows the rows, not the 10 in the
    // header.
    Alignment named = read_text("3 10\nseq1 ACGTAAA\nseq2ACGTACACGTAAA\nseq3 ACGTAAC\n");
    EXPECT_NO_THROW(sample(named, "seq1"));
    EXPECT_NO_THROW(sample(named, "seq2ACGTAC"));
    EXPECT_EQ(named.ref_seq.size(), 7u);
    // Rows of the second block have no names and are joined to the samples by their order. The
    // consensus is ACGTACCCCC, so c differs at its fifth and tenth site.
    Alignment interleaved = read_text("3 10\na ACGTA\nb ACGTA\nc ACGTT\n\nCCCCC\nCCCCC\nCCCCG\n");
    EXPECT_EQ(interleaved.ref_seq.size(), 10u);
    EXPECT_EQ(sample(interleaved, "c").size(), 2u);
    // A name may stand alone on its line, with the sequence on the next.
    Alignment alone = read_text("3 4\nx\nACGT\ny ACGT\nz ACGA\n");
    EXPECT_TRUE(sample(alone, "x").empty());
    // Brackets become one unknown character; high bytes are dropped.
    Alignment brackets = read_text("3 5\na AC{GT}A\nb ACG\xc3\xa9T\nc ACGT\n");
    EXPECT_EQ(brackets.ref_seq.size(), 4u);
    EXPECT_EQ(sample(brackets, "a").size(), 1u);
    EXPECT_EQ(sample(brackets, "a")[0].type, TYPE_N);
}

TEST(VerrinAlignment, ReadingErrorsAreArgumentErrors) {
    struct Case {
        std::string text;
        std::string message;
        // Cases that leave this out also go through format detection. It is set where the message
        // under test belongs to a particular reader.
        Alignment::InputType format = Alignment::IN_AUTO;
    };
    // Messages are compared whole, including a trailing newline where there is one. The J case is
    // long enough for the input still to be taken as DNA; as protein, J would be a valid letter.
    // FASTA cases aimed at later checks have three records, so that the minimum of three is not
    // what fires.
    const std::vector<Case> cases = {
        {"", "Failed to detect the format from the alignment!"},
        {"ACGT\n", "Failed to detect the format from the alignment!"},
        {"ACGT\n>a\nACGT\n", "First line must begin with '>' to define sequence name", Alignment::IN_FASTA},
        {">a\nACGT\n>b\nACGT\n", "There must be at least 3 sequences"},
        {">a\nACGT\n>b\nACG\n>c\nACGT\n", "Sequence b has a different length compared to the first sequence."},
        {">a\nAC(GT\n>b\nACGT\n>c\nACGT\n", "Line 2: No matching close-bracket ) or } found"},
        {">a\nAC#T\n>b\nACGT\n>c\nACGT\n", "Line 2: Unrecognized character #"},
        {">a\nACGTACGTACGJ\n>b\nACGTACGTACGT\n>c\nACGTACGTACGT\n", "Unrecognized character J"},
        {">a\n>b\n>c\n", "No sequence data found in the alignment"},
        {"2 4\na ACGT\nb ACGT\n", "There must be at least 3 sequences"},
        {"x 4\n", "Invalid PHYLIP format. First line must contain number of sequences and sites", Alignment::IN_PHYLIP},
        {"3 0\n", "No alignment columns"},
        {"3 4\na ACGT\nb ACG\nc ACGT\n", "Line 3: Sequence b has wrong sequence length 3\n"},
        {"3 4\na ACGT\nb ACGT\n", "Number of sequences 3 (in the header) is different from the actual number of sequences 2"},
        // more rows than the header says: the extra rows, names and all, would be read as
        // further blocks of the first sequences
        {"3 4\nCAT ACGT\nGAT ACGA\nTAG ACTT\nACT ACTA\nGCA ACCA\nTTA AGTT\n",
         "Number of sequences 3 (in the header) is different from the actual number of sequences 6"},
        {"5 4\nCAT ACGT\nGAT ACGA\nTAG ACTT\nACT ACTA\nGCA ACCA\nTTA AGTT\n",
         "Number of sequences 5 (in the header) is different from the actual number of sequences 6"},
        {"3 4\n", "No sequence data found in the alignment"},
        {">a\nACGT\n>b\nACGA\n>a\nACGT\n", "The sequence name a is duplicated"},
        {">a\nACGT\n>b\nACGA\n>b\nACGT\n>a\nACTT\n", "The sequence name b is duplicated\nThe sequence name a is duplicated"},
        // names that become one once made safe for the tree text
        {">a:b\nACGT\n>c\nACGA\n>a_b\nACGT\n", "The sequence name a_b is duplicated", Alignment::IN_FASTA},
        {"3 4\na ACGT\nb ACGA\na ACGT\n", "The sequence name a is duplicated"},
        {">a\nNNNN\n>b\nN-?N\n>c\nnnnn\n",
         "Every sequence of the alignment consists of N, gaps and '?' only: there is no state to infer a tree from"},
        {"3 4\na NNNN\nb NNNN\nc ----\n",
         "Every sequence of the alignment consists of N, gaps and '?' only: there is no state to infer a tree from"},
        {">a\nMKVLMKVLMKVL\n>b\nMKVLMKVLMKVL\n>c\nMKVLMKVLMKVA\n",
         "Look like you're using the wrong (DNA) compilation version for Protein data. Please use the version for "
         "Protein data (*-aa) instead."},
    };
    for (const Case &c : cases) EXPECT_EQ(read_error(c.text, c.format), c.message) << c.text;
    QuietScope quiet;
    // A run of 40000 exceeds the limit of 32767. The leading A gives each sample one definite
    // state, so the check for alignments without any state does not fire first.
    std::string run(40000, 'N');
    std::string text = ">a\nA" + run + "\n>b\nA" + run + "\n>c\nA" + run + "\n";
    EXPECT_EQ(thrown_text([&] { read_text(text, Alignment::IN_FASTA, "A" + std::string(40000, 'C')); }),
              "Invalid mutation. Length is larger than 2^15. Recompile with larger 'LengthType' at the cost of higher "
              "memory consumption.");
    EXPECT_EQ(thrown_text([&] { read_text(">a\nAC\n>b\nAC\n>c\nAC\n", Alignment::IN_FASTA, "ACG"); }),
              "The sequence length of a (2) is different from that of the reference sequence (3)!");
}

TEST(VerrinAlignment, FilesAndReferenceFiles) {
    QuietScope quiet;
    const std::string dir = testing::TempDir();
    EXPECT_EQ(thrown_text([] { Alignment("", ""); }), "Please specify an alignnment file");
    EXPECT_EQ(thrown_text<std::ios_base::failure>([&] { Alignment(dir + "missing.fa", ""); }),
              "File not found or incorrect input, pls check it again. " + dir + "missing.fa");
    Alignment scratch;
    EXPECT_EQ(thrown_text<std::ios_base::failure>([&] { scratch.readRefSeq(dir + "missing.fa", "x"); }),
              "File not found " + dir + "missing.fa");
    const std::string ref_file = dir + "ref.phy";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read. Two records suffice here: the minimum of three applies to
    // alignments, not to reference files.
    std::ofstream(ref_file) << "2 6\nFirst ACGTTT\nother AAAAAA\n";
    EXPECT_EQ(thrown_text([&] { scratch.readRefSeq(ref_file, ""); }),
              "Please specify the name of the reference sequence!");
    // The name is matched without regard to case.
    EXPECT_EQ(scratch.readRefSeq(ref_file, "FIRST"), "ACGTTT");
    EXPECT_EQ(thrown_text([&] { scratch.readRefSeq(ref_file, "third"); }),
              "No sequence named third found in the reference file " + ref_file);
    const std::string odd_file = dir + "odd.txt";
    std::ofstream(odd_file) << "hello\n";
    EXPECT_EQ(thrown_text([&] { scratch.readRefSeq(odd_file, "x"); }),
              "Failed to detect the format of the reference file " + odd_file);
    const std::string fasta_file = dir + "ref.fa";
    std::ofstream(fasta_file) << ">chr one\nACGA\n>chr two\nTTTT\n";
    // Both names would shorten to chr, so they stay whole, and the lookup uses the cleaned form
    // with the underscore.
    EXPECT_EQ(scratch.readRefSeq(fasta_file, "chr_two"), "TTTT");
}

// Mixes what the reader has to cope with: CRLF and blank lines, a sample without differences, a
// blank in a name, a lower-case state and differences out of order. The first sample must stay
// free of differences, as ReadsFerrow relies on it sorting first.
const char FERROW_TEXT[] =
    ">reference\r\nACGTACGTAC\r\n\r\n>s1\n>s2 x\nT\t1\nN\t3\t2\n\n>s3\ng\t10\n-\t8\n";

TEST(VerrinAlignment, ReadsFerrow) {
    QuietScope quiet;
    Alignment aln = read_text(FERROW_TEXT);
    EXPECT_EQ(aln.aln_format, Alignment::IN_FERROW);
    EXPECT_EQ(aln.seq_type, SeqRegion::SEQ_DNA);
    EXPECT_EQ(aln.getRefSeqStr(), "ACGTACGTAC");
    const Sequence &s2 = sample(aln, "s2_x");
    ASSERT_EQ(s2.size(), 2u);
    EXPECT_EQ(s2[0].type, 3);
    EXPECT_EQ(s2[1].type, TYPE_N);
    // Positions count from one in the text and from zero in memory: N at 3 with length 2 covers
    // the indices 2 and 3.
    EXPECT_EQ(s2[1].position, 2);
    EXPECT_EQ(s2[1].length, 2);
    // Differences are put in position order.
    const Sequence &s3 = sample(aln, "s3");
    ASSERT_EQ(s3.size(), 2u);
    EXPECT_EQ(s3[0].type, TYPE_GAP);
    EXPECT_EQ(s3[0].position, 7);
    EXPECT_EQ(s3[1].type, 2);
    EXPECT_EQ(s3[1].position, 9);
    // s1 has no differences and so distance zero, which puts it ahead of the others after sorting.
    EXPECT_EQ(aln.data[0].seq_name, "s1");
    // A length for a single-state difference is ignored, with a warning at MED.
    QuietScope verbose(VB_MED);
    testing::internal::CaptureStdout();
    Alignment ignored = read_text(">REF\nACGTACGTAC\n>a\nT\t5\t5\n>b\n>c\n");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: Ignoring <Length> of 5. <Length> is only appliable for 'N' or '-'."),
              std::string::npos);
}

TEST(VerrinAlignment, FerrowErrors) {
    const std::string ref = ">REF\nACGTACGTAC\n";
    struct Case {
        std::string body;
        std::string message;
    };
    // Shared by the cases for 0 and 11, the values just outside the ten sites.
    const std::string position_error =
        "<Position> must be greater than 0 and less than the reference sequence length (10)!";
    const std::vector<Case> cases = {
        {">Ref1\nACGT\n>a\n>b\n>c\n", "FERROW file must start by >REF. Please check and try again!"},
        {">REF \nACGT\n>a\n>b\n>c\n", "FERROW file must start by >REF. Please check and try again!"},
        {"ACGT\n>a\n>b\n>c\n", "FERROW file must start by >REF. Please check and try again!"},
        {">REF\n", "No reference sequence found in the FERROW input"},
        {">REF\nACGTACGTACRT\n>a\n>b\n>c\n",
         "Invalid reference state R found at site 11. Ambiguous/unrecognized characters are invalid for the reference "
         "sequence."},
        {ref + ">\n>b\n>c\n", "Empty sequence name found at line 3. Please check and try again!"},
        {ref + "T\t1\n>a\n>b\n>c\n", "Line 3: difference before the first sequence name"},
        {ref + ">a\nA 100\n>b\n>c\n",
         "Invalid input. Each difference must be presented be <Type>    <Position>  [<Length>]. Please check and try "
         "again!"},
        {ref + ">a\nN\t1\t2\t3\n>b\n>c\n",
         "Invalid input. Each difference must be presented be <Type>    <Position>  [<Length>]. Please check and try "
         "again!"},
        {ref + ">a\n#\t1\n>b\n>c\n", "Unrecognized character #"},
        {ref + ">a\nT\tone\n>b\n>c\n", "Expecting integer, but found \"one\" instead"},
        {ref + ">a\nT\t0\n>b\n>c\n", position_error},
        {ref + ">a\nT\t11\n>b\n>c\n", position_error},
        {ref + ">a\nN\t2\t0\n>b\n>c\n", "<Length> must be greater than 0!"},
        {ref + ">a\nN\t2\t10\n>b\n>c\n", "<Length> + <Position> must be less than the reference sequence length (10)!"},
        {ref + ">a\nA\t5\n>b\n>c\n",
         "Mutation at position 5 in sequence a is equal to reference nucleotide. Check reference and alignment are "
         "correct."},
        {ref + ">a\nN\t2\t3\nT\t3\n>b\n>c\n", "Line 5: overlapping differences in sequence a"},
        {ref + ">a\n>b\n", "The number of taxa must be at least 3"},
        {ref + ">a\n>b\nT\t2\n>a\nT\t3\n", "The sequence name a is duplicated"},
    };
    for (const Case &c : cases) EXPECT_EQ(read_error(c.body, Alignment::IN_FERROW), c.message) << c.body;
    QuietScope quiet;
    // Edges that are accepted: a run ending at the last site, a position equal to L, a tab at
    // the end of the line.
    Alignment edges = read_text(ref + ">a\nN\t2\t9\n>b\nT\t10\n>c\n-\t4\t\n", Alignment::IN_FERROW);
    // Start 2 with length 9 ends at 2 + 9 - 1 = 10, the last site; length 10 is among the errors
    // above.
    EXPECT_EQ(sample(edges, "a")[0].length, 9);
    // The empty field after the trailing tab counts as no length, which means 1.
    EXPECT_EQ(sample(edges, "c")[0].length, 1);
}

TEST(VerrinAlignment, SniffsFormats) {
    Alignment aln;
    struct Case {
        std::string text;
        Alignment::InputType format;
    };
    // A first record called REF does not settle the format: with sequence text under the names
    // that follow it is still FASTA, while names directly after one another make it FERROW. Blank
    // space before a PHYLIP header is skipped.
    for (const Case &c : {Case{"  \n 3 4\n", Alignment::IN_PHYLIP}, Case{">a\nACGT\n>b\nACGT\n", Alignment::IN_FASTA},
                          Case{">a\nACGT\n>b\nAC GT\n", Alignment::IN_FASTA}, Case{">a\nACGT\n", Alignment::IN_FASTA},
                          Case{"", Alignment::IN_UNKNOWN}, Case{FERROW_TEXT, Alignment::IN_FERROW},
                          Case{">REF\nACGT\n>a\n>b\n>c\n", Alignment::IN_FERROW},
                          Case{">ref\nACGT\n>a\nACGT\n>b\nACGT\n", Alignment::IN_FASTA}}) {
        std::istringstream in(c.text);
        EXPECT_EQ(aln.detectInputFile(in), c.format) << c.text;
        std::string first;
        in >> first;
        EXPECT_TRUE(c.text.empty() || c.text.find(first) != std::string::npos);
    }
}

// Uses the stream overload of write, so tests can compare exact text and also check files against
// it.
std::string written(const Alignment &aln, Alignment::InputType format) {
    std::ostringstream out;
    aln.write(out, format);
    return out.str();
}

TEST(VerrinAlignment, WritersKeepNApartFromGaps) {
    QuietScope quiet;
    Alignment aln = read_text(">a\nACGTACGTACGTA\n>abcdefghijkl\nACGTACGTANNNA\n>c\nAC-TACGTACGTT\n");
    // The first sample supplies the consensus, and the samples come out by distance. Runs carry
    // their length even when it is 1; single states have none.
    EXPECT_EQ(written(aln, Alignment::IN_FERROW),
              ">REF\nACGTACGTACGTA\n>a\n>abcdefghijkl\nN\t10\t3\n>c\n-\t3\t1\nT\t13\n");
    // Sequences line up one column after the longest name: 12 letters plus a blank is 13, so
    // one-letter names need 12 blanks.
    const std::string pad(12, ' ');
    EXPECT_EQ(written(aln, Alignment::IN_PHYLIP), "3\t13\na" + pad + "ACGTACGTACGTA\nabcdefghijkl ACGTACGTANNNA\nc" + pad +
                                                      "AC-TACGTACGTT\n");
    EXPECT_EQ(written(aln, Alignment::IN_FASTA),
              ">a\nACGTACGTACGTA\n>abcdefghijkl\nACGTACGTANNNA\n>c\nAC-TACGTACGTT\n");
    std::ostringstream out;
    out << aln;
    EXPECT_EQ(out.str(), written(aln, Alignment::IN_FERROW));
    // FERROW written, read and written again is the same text; FASTA comes back too.
    const std::string ferrow = written(aln, Alignment::IN_FERROW);
    EXPECT_EQ(written(read_text(ferrow), Alignment::IN_FERROW), ferrow);
    EXPECT_EQ(written(read_text(ferrow), Alignment::IN_FASTA), written(aln, Alignment::IN_FASTA));
    std::istringstream again(ferrow);
    Alignment streamed;
    again >> streamed;
    EXPECT_EQ(written(streamed, Alignment::IN_FERROW), ferrow);
}

TEST(VerrinAlignment, RoundTripsKeepTiedSamplesInOrder) {
    // Reading reorders samples of equal distance; what is written must read back in the
    // order it was written from, so that a second write is the same text.
    QuietScope quiet;
    std::mt19937 random(7);
    const std::string ref = "ACGTACGTACGTACGTACGT";
    const char bases[] = "ACGT";
    for (int round = 0; round < 20; ++round) {
        std::string text = ">REF\n" + ref + "\n";
        // Between 3 and 10 samples, as fewer than three are rejected.
        const int num_samples = 3 + static_cast<int>(random() % 8);
        for (int k = 0; k < num_samples; ++k) {
            text += ">s" + std::to_string(k) + "\n";
            // One or two differences, or an N run: many ties.
            const int kind = static_cast<int>(random() % 3);
            // Sites run from 1 to 10, so the second difference, five further on, is at 15 at most
            // and an N run ends by 12; both fit the 20 sites of the reference.
            const int site = 1 + static_cast<int>(random() % 10);
            if (kind == 2) {
                text += "N\t" + std::to_string(site) + "\t3\n";
                continue;
            }
            for (int d = 0; d <= kind; ++d) {
                const int at = site + 5 * d;
                // Moves 1 to 3 places on from the reference base, modulo 4, and so can never
                // return to it; a difference equal to the reference would be refused. For G, index
                // 2, the choices are T, A and C.
                const char base = bases[(std::string("ACGT").find(ref[at - 1]) + 1 + random() % 3) % 4];
                text += std::string(1, base) + "\t" + std::to_string(at) + "\n";
            }
        }
        const Alignment first = read_text(text);
        const std::string ferrow = written(first, Alignment::IN_FERROW);
        const Alignment second = read_text(ferrow);
        // Must hold before the loop below indexes both lists.
        ASSERT_EQ(second.data.size(), first.data.size());
        for (size_t k = 0; k < first.data.size(); ++k)
            EXPECT_EQ(second.data[k].seq_name, first.data[k].seq_name) << "round " << round << " sample " << k;
        EXPECT_EQ(written(second, Alignment::IN_FERROW), ferrow) << text;
    }
}

TEST(VerrinAlignment, FilesAreWrittenWholeOrNotAtAll) {
    QuietScope quiet;
    Alignment aln = read_text(FERROW_TEXT);
    const std::string dir = testing::TempDir();
    const std::string path = dir + "out.fer";
    // A file left by an earlier run would make the first write without overwrite throw. The result
    // is ignored because the file is normally absent.
    std::remove(path.c_str());
    EXPECT_EQ(thrown_text([&] { aln.write("", Alignment::IN_FERROW, false); }),
              "Please specify a filename to output the alignment");
    aln.write(path, Alignment::IN_FERROW, false);
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), written(aln, Alignment::IN_FERROW));
    EXPECT_EQ(thrown_text<std::ios_base::failure>([&] { aln.write(path, Alignment::IN_FASTA, false); }),
              "File " + path + " already exists. Please set overwrite = true to overwrite it.");
    aln.write(path, Alignment::IN_FASTA, true);
    // A new stream is needed, since the first one has already been read to its end.
    std::ifstream again(path);
    std::stringstream replaced;
    replaced << again.rdbuf();
    EXPECT_EQ(replaced.str(), written(aln, Alignment::IN_FASTA));
    const std::string unwritable = dir + "no/such/folder/out.fer";
    EXPECT_EQ(thrown_text<std::ios_base::failure>([&] { aln.write(unwritable, Alignment::IN_FERROW, false); }),
              "Cannot write to file " + unwritable);
    // The value is cast because no enumerator gives an unsupported output format by that number;
    // the writer has to refuse it instead of producing nothing.
    EXPECT_EQ(thrown_text([&] { aln.write(std::cout, static_cast<Alignment::InputType>(7)); }),
              "Unsupported format for outputting the alignment!");
}

} // namespace
} // namespace verrin
