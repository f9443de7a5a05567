// The ZUR block and the budget, area-matrix and initial-set files of the network analyses.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "nclextra/msetsblock.h"
#include "utils/params.h"
#include "utils/tools.h"
#include "tree/plain/mzurblock.h"
#include "tree/plain/pdinput.h"
#include "tree/plain/splitgraph.h"

namespace {

// Writes the text under the test temp directory and returns the path. The unnamed stream closes at
// the end of its statement, so the file is complete before a caller reads it; a name used again
// replaces the earlier file.
std::string write_text(const std::string &name, const std::string &text) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

// Four taxa t1..t4 with their trivial splits, then the given ZUR block text.
std::string network_with_zur(const std::string &zur) {
    // The ZUR block comes last because the reader ends the run when no Splits block precedes it,
    // which the early_zur.nex case checks.
    return "#NEXUS\nBEGIN Taxa;\nDIMENSIONS ntax=4;\nTAXLABELS t1 t2 t3 t4;\nEND;\n"
           "BEGIN Splits;\nDIMENSIONS ntax=4 nsplits=4;\nMATRIX\n1 1,\n1 2,\n1 3,\n1 4,\n;\nEND;\n"
           "BEGIN ZUR;\n" + zur + "\nEND;\n";
}

// user_file borrows the characters of path, so the string must live until init returns. A
// temporary passed by the caller does, as it lasts to the end of the calling statement. The
// defaults are set first so that the two fields assigned after them stand.
void load(SplitGraph &sg, Params &params, const std::string &path) {
    params.setDefaults();
    params.user_file = const_cast<char *>(path.c_str());
    params.intype = IN_NEXUS;
    sg.init(params);
}

} // namespace

TEST(ZurBlockTest, ParametersAndCostsAreRead) {
    // The values expected after loading. A budget or minimum that the block does not give is -1,
    // an absent K is 0, and costs stay empty unless a TAXCOSTS command appears.
    struct Case {
        const char *text;
        double budget, min_budget;
        int k;
        bool constrained;
        std::vector<double> costs;
    };
    // A parameter given twice keeps its last value: BUDGET=5 and then BUDGET=7 leaves 7. A second
    // TAXCOSTS adds to the first, so t3 4 followed by t1 1 gives {1, 0, 4, 0}. Keywords are also
    // accepted in lower case.
    const Case cases[] = {
        {"PARAMETERS BUDGET=10 K=3;", 10, -1, 3, false, {}},
        {"PARAMETERS MIN_BUDGET=0 BUDGET=5;", 5, 0, 0, false, {}},
        {"PARAMETERS BUDGET=5 MIN_BUDGET=0 BUDGET=7;", 7, 0, 0, false, {}},
        {"PARAMETERS budget_constrained k=4;", -1, -1, 4, true, {}},
        // costs are whole numbers; a slightly negative cost truncates to 0
        {"TAXCOSTS t1 2.7 t2 0 t4 -0.5;", -1, -1, 0, false, {2, 0, 0, 0}},
        {"TAXCOSTS t3 4; TAXCOSTS t1 1;", -1, -1, 0, false, {1, 0, 4, 0}},
        {"FOO bar baz; PARAMETERS K=2;", -1, -1, 2, false, {}},
    };
    for (const Case &c : cases) {
        SplitGraph sg;
        Params params;
        // Only one capture of stdout can be open at a time, so each pass ends its own before the
        // next begins.
        testing::internal::CaptureStdout();
        load(sg, params, write_text("zur.nex", network_with_zur(c.text)));
        const std::string out = testing::internal::GetCapturedStdout();
        MZurBlock *zur = sg.getZurBlock();
        EXPECT_EQ(c.budget, zur->budget) << c.text;
        EXPECT_EQ(c.min_budget, zur->min_budget) << c.text;
        EXPECT_EQ(c.k, zur->subset_size) << c.text;
        EXPECT_EQ(c.constrained, zur->budget_constrained) << c.text;
        EXPECT_EQ(c.costs, zur->costs) << c.text;
        // The text is wrapped in a std::string because comparing two char pointers would compare
        // addresses. t3 is the one taxon this case leaves without a cost.
        if (std::string(c.text) == "TAXCOSTS t1 2.7 t2 0 t4 -0.5;") {
            EXPECT_NE(std::string::npos, out.find("WARNING: taxon t3has no cost! set to 0.")) << out;
        }
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        if (std::string(c.text).rfind("FOO", 0) == 0) {
            EXPECT_NE(std::string::npos, out.find("   Skipping unknown command (FOO)...")) << out;
        }
    }
}

