// The LP files read into a programme, and the solve by the linked library or by gurobi_cl when
// one is on the PATH: codes, values, objective and the error that names the file.
#include "zur/lpmodel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/zur/lp_solvers.h"
#ifdef MORVANE_HAVE_CBC
#include "zur/cbcsolver.h"
#endif
#include "zur/linkedsolver.h"
#include "zur/lpsolver.h"

namespace {

using lp_solvers::read_text;
using lp_solvers::temp_path;
using lp_solvers::write_text;

using lp_solvers::ScopedPath;

// A folder without gurobi_cl: the linked solver answers.
std::string no_gurobi() {
    const std::string dir = temp_path("no_gurobi");
    mkdir(dir.c_str(), 0755);
    return dir;
}

// The programme as one line per part, bounds as [lower,upper], "i" for integer columns.
std::string describe(const LinearProgramme &lp) {
    std::ostringstream out;
    out << (lp.maximise ? "max" : "min");
    for (int j = 0; j < lp.columns(); j++)
        if (lp.objective[j] != 0)
            out << " " << lp.objective[j] << "*" << lp.names[j];
    if (lp.objective_constant != 0)
        out << " " << lp.objective_constant;
    out << "\n";
    for (const auto &row : lp.rows) {
        for (const auto &term : row.terms)
            out << term.second << "*" << lp.names[term.first] << " ";
        out << row.sense << " " << row.rhs << "\n";
    }
    for (int j = 0; j < lp.columns(); j++)
        out << lp.names[j] << "[" << lp.lower[j] << "," << lp.upper[j] << "]" << (lp.integer[j] ? "i" : "") << " ";
    return out.str();
}

} // namespace

TEST(LPModelTest, ReadsTheFormsTheWritersUse) {
    struct Case {
        const char *text, *expected;
    };
    const Case cases[] = {
        // the split network's taxon programme, relaxed
        {"Maximize\n +1 x0 +2.5 x1 +4 y2\nSubject to\ny2 -x0 <= 0\n1 x0 +1 x1 <= 1\n"
         "Bounds\n0 <= x0 <= 1\nx1 = 1\n0 <= y2 <= 1\n",
         "max 1*x0 2.5*x1 4*y2\n-1*x0 1*y2 L 0\n1*x0 1*x1 L 1\nx0[0,1] x1[1,1] y2[0,1] "},
        // an area programme: the initial-area line has its number first; pair variables
        {"Minimize\n1 x0 +2 x1 -0.5 y0_1\nSubject to\n +1 y0 >= 4.499999\n1 <=  +x0 +x1\n"
         "x0 - y0_1 >= 0\nBounds\n0 <= x0 <= 1\n0 <= x1 <= 1\nBinary\nx0 x1\n",
         "min 1*x0 2*x1 -0.5*y0_1\n1*y0 G 4.5\n1*x0 1*x1 G 1\n1*x0 -1*y0_1 G 0\n"
         "x0[0,1]i x1[0,1]i y0_1[0,inf] y0[0,inf] "},
        // the food web's form: labels, spaced signs, Generals and End; a repeated column
        {"Maximize\n1 y0 + 2 y1\nSubject To\nc0: x0 + x1 <= 2\nc1: 1 x0 - 0.5 x1 >= 0\nc2: x0 + x0 - y1 >= 0\n"
         "Bounds\n0 <= x0 <= 1\nx1 >= -inf\ny1 free\nGenerals\nx0 y0 \nEnd\nx9 <= 3\n",
         "max 1*y0 2*y1\n1*x0 1*x1 L 2\n1*x0 -0.5*x1 G 0\n-1*y1 2*x0 G 0\n"
         "y0[0,inf]i y1[-inf,inf] x0[0,1]i x1[-inf,inf] "},
        // numbers as a stream writes them; a comment
        {"Maximize\n obj: +1e-05 x0 +2.5E+3 x1 + 3\n\\ a comment\nSubject to\n1 x0 +1 x1 <= 2 \\ trailing\n",
         "max 1e-05*x0 2500*x1 3\n1*x0 1*x1 L 2\nx0[0,inf] x1[0,inf] "},
    };
    const std::string file = temp_path("read.lp");
    for (const Case &c : cases) {
        write_text(file, c.text);
        LinearProgramme lp;
        std::string error;
        ASSERT_TRUE(read_lp_programme(file, lp, error)) << error << "\n" << c.text;
        EXPECT_EQ(c.expected, describe(lp)) << c.text;
    }
}

