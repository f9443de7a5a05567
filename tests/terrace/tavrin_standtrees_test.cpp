// The stand generator against brute force: for random species trees and presence-absence
// matrices on a few taxa, the trees written to ".stand_trees" are exactly the unrooted trees
// whose induced subtree on every locus is the species tree's; the query check files every
// tree by that set.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "main/commands.h"
#include "terrace/tavrinclock.h"
#include "terracount/lib/parser.h"
#include "terracount/lib/trees.h"
#include "tests/terracount/brute_force.h"
#include "tests/utils/scratch_folder.h"
#include "utils/morvaneerror.h"

using namespace brute_force;

namespace {

// One input: taxa t0 to t(n-1), the species tree as Newick text and one mask per locus, where bit
// t is set if the locus has taxon t.
struct Case {
    int n;
    std::string species;
    std::vector<Mask> loci;
};

// Gives taxon ti the index i. The rows from write_input carry the same names, so a bit means the
// same taxon in the loci, in the expected trees and in the trees read back.
terraces::index_map taxon_indices(int n) {
    terraces::index_map indices;
    for (int i = 0; i < n; i++)
        indices["t" + std::to_string(i)] = i;
    return indices;
}

// Collects the taxa below each node as a mask. Postorder is needed because a node joins the
// finished masks of its two children. Node 0 is left out: as the root it has all taxa below it and
// splits nothing. For ((t0,t1),(t2,t3)) the inner nodes give 0011 and 1100, the two sides of one
// unrooted branch.
SplitList splits_of_newick(const std::string &text, int n) {
    terraces::tree t = terraces::parse_nwk(text, taxon_indices(n));
    std::vector<Mask> below(t.size(), 0), sides;
    for (terraces::index v : terraces::postorder(t)) {
        below[v] = t[v].is_leaf() ? Mask(1) << t[v].taxon() : below[t[v].lchild()] | below[t[v].rchild()];
        if (v != 0)
            sides.push_back(below[v]);
    }
    return normalise(sides, n);
}

// A file that cannot be opened gives no lines and no error, so callers have to compare the count
// or check for emptiness themselves.
std::vector<std::string> lines_of(const std::string &file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Random cases in which every taxon is in some locus and no locus holds every taxon (that
// one would end the run as a trivial terrace).
Case random_case(std::mt19937 &random, int n, bool comprehensive) {
    // Draws again until a case meets both conditions. The cases follow from the seed and the exact
    // order of draws, so adding, dropping or moving one draw changes the case and all later ones
    // from the same generator.
    while (true) {
        Unrooted species = first_three(n);
        for (int taxon = 3; taxon < n; ++taxon)
            species = insert_taxon(species, random() % species.edges.size(), taxon);
        int loci = 2 + random() % 3;
        int root = random() % n;
        std::vector<Mask> locus(loci, 0);
        Mask all = (Mask(1) << n) - 1, covered = 0;
        // Each taxon enters a locus with chance 6 in 10. In a comprehensive case the taxon root is
        // in every locus, and because the test for it comes first, no number is drawn for it.
        for (int l = 0; l < loci; l++)
            for (int t = 0; t < n; t++)
                if ((comprehensive && t == root) || random() % 10 < 6)
                    locus[l] |= Mask(1) << t;
        bool trivial = false;
        for (Mask m : locus) {
            covered |= m;
            trivial |= m == all;
        }
        if (covered == all && !trivial)
            return {n, newick_of(species), locus};
    }
}

// Params is one shared object, so the fixture saves it, starts each test from the defaults and
// puts the saved values back. A setting made in one test therefore does not reach the next.
class TavrinStandTrees : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        saved = Params::getInstance();
        Params::getInstance().setDefaults();
    }
    void TearDown() override {
        Params::getInstance() = saved;
        ScratchFolderTest::TearDown();
    }

    // Writes both input files and points Params at them. It has to run before generate, and again
    // after setDefaults.
    void write_input(const Case &c) {
        write_raw(path("species.nwk"), c.species + "\n");
        std::ostringstream matrix;
        matrix << c.n << " " << c.loci.size() << "\n";
        for (int t = 0; t < c.n; t++) {
            matrix << "t" << t;
            for (Mask m : c.loci)
                matrix << " " << ((m >> t) & 1u);
            matrix << "\n";
        }
        write_raw(path("loci.txt"), matrix.str());
        // Params keeps bare char pointers into these strings. They live in a member so that the
        // buffers last as long as the test. Assigning texts anew can invalidate the old pointers,
        // so all three are set again right below.
        texts = {path("species.nwk"), path("loci.txt"), path("run")};
        Params &p = Params::getInstance();
        p.tavrin = true;
        p.user_file = &texts[0][0];
        p.pr_ab_matrix = &texts[1][0];
        p.out_prefix = &texts[2][0];
    }

    // The generation ends the process, so it runs in a child with its console in a file.
    std::string generate() {
        std::string console = path("console.txt");
        // The child starts with the Params set so far, and what it changes in memory is lost to
        // the parent; only its files remain. Code 3 means the console could not be redirected and
        // code 4 that the analysis returned instead of ending the process. Only code 0 passes.
        EXPECT_EXIT(
            {
                if (!freopen(console.c_str(), "w", stdout))
                    std::exit(3);
                run_as_entry([] { runterraceanalysis(Params::getInstance()); });
                std::exit(4);
            },
            ::testing::ExitedWithCode(0), "");
        return read_raw(console);
    }

    // The brute force side: keeps a candidate only if, for every locus, its splits cut down to the
    // locus taxa equal those of the species tree cut down the same way. The species tree itself
    // always qualifies.
    std::set<SplitList> displaying(const Case &c, const std::vector<SplitList> &every) {
        SplitList species = splits_of_newick(c.species, c.n);
        std::set<SplitList> result;
        for (const SplitList &candidate : every) {
            bool displays = true;
            for (Mask m : c.loci)
                displays = displays && induced(candidate, m) == induced(species, m);
            if (displays)
                result.insert(candidate);
        }
        return result;
    }

    Params saved;
    std::vector<std::string> texts;
};

TEST_F(TavrinStandTrees, ForwardGenerationWritesExactlyTheDisplayingTrees) {
    std::mt19937 random(47);
    std::set<size_t> sizes;
    for (int n = 5; n <= 9; n++) {
        std::vector<SplitList> every;
        // Lists every unrooted tree by placing taxa 3 to n-1 on each branch in turn. For nine taxa
        // that is 3 * 5 * 7 * 9 * 11 * 13 = 135135 trees, so raising n makes the test much slower.
        all_unrooted(first_three(n), 3, every);
        for (int round = 0; round < 3; round++) {
            // The first two rounds have a taxon common to all loci; the third does not promise
            // one.
            Case c = random_case(random, n, round != 2);
            SCOPED_TRACE(c.species);
            write_input(c);
            Params::getInstance().print_terrace_trees = true;
            // The comparison needs the whole stand, so the stopping rules are switched off. A
            // threshold reached early would leave a partial file.
            Params::getInstance().terrace_non_stop = true;
            std::string console = generate();
            std::set<SplitList> expected = displaying(c, every);
            sizes.insert(expected.size());
            std::vector<std::string> written = lines_of(path("run.stand_trees"));
            std::set<SplitList> generated;
            for (const std::string &line : written)
                generated.insert(splits_of_newick(line, n));
            EXPECT_EQ(written.size(), expected.size()); // each tree once
            EXPECT_EQ(generated, expected);
            EXPECT_NE(console.find("Number of trees on stand: " + std::to_string(expected.size()) + "\n"),
                      std::string::npos);
        }
    }
    // Guards against a seed whose stands all have the same few sizes, for example only the species
    // tree itself, where the comparison would show little.
    EXPECT_GE(sizes.size(), 4u);
}

// A locus without any taxon (an all-zero column) constrains nothing: the stand is that of the
// other loci, and the run ends normally.
TEST_F(TavrinStandTrees, AnEmptyLocusLeavesTheStandAsItIs) {
    std::mt19937 random(4466);
    for (int n = 5; n <= 8; n++) {
        std::vector<SplitList> every;
        all_unrooted(first_three(n), 3, every);
        Case c = random_case(random, n, true);
        // The expected stand is computed before the empty locus is added, so it rests on the other
        // loci alone. The new column may land at any position, including before the first and
        // after the last.
        const std::set<SplitList> expected = displaying(c, every);
        c.loci.insert(c.loci.begin() + static_cast<long>(random() % (c.loci.size() + 1)), Mask(0));
        SCOPED_TRACE(c.species);
        write_input(c);
        Params::getInstance().print_terrace_trees = true;
        Params::getInstance().terrace_non_stop = true;
        std::string console = generate();
        std::set<SplitList> generated;
        for (const std::string &line : lines_of(path("run.stand_trees")))
            generated.insert(splits_of_newick(line, n));
        EXPECT_EQ(generated, expected);
        EXPECT_NE(console.find("Number of trees on stand: " + std::to_string(expected.size()) + "\n"),
                  std::string::npos);
    }
}

TEST_F(TavrinStandTrees, BackwardGenerationStaysOnTheStand) {
    std::mt19937 random(4747);
    for (int n = 6; n <= 8; n++) {
        std::vector<SplitList> every;
        all_unrooted(first_three(n), 3, every);
        Case c = random_case(random, n, true);
        SCOPED_TRACE(c.species);
        write_input(c);
        Params::getInstance().print_terrace_trees = true;
        Params::getInstance().terrace_non_stop = true;
        // With two leaves taken off the species tree, only membership is checked: each written
        // tree must be on the stand, but the stand need not be complete.
        Params::getInstance().terrace_remove_m_leaves = 2;
        std::string console = generate();
        EXPECT_NE(console.find("using BACKWARD approach"), std::string::npos);
        std::set<SplitList> expected = displaying(c, every);
        std::vector<std::string> written = lines_of(path("run.stand_trees"));
        // Without this check an empty file would pass, since the loop below would have nothing to
        // test.
        EXPECT_FALSE(written.empty());
        for (const std::string &line : written)
            EXPECT_TRUE(expected.count(splits_of_newick(line, n))) << line;
    }
}

TEST_F(TavrinStandTrees, QueryTreesAreFiledByTheStand) {
    std::mt19937 random(470);
    int n = 7;
    std::vector<SplitList> every;
    all_unrooted(first_three(n), 3, every);
    Case c;
    std::set<SplitList> expected;
    // Two different members are needed as queries, so cases whose stand is the species tree alone
    // are drawn again.
    do {
        c = random_case(random, n, true);
        expected = displaying(c, every);
    } while (expected.size() < 2);
    write_input(c);
    Params::getInstance().print_terrace_trees = true;
    Params::getInstance().terrace_non_stop = true;
    generate();
    std::vector<std::string> members = lines_of(path("run.stand_trees"));
    ASSERT_GE(members.size(), 2u);
    // Trees off the stand: random trees outside the set.
    std::vector<std::string> queries = {members[0]};
    std::vector<bool> on = {true};
    while (queries.size() < 5) {
        Unrooted other = first_three(n);
        for (int taxon = 3; taxon < n; ++taxon)
            other = insert_taxon(other, random() % other.edges.size(), taxon);
        if (!expected.count(splits_of(other))) {
            queries.push_back(newick_of(other));
            on.push_back(false);
        }
        // The second member goes in once three queries exist, which gives the order on, off, off,
        // on, off. Members and outsiders are thus mixed, and the totals are the 2 and 3 expected
        // at the end.
        if (queries.size() == 3) {
            queries.push_back(members[1]);
            on.push_back(true);
        }
    }
    std::string query_text;
    // The blank line after each tree must not count as a query, because the console numbers trees
    // and not lines.
    for (const std::string &q : queries)
        query_text += q + "\n\n";
    write_raw(path("queries.nwk"), query_text);
    std::string query_file = path("queries.nwk");
    Params::getInstance().tv_query_file = &query_file[0];
    testing::internal::CaptureStdout();
    // With a query file set the analysis returns instead of ending the process, so it can run here
    // with its output captured. It uses the same species tree, loci and prefix as the generation.
    runterraceanalysis(Params::getInstance());
    std::string console = testing::internal::GetCapturedStdout();
    std::vector<std::string> on_file = lines_of(path("run.on_stand"));
    std::vector<std::string> off_file = lines_of(path("run.off_stand"));
    size_t on_count = 0, off_count = 0;
    for (size_t i = 0; i < queries.size(); i++) {
        std::string line = "Checking query tree " + std::to_string(i + 1) + "..." +
                           (on[i] ? "ON the stand." : "DOES NOT lie on the stand!") + "\n";
        EXPECT_NE(console.find(line), std::string::npos) << line;
        std::vector<std::string> &file = on[i] ? on_file : off_file;
        size_t &k = on[i] ? on_count : off_count;
        ASSERT_LT(k, file.size());
        EXPECT_EQ(splits_of_newick(file[k++], n), splits_of_newick(queries[i], n));
    }
    EXPECT_EQ(on_count, on_file.size());
    EXPECT_EQ(off_count, off_file.size());
    EXPECT_NE(console.find(" - 2 trees belong to considered stand\n - 3 trees do not belong to considered stand\n"),
              std::string::npos);
}

TEST_F(TavrinStandTrees, ThresholdsAndTheCpuTimeRule) {
    std::mt19937 random(7);
    Case c = random_case(random, 7, true);
    struct Threshold {
        const char *what;
        std::function<void(Params &)> set;
        std::vector<std::string> lines;
    };
    // A count of 0 means no limit and shows as 2^32 - 1 = 4294967295; 0 hours switches the time
    // rule off and shows as -1. Half an hour is 1800 seconds. A million hours would be 3600000000
    // seconds, too many for a signed 32-bit integer, so the limit is held at 2147483647.
    const Threshold cases[] = {
        {"stand size 0", [](Params &p) { p.terrace_stop_terrace_trees_num = 0; },
         {"The stopping rule based on the size of a stand: the threshold is set to the maximum value of unsigned "
          "integer: 4294967295\n",
          "1. Stop if stand size reached: 4294967295\n"}},
        {"intermediate 0", [](Params &p) { p.terrace_stop_intermediate_num = 0; },
         {"2. Stop if the number of intermediate visited trees reached: 4294967295\n"}},
        {"hours 0", [](Params &p) { p.terrace_stop_time = 0; },
         {"The stopping rule based on the CPU time limit is turned off.\n",
          "3. Stop if the CPU time reached: -1 seconds\n"}},
        {"hours 0.5", [](Params &p) { p.terrace_stop_time = 0.5; }, {"3. Stop if the CPU time reached: 1800 seconds\n"}},
        {"hours beyond the counter", [](Params &p) { p.terrace_stop_time = 1e6; },
         {"3. Stop if the CPU time reached: 2147483647 seconds\n"}},
        {"no rules beat a stand size", [](Params &p) {
             p.terrace_non_stop = true;
             p.terrace_stop_terrace_trees_num = 5;
         },
         {"1. Stop if stand size reached: 4294967295\n", "3. Stop if the CPU time reached: -1 seconds\n"}},
        {"defaults", [](Params &) {},
         {"1. Stop if stand size reached: 1000000\n",
          "2. Stop if the number of intermediate visited trees reached: 10000000\n",
          "3. Stop if the CPU time reached: 604800 seconds\n"}},
    };
    for (const Threshold &t : cases) {
        SCOPED_TRACE(t.what);
        write_input(c);
        t.set(Params::getInstance());
        std::string console = generate();
        for (const std::string &line : t.lines)
            EXPECT_NE(console.find(line), std::string::npos) << line;
        // Undoes the one setting of this row before the next is applied.
        Params::getInstance().setDefaults();
    }

    // A clock that has already used ten seconds at the first insertion stops the run there.
    write_input(c);
    // The limit is given in hours, so this is one second.
    Params::getInstance().terrace_stop_time = 1.0 / 3600.0;
    double now = 0.0;
    // Each reading moves the clock on by five seconds, so the second one is already at ten. The
    // function holds a reference to now, so it has to be taken out again before now goes out of
    // scope.
    tavrin_clock::set_cpu_time_source([&now] { return now += 5.0; });
    std::string console = generate();
    tavrin_clock::set_cpu_time_source({});
    EXPECT_NE(console.find("Type of stopping rule: CPU time used\n"
                           "Current setting: stop if the CPU time used is larger than 1\n"),
              std::string::npos);
    EXPECT_NE(console.find("Total CPU time is already larger than 1 seconds.\nExiting generation process...\n"
                           "Printing summary at current step...\n"),
              std::string::npos);
    EXPECT_NE(console.find("Number of intermediated trees visited: 1\n"), std::string::npos);
}

} // namespace