TEST(ZurBlockDeathTest, BadBlocksAreRefused) {
    // message is a regular expression searched for in the stderr of the exiting process, hence the
    // escaped parentheses.
    struct Case {
        const char *text;
        const char *message;
    };
    // A K that is no number meets the same check as one that is too small: abc is refused with the
    // message used for 1.
    const Case cases[] = {
        {"PARAMETERS ;", "Invalid PARAMETERS command: ;"},
        {"PARAMETERS MIN_BUDGET=-1;", "MIN_BUDGET should be greater than or equal to zero \\(-1 was specified\\)"},
        {"PARAMETERS BUDGET=0;", "BUDGET should be greater than zero \\(0 was specified\\)"},
        {"PARAMETERS K=1;", "K should be greater than 1 \\(1 was specified\\)"},
        {"PARAMETERS K=abc;", "K should be greater than 1 \\(abc was specified\\)"},
        {"PARAMETERS K 3;", "Expecting '=', but found 3 instead"},
        {"PARAMETERS BUDGET=ten;", "Expecting floating-point number"},
        {"TAXCOSTS t9 1;", "Taxon is not found \\(t9 was specified\\)"},
        {"TAXCOSTS t1 -2;", "Taxon cost should be greater than or equal to zero \\(-2 was specified\\)"},
    };
    for (const Case &c : cases) {
        const std::string path = write_text("bad_zur.nex", network_with_zur(c.text));
        // The block runs in a child process, so the exit with code 2 ends only that child and the
        // loop goes on.
        EXPECT_EXIT(
            {
                SplitGraph sg;
                Params params;
                load(sg, params, path);
            },
            ::testing::ExitedWithCode(2), c.message)
            << c.text;
    }
    // Has a Taxa block but no Splits block, so the order of the blocks is what gets refused, not
    // the PARAMETERS command.
    const std::string early = write_text("early_zur.nex",
                                         "#NEXUS\nBEGIN Taxa;\nDIMENSIONS ntax=2;\nTAXLABELS a b;\nEND;\n"
                                         "BEGIN ZUR;\nPARAMETERS K=2;\nEND;\n");
    EXPECT_EXIT(
        {
            SplitGraph sg;
            Params params;
            load(sg, params, early);
        },
        ::testing::ExitedWithCode(2), "ZUR Block should be preceded by Splits Block");
}

TEST(ZurBlockTest, BudgetFilesFillCosts) {
    SplitGraph sg;
    Params params;
    // This block sets no costs, so those checked below come from the budget file alone.
    load(sg, params, write_text("plain.nex", network_with_zur("PARAMETERS K=2;")));
    // fewer pairs than taxa: the others cost 0
    const std::string budget = write_text("budget.txt", "12\nt2 3.5\nt4 1\n");
    // budget is a named string because params keeps only a pointer to its characters, which
    // readBudgetFile uses later.
    params.budget_file = const_cast<char *>(budget.c_str());
    testing::internal::CaptureStdout();
    sg.getZurBlock()->readBudgetFile(params);
    const std::string out = testing::internal::GetCapturedStdout();
    MZurBlock *zur = sg.getZurBlock();
    EXPECT_EQ(12, zur->budget);
    EXPECT_TRUE(zur->budget_constrained);
    // The file holds the total and then pairs of name and cost, placed by taxon id: t2 is 1 and t4
    // is 3. The fraction 3.5 is kept here, whereas TAXCOSTS cuts 2.7 to 2.
    EXPECT_EQ((std::vector<double>{0, 3.5, 0, 1}), zur->costs);
    EXPECT_EQ(3.5, zur->getCost(1));
    EXPECT_NE(std::string::npos, out.find("WARNING: taxon t1has no cost! set to 0."));

    struct Bad {
        const char *text;
        const char *message;
    };
    // "5 t1" ends before the cost and "five" has no total; both give the general message, which
    // must also name the file. The repeated t1 is found although t3 stands between its two
    // entries.
    const Bad bad[] = {
        {"-1 t1 2", "Negative total budget."},
        {"5 t1 -2", "Negative taxa preservation cost."},
        {"5 zz 2", "Find no taxon with name zz"},
        {"5 t1", "File not found or incorrect input, pls check it again\\. .*bad_budget\\.txt"},
        {"five", "File not found or incorrect input, pls check it again\\. .*bad_budget\\.txt"},
        {"5 t1 2 t3 1 t1 3", "The taxon t1 is given twice in the budget file"},
    };
    for (const Bad &b : bad) {
        const std::string path = write_text("bad_budget.txt", b.text);
        params.budget_file = const_cast<char *>(path.c_str());
        // Each read happens in a child process, so sg keeps its costs from the good file
        // throughout the loop.
        EXPECT_EXIT(sg.getZurBlock()->readBudgetFile(params), ::testing::ExitedWithCode(2), b.message) << b.text;
    }
}