TEST(LPModelTest, RefusesWhatItCannotRead) {
    struct Case {
        const char *text, *error;
    };
    const Case cases[] = {
        {"Minimize\n1 x0 +1 x1 + [ -2 x0 * x1 ] / 2\nSubject to\nx0 <= 1\n", "line 2: quadratic terms are not supported"},
        {"Maximize\nx0\nSubject to\nx0 + x1\n", "line 4: a constraint without a relation"},
        {"Maximize\nx0\nSubject to\nx0 <= 1\nBounds\nx0 + x1 <= 1\n", "line 6: a bound must hold one variable"},
        {"x0 <= 1\n", "line 1: text before the objective"},
        {"Maximize\nx0 # x1\n", "line 2: unexpected '#'"},
        {"Subject to\nx0 <= 1\n", "no objective"},
    };
    const std::string file = temp_path("bad.lp");
    for (const Case &c : cases) {
        write_text(file, c.text);
        LinearProgramme lp;
        std::string error;
        EXPECT_FALSE(read_lp_programme(file, lp, error)) << c.text;
        EXPECT_NE(std::string::npos, error.find(c.error)) << error;
        EXPECT_NE(std::string::npos, error.find(file)) << error;
    }
    LinearProgramme lp;
    std::string error;
    EXPECT_FALSE(read_lp_programme(temp_path("missing.lp"), lp, error));
    // a NUL byte would end its line for the tokenizer: "x0 + x1" read as "x0"
    std::ofstream(file, std::ios::binary) << std::string("Maximize\nx0\0 + x1\nSubject to\nx0 <= 1\n", 37);
    EXPECT_FALSE(read_lp_programme(file, lp, error));
    EXPECT_EQ(error, file + ", line 2, column 3: a NUL byte (character code 0), which no text input holds");
}

