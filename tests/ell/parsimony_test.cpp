// Randomised stepwise-addition parsimony trees of the library: informative columns, bit
// vectors, reproducibility from the seed, independence of what the instance built before, and
// scores against a plain Fitch count.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "ell/ell.h"
#include "tests/ell/ell_fixture.h"
#include "tests/tools/simulated_alignment.h"
#include "tree/phylotree.h"
#include "utils/banner.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/tools.h"

using ell_test::LoadedInstance;
using ell_test::PlainAlignment;
using ell_test::PlainTree;

namespace {

std::string columnsText(const std::vector<std::string> &columns) {
    const size_t n = columns[0].size();
    std::string text = std::to_string(n) + " " + std::to_string(columns.size()) + "\n";
    for (size_t i = 0; i < n; i++) {
        text += "t" + std::to_string(i + 1) + " ";
        for (const auto &c : columns)
            text += c[i];
        text += "\n";
    }
    return text;
}

TEST(EllParsimony, InformativeColumnsCountCodesBelowTheUndeterminedOne) {
    struct Case {
        const char *keyword;
        const char *column;
        bool informative;
    } cases[] = {
        {"DNA", "AACC", true},  {"DNA", "AAAC", true},   {"DNA", "ARAG", true},   {"DNA", "ACGT", false},
        {"DNA", "ANNC", false}, {"DNA", "AAAA", false},  {"DNA", "RRYY", true},   {"DNA", "A-?C", false},
        {"DNA", "aaCc", true},  {"WAG", "AABB", true},   {"WAG", "XXAC", false},  {"WAG", "JJAA", false},
        {"WAG", "ZZBB", true},  {"WAG", "AC-C", true}, {"WAG", "AC--", false},  {"BIN", "0011", true},   {"BIN", "0--1", false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> rows;
        for (const char *ch = c.column; *ch; ch++)
            rows.push_back(std::string(1, *ch));
        LoadedInstance loaded(rows, std::string(c.keyword) + ", p1 = 1-1\n");
        EXPECT_EQ(isInformative(loaded.tr, loaded.partitions->partitionData[0]->dataType, 0), c.informative)
            << c.keyword << " " << c.column;
    }
}

// A column of weight k sets k bits: the state missing at a tip is clear in exactly k bits.
TEST(EllParsimony, BitVectorsHoldOneBitPerSiteAndPaddingCostsNothing) {
    // columns: "AACC" three times (weight 3), "AGAG" twice (weight 2), "ACGT" (not informative)
    LoadedInstance loaded(columnsText({"AACC", "AGAG", "AACC", "ACGT", "AGAG", "AACC"}), "DNA, p1 = 1-6\n");
    allocateParsimonyDataStructures(loaded.tr, loaded.partitions);
    PartitionData *p = loaded.partitions->partitionData[0];
    EXPECT_EQ(p->parsimonyLength, 4); // 5 sites: one word, raised to a 128-bit block
    auto clearBits = [&](int tip, int state) {
        int clear = 0;
        for (int w = 0; w < p->parsimonyLength; w++)
            clear += __builtin_popcount(~p->parsVect[(tip * 4 + state) * p->parsimonyLength + w]);
        return clear;
    };
    // tip t1: A in every site -> C, G and T clear in all 5 sites
    EXPECT_EQ(clearBits(1, 0), 0);
    EXPECT_EQ(clearBits(1, 1), 5);
    EXPECT_EQ(clearBits(1, 2), 5);
    EXPECT_EQ(clearBits(1, 3), 5);
    // tip t2: A (weight 3) and G (weight 2)
    EXPECT_EQ(clearBits(2, 0), 2);
    EXPECT_EQ(clearBits(2, 2), 3);
    ellFreeParsimonyDataStructures(loaded.tr, loaded.partitions);
    EXPECT_EQ(p->parsVect, nullptr);

    // A partition without informative columns has no words and adds nothing.
    LoadedInstance two(columnsText({"AACC", "AACC", "ACGT", "TTTT"}), "DNA, p1 = 1-2\nDNA, p2 = 3-4\n");
    allocateParsimonyDataStructures(two.tr, two.partitions);
    EXPECT_EQ(two.partitions->partitionData[1]->parsimonyLength, 0);
    ellFreeParsimonyDataStructures(two.tr, two.partitions);
    const std::string tree = two.startTree(3);
    EXPECT_EQ(PlainTree(tree).splits(), (std::set<std::set<std::string>>{{"t3", "t4"}}));
}

TEST(EllParsimony, ThreeAndFourTaxa) {
    LoadedInstance three(columnsText({"AAC", "ACG"}), "DNA, p1 = 1-2\n");
    long long seed = 11;
    for (int i = 0; i < 3; i++)
        randum(&seed);
    const std::string star = three.startTree(11);
    EXPECT_EQ(three.tr->seed, seed); // only the insertion order drew numbers
    PlainTree starTree(star);
    EXPECT_EQ(starTree.leafCount(), 3);
    EXPECT_TRUE(starTree.splits().empty());

    // four taxa: the radius is 1 whatever is asked
    for (long long s = 1; s <= 10; s++) {
        LoadedInstance a(columnsText({"AACC", "AAGG", "ACAC"}), "DNA, p1 = 1-3\n");
        LoadedInstance b(columnsText({"AACC", "AAGG", "ACAC"}), "DNA, p1 = 1-3\n");
        EXPECT_EQ(a.startTree(s, 6), b.startTree(s, 1)) << s;
    }
}

// Plain Fitch over the informative columns, each counted with its weight, on the tree text.
unsigned plainFitchInformative(LoadedInstance &loaded, const std::string &newick, int dataType) {
    PlainTree tree(newick);
    ellInstance *tr = loaded.tr;
    unsigned total = 0;
    for (int j = 0; j < tr->originalCrunchedLength; j++) {
        if (!isInformative(tr, dataType, j))
            continue;
        std::map<std::string, unsigned> states;
        for (int i = 1; i <= tr->mxtips; i++) {
            const char c = static_cast<char>(loaded.alignment->seqRows[i][j]);
            states[loaded.alignment->seqNames[i]] =
                dataType == ELL_DNA_DATA ? ell_test::dnaStateSet(c) : ell_test::proteinStateSet(c);
        }
        total += tree.fitch(states) * tr->siteWeights[j];
    }
    return total;
}

// The program's own Fitch parsimony of a tree read by sequence names.
int programParsimony(Alignment *aln, const std::string &newick) {
    aln->orderPatternByNumChars(0);
    std::unique_ptr<PhyloTree> tree(new PhyloTree());
    std::stringstream in(newick);
    bool rooted = false;
    tree->readTree(in, rooted);
    tree->setParams(&Params::getInstance());
    tree->setAlignment(aln);
    tree->setNumThreads(1);
    tree->setParsimonyKernel(LK_X86);
    tree->initializeAllPartialPars();
    return tree->computeParsimony();
}

struct DataSet {
    std::string name;
    std::string phylip;
    const char *partition;
    int dataType;
    int trees;
};

std::vector<DataSet> dataSets() {
    simulated::SimulationSpec spec;
    spec.ntaxa = 100;
    spec.nsites = 500;
    spec.seed = 7;
    const std::string simulatedText = simulated::simulateAlignment(spec).phylip();
    return {
        {"mb_primates.phy", ell_test::readFile(ell_test::dataFile("mb_primates.phy")), "DNA, p1 = 1-898\n",
         ELL_DNA_DATA, 10},
        {"puzzle_globin.phy", ell_test::readFile(ell_test::dataFile("puzzle_globin.phy")), "WAG, p1 = 1-128\n",
         ELL_AA_DATA, 10},
        {"simulated 100x500", simulatedText, "DNA, p1 = 1-500\n", ELL_DNA_DATA, 4},
    };
}

class EllParsimonyScores : public testing::Test {
protected:
    void SetUp() override {
        Params::getInstance().setDefaults();
        verbose_mode = 0;
    }
};

TEST_F(EllParsimonyScores, StartTreesScoreAsAPlainFitchCount) {
    for (const DataSet &d : dataSets()) {
        LoadedInstance loaded(d.phylip, d.partition);
        PlainAlignment plain(d.phylip);
        std::unique_ptr<Alignment> aln;
        {
            const std::string path = ell_test::ellTestPath("ell_scores.phy");
            std::ofstream(path) << d.phylip;
            InputType intype;
            testing::internal::CaptureStdout();
            aln.reset(new Alignment(path.c_str(), d.dataType == ELL_DNA_DATA ? "DNA" : "AA", intype, ""));
            testing::internal::GetCapturedStdout();
        }
        for (int t = 1; t <= d.trees; t++) {
            const std::string newick = loaded.startTree(1000 + t);
            PlainTree tree(newick);
            ASSERT_EQ(tree.leafCount(), loaded.tr->mxtips) << d.name;
            ASSERT_TRUE(tree.isBinary()) << d.name;

            // the library's kernels with every vector recomputed, over its informative columns
            allocateParsimonyDataStructures(loaded.tr, loaded.partitions);
            const unsigned library = evaluateParsimony(loaded.tr, loaded.partitions, loaded.tr->start, true);
            ellFreeParsimonyDataStructures(loaded.tr, loaded.partitions);
            EXPECT_EQ(library, plainFitchInformative(loaded, newick, d.dataType)) << d.name << " tree " << t;

            // the program's parsimony of the same tree, over all columns
            EXPECT_EQ(static_cast<unsigned>(programParsimony(aln.get(), newick)),
                      ell_test::plainFitchAll(plain, newick, d.dataType == ELL_DNA_DATA))
                << d.name << " tree " << t;
        }
    }
}

// Points every inner entry of the node table at a record of another ring, in a random order and
// with a random one of its three records: any state a former build or another use of the
// instance can leave there.
void scrambleNodeTable(ellInstance *tr, std::mt19937 &random) {
    const int n = tr->mxtips;
    std::vector<nodeptr> rings;
    for (int j = n + 1; j <= 2 * n - 1; j++)
        rings.push_back(tr->nodep[j]);
    std::shuffle(rings.begin(), rings.end(), random);
    for (int j = n + 1; j <= 2 * n - 1; j++) {
        nodeptr p = rings[j - n - 1];
        for (int turn = std::uniform_int_distribution<int>(0, 2)(random); turn > 0; turn--)
            p = p->next;
        tr->nodep[j] = p;
    }
}

// A tree is a function of its seed and the data: built on a fresh instance, after the other
// trees of the search on the same instance, after a random tree, or from a scrambled node table,
// it is the same text. Start trees can therefore be built on one instance per thread.
TEST(EllParsimony, ATreeDependsOnItsSeedAloneNotOnWhatTheInstanceBuiltBefore) {
    std::vector<DataSet> sets = dataSets();
    // short branches and few sites: many positions of equal score, where the order in which
    // candidates are visited decides
    simulated::SimulationSpec ties;
    ties.ntaxa = 40;
    ties.nsites = 120;
    ties.mean_branch_length = 0.01;
    ties.seed = 3;
    sets.push_back({"simulated 40x120, short branches", simulated::simulateAlignment(ties).phylip(),
                    "DNA, p1 = 1-120\n", ELL_DNA_DATA, 6});
    std::mt19937 random(5);
    for (const DataSet &d : sets) {
        std::vector<long long> seeds = {77};
        for (int t = 1; t <= d.trees; t++)
            seeds.push_back(77 + t);
        std::vector<std::string> fresh;
        for (long long seed : seeds)
            fresh.push_back(LoadedInstance(d.phylip, d.partition).startTree(seed));
        LoadedInstance chain(d.phylip, d.partition), disturbed(d.phylip, d.partition);
        std::set<std::string> distinct;
        for (size_t k = 0; k < seeds.size(); k++) {
            EXPECT_EQ(chain.startTree(seeds[k]), fresh[k]) << d.name << " seed " << seeds[k];
            if (k % 2)
                ellMakeRandomTree(disturbed.tr);
            scrambleNodeTable(disturbed.tr, random);
            EXPECT_EQ(disturbed.startTree(seeds[k]), fresh[k]) << d.name << " seed " << seeds[k];
            distinct.insert(fresh[k]);
        }
        // the seeds make different trees, so equal texts are not one tree over and over
        EXPECT_GT(distinct.size(), seeds.size() / 2) << d.name;
    }
}

// The search asks one instance for its trees one after another (seed, seed+1, ...): two runs of
// the same sequence give the same trees, and other seeds other trees.
TEST(EllParsimony, TreesAreReproducibleFromTheSeedSequence) {
    simulated::SimulationSpec spec;
    spec.ntaxa = 100;
    spec.nsites = 300;
    spec.seed = 11;
    const std::string text = simulated::simulateAlignment(spec).phylip();
    const char *partition = "DNA, p1 = 1-300\n";
    std::vector<std::set<std::set<std::string>>> runs[2];
    for (int run = 0; run < 2; run++) {
        LoadedInstance loaded(text, partition);
        for (int i = 0; i < 6; i++) {
            const long long before = 5000 + i;
            runs[run].push_back(PlainTree(loaded.startTree(before)).splits());
            EXPECT_NE(loaded.tr->seed, before);
        }
    }
    EXPECT_EQ(runs[0], runs[1]);
    std::set<std::set<std::set<std::string>>> distinct(runs[0].begin(), runs[0].end());
    EXPECT_EQ(distinct.size(), runs[0].size());
}

} // namespace

// The 256-bit kernels (on processors with AVX) and the 64-bit word kernels build the same
// trees, leave the same vectors and give the same scores: on DNA rows of whole 256-bit steps
// and of a last 128-bit one, two partitions, protein and binary data. The kernels follow the
// run's kernel level, not the processor's: the word kernels run at level 2, which "-lk SSE"
// gives on any processor.
TEST(EllParsimony, VectorKernelsBuildTheTreesOfTheWordKernels) {
    if (instrset_detect() < 7)
        GTEST_SKIP() << "no AVX on this processor";
    std::vector<DataSet> sets = dataSets();
    simulated::SimulationSpec spec;
    spec.ntaxa = 60;
    spec.nsites = 330;
    spec.seed = 9;
    const std::string odd = simulated::simulateAlignment(spec).phylip();
    sets.push_back({"simulated 60x330", odd, "DNA, p1 = 1-330\n", ELL_DNA_DATA, 4});
    sets.push_back({"simulated 60x330, two partitions", odd, "DNA, p1 = 1-130\nDNA, p2 = 131-330\n", ELL_DNA_DATA, 4});
    // binary rows: purines 0, pyrimidines 1
    std::vector<std::string> binary;
    {
        std::istringstream in(odd);
        int n, m;
        in >> n >> m;
        for (int i = 0; i < n; i++) {
            std::string name, row;
            in >> name >> row;
            for (char &c : row)
                c = (c == 'A' || c == 'G') ? '0' : '1';
            binary.push_back(row);
        }
    }

    struct Built {
        std::vector<std::string> trees;
        std::vector<unsigned> scores;
        std::vector<std::vector<unsigned>> vectors; // per tree and partition, after a full pass
        std::vector<int> words;                     // words per row of each partition
        bool vector_kernels = true;                 // every layout chose the 256-bit kernels
        bool word_kernels = true;                   // every layout chose the word kernels
    };
    auto build = [](LoadedInstance &loaded, int trees) {
        Built b;
        for (int t = 1; t <= trees; t++) {
            b.trees.push_back(loaded.startTree(300 + t));
            allocateParsimonyDataStructures(loaded.tr, loaded.partitions);
            b.vector_kernels = b.vector_kernels && ellParsimonyVectorKernels();
            b.word_kernels = b.word_kernels && !ellParsimonyVectorKernels();
            b.scores.push_back(evaluateParsimony(loaded.tr, loaded.partitions, loaded.tr->start, true));
            for (int m = 0; m < loaded.partitions->numberOfPartitions; m++) {
                const PartitionData *p = loaded.partitions->partitionData[m];
                const size_t size = static_cast<size_t>(2 * loaded.tr->mxtips) * p->states * p->parsimonyLength;
                b.vectors.emplace_back(p->parsVect, p->parsVect + size);
                if (t == 1)
                    b.words.push_back(p->parsimonyLength);
            }
            ellFreeParsimonyDataStructures(loaded.tr, loaded.partitions);
        }
        return b;
    };
    auto buildAll = [&]() {
        std::vector<Built> all;
        for (const DataSet &d : sets) {
            LoadedInstance loaded(d.phylip, d.partition);
            all.push_back(build(loaded, d.trees));
        }
        LoadedInstance loaded(binary, "BIN, p1 = 1-330\n");
        all.push_back(build(loaded, 4));
        return all;
    };
    set_kernel_config(LK_AVX);
    const std::vector<Built> vector = buildAll();
    set_kernel_config(LK_SSE2);
    const std::vector<Built> word = buildAll();

    bool tail = false, whole = false;
    for (size_t s = 0; s < word.size(); s++) {
        const std::string name = s < sets.size() ? sets[s].name : "binary 60x330";
        EXPECT_TRUE(vector[s].vector_kernels) << name;
        EXPECT_TRUE(word[s].word_kernels) << name;
        EXPECT_EQ(vector[s].trees, word[s].trees) << name;
        EXPECT_EQ(vector[s].scores, word[s].scores) << name;
        EXPECT_TRUE(vector[s].vectors == word[s].vectors) << name;
        for (int words : word[s].words) {
            tail = tail || (words % 8 == 4 && words > 8);
            whole = whole || (words > 0 && words % 8 == 0);
        }
    }
    // both row shapes of the vector kernels were met
    EXPECT_TRUE(tail);
    EXPECT_TRUE(whole);
}