TEST(AreaInputTest, AreaBudgetAndBoundaryMatrix) {
    SplitGraph sg;
    Params params;
    load(sg, params, write_text("areas.nex", network_with_zur("PARAMETERS K=2;")));
    MSetsBlock *sets = sg.getSetsBlock();
    // The input has no block of area sets, so they are added by hand. Their order fixes the
    // indices used below: north 0, south 1, east 2.
    for (const char *name : {"north", "south", "east"}) {
        auto *set = new TaxaSetName;
        set->name = name;
        sets->sets.push_back(set);
    }
    const std::string budget = write_text("area_budget.txt", "6 south 2 north 1.5");
    params.budget_file = const_cast<char *>(budget.c_str());
    testing::internal::CaptureStdout();
    sg.getZurBlock()->readBudgetAreaFile(params);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("WARNING: area easthas no cost! set to 0."));
    // Costs follow the order of the sets, not of the file: south comes first in the file, yet its
    // 2 lands at index 1.
    EXPECT_EQ((std::vector<double>{1.5, 2, 0}), sg.getZurBlock()->costs);

    // Room for 3 x 3 areas, supplied by the caller. Entry (i, j) is at i * 3 + j, so matrix[8] is
    // east with itself, 11, and matrix[5] is south with east, 3.
    double matrix[9];
    const std::string good =
        write_text("bound.txt", "3\nnorth 5 1 2\nsouth 1 7 3\neast 2 3 11\n");
    testing::internal::CaptureStdout();
    readAreasBoundary(good.c_str(), sets, matrix);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(11, matrix[8]);
    EXPECT_EQ(3, matrix[5]);

    struct Bad {
        const char *text;
        const char *message;
    };
    // Each text breaks one rule: the count must equal the three sets, names must come in the order
    // of the sets, a diagonal entry of 0 is refused, and both entries of a pair must agree (south
    // to east 3 against east to south 4). The last text ends in the middle of the matrix.
    const Bad bad[] = {
        {"2\nnorth 5 1\nsouth 1 7\n", "File has different number of areas"},
        {"3\nnorth 5 1 2\nwest 1 7 3\neast 2 3 11\n", "Area name west is different from south"},
        {"3\nnorth 0 1 2\nsouth 1 7 3\neast 2 3 11\n", "Diagonal elements of distance matrix"},
        {"3\nnorth 5 1 2\nsouth 1 7 3\neast 2 4 11\n", "Shared boundary between south and east is not symmetric"},
        {"3\nnorth 5 1 2\nsouth 1 7\n", "File not found or incorrect input, pls check it again."},
    };
    for (const Bad &b : bad) {
        const std::string path = write_text("bad_bound.txt", b.text);
        EXPECT_EXIT(readAreasBoundary(path.c_str(), sets, matrix), ::testing::ExitedWithCode(2), b.message) << b.text;
    }
}