TEST(LPSolveTest, LinkedSolverCodes) {
    ScopedPath path(no_gurobi());
    ASSERT_FALSE(gurobi_installed());
    EXPECT_EQ(linked_solver_name(), lp_solver_name());
    EXPECT_EQ(0u, linked_solver_name().find("GLPK "));
    // a knapsack: best 0/1 choice x0 + x2 (cost 3, value 8); the relaxation adds a third of x1
    const std::string knapsack = "Maximize\n +5 x0 +4 x1 +3 x2\nSubject to\n2 x0 +3 x1 +1 x2 <= 4\n"
                                 "Bounds\n0 <= x0 <= 1\n0 <= x1 <= 1\n0 <= x2 <= 1\n";
    struct Case {
        std::string text;
        int n, code;
        std::vector<double> values;
        double score;
    };
    const Case cases[] = {
        {knapsack, 3, LP_FRACTIONAL, {1, 1.0 / 3, 1}, 8 + 4.0 / 3},
        {knapsack + "Binary\nx0 x1 x2\n", 3, LP_SOLVED, {1, 0, 1}, 8},
        // x1 fixed: the rest of the capacity is 1, x2 takes it
        {"Maximize\n +5 x0 +4 x1 +3 x2\nSubject to\n2 x0 +3 x1 +1 x2 <= 4\nBounds\n0 <= x0 <= 1\nx1 = 1\n"
         "0 <= x2 <= 1\nBinary\nx0 x2\n",
         3, LP_SOLVED, {0, 1, 1}, 7},
        // the solution names x2 while the caller has two variables
        {knapsack + "Binary\nx0 x1 x2\n", 2, LP_BAD_INDEX, {1, 0}, 8},
        {"Maximize\n +1 x0\nSubject to\nx0 >= 2\nBounds\n0 <= x0 <= 1\n", 1, LP_NOT_RUN, {0}, -1},
        {"Maximize\n +1 x0\nSubject to\nx0 >= 0\n", 1, LP_NOT_RUN, {0}, -1},
        {"Minimize\n1 x0 + [ -2 x0 * x0 ] / 2\nSubject to\nx0 <= 1\n", 1, LP_NOT_RUN, {0}, -1},
    };
    const char *reasons[] = {"", "", "", "", "no feasible solution", "unbounded", "quadratic terms"};
    const std::string file = temp_path("codes.lp");
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case &c = cases[i];
        write_text(file, c.text);
        std::vector<double> values(5, 9.0);
        double score = 0;
        testing::internal::CaptureStdout();
        const int code = solve_lp(file.c_str(), c.n, &score, values, 0, 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.code, code) << c.text;
        EXPECT_NEAR(c.score, score, 1e-9) << c.text;
        ASSERT_EQ(c.values.size(), values.size()) << c.text;
        for (size_t j = 0; j < values.size(); j++)
            EXPECT_NEAR(c.values[j], values[j], 1e-9) << c.text << " x" << j;
        if (code == LP_NOT_RUN) {
            EXPECT_NE(std::string::npos, lp_failure().find(reasons[i])) << lp_failure();
            EXPECT_NE(std::string::npos, out.find(reasons[i])) << out;
        } else {
            EXPECT_EQ(linked_solver_name(), lp_solved_by());
            EXPECT_NE(std::string::npos, read_text(file + ".log").find("Solved by " + linked_solver_name()));
        }
    }
    write_text(file, "Maximize\n +1 x0\nSubject to\nx0 >= 2\nBounds\n0 <= x0 <= 1\n");
    std::vector<double> values;
    double score;
    testing::internal::CaptureStdout();
    const int code = solve_lp(file.c_str(), 1, &score, values, 0, 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EXIT(lp_solver_failed(file, code), ::testing::ExitedWithCode(2),
                "Something went wrong with LP solver! The programme is in .*codes.lp: GLPK .*no feasible solution");
    EXPECT_EXIT(lp_solver_failed(file, LP_FRACTIONAL), ::testing::ExitedWithCode(2),
                "Something went wrong with LP solver! The programme is in .*codes.lp: a value is still fractional");
}

