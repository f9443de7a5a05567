/*
 * Checks how YAML definitions turn into numbered character states. parseRange() and
 * parseStringList() expand lists of symbols, parseStateSpace() builds a space from a YAML node,
 * and initStateSpace() sets one up for a sequence type; toState() and toString() then translate
 * between symbols and codes. Plain states are numbered from 0, the unknown state comes next and
 * ambiguity codes follow. Bad definitions throw YAML::Exception, while unreadable symbols throw a
 * std::string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "phylo-yaml/builtinstatespaces.h"
#include "phylo-yaml/geneticcode.h"
#include "phylo-yaml/statespace.h"
#include "phylo-yaml/symbollist.h"
#include "utils/tools.h"

namespace {

using PML::StateSpace;
using PML::StateType;
typedef std::vector<std::string> Symbols;

TEST(SymbolListTest, ExpandsRangesOfSingleCharacters) {
    // A range needs a single character on each side, the first below the second. Other texts, such
    // as 10..20 or Z..A, stay one symbol as written.
    const struct {
        const char *text;
        Symbols expected;
    } cases[] = {
        {"0..9", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {" a .. c", {"a", "b", "c"}},
        {"A..A", {"A..A"}},
        {"10..20", {"10..20"}},
        {"Z..A", {"Z..A"}},
        {"GAP", {"GAP"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The entry already present shows that parseRange() appends to the list and does not clear
        // it.
        Symbols out{"kept"};
        PML::parseRange(c.text, out);
        Symbols expected{"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(out, expected);
    }
}

TEST(SymbolListTest, ReadsScalarsSequencesAndProducts) {
    // Splitting into characters applies to a lone scalar: with the flag set, ACGT inside a
    // sequence stays whole. In a product, scalars and ranges count as lists too, so [x, [A, C],
    // 0..1] gives 1 * 2 * 2 = 4 symbols.
    const struct {
        const char *yaml;
        bool split_chars;
        Symbols expected;
    } cases[] = {
        {"A", false, {"A"}},
        {"[A, C..E, x]", false, {"A", "C", "D", "E", "x"}},
        // a sequence that holds a sequence is a product, the first element varying slowest
        {"[[A, C], [G, T]]", false, {"AG", "AT", "CG", "CT"}},
        {"[x, [A, C], 0..1]", false, {"xA0", "xA1", "xC0", "xC1"}},
        {"ACGT", true, {"A", "C", "G", "T"}},
        {"[ACGT, U]", true, {"ACGT", "U"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.yaml);
        Symbols out;
        PML::parseStringList(YAML::Load(c.yaml), out, c.split_chars);
        EXPECT_EQ(out, c.expected);
    }
    // A map is refused at the top, inside a factor and as a factor.
    for (const char *bad : {"{a: b}", "[[A, {b: c}], [C]]", "[[A], {b: c}]"}) {
        SCOPED_TRACE(bad);
        Symbols out;
        try {
            PML::parseStringList(YAML::Load(bad), out, false);
            ADD_FAILURE() << "no error";
        } catch (const YAML::Exception &e) {
            // Compares msg and not what(), because what() puts the position in front of the text.
            EXPECT_EQ(e.msg, "string or list [...] expected");
        }
    }
}

TEST(StateSpaceTest, RefusesBadDefinitionsAtTheirNode) {
    // A..A is no range, so it leaves a single state, one too few. In the last row the product
    // makes 2 * 4 = 8 states against a translate text of 7 letters.
    const struct {
        const char *yaml;
        const char *message;
        int line; // 0-based line of the offending node
    } cases[] = {
        {"[a, b]", "'key: value' pairs expected", 0},
        {"state: [A, B]", "'datatype: XXX' declaration not found", 0},
        {"datatype: X\nmissing: N", "datatype does not have 'state: [...]'", 0},
        {"datatype: X\nstate: [A..A]", "state space must have at least 2 states", 1},
        {"datatype: X\nstate: [A, B]\nequate: [C]", "'key: value' pairs expected", 2},
        {"datatype: X\nstate: [A, B]\nequate:\n  C: [A, D]", "undefined state", 3},
        {"datatype: X\nstate: [[A, C], [A, C, G, T]]\ntranslate: ABCDEFG", "translate length different from #states",
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.yaml);
        StateSpace space;
        try {
            space.parseStateSpace(YAML::Load(c.yaml));
            ADD_FAILURE() << "no error";
        } catch (const YAML::Exception &e) {
            EXPECT_EQ(e.msg, c.message);
            EXPECT_EQ(e.mark.line, c.line);
        }
    }
}

TEST(StateSpaceTest, DnaCodesAmbiguitiesAsTheBuiltInDefinitionSays) {
    StateSpace space;
    // verbose_mode is global, so it is put back for the tests that run later.
    int saved_verbosity = verbose_mode;
    verbose_mode = 2;
    ::testing::internal::CaptureStdout();
    space.initStateSpace(PML::SEQ_DNA);
    std::string out = ::testing::internal::GetCapturedStdout();
    verbose_mode = saved_verbosity;
    EXPECT_EQ(out, "4 state\n10 ambiguous states\n");
    EXPECT_EQ(space.space_name, "DNA");
    EXPECT_EQ(space.num_states, 4);
    // 4 bases, 1 unknown state and 10 ambiguity codes.
    EXPECT_EQ(space.num_all_states, 15);
    const char *symbols[] = {"A", "C", "G", "T", "N", "?", "-", "U"};
    // U shares the code of T, and the three signs for unknown share code 4.
    const StateType codes[] = {0, 1, 2, 3, 4, 4, 4, 3};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(space.toState(symbols[i]), codes[i]) << symbols[i];
    const char *ambiguous[] = {"R", "Y", "W", "S", "M", "K", "B", "H", "D", "V"};
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(space.toString(5 + i), ambiguous[i]);
    // equate_sets is indexed by the full code: 5 is R, which covers A and G (0 and 2), and 11 is
    // B, which covers C, G and T.
    EXPECT_EQ(space.equate_sets[5], (std::vector<StateType>{0, 2}));
    EXPECT_EQ(space.equate_sets[11], (std::vector<StateType>{1, 2, 3}));
    // Several symbols read as 4, but just one of them is written back.
    EXPECT_EQ(space.toString(4), "-");
    EXPECT_TRUE(space.isUnknown(4));
    EXPECT_FALSE(space.isUnknown(3));
    // an ambiguity key gets a code and a text but is no readable symbol
    EXPECT_THROW(space.toState("R"), std::string);

    std::string text = "ACGTN";
    std::vector<StateType> read;
    space.toState(text, read);
    EXPECT_EQ(read, (std::vector<StateType>{0, 1, 2, 3, 4}));
    // The message names the symbol that failed, not the whole text.
    std::string bad = "ACX";
    try {
        space.toState(bad, read);
        ADD_FAILURE() << "no error";
    } catch (const std::string &message) {
        EXPECT_EQ(message, "X is not a valid state symbol");
    }
}

// An empty symbol in a definition must not make the text reader stand still on a position.
TEST(StateSpaceTest, EmptySymbolDoesNotStopTheTextReader) {
    StateSpace space;
    space.parseStateSpace(YAML::Load("datatype: X\nstate: [A, BB]\nmissing: ''"));
    EXPECT_EQ(space.min_symbol_len, 0);
    std::string text = "BBA";
    std::vector<StateType> read;
    // Symbols of different length stand side by side without a separator: BB is taken as one
    // symbol with code 1, then A as 0.
    space.toState(text, read);
    EXPECT_EQ(read, (std::vector<StateType>{1, 0}));
    // A is read, then C matches no symbol. The reader has to give up there with an exception and
    // not try the same position again.
    std::string bad = "AC";
    EXPECT_THROW(space.toState(bad, read), std::string);
}

TEST(StateSpaceTest, OtherBuiltInSpaces) {
    StateSpace aa;
    aa.initStateSpace(PML::SEQ_PROTEIN);
    EXPECT_EQ(aa.num_states, 20);
    // 20 amino acids, the unknown state at 20, then B, Z and J at 21 to 23.
    EXPECT_EQ(aa.num_all_states, 24);
    EXPECT_EQ(aa.toState("V"), 19u);
    for (const char *unknown : {"X", "?", "*", "-"})
        EXPECT_EQ(aa.toState(unknown), 20u) << unknown;
    EXPECT_EQ(aa.toString(20), "-");
    EXPECT_EQ(aa.toString(21), "B");
    EXPECT_EQ(aa.equate_sets[21], (std::vector<StateType>{2, 3}));
    EXPECT_EQ(aa.toString(22), "Z");
    EXPECT_EQ(aa.toString(23), "J");

    StateSpace bin;
    bin.initStateSpace(PML::SEQ_BINARY);
    EXPECT_EQ(bin.num_states, 2);
    EXPECT_EQ(bin.toState("?"), 2u);

    StateSpace morph;
    morph.initStateSpace(PML::SEQ_MORPH);
    // Ten digits come first, then 26 letters, so A is 10 and Z is 35.
    EXPECT_EQ(morph.num_states, 36);
    EXPECT_EQ(morph.toState("9"), 9u);
    EXPECT_EQ(morph.toState("A"), 10u);
    EXPECT_EQ(morph.toState("Z"), 35u);

    StateSpace ry;
    // Fetched by its place in the built-in list; the check of the name below notices if the order
    // of that list changes.
    ry.parseStateSpace(YAML::Load(PML::builtin_state_spaces)[3]);
    EXPECT_EQ(ry.space_name, "RY");
    EXPECT_EQ(ry.num_all_states, 3);
    const char *symbols[] = {"R", "Y", "A", "G", "C", "T", "U", "W", "-"};
    // Bases read as the code of their class: A and G as R, C, T and U as Y. W means A or T, one
    // from each class, so it says nothing here and reads as unknown.
    const StateType codes[] = {0, 1, 0, 0, 1, 1, 1, 2, 2};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(ry.toState(symbols[i]), codes[i]) << symbols[i];

    StateSpace multi;
    // Has to be set before the call: for this type the number of states comes from the caller, and
    // no symbol table is built.
    multi.num_states = 7;
    multi.initStateSpace(PML::SEQ_MULTISTATE);
    EXPECT_EQ(multi.num_states, 7);
    EXPECT_TRUE(multi.symbol_to_state.empty());
}

TEST(StateSpaceTest, CodonSpaceNumbersTripletsInBaseOrder) {
    StateSpace codon;
    codon.initStateSpace(PML::SEQ_CODON);
    EXPECT_EQ(codon.num_states, 64);
    EXPECT_EQ(codon.num_all_states, 65);
    // The single dash for unknown makes the minimum 1, although the codons have three letters.
    EXPECT_EQ(codon.min_symbol_len, 1);
    EXPECT_EQ(codon.max_symbol_len, 3);
    const std::string bases = "ACGT";
    const std::string standard = getGeneticCode(1);
    for (int a = 0; a < 4; a++)
        for (int b = 0; b < 4; b++)
            for (int c = 0; c < 4; c++) {
                // The first base varies slowest: ACG gives 16 * 0 + 4 * 1 + 2 = 6.
                int index = 16 * a + 4 * b + c;
                std::string triplet = {bases[a], bases[b], bases[c]};
                EXPECT_EQ(codon.toState(triplet), static_cast<StateType>(index)) << triplet;
                // Stop codons are states like the others here, but their translation is X where
                // the genetic code string has an asterisk.
                EXPECT_EQ(codon.translate_table[index], std::string(1, standard[index] == '*' ? 'X' : standard[index]));
            }
    for (const char *unknown : {"NNN", "N?N", "???", "-"})
        EXPECT_EQ(codon.toState(unknown), 64u) << unknown;
    std::string text = "AAACCC---TTT";
    std::vector<StateType> read;
    codon.toState(text, read);
    // AAA is 0, CCC is 16 + 4 + 1 = 21 and TTT is 63. The three dashes match the one-character
    // symbol three times, so they give three unknown states, not one.
    EXPECT_EQ(read, (std::vector<StateType>{0, 21, 64, 64, 64, 63}));
}

TEST(StateSpaceTest, BuiltInTextHoldsEveryGeneticCode) {
    YAML::Node spaces = YAML::Load(PML::builtin_state_spaces);
    ASSERT_TRUE(spaces.IsSequence());
    EXPECT_EQ(spaces.size(), 25u);
    for (int i = 0; i < GENETIC_CODE_COUNT; i++) {
        int number = GENETIC_CODE_NUMBERS[i];
        // Code 1 is compared in the codon test above, which allows for the X at stop codons.
        if (number == 1)
            continue;
        std::string name = "CODON" + std::to_string(number);
        SCOPED_TRACE(name);
        int found = 0;
        for (const YAML::Node &node : spaces) {
            if (node["datatype"].Scalar() != name)
                continue;
            // Counts matches and does not stop at the first, so that a repeated definition is
            // noticed and its table checked too.
            found++;
            StateSpace space;
            space.parseStateSpace(node);
            std::string translation;
            for (const std::string &letter : space.translate_table)
                translation += letter;
            // Compared letter by letter with no replacement of stops, unlike in the codon test
            // above.
            EXPECT_EQ(translation, getGeneticCode(number));
        }
        // CODON2 is defined twice in the built-in text, and both definitions must carry the table
        // of code 2.
        EXPECT_EQ(found, number == 2 ? 2 : 1);
    }
}

TEST(StateSpaceTest, FatalCases) {
    StateSpace space;
    // Runs in a child process, so the space in this process is still empty for the next check.
    EXPECT_EXIT(space.initStateSpace(PML::SEQ_POMO), ::testing::ExitedWithCode(2), "Unhandled POMO state space");
    // No states are defined, so code 3 has no text and the lookup ends in a failed assertion. The
    // pattern is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(space.toString(3), "it != raw_states.end\\(\\)");
}

} // namespace
