// Help screens: section order, column layout and the defaults they state.
#include "utils/helpscreens.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "utils/params.h"

namespace {

std::vector<std::string> lines_of(bool full) {
    std::ostringstream out;
    print_help_screen(out, full);
    std::istringstream in(out.str());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// A section heading follows a blank line and does not begin with a blank.
std::vector<std::string> headings(const std::vector<std::string> &lines) {
    std::vector<std::string> found;
    for (size_t i = 1; i < lines.size(); i++)
        if (lines[i - 1].empty() && !lines[i].empty() && lines[i][0] != ' ' && lines[i].rfind("Usage:", 0) != 0)
            found.push_back(lines[i]);
    return found;
}

const std::vector<std::string> SHORT_SECTIONS = {
    "GENERAL OPTIONS:", "CHECKPOINT:", "PARTITION MODEL:", "LIKELIHOOD/QUARTET MAPPING:",
    "TREE SEARCH ALGORITHM:", "ULTRAFAST BOOTSTRAP/JACKKNIFE:", "NON-PARAMETRIC BOOTSTRAP/JACKKNIFE:",
    "SINGLE BRANCH TEST:", "OSTREL:", "SEGMERLE:", "SUBSTITUTION MODEL:", "STATE FREQUENCY:",
    "RATE HETEROGENEITY AMONG SITES:", "POLYMORPHISM AWARE MODELS (PoMo):", "COMPLEX MODELS:",
    "TREE TOPOLOGY TEST:", "ANCESTRAL STATE RECONSTRUCTION:", "TEST OF SYMMETRY:",
    "CONCORDANCE FACTOR ANALYSIS:", "KELVAR: ALIGNMENT SIMULATOR", "ANALYSIS WITH TAVRIN ALGORITHM:",
    "GENOMIC EPIDEMIOLOGICAL ANALYSIS:", "TIME TREE RECONSTRUCTION:"};
const std::vector<std::string> FULL_ONLY_SECTIONS = {
    "CONSENSUS RECONSTRUCTION:", "TREE DISTANCE BY ROBINSON-FOULDS (RF) METRIC:", "GENERATING RANDOM TREES:",
    "MISCELLANEOUS:"};

// The description of the first option line that begins with the given option text.
std::string description_of(const std::vector<std::string> &lines, const std::string &option) {
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].compare(0, option.size() + 3, "  " + option + " ") != 0)
            continue;
        size_t start = lines[i].find_first_not_of(' ', option.size() + 2);
        if (start != std::string::npos) {
            // skip the argument pattern: the description begins after two or more blanks
            size_t gap = lines[i].find("  ", 2);
            start = lines[i].find_first_not_of(' ', gap);
            return lines[i].substr(start);
        }
    }
    return "";
}

} // namespace

TEST(HelpScreen, ShortFormHasTwentyThreeSectionsFullFormTwentySeven) {
    EXPECT_EQ(headings(lines_of(false)), SHORT_SECTIONS);
    std::vector<std::string> full = SHORT_SECTIONS;
    full.insert(full.end(), FULL_ONLY_SECTIONS.begin(), FULL_ONLY_SECTIONS.end());
    EXPECT_EQ(headings(lines_of(true)), full);
}

TEST(HelpScreen, OptionLinesKeepTheColumns) {
    // Lines whose option of 20 characters is followed by two or more blanks.
    const std::vector<std::string> wider = {"  --merit AIC|AICc|BIC  ", "  --symtest-pval NUMER    "};
    const std::vector<std::string> lines = lines_of(true);
    int column = 21;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        if (line == "KELVAR: ALIGNMENT SIMULATOR")
            column = 26;
        else if (line == "ANALYSIS WITH TAVRIN ALGORITHM:")
            column = 21;
        if (line.size() < 3 || line[0] != ' ' || line[1] != ' ' || line[2] == ' ')
            continue;  // not an option line
        bool is_wider = false;
        for (const std::string &w : wider)
            is_wider = is_wider || line.compare(0, w.size(), w) == 0;
        if (is_wider)
            continue;
        const size_t indent = column + 2;
        const std::string option = line.substr(2, column);
        const bool inline_description = line.size() > indent && line[indent - 1] == ' ' && line[indent] != ' ' &&
                                        option.substr(0, option.find_last_not_of(' ') + 1).find("  ") == std::string::npos;
        if (inline_description)
            continue;
        // Otherwise the option stands alone, too wide for the column, and its description
        // follows at the description column.
        EXPECT_EQ(line.find("  ", 2), std::string::npos) << line;
        EXPECT_GE(line.size(), indent - 1) << line;
        ASSERT_LT(i + 1, lines.size()) << line;
        EXPECT_EQ(lines[i + 1].find_first_not_of(' '), indent) << line;
    }
}

TEST(HelpScreen, StatedDefaultsAreThoseOfTheSettingsRecord) {
    Params defaults = Params::getInstance();
    defaults.setDefaults();
    auto number = [](double value) {
        std::ostringstream text;
        text << value;
        return text.str();
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--ninit", number(defaults.numInitTrees)},
        {"--ntop", number(defaults.num_top_init_trees)},
        {"--nbest", number(defaults.popSize)},
        {"--nstop", number(defaults.unsuccess_iteration)},
        {"--perturb", number(defaults.perturbation_strength)},
        {"--radius", number(defaults.spr_radius)},
        {"--nmax", number(defaults.max_iterations)},
        {"--nstep", number(defaults.step_iterations)},
        {"--bcor", number(defaults.min_correlation)},
        {"--beps", number(defaults.coravel_epsilon)},
        {"--cmin", number(defaults.min_rate_cats)},
        {"--cmax", number(defaults.max_rate_cats)},
        {"--alpha-min", number(defaults.min_gamma_shape)},
        {"--epsilon", number(defaults.model_epsilon)},
        {"-T", number(defaults.num_threads)},
        {"--threads-max", number(defaults.num_threads_max)},
        {"--runs", number(defaults.num_runs)},
        {"--cptime", number(defaults.checkpoint_dump_interval)},
        {"--rcluster", number(defaults.merge_rcluster_percent)},
        {"--symtest-pval", number(defaults.symtest_pcutoff)},
    };
    const std::vector<std::string> lines = lines_of(true);
    for (const auto &c : cases) {
        const std::string description = description_of(lines, c.first);
        EXPECT_NE(description.find("(default: " + c.second), std::string::npos)
            << c.first << ": " << description;
    }
    bool found = false;
    for (const std::string &line : lines)
        if (line.rfind("  -blmax ", 0) == 0) {
            found = true;
            EXPECT_NE(line.find("(default " + number(defaults.max_branch_length) + ")"), std::string::npos) << line;
        }
    EXPECT_TRUE(found);

    std::ostringstream kelvar;
    print_kelvar_help(kelvar);
    EXPECT_NE(kelvar.str().find("(default: " + number(defaults.kelvar_sequence_length) + ")"), std::string::npos);
}
