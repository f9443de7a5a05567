/*
 * Checks how a class count after +F in a model string is written out as a mixture with one +FO
 * component per class. The parser edits the string in place and returns whether it rewrote it, so
 * the tables compare both the result and the flag. Malformed mixtures end the process and are
 * therefore run as death tests. The last test goes one level up, to the settings that hold two
 * such strings and a flag that depends on both.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/params.h"
#include "utils/profilemix.h"

TEST(ProfileMixture, RewritesClassCountsIntoExplicitMixtures) {
    struct Case {
        std::string input;
        bool rewritten;
        std::string output;
    };
    // A count of n gives n equal components, and a count of 1 gives no MIX at all: "gtr+f1+g"
    // becomes "GTR+FO+G". Rate terms end up behind the closing brace, even when they stood inside
    // it, as in "mix{JC+F2+I}". Rewritten strings come out in upper case, while those left alone
    // keep their case, as "gtr+F0" does.
    const std::vector<Case> cases = {
        {"LG+F4+R4", true, "MIX{LG+FO,LG+FO,LG+FO,LG+FO}+R4"},
        {"gtr+f1", true, "GTR+FO"},
        {"gtr+f1+g", true, "GTR+FO+G"},
        {"LG+F2", true, "MIX{LG+FO,LG+FO}"},
        {"MIX{GTR+F3}+G", true, "MIX{GTR+FO,GTR+FO,GTR+FO}"},
        {"mix{JC+F2+I}", true, "MIX{JC+FO,JC+FO}+I"},
        {"LG+F2,WAG", true, "MIX{LG+FO,LG+FO}"},
        {"LG+F2}", true, "MIX{LG+FO,LG+FO}"},
        {"GTR", false, "GTR"},
        {"GTR+F", false, "GTR+F"},
        {"GTR+FO", false, "GTR+FO"},
        {"GTR+F1112", false, "GTR+F1112"},
        {"GTR+F3X", false, "GTR+F3X"},
        {"gtr+F0", false, "gtr+F0"},
        {"gtr+G+F", false, "gtr+G+F"},
        {"MIX{}", false, "MIX{}"},
        {"", false, ""},
    };
    for (const auto &c : cases) {
        std::string model = c.input;
        EXPECT_EQ(parseProfileMixModelStr(model), c.rewritten) << c.input;
        EXPECT_EQ(model, c.output) << c.input;
    }
    // The largest class count has three digits.
    std::string model = "JC+F120";
    EXPECT_TRUE(parseProfileMixModelStr(model));
    std::string expected = "MIX{JC+FO";
    // Starts at 1 because the text already holds the first component; 119 more make 120.
    for (int i = 1; i < 120; i++)
        expected += ",JC+FO";
    EXPECT_EQ(model, expected + "}");
}

TEST(ProfileMixture, UnclosedMixtureStopsTheRun) {
    // A closing brace ahead of the opening one does not close it, as the second case shows. The
    // message quotes the model in upper case, and the anchors require it to be all that is written
    // to standard error.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"mix{LG+F4", "^ERROR: MIX\\{LG\\+F4 is not in a correct format\n$"},
        {"LG}+MIX{F2", "^ERROR: LG\\}\\+MIX\\{F2 is not in a correct format\n$"}};
    for (const auto &c : cases) {
        std::string model = c.first;
        EXPECT_EXIT(parseProfileMixModelStr(model), ::testing::ExitedWithCode(2), c.second) << c.first;
    }
}

TEST(ProfileMixture, SettingsLinkExchangeRatesWhenEitherStringChanges) {
    struct Case {
        const char *model, *joint;
        const char *model_after, *joint_after;
        bool linked;
    };
    const std::vector<Case> cases = {
        {"LG+F2", "", "MIX{LG+FO,LG+FO}", "", true},
        {"GTR+G", "lg+f2", "GTR+G", "MIX{LG+FO,LG+FO}", true},
        {"JC+F3", "WAG+F2", "MIX{JC+FO,JC+FO,JC+FO}", "MIX{WAG+FO,WAG+FO}", true},
        {"GTR+F", "WAG", "GTR+F", "WAG", false},
    };
    for (const auto &c : cases) {
        Params params;
        params.model_name = c.model;
        params.model_joint = c.joint;
        // Cleared beforehand, so that a true value afterwards can only come from parseProfileMix.
        params.link_exchange_rates = false;
        parseProfileMix(params);
        EXPECT_EQ(params.model_name, c.model_after);
        EXPECT_EQ(params.model_joint, c.joint_after);
        EXPECT_EQ(params.link_exchange_rates, c.linked) << c.model << " " << c.joint;
    }
}