// The programmes of k areas and the covers over many areas go to CBC in a build that links it,
// else to GLPK, with the same codes, values and messages.
TEST(LPSolveTest, LargeAreaProgrammesKeepTheCodes) {
    ScopedPath path(no_gurobi());
    const int n = 60;
#ifdef MORVANE_HAVE_CBC
    const std::string large = cbc_solver_name();
    EXPECT_EQ(0u, large.find("CBC 2."));
#else
    const std::string large = linked_solver_name();
    EXPECT_EQ(0u, large.find("GLPK "));
#endif
    for (LpKind kind : {LpKind::AREA_SIZE, LpKind::AREA_COVER}) {
        EXPECT_EQ(large, lp_solver_name(kind, n));
        EXPECT_EQ(linked_solver_name(), lp_solver_name(kind, 10));
    }
    EXPECT_EQ(linked_solver_name(), lp_solver_name(LpKind::AREA_BUDGET, 1000));
    EXPECT_EQ(linked_solver_name(), lp_solver_name(LpKind::AREA_SHARE, 1000));
    EXPECT_EQ(linked_solver_name(), lp_solver_name(LpKind::TAXA, 1000));
    EXPECT_EQ(linked_solver_name(), lp_solver_name(LpKind::FOOD_WEB, 999));
    EXPECT_EQ(large, lp_solver_name(LpKind::FOOD_WEB, 1000));
    EXPECT_EQ(linked_solver_name(), lp_solver_name(LpKind::FOOD_WEB_DIETS, 299));
    EXPECT_EQ(large, lp_solver_name(LpKind::FOOD_WEB_DIETS, 300));
    // GLPK's own search for the plain food webs and the covers over many areas, the program's
    // settings for every other programme
    for (int areas : {10, 59, 60, 100})
        EXPECT_EQ(areas >= 60, linked_settings_for(LpKind::AREA_COVER, areas).library_defaults) << areas;
    EXPECT_TRUE(linked_settings_for(LpKind::FOOD_WEB, 20).library_defaults);
    for (LpKind kind : {LpKind::TAXA, LpKind::AREA_SIZE, LpKind::AREA_BUDGET, LpKind::AREA_SHARE,
                        LpKind::FOOD_WEB_DIETS})
        EXPECT_FALSE(linked_settings_for(kind, 100).library_defaults);
    // the knapsack of the codes above, and x3 .. x59 that only cost
    std::string padded_objective, padded_bounds, padded_binary;
    for (int i = 3; i < n; i++) {
        padded_objective += " -1 x" + std::to_string(i);
        padded_bounds += "0 <= x" + std::to_string(i) + " <= 1\n";
        padded_binary += " x" + std::to_string(i);
    }
    auto knapsack_with = [&](const std::string &row) {
        return "Maximize\n +5 x0 +4 x1 +3 x2" + padded_objective + "\nSubject to\n2 x0 +3 x1 +1 x2 <= 4\n" + row +
               "Bounds\n0 <= x0 <= 1\n0 <= x1 <= 1\n0 <= x2 <= 1\n" + padded_bounds;
    };
    const std::string knapsack = knapsack_with("");
    const std::string binary = "Binary\nx0 x1 x2" + padded_binary + "\n";
    struct Case {
        std::string text;
        int n, code;
        std::vector<double> head;  // x0 x1 x2; the rest 0
        double score;
        const char *reason;
    };
    const Case cases[] = {
        {knapsack + binary, n, LP_SOLVED, {1, 0, 1}, 8, ""},
        {knapsack, n, LP_FRACTIONAL, {1, 1.0 / 3, 1}, 8 + 4.0 / 3, ""},
        // the programme names x60 while the caller has 60 variables
        {knapsack + "0 <= x60 <= 1\n" + binary + "x60\n", n, LP_BAD_INDEX, {1, 0, 1}, 8, ""},
        {knapsack_with("1 x1 >= 2\n") + binary, n, LP_NOT_RUN, {0, 0, 0}, -1, "no feasible solution"},
        {"Maximize\n +1 x0" + padded_objective + "\nSubject to\nx0 >= 0\nBounds\n" + padded_bounds, n, LP_NOT_RUN,
         {0, 0, 0}, -1, "unbounded"},
    };
    const std::string file = temp_path("cbc_codes.lp");
    for (const Case &c : cases) {
        const std::string &text = c.text;
        write_text(file, text);
        std::vector<double> values;
        double score = 0;
        testing::internal::CaptureStdout();
        const int code = solve_lp(file.c_str(), c.n, &score, values, 0, 1, LpKind::AREA_SIZE);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.code, code) << text;
        EXPECT_NEAR(c.score, score, 1e-9) << text;
        ASSERT_EQ(static_cast<size_t>(c.n), values.size());
        for (int j = 0; j < c.n; j++)
            EXPECT_NEAR(j < 3 ? c.head[j] : 0.0, values[j], 1e-9) << text << " x" << j;
        if (code == LP_NOT_RUN) {
            EXPECT_NE(std::string::npos, lp_failure().find(large + " found no optimum: ")) << lp_failure();
            EXPECT_NE(std::string::npos, lp_failure().find(c.reason)) << lp_failure();
            EXPECT_NE(std::string::npos, out.find(c.reason)) << out;
        } else {
            EXPECT_EQ(large, lp_solved_by());
            EXPECT_NE(std::string::npos, read_text(file + ".log").find("Solved by " + large));
        }
    }
}

