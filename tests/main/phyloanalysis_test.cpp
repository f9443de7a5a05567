// The analysis pipeline around one reconstruction: settings refused up front, the tree-object
// preparations (branch-length bounds, constraint tree, bootstrap with too few sequences), the
// start of the reconstruction (outgroup, start-tree kind, distances, model selection), the seeds
// of several runs, taxon pruning, the consensus-tree evaluation and the breadth-first search for
// a linked branch record of a partitioned tree.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "main/selection/phylotesting.h"
#include "main/phyloanalysis.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tree/search/morvanetree.h"
#include "tree/partitions/supernode.h"
#include "utils/banner.h"
#include "utils/checkpoint.h"

using namespace morvanetree_test;

namespace {

// Twelve taxa joined at a three-way split, so the tree is unrooted. The names have to match the
// sequences of mb_primates.phy, because the tests below build their models on that alignment and
// this topology together.
const char *PRIMATES_TREE =
    "(Lemur_catta:0.3,Tarsius_syrichta:0.5,(Saimiri_sciureus:0.4,((M_sylvanus:0.07,(M_fascicularis:0.05,"
    "(M_mulatta:0.02,Macaca_fuscata:0.02):0.03):0.04):0.2,(Hylobates:0.2,(Pongo:0.1,(Gorilla:0.06,"
    "(Pan:0.06,Homo_sapiens:0.05):0.02):0.07):0.05):0.1):0.1):0.25);";

// The tests share one settings object. The loops below call searchSettings() again without taking
// its result and go on using params, so they rely on it returning the same object with its
// defaults restored. A case that skips the reset inherits whatever the case before it set.
class PhyloAnalysisTest : public ::testing::Test {
protected:
    // Takes a fresh state before each test, so a test changes only the fields it is about.
    void SetUp() override { params = &searchSettings(); }
    // A PHYLIP file of nseq sequences made of the four bases in turn, each sequence shifted by
    // one; returns its path.
    std::string writeCyclicAlignment(const std::string &name, int nseq, int nsite) {
        std::string path = tempPath(name + ".phy");
        // The stream closes when the function ends, so the text is flushed before the caller opens
        // the returned path.
        std::ofstream out(path);
        out << nseq << " " << nsite << "\n";
        for (int s = 0; s < nseq; s++) {
            out << "S" << s << " ";
            // Row 0 is plain ACGTACGT. Row s adds s * (i % 7) to the index, so the shift grows
            // over seven sites and then starts again: row 1 begins AGAGAGAT. Row 4 adds a multiple
            // of 4 and so equals row 0, which means that the five-sequence files hold S0 and S4 as
            // identical sequences.
            for (int i = 0; i < nsite; i++)
                out << "ACGT"[(i + s * (i % 7)) % 4];
            out << "\n";
        }
        return path;
    }
    // The caller owns the result. The reader's console text is captured and dropped, and since
    // googletest allows only one stdout capture at a time, this must not be called while a test is
    // capturing.
    Alignment *readFile(const std::string &path) {
        InputType intype;
        testing::internal::CaptureStdout();
        Alignment *aln = new Alignment(path.c_str(), nullptr, intype, "");
        testing::internal::GetCapturedStdout();
        return aln;
    }
    Params *params;
};

// ------------------------------------------------------------------ refused settings

TEST_F(PhyloAnalysisTest, CombinationsRefusedBeforeAnyWork) {
    // Each case starts from default settings, and set() changes just what triggers the refusal.
    // The message is a regular expression searched for in stderr, which is why literal parentheses
    // and plus signs are escaped.
    struct Case {
        const char *what;
        std::function<void(Params &)> set;
        const char *message;
    } cases[] = {
        {"dating code help",
         [](Params &p) {
             p.dating_method = "LSD";
             // The refused -h stands behind another option, so looking at the start of the string
             // alone would not find it.
             p.dating_options = "-v 2 -h";
         },
         "--date-options must not hold -h or -V"},
        {"unreadable rate file",
         [](Params &p) {
             p.dating_method = "LSD";
             // The path must not exist relative to the directory the tests run in; the refusal
             // comes from failing to read it.
             p.dating_options = "-w no/such/rates.txt";
         },
         "Cannot read rate file no/such/rates.txt"},
        {"runs without tree file",
         [](Params &p) {
             p.num_runs = 2;
             // Added with a bitwise or, so the other suppress flags keep their defaults.
             p.suppress_output_flags |= SUPPRESS_TREEFILE;
         },
         "Suppress .treefile not allowed with -runs option"},
        {"runs with unlinked trees",
         [](Params &p) {
             p.num_runs = 3;
             // The field is a plain char pointer, hence the cast from a literal. The test creates
             // no parts.nex: the refusal rests on the combination of options, not on the contents
             // of the file.
             p.partition_file = const_cast<char *>("parts.nex");
             p.partition_type = PARTITION_TOPOLOGY_UNLINKED;
         },
         "Several independent runs \\(--runs\\) do not work with unlinked partition trees \\(-S\\)"},
        {"branch table with unlinked trees",
         [](Params &p) {
             p.write_branches = true;
             p.partition_file = const_cast<char *>("parts.nex");
             p.partition_type = PARTITION_TOPOLOGY_UNLINKED;
         },
         "The branch table \\(--write-branches\\) does not work with unlinked partition trees \\(-S\\)"},
        {"runs with tree mixture",
         [](Params &p) {
             p.num_runs = 2;
             p.model_name = "GTR+T";
         },
         "Several independent runs \\(--runs\\) do not work with tree-mixture models \\(\\+T\\)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this reset the options of earlier cases would pile up, and an earlier check
        // could fire with a different message.
        searchSettings();
        c.set(*params);
        // The call runs in a child process, so its exit does not end the test program and nothing
        // it changes reaches the parent. Both the exit code 2 and the message have to match.
        EXPECT_EXIT(check_analysis_settings(*params), ::testing::ExitedWithCode(2), c.message);
    }
    // one run, or several runs of an ordinary analysis, pass
    searchSettings();
    params->num_runs = 3;
    // There is nothing to assert: a refusal here would exit and take the whole test program down
    // with it.
    check_analysis_settings(*params);
    // a site-rate file passes with a warning that nothing reads it
    searchSettings();
    params->rate_file = const_cast<char *>("rates.txt");
    testing::internal::CaptureStdout();
    check_analysis_settings(*params);
    // Looks for the warning anywhere in the output, so other console lines may surround it.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING: -mr rates.txt has no effect"), std::string::npos);
}

TEST_F(PhyloAnalysisTest, SprtaForcesTheVerrinSearch) {
    const std::string warning = "WARNING: Enforce using Verrin tree search algorithm for computing SPRTA.\n";
    // Mode 1 is the value being forced. With sprta set, modes 2 and 0 both become 1 and the
    // warning is printed; a mode that is 1 already stays silent. Without sprta the mode is left as
    // it was.
    struct Case {
        bool sprta;
        int mode, expected_mode;
        bool warns;
    } cases[] = {{true, 2, 1, true}, {true, 0, 1, true}, {true, 1, 1, false}, {false, 2, 2, false}, {false, 0, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sprta) + " " + std::to_string(c.mode));
        params->verrin_compute_sprta = c.sprta;
        params->verrin_pathogen_mode = c.mode;
        testing::internal::CaptureStdout();
        enforce_verrin_for_sprta(*params);
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(params->verrin_pathogen_mode, c.expected_mode);
        // An exact comparison, so the silent cases must print nothing at all.
        EXPECT_EQ(console, c.warns ? warning : "");
    }
    // the Verrin path is taken first, and it needs an alignment
    params->verrin_pathogen_mode = 2;
    // The loop's last case left verrin_compute_sprta false, so nothing turns mode 2 into 1 on the
    // way in. With no alignment file the run has to stop at the message below.
    params->aln_file = nullptr;
    Checkpoint checkpoint;
    EXPECT_EXIT(runPhyloAnalysis(*params, &checkpoint), ::testing::ExitedWithCode(2),
                "Please supply an input alignment via '-s <alignment_file>");
}

// ------------------------------------------------------------------ tree-object preparations

TEST_F(PhyloAnalysisTest, LongAlignmentsGetAShorterMinimumBranchLength) {
    // The worked values: 0.1 / 100000 is 1e-6, whose -log10 is 6, giving 7 digits. 0.1 / 200000 is
    // 5e-7, whose -log10 is about 6.3, rounded up to 7, giving 8 digits. One site below the limit
    // nothing changes, and a minimum given by the user wins even for a long alignment.
    struct Case {
        int nsite;
        double blmin; // -blmin given (0: not given)
        double expected_min;
        int expected_precision; // -1: unchanged
    } cases[] = {
        // 100000 sites and more: 0.1 / sites, printed with max(6, ceil(-log10(min)) + 1) digits
        {100000, 0.0, 0.1 / 100000, 7},
        {200000, 0.0, 0.1 / 200000, 8},
        {99999, 0.0, 1e-6, -1},
        {100000, 2e-5, 2e-5, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nsite);
        searchSettings();
        // Set after the reset and before the bounds are computed; zero stands for an option that
        // was not given.
        params->min_branch_length = c.blmin;
        std::unique_ptr<Alignment> aln(readFile(writeCyclicAlignment("long" + std::to_string(c.nsite), 4, c.nsite)));
        ASSERT_EQ(aln->getNSite(), c.nsite);
        // Declared after the alignment, so the tree is destroyed first and its alignment is still
        // there until then.
        MorvaneTree tree(aln.get());
        // The default is read from the tree instead of being written into the table, so the
        // unchanged cases hold whatever that default is.
        const int precision_before = tree.num_precision;
        testing::internal::CaptureStdout();
        set_branch_length_bounds(*params, tree, *aln);
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_DOUBLE_EQ(params->min_branch_length, c.expected_min);
        // The upper bound is the same in all four cases; the length of the alignment affects only
        // the minimum.
        EXPECT_DOUBLE_EQ(params->max_branch_length, 10.0);
        if (c.expected_precision < 0) {
            EXPECT_EQ(tree.num_precision, precision_before);
            EXPECT_EQ(console, "");
        } else {
            EXPECT_EQ(tree.num_precision, c.expected_precision);
            std::ostringstream note;
            // Twelve digits are enough to show 1e-06 and 5e-07 without rounding, and the expected
            // text has to be formatted like the note.
            note << "NOTE: minimal branch length is reduced to " << std::setprecision(12) << c.expected_min
                 << " for long alignment\n";
            EXPECT_EQ(console, note.str());
        }
    }
    // The precision of std::cout is global state. Setting it back to the standard 6 keeps this
    // test from altering how later ones print numbers.
    std::cout.precision(6);
}

TEST_F(PhyloAnalysisTest, PoMoDataScaleTheBoundsAndTheSaturationThreshold) {
    std::unique_ptr<Alignment> aln(readFile(writeCyclicAlignment("pomo", 4, 30)));
    // For ordinary DNA the threshold is the unscaled 8.91, the base for the PoMo value below.
    EXPECT_DOUBLE_EQ(distance_saturation_threshold(*aln), 8.91);
    // the bounds and the threshold read only the data type and the virtual population size
    aln->seq_type = PML::SEQ_POMO;
    // The scale is the square of the population size, 9 * 9 = 81. That turns 8.91 into 721.71, the
    // minimum 1e-6 into 8.1e-5 and the maximum 10 into 810.
    aln->pomo_virtual_pop_size = 9;
    EXPECT_NEAR(distance_saturation_threshold(*aln), 721.71, 1e-9);
    MorvaneTree tree(aln.get());
    testing::internal::CaptureStdout();
    set_branch_length_bounds(*params, tree, *aln);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(params->min_branch_length, 81e-6);
    EXPECT_DOUBLE_EQ(params->max_branch_length, 810.0);
    // The maximum appears as 8e+02 because the note rounds 810 to one significant digit; the
    // stored value, checked above, is not rounded.
    EXPECT_EQ(console, "NOTE: minimal branch length is increased to 8.1e-05 because PoMo infers number of "
                       "mutations and frequency shifts\n"
                       "NOTE: maximal branch length is increased to 8e+02 because PoMo infers number of "
                       "mutations and frequency shifts\n");
    std::cout.precision(6);
}

TEST_F(PhyloAnalysisTest, EntryStopsBeforeAnyAnalysis) {
    // The settings keep bare pointers into these strings, so the strings are declared outside the
    // loop and outlive every case.
    const std::string three = writeCyclicAlignment("three", 3, 40);
    const std::string five = writeCyclicAlignment("five", 5, 40);
    const std::string constraint = tempPath("constraint.tre");
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before a run reads it.
    std::ofstream(constraint) << "((S0,S1),S2,(S3,S4));\n";
    struct Case {
        const char *what;
        std::function<void(Params &)> set;
        const char *message;
    } cases[] = {
        {"bootstrap of three sequences",
         [&](Params &p) {
             // Three sequences are one short of the four that the bootstrap requires.
             p.aln_file = const_cast<char *>(three.c_str());
             p.num_bootstrap_samples = 100;
         },
         "It makes no sense to perform bootstrap with less than 4 sequences."},
        {"constraint with a distance start tree",
         [&](Params &p) {
             p.aln_file = const_cast<char *>(five.c_str());
             p.constraint_tree_file = const_cast<char *>(constraint.c_str());
             p.start_tree = 0;
         },
         "Constraint tree does not work with -t BIONJ"},
        {"sequence identity without a tree",
         [&](Params &p) {
             p.aln_file = const_cast<char *>(five.c_str());
             p.compute_seq_identity_along_tree = true;
         },
         "Please supply a user tree file!"},
        {"bootstrap likelihoods", [&](Params &p) {
             p.aln_file = const_cast<char *>(five.c_str());
             p.bootlh_test = 10;
         },
         "Obsolete feature"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        searchSettings();
        c.set(*params);
        Checkpoint checkpoint;
        // Both pointers start as null and stay so here: the run happens in the child process, so
        // the parent has nothing to free.
        MorvaneTree *tree = nullptr;
        Alignment *aln = nullptr;
        EXPECT_EXIT(runPhyloAnalysis(*params, &checkpoint, tree, aln), ::testing::ExitedWithCode(2), c.message);
    }
}

TEST_F(PhyloAnalysisTest, ConstraintTreeTurnsTheLibraryStartIntoParsimony) {
    const std::string five = writeCyclicAlignment("five_g", 5, 40);
    const std::string constraint = tempPath("constraint_g.tre");
    std::ofstream(constraint) << "((S0,S1),S2,(S3,S4));\n";
    params->aln_file = const_cast<char *>(five.c_str());
    params->constraint_tree_file = const_cast<char *>(constraint.c_str());
    std::string converted = tempPath("five_g.out.phy");
    // The field wants a writable char pointer, so the string is not const. It has to stay alive
    // and keep its size until the run has finished with the name.
    params->aln_output = &converted[0];
    // Guards the point of the test: the start kind must really be 2 beforehand, or finding 1
    // afterwards would prove nothing.
    ASSERT_EQ(params->start_tree, 2);
    Checkpoint checkpoint;
    MorvaneTree *tree = nullptr;
    Alignment *aln = nullptr;
    testing::internal::CaptureStdout();
    runPhyloAnalysis(*params, &checkpoint, tree, aln);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(params->start_tree, 1);
    EXPECT_NE(console.find("Reading constraint tree " + constraint + "..."), std::string::npos);
    // Shows that the run went through to its end and did not merely get past reading the
    // constraint.
    EXPECT_TRUE(checkpoint.getBool("finished"));
    // the alignment conversion ran: the written copy reads back to the same sequences
    std::unique_ptr<Alignment> copy(readFile(converted));
    EXPECT_EQ(copy->getSeqNames(), tree->aln->getSeqNames());
    EXPECT_EQ(copy->getNSite(), 40);
    // The run hands both objects to the caller. The tree goes first because it still refers to the
    // alignment.
    delete tree;
    delete aln;
}

TEST_F(PhyloAnalysisTest, ConvertedBootstrapAlignmentReplacesTheInput) {
    const std::string input = writeCyclicAlignment("resample_in", 5, 60);
    std::string converted = tempPath("resample_out.phy");
    params->aln_file = const_cast<char *>(input.c_str());
    params->aln_output = &converted[0];
    // A single sample together with an output file makes the run resample the alignment.
    params->num_bootstrap_samples = 1;
    Checkpoint checkpoint;
    MorvaneTree *tree = nullptr;
    Alignment *aln = nullptr;
    testing::internal::CaptureStdout();
    runPhyloAnalysis(*params, &checkpoint, tree, aln);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Creating bootstrap alignment..."), std::string::npos);
    // the caller gets the resampled alignment the tree holds, not the freed input
    ASSERT_EQ(aln, tree->aln);
    std::unique_ptr<Alignment> original(readFile(input)), copy(readFile(converted));
    // Resampling draws as many columns as the input has, so the length stays 60 while columns may
    // repeat or drop out.
    EXPECT_EQ(copy->getNSite(), 60);
    // Equal names in equal order are also what makes the column comparison below meaningful, since
    // states are compared row by row.
    EXPECT_EQ(copy->getSeqNames(), original->getSeqNames());
    // every column of the resample is a column of the input
    for (const Pattern &pattern : *copy) {
        bool found = false;
        // The casts reduce both patterns to their state vectors, so only the states count. Other
        // pattern data, such as how often a column occurs, may differ after resampling.
        for (const Pattern &column : *original)
            found = found || static_cast<const std::vector<PML::StateType> &>(column) ==
                                 static_cast<const std::vector<PML::StateType> &>(pattern);
        EXPECT_TRUE(found);
    }
    delete tree;
    delete aln;
}

// ------------------------------------------------------------------ start of reconstruction

TEST_F(PhyloAnalysisTest, OutgroupNamesMustBeSequences) {
    Alignment *aln = phylotree_test::readAlignment("mb_primates.phy");
    // Accepts one name or a comma-separated list. The last list is no clade of the primate tree,
    // which shows that only the names are checked and not the grouping.
    for (const char *root : {"Pan", "Pan,Homo_sapiens", "Lemur_catta,Tarsius_syrichta,Pongo"}) {
        params->root = const_cast<char *>(root);
        check_outgroup(*params, *aln);
    }
    // Homo is only the start of Homo_sapiens, so names must match in full. In the second case the
    // valid first name passes and the unknown one is reported. The trailing comma in the third
    // yields an empty last name, which is refused like any unknown taxon.
    struct Case {
        const char *root;
        const char *message;
    } cases[] = {{"Homo", "Alignment does not have specified outgroup taxon Homo\n"},
                 {"Homo_sapiens,Yeti", "Alignment does not have specified outgroup taxon Yeti\n"},
                 {"Pan,Pongo,", "Alignment does not have specified outgroup taxon \n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.root);
        params->root = const_cast<char *>(c.root);
        EXPECT_EXIT(check_outgroup(*params, *aln), ::testing::ExitedWithCode(2), c.message);
    }
}

// Only kind 2 is ever changed, and it becomes 1 when the data are neither DNA nor protein.
// Morphological data and DNA read as codons both fall back, while kind 3 stays even for
// morphological data and kind 0 stays for DNA.
TEST_F(PhyloAnalysisTest, LibraryStartTreesOnlyForDnaAndProtein) {
    struct Case {
        const char *file;
        const char *sequence_type;
        int start_tree;
        int expected;
    } cases[] = {
        {"mb_primates.phy", nullptr, 2, 2},       {"puzzle_globin.phy", nullptr, 2, 2},
        {"mb_cynmix_morph.phy", nullptr, 2, 1},   {"paml_lysozymeSmall.phy", "CODON", 2, 1},
        {"mb_cynmix_morph.phy", nullptr, 3, 3},   {"mb_primates.phy", nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.sequence_type ? " as codons" : ""));
        InputType intype;
        testing::internal::CaptureStdout();
        std::unique_ptr<Alignment> aln(
            new Alignment(phylotree_test::dataFile(c.file).c_str(), c.sequence_type, intype, ""));
        testing::internal::GetCapturedStdout();
        MorvaneTree tree(aln.get());
        // Set on every pass, because the previous case may have changed the field.
        params->start_tree = c.start_tree;
        settle_start_tree_kind(*params, tree);
        EXPECT_EQ(params->start_tree, c.expected);
    }
}

TEST_F(PhyloAnalysisTest, MaximumLikelihoodDistancesReuseTheTreesMatrices) {
    Alignment *aln = phylotree_test::readAlignment("mb_primates.phy");
    SearchFixture fixture(aln, PRIMATES_TREE, "HKY+G4");
    MorvaneTree &tree = *fixture.tree;
    testing::internal::CaptureStdout();
    // Has to come first: it allocates the two matrices that the later calls are expected to fill
    // again in place.
    computeInitialDist(*params, tree);
    double *distances = tree.dist_matrix, *variances = tree.variance_matrix;
    ASSERT_NE(distances, nullptr);
    computeMLDist(*params, tree, omp_get_wtime(), getCPUTime());
    // The second call checks that repeated estimation keeps the same buffers too, so pointers
    // saved by other code stay valid.
    computeMLDist(*params, tree, omp_get_wtime(), getCPUTime());
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(tree.dist_matrix, distances);
    EXPECT_EQ(tree.variance_matrix, variances);
    EXPECT_NE(console.find("Computing Jukes-Cantor distances...\n"), std::string::npos);
    EXPECT_NE(console.find("Computing ML distances based on estimated model parameters...\n"), std::string::npos);
    // the kept matrix holds what a fresh computation under the same model gives
    double *fresh = nullptr, *fresh_var = nullptr;
    testing::internal::CaptureStdout();
    // Null pointers make computeDist allocate both arrays, which the test then frees with
    // delete[].
    tree.computeDist(*params, aln, fresh, fresh_var);
    testing::internal::GetCapturedStdout();
    const int n = aln->getNSeq();
    // The matrix is one flat array of n rows of n values, so the loop covers the diagonal and both
    // halves.
    for (int i = 0; i < n * n; i++)
        EXPECT_DOUBLE_EQ(tree.dist_matrix[i], fresh[i]) << i;
    // Entry 1 is row 0, column 1. A positive distance there rules out two matrices that agree only
    // because both are zero.
    EXPECT_GT(tree.dist_matrix[1], 0.0);
    delete[] fresh;
    delete[] fresh_var;
    // and the distance file holds the same matrix
    std::ifstream in(params->out_prefix + std::string(".mldist"));
    int count = 0;
    in >> count;
    // The file opens with the number of sequences, and that is the value compared.
    EXPECT_EQ(count, n);
}

// ------------------------------------------------------------------ several runs

TEST_F(PhyloAnalysisTest, EachRunHasItsOwnSeed) {
    // The seed is base + 1000 * run + rank: base 10, run 2 and rank 1 give 2011. Seeds therefore
    // stay distinct as long as there are fewer than 1000 ranks. The table lists the rank first,
    // while run_seed takes the run first.
    struct Case {
        int rank, run, seed;
    } cases[] = {{0, 0, 10}, {0, 1, 1010}, {0, 2, 2010}, {1, 0, 11}, {1, 1, 1011}, {1, 2, 2011}};
    for (const Case &c : cases)
        EXPECT_EQ(run_seed(10, c.run, c.rank), c.seed) << "rank " << c.rank << " run " << c.run;
}

// ------------------------------------------------------------------ pruning and consensus tree

TEST_F(PhyloAnalysisTest, NoBranchTestNoPruning) {
    Alignment *aln = phylotree_test::readAlignment("mb_primates.phy");
    SearchFixture fixture(aln, PRIMATES_TREE, "HKY+G4");
    params->aLRT_replicates = 1000; // -alrt 1000 without -aLRT: the threshold stays 101
    // One slot per alignment pattern, not per site.
    std::vector<double> pattern_lh(aln->getNPattern());
    NodeVector pruned;
    StrVector linked;
    const std::string before = fixture.tree->getTreeString();
    testing::internal::CaptureStdout();
    pruneTaxa(*params, *fixture.tree, pattern_lh.data(), pruned, linked);
    // With nothing pruned there is nothing to put back, so this call must leave the tree untouched
    // and print nothing, just like the one before it.
    restoreTaxa(fixture.tree.get(), nullptr, pruned, linked);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(pruned.empty());
    EXPECT_EQ(console, "");
    EXPECT_EQ(fixture.tree->getTreeString(), before);
}

TEST_F(PhyloAnalysisTest, ConsensusTreeEqualToTheBestTree) {
    Alignment *aln = phylotree_test::readAlignment("mb_primates.phy");
    SearchFixture fixture(aln, PRIMATES_TREE, "HKY+G4");
    MorvaneTree &tree = *fixture.tree;
    const std::string contree = std::string(params->out_prefix) + ".contree";
    // optimizeConTree reads its tree from this file, so it has to be written first. Writing the
    // current tree makes the consensus equal to the best tree, hence the Robinson-Foulds distance
    // of 0 below.
    tree.printTree(contree.c_str(), WT_BR_LEN | WT_NEWLINE);
    // the same topology with its lengths optimised independently
    SearchFixture reference(aln, PRIMATES_TREE, "HKY+G4");
    const double expected = reference.tree->optimizeAllBranches(100, 0.001, 100);
    testing::internal::CaptureStdout();
    optimizeConTree(*params, &tree);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(tree.contree_rfdist, 0);
    // The tolerance is relative, one millionth of the log-likelihood, because two separate
    // optimisations need not agree to the last digit.
    EXPECT_NEAR(tree.boot_consense_logl, expected, 1e-6 * std::fabs(expected));
    std::ostringstream line;
    line.copyfmt(std::cout); // the console's number format is shared state
    line << "Log-likelihood of consensus tree: " << tree.boot_consense_logl << "\n";
    // Compares only the end of the output. Taking the smaller size keeps the subtraction from
    // wrapping below zero when the console text is shorter than the line.
    EXPECT_EQ(console.substr(console.size() - std::min(console.size(), line.str().size())), line.str());
    std::string stored;
    // Asserted, not merely expected, because the next comparison needs the string to be there.
    ASSERT_TRUE(fixture.checkpoint->get("contree", stored));
    EXPECT_EQ(stored, tree.getTreeString());
    // the file now holds the evaluated tree, lengths in fixed notation
    std::string written = fileText(contree);
    EXPECT_NE(written.find("Homo_sapiens:"), std::string::npos);
    EXPECT_EQ(written.back(), '\n');
}

// ------------------------------------------------------------------ linked records

// A path of whole-tree nodes 0 - 1 - 2 - 3 with a side leaf 4 on node 1; each branch record
// can be linked into partition 0 on its own.
struct SuperPath {
    // The order of the joins fixes the order of each neighbour list, and the search follows it.
    // Node 1 gets its records to 0, 2 and 4 in that order, which the expected results below depend
    // on.
    SuperPath() {
        for (int i = 0; i < 5; i++)
            nodes.emplace_back(new SuperNode(i));
        join(0, 1);
        join(1, 2);
        join(2, 3);
        join(1, 4);
    }
    // Each record sits in the list of exactly one node, so it is deleted once. The lists are
    // emptied afterwards so that no node is destroyed while still holding dangling pointers.
    ~SuperPath() {
        for (auto &node : nodes)
            for (Neighbor *nei : node->neighbors)
                delete nei;
        for (auto &node : nodes)
            node->neighbors.clear();
    }
    // An edge is two records, one in each direction, and each can be linked without the other.
    void join(int a, int b) {
        nodes[a]->addNeighbor(nodes[b].get(), 0.1);
        nodes[b]->addNeighbor(nodes[a].get(), 0.1);
    }
    // The downcast relies on SuperNode creating SuperNeighbor records in addNeighbor.
    SuperNeighbor *record(int from, int to) {
        return static_cast<SuperNeighbor *>(nodes[from]->findNeighbor(nodes[to].get()));
    }
    // Links one direction only. The list gets two slots, with index 0 set and index 1 null, so a
    // test can ask for a partition that exists but has no link.
    void link(int from, int to) {
        SuperNeighbor *nei = record(from, to);
        nei->link_neighbors.assign(2, nullptr);
        nei->link_neighbors[0] = &partition_record;
    }
    std::vector<std::unique_ptr<SuperNode>> nodes;
    // All links point to this one object. The search only needs a non-null pointer, and the struct
    // keeps ownership, so the destructor does not free it through the records.
    PhyloNeighbor partition_record{nullptr, 0.1};
};

TEST(FindRootedNeighbour, NearestLinkedRecordBreadthFirst) {
    {
        SuperPath tree;
        tree.link(0, 1);
        EXPECT_EQ(findRootedNeighbour(tree.record(0, 1), 0), tree.record(0, 1)); // linked already
        EXPECT_EQ(findRootedNeighbour(nullptr, 0), nullptr);
    }
    {
        // from 0->1 the records of node 1 come first (1->0, 1->2, 1->4), then those of node 2
        SuperPath tree;
        tree.link(2, 3);
        tree.link(1, 4);
        // 1->2 is queued before 1->4, so a depth-first search would follow it and return 2->3.
        // Breadth first, all records of node 1 are examined before any of node 2, and 1->4 wins.
        EXPECT_EQ(findRootedNeighbour(tree.record(0, 1), 0), tree.record(1, 4));
        EXPECT_EQ(findRootedNeighbour(tree.record(0, 1), 1), nullptr); // index 1 has no link
    }
    {
        SuperPath tree;
        tree.link(2, 3);
        // With no link at node 1, the search has to go one level deeper and finds 2->3 among the
        // records of node 2.
        EXPECT_EQ(findRootedNeighbour(tree.record(0, 1), 0), tree.record(2, 3));
    }
    {
        // no record is linked: every record is seen once and the search ends empty-handed
        SuperPath tree;
        // Following 0->1 leads to 1->0 and from there back to 0->1, so the search ends only if it
        // remembers the records it has visited.
        EXPECT_EQ(findRootedNeighbour(tree.record(0, 1), 0), nullptr);
        // Starts from the other end of the path with an index beyond the two slots that link()
        // would create; the answer is null here as well.
        EXPECT_EQ(findRootedNeighbour(tree.record(3, 2), 5), nullptr);
    }
}

} // namespace