TEST(LPSolveTest, GurobiComesFirstWhenInstalled) {
    const std::string file = temp_path("first.lp");
    write_text(file, "Maximize\n +2 x0 +1 x1\nSubject to\n1 x0 +1 x1 <= 1\nBounds\n0 <= x0 <= 1\n0 <= x1 <= 1\n");
    std::vector<double> values;
    double score;
    {
        // the test stand-in of gurobi_cl answers, with its own log
        ScopedPath path(std::string(MORVANE_TEST_DATA) + "/../tools:" + std::getenv("PATH"));
        EXPECT_TRUE(gurobi_installed());
        EXPECT_EQ("GUROBI", lp_solver_name());
        EXPECT_EQ(LP_SOLVED, solve_lp(file.c_str(), 2, &score, values, 0, 1));
        EXPECT_EQ(2, score);
        EXPECT_EQ("GUROBI", lp_solved_by());
        EXPECT_EQ(std::string::npos, read_text(file + ".log").find("Solved by GLPK"));
    }
    {
        // an installed gurobi_cl that fails is a failure: the programme is not handed on
        const std::string dir = temp_path("broken_gurobi");
        mkdir(dir.c_str(), 0755);
        write_text(dir + "/gurobi_cl", "#!/bin/sh\nexit 1\n");
        chmod((dir + "/gurobi_cl").c_str(), 0755);
        ScopedPath path(dir + ":" + std::getenv("PATH"));
        testing::internal::CaptureStdout();
        EXPECT_EQ(LP_NOT_RUN, solve_lp(file.c_str(), 2, &score, values, 0, 1));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos,
                  out.find("gurobi_cl could not be executed. Make sure it was installed with proper license."));
        EXPECT_EQ(-1, score);
    }
    {
        ScopedPath path(no_gurobi());
        EXPECT_EQ(LP_SOLVED, solve_lp(file.c_str(), 2, &score, values, 0, 1));
        EXPECT_EQ(2, score);
        EXPECT_EQ((std::vector<double>{1, 0}), values);
        EXPECT_EQ(linked_solver_name(), lp_solved_by());
    }
}

// An installed gurobi_cl whose answer does not hold (no values, values that break the
// programme, an objective that its values do not score or that the best completion of its
// integers beats) ends the solve with the reason; its right answer is taken. The optimum by
// hand: y0 needs x0 or x1, two of the three x fit, so {x0, x1} with y0 scores 3 + 2 + 1 = 6.
TEST(LPSolveTest, GurobiAnswersAreChecked) {
    const std::string file = temp_path("checked.lp");
    write_text(file, "Maximize\n +3 y0 +2 x0 +1 x1 +0.5 x2\nSubject to\ny0 -x0 -x1 <= 0\n1 x0 +1 x1 +1 x2 <= 2\n"
                     "Bounds\n0 <= x0 <= 1\n0 <= x1 <= 1\n0 <= x2 <= 1\n0 <= y0 <= 1\nBinary\nx0 x1 x2\n");
    const std::string dir = temp_path("answering_gurobi");
    mkdir(dir.c_str(), 0755);
    struct Case {
        const char *what, *sol, *objective, *reason;
    };
    const Case cases[] = {
        {"empty", "", "6", "gave no value of y0 in "},
        {"all ones", "x0 1\\nx1 1\\nx2 1\\ny0 1\\n", "6.5", "breaks constraint 2 of the programme"},
        {"out of bounds", "x0 1\\nx1 2\\nx2 0\\ny0 1\\n", "7", "gave x1 the value 2, outside its bounds"},
        {"wrong objective", "x0 1\\nx1 1\\nx2 0\\ny0 1\\n", "700", "gave the objective 700, while its solution scores 6"},
        {"poor completion", "x0 1\\nx1 1\\nx2 0\\ny0 0\\n", "3",
         "gave a solution that scores 3, while GLPK reaches 6 with its integer values"},
        {"fraction", "x0 1\\nx1 0.5\\nx2 0.5\\ny0 1\\n", "5.75", "gave x1 the value 0.5, which is no integer"},
        {"right", "# Objective value = 6\\nx0 1\\nx1 1\\nx2 0\\ny0 1\\n", "6", ""},
    };
    ScopedPath path(dir + ":" + std::getenv("PATH"));
    for (const Case &c : cases) {
        write_text(dir + "/gurobi_cl", std::string("#!/bin/sh\nfor a in \"$@\"; do case $a in ResultFile=*) printf '") +
                                           c.sol + "' > \"${a#ResultFile=}\";; esac; done\n"
                                                   "echo 'Optimal solution found (tolerance 0.00e+00)'\n"
                                                   "echo 'Best objective " +
                                           c.objective + ", best bound'\n");
        chmod((dir + "/gurobi_cl").c_str(), 0755);
        std::vector<double> values;
        double score = 0;
        testing::internal::CaptureStdout();
        const int code = solve_lp(file.c_str(), 3, &score, values, 0, 1);
        const std::string out = testing::internal::GetCapturedStdout();
        if (!*c.reason) {
            EXPECT_EQ(LP_SOLVED, code) << out;
            EXPECT_EQ(6, score);
            EXPECT_EQ((std::vector<double>{1, 1, 0}), values);
            EXPECT_EQ("GUROBI", lp_solved_by());
            continue;
        }
        EXPECT_EQ(LP_NOT_RUN, code) << c.what;
        EXPECT_EQ(0u, lp_failure().find("gurobi_cl ")) << c.what << ": " << lp_failure();
        EXPECT_NE(std::string::npos, lp_failure().find(c.reason)) << c.what << ": " << lp_failure();
        EXPECT_NE(std::string::npos, out.find(lp_failure())) << c.what << out;
    }
    // an answer that the solver does not call optimal (its time limit ended the search with a
    // gap) is no optimum, however well it holds: GLPK solves, said on one line
    write_text(dir + "/gurobi_cl", "#!/bin/sh\nfor a in \"$@\"; do case $a in ResultFile=*) "
                                   "printf 'x0 1\\nx1 0\\nx2 1\\ny0 1\\n' > \"${a#ResultFile=}\";; esac; done\n"
                                   "echo 'Explored 1 nodes'\necho 'Time limit reached'\n"
                                   "echo 'Best objective 5.5, best bound 6.5, gap 18.1818%'\n");
    {
        std::vector<double> values;
        double score = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(LP_SOLVED, solve_lp(file.c_str(), 3, &score, values, 0, 1));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(6, score);
        EXPECT_EQ((std::vector<double>{1, 1, 0}), values);
        EXPECT_EQ(linked_solver_name(), lp_solved_by());
        EXPECT_NE(std::string::npos, out.find("gurobi_cl reported no optimum (\"Time limit reached\"): solving " + file +
                                              " with " + linked_solver_name() + " instead\n"))
            << out;
        EXPECT_NE(std::string::npos, read_text(file + ".log").find("Solved by " + linked_solver_name()));
    }
    // a solution file of an earlier solve is not taken for the answer of a solver that wrote none
    write_text(dir + "/gurobi_cl", "#!/bin/sh\necho 'Optimal solution found (tolerance 0.00e+00)'\n"
                                   "echo 'Best objective 6, best bound'\n");
    std::vector<double> values;
    double score = 0;
    EXPECT_EXIT(solve_lp(file.c_str(), 3, &score, values, 0, 1), ::testing::ExitedWithCode(2),
                "the solver wrote no solution file .*checked.lp.sol");
}
