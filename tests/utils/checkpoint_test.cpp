/*
 * Checks a checkpoint store from its keys down to the files it writes: struct and list moves that
 * build a key prefix, typed values turned into text and back, copies between stores, and dumps
 * that must survive damage or a killed process. Tests typically fill a store, then compare its
 * whole content as a plain map, so a surplus entry fails just like a wrong one. File tests work in
 * a scratch folder and reset the process-wide Params object around themselves. Fatal errors are
 * run in a child process by the death-test macros, so the parent's store can be used further. The
 * closing part saves and restores small components whose class levels share one struct.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "tests/utils/scratch_folder.h"
#include "utils/checkpoint.h"
#include "utils/params.h"

namespace {

using Entries = std::map<std::string, std::string>;

// Copying into a plain map drops the open prefix and settings, so EXPECT_EQ compares and prints
// nothing but the entries.
Entries entries_of(const Checkpoint &ckp) { return Entries(ckp.begin(), ckp.end()); }

// Decompresses with zlib's own reader, independent of the program's streams.
std::string gunzip(const std::string &name) {
    // If the file cannot be opened, gzopen gives a null handle and gzread returns -1 on it, so the
    // result is an empty string and the caller's comparison fails.
    gzFile file = gzopen(name.c_str(), "rb");
    std::string content;
    char chunk[4096];
    int n;
    // gzread returns the number of bytes delivered, 0 at the end and -1 on an error. Both of the
    // latter end the loop, so a broken tail yields just the text decoded before it.
    while ((n = gzread(file, chunk, sizeof(chunk))) > 0)
        content.append(chunk, n);
    gzclose(file);
    return content;
}

// Regular expression that matches the text literally.
std::string literal(const std::string &text) {
    // The death-test macros take a regular expression, and the expected messages hold brackets,
    // dots and plus-like signs. "a.b(c)" becomes "a\.b\(c\)".
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// The key under which a put with key "v" lands after the given struct and list moves.
std::string key_of(Checkpoint &ckp) {
    // Probes the prefix by storing one entry and reading back its key. The clear() afterwards
    // empties the store but leaves open structs and lists as they are, so callers can go on
    // moving. Entries that were in the store before are lost too, and with several entries the
    // loop ends on the last key in order.
    ckp.put("v", 1);
    std::string key;
    for (auto &entry : ckp)
        key = entry.first;
    ckp.clear();
    return key;
}

// ---------------------------------------------------------------------------------------
// Keys, structs and lists
// ---------------------------------------------------------------------------------------

TEST(CheckpointKeys, ListElementsAreZeroPaddedToTheListWidth) {
    // n is the size announced to startList and elements is the number really visited; they differ
    // in some cases to show that the width follows the announced size.
    struct Case {
        int n;
        int elements;
        std::vector<std::string> expected;
    };
    // The width is the number of digits of the last index, n - 1: 10 elements end at 9 and need
    // one digit, 11 end at 10 and need two, 101 end at 100 and need three. Zero and negative sizes
    // give one digit. An element past the announced size is still accepted and simply gets a
    // longer number.
    std::vector<Case> cases = {
        {1, 1, {"0"}},
        {10, 10, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {11, 11, {"00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "10"}},
        {101, 2, {"000", "001"}},
        {0, 2, {"0", "1"}},
        {-4, 2, {"0", "1"}},
        {10, 11, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        Checkpoint ckp;
        ckp.startStruct("L");
        ckp.startList(c.n);
        for (int i = 0; i < c.elements; i++) {
            ckp.addListElement();
            // The empty key stores the value on the element itself, giving "L!00" with no
            // separator behind it.
            ckp.put("", i);
        }
        ckp.endList();
        ckp.endStruct();
        std::vector<std::string> keys;
        // substr(2) takes off the leading "L!", leaving the padded number.
        for (auto &entry : ckp)
            keys.push_back(entry.first.substr(2));
        // The store iterates in text order. For the list that runs past its size, "10" falls
        // between "1" and "2", so the expected numbers must be sorted as text as well.
        std::vector<std::string> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys, expected);
        // The padded numbers sort like the element numbers.
        for (int i = 0; i < c.elements; i++)
            EXPECT_EQ(ckp["L!" + c.expected[i]], std::to_string(i));
    }
}

TEST(CheckpointKeys, StructsAndListsBuildThePrefix) {
    Checkpoint ckp;
    ckp.startStruct("A");
    // startList by itself adds nothing to the prefix; the first addListElement moves to index 0
    // and the second to index 1, hence "A!1".
    ckp.startList(3);
    ckp.addListElement();
    ckp.addListElement();
    EXPECT_EQ(key_of(ckp), "A!1!v");
    ckp.startStruct("B");
    EXPECT_EQ(key_of(ckp), "A!1!B!v");
    ckp.endStruct();
    // Ending the list takes the element number off again, so the prefix goes back from "A!1" to
    // "A".
    ckp.endList();
    EXPECT_EQ(key_of(ckp), "A!v");
    ckp.endStruct();
    EXPECT_EQ(key_of(ckp), "v");
    ckp.endStruct(); // nothing open: stays empty
    EXPECT_EQ(key_of(ckp), "v");

    // Positioning, then moving on, lands on the next element.
    ckp.startStruct("C");
    // Twelve elements need two digits, so index 4 is written "04". The move after
    // setListElement(4) counts on from there and does not restart at 0.
    ckp.startList(12);
    ckp.setListElement(4);
    EXPECT_EQ(key_of(ckp), "C!04!v");
    ckp.addListElement();
    EXPECT_EQ(key_of(ckp), "C!05!v");
    ckp.endList();
    // A list closed before its first element leaves the prefix alone.
    ckp.startList(5);
    ckp.endList();
    EXPECT_EQ(key_of(ckp), "C!v");
}

TEST(CheckpointKeys, EmptyKeyNamesTheInnermostStructOrElement) {
    Checkpoint ckp;
    ckp.put("", 3);
    ckp.startStruct("A");
    ckp.put("", 5);
    ckp.startStruct("CandidateSet");
    ckp.startList(20);
    ckp.addListElement();
    ckp.put("", std::string("tree"));
    // The three puts share the empty key but land on three different entries, because the full key
    // is then just the prefix without a trailing separator. At the top level that leaves the empty
    // string.
    Entries expected = {{"", "3"}, {"A", "5"}, {"A!CandidateSet!00", "tree"}};
    EXPECT_EQ(entries_of(ckp), expected);
    std::string value;
    // Reading follows the same rule: both structs and the list are still open, so this looks up
    // "A!CandidateSet!00".
    EXPECT_TRUE(ckp.getString("", value));
    EXPECT_EQ(value, "tree");
}

TEST(CheckpointKeys, HasKeyAndPrefixesUseTheOpenStruct) {
    Checkpoint ckp;
    // Indexing with [] takes the full key and ignores the open struct, which is how the tests
    // plant entries directly.
    ckp["S!alpha"] = "1";
    ckp["S!beta!x"] = "2";
    ckp["T"] = "3";
    EXPECT_TRUE(ckp.hasKey("T"));
    EXPECT_FALSE(ckp.hasKey("alpha"));
    EXPECT_TRUE(ckp.hasKeyPrefix("S!"));
    ckp.startStruct("S");
    EXPECT_TRUE(ckp.hasKey("alpha"));
    // hasKey needs a complete key. "S!beta" is not an entry, only the start of "S!beta!x", which
    // the prefix query below does find.
    EXPECT_FALSE(ckp.hasKey("beta"));
    EXPECT_TRUE(ckp.hasKeyPrefix("beta"));
    // Prefixes are matched by characters and not by key parts, so "al" is enough to find
    // "S!alpha".
    EXPECT_TRUE(ckp.hasKeyPrefix("al"));
    EXPECT_FALSE(ckp.hasKeyPrefix("gamma"));
    // With S open the query is for "S!T", so the top-level "T" does not match.
    EXPECT_FALSE(ckp.hasKeyPrefix("T"));
}

TEST(CheckpointKeys, EraseAndKeepKeyPrefix) {
    // In text order "a" lies before the keys starting with "ab", and "ac" and "b" after them, so
    // both edges of the affected range are covered.
    Entries all = {{"a", "1"}, {"ab", "2"}, {"ab!x", "3"}, {"abc", "4"}, {"ac", "5"}, {"b", "6"}};
    Checkpoint erased;
    erased.insert(all.begin(), all.end());
    erased.startStruct("ignored"); // the raw text is used, not the prefix
    // The result is the number of entries removed: "ab", "ab!x" and "abc".
    EXPECT_EQ(erased.eraseKeyPrefix("ab"), 3);
    EXPECT_EQ(entries_of(erased), (Entries{{"a", "1"}, {"ac", "5"}, {"b", "6"}}));

    Checkpoint kept;
    kept.insert(all.begin(), all.end());
    EXPECT_EQ(kept.keepKeyPrefix("ab"), 3);
    EXPECT_EQ(entries_of(kept), (Entries{{"ab", "2"}, {"ab!x", "3"}, {"abc", "4"}}));
    EXPECT_EQ(kept.eraseKeyPrefix("zz"), 0);
    // The result counts the entries kept, not those dropped: this call returns 0 although it
    // removes the remaining three.
    EXPECT_EQ(kept.keepKeyPrefix("zz"), 0);
    EXPECT_TRUE(kept.empty());
}

TEST(CheckpointKeysDeathTest, ListInvariants) {
    // The pattern is the source text of the failing condition, so rewording that condition means
    // changing the pattern here too.
    EXPECT_DEATH(
        {
            Checkpoint ckp;
            ckp.endList();
        },
        literal("!list_element.empty()"));
    // A list at the top level cannot move to its second element.
    EXPECT_DEATH(
        {
            Checkpoint ckp;
            ckp.startList(3);
            ckp.addListElement();
            ckp.addListElement();
        },
        literal("pos != string::npos"));
}

// ---------------------------------------------------------------------------------------
// Typed values
// ---------------------------------------------------------------------------------------

// Doubles are stored in their shortest text that reads back to the same double, so a resumed
// run continues from exactly the saved numbers; other values keep the stream's formatting.
TEST(CheckpointValues, NumbersAreStoredSoThatTheyReadBackExactly) {
    Checkpoint ckp;
    ckp.put("tenth", 0.1);
    ckp.put("third", 1.0 / 3.0);
    ckp.put("tiny", 1e-12);
    // A stream at its default six digits would give 1.23457e+11; the shortest exact text keeps all
    // twelve digits and has no decimal point.
    ckp.put("big", 123456789012.0);
    ckp.put("int", -42);
    // 2^40 does not fit into 32 bits, so a narrowing on the way to text would show.
    ckp.put("int64", int64_t(1) << 40);
    ckp.put("text", std::string("two words"));
    ckp.put("chars", "c text");
    ckp.putBool("yes", true);
    ckp.putBool("no", false);
    double array[] = {0.1, 2.0, 1e-12};
    ckp.putArray("array", 3, array);
    std::vector<double> vec = {1.5, -2.25};
    std::vector<double> empty;
    ckp.putVector("vec", vec);
    // An empty vector still creates its key, with empty text, so a reader can tell it from a
    // vector that was not saved.
    ckp.putVector("empty", empty);
    Entries expected = {{"tenth", "0.1"},       {"third", "0.3333333333333333"}, {"tiny", "1e-12"},
                        {"big", "123456789012"}, {"int", "-42"},        {"int64", "1099511627776"},
                        {"text", "two words"},  {"chars", "c text"},       {"yes", "true"},
                        {"no", "false"},        {"array", "0.1, 2, 1e-12"}, {"vec", "1.5, -2.25"},
                        {"empty", ""}};
    EXPECT_EQ(entries_of(ckp), expected);

    // Values that need all 17 digits, the lowest double among them, come back unchanged.
    const double exact[] = {-std::numeric_limits<double>::max(), 0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0 * 1e-300,
                            std::nextafter(1.0, 2.0)};
    // 0.1 + 0.2 needs the text 0.30000000000000004 and the neighbour of 1 needs
    // 1.0000000000000002; with fewer digits they would read back as 0.3 and 1. The comparison is
    // therefore exact, with no tolerance.
    for (double value : exact) {
        Checkpoint store;
        store.put("x", value);
        store.putArray("a", 1, &value);
        double back = 0, back_array = 0;
        // Stops the test if the key is not found, since the comparisons below would otherwise
        // judge the initial zeros.
        ASSERT_TRUE(store.get("x", back));
        ASSERT_TRUE(store.getArray("a", 1, &back_array));
        EXPECT_EQ(back, value) << store["x"];
        EXPECT_EQ(back_array, value) << store["a"];
    }
}

TEST(CheckpointValues, GetReadsOneExtractionAndLeavesAbsentValuesAlone) {
    Checkpoint ckp;
    ckp["S!d"] = "0.3333333333";
    ckp["S!i"] = "17";
    ckp["S!words"] = "first second";
    ckp["S!inf"] = "inf";
    ckp["S!nan"] = "nan";
    ckp.startStruct("S");
    double d = 0;
    int i = 0;
    std::string word, whole;
    EXPECT_TRUE(ckp.get("d", d));
    // The ten digits planted above differ from 1/3 by about 3.3e-11, which is inside the tolerance
    // of 1e-10.
    EXPECT_NEAR(d, 1.0 / 3.0, 1e-10);
    EXPECT_TRUE(ckp.get("i", i));
    EXPECT_EQ(i, 17);
    // get() extracts one item and stops at white space, even for a string; getString() below
    // returns the whole text.
    EXPECT_TRUE(ckp.get("words", word));
    EXPECT_EQ(word, "first");
    EXPECT_TRUE(ckp.getString("words", whole));
    EXPECT_EQ(whole, "first second");
    // Not numbers to the stream: still found, the extraction leaves zero.
    double bad = 7;
    // Starting from 7 shows that the failed extraction really wrote the zero. The true result says
    // that the key exists, not that its text was a number.
    EXPECT_TRUE(ckp.get("inf", bad));
    EXPECT_EQ(bad, 0.0);
    bad = 7;
    EXPECT_TRUE(ckp.get("nan", bad));
    EXPECT_EQ(bad, 0.0);

    // The targets start with values other than their type's default, so a getter that wrote to its
    // target before finding the key absent would be noticed.
    double untouched = 9.5;
    std::string text = "keep";
    bool flag = true;
    double array[2] = {1, 2};
    std::vector<double> vec = {3};
    EXPECT_FALSE(ckp.get("missing", untouched));
    EXPECT_FALSE(ckp.getString("missing", text));
    EXPECT_FALSE(ckp.getBool("missing", flag));
    // This form has no target to leave alone, so an absent key reads as false. A caller that must
    // tell "absent" from "false" needs the two-argument form.
    EXPECT_FALSE(ckp.getBool("missing"));
    EXPECT_FALSE(ckp.getArray("missing", 2, array));
    EXPECT_FALSE(ckp.getVector("missing", vec));
    EXPECT_EQ(untouched, 9.5);
    EXPECT_EQ(text, "keep");
    EXPECT_TRUE(flag);
    EXPECT_EQ(array[1], 2);
    EXPECT_EQ(vec, std::vector<double>{3});
}

TEST(CheckpointValues, BooleansArraysAndVectorsRoundTrip) {
    Checkpoint ckp;
    ckp.putBool("on", true);
    ckp.putBool("off", false);
    // Planted by hand, as putBool writes a single word. The reader judges the first word and
    // ignores the rest.
    ckp["spaced"] = "true and more";
    bool b = false;
    EXPECT_TRUE(ckp.getBool("on", b));
    EXPECT_TRUE(b);
    // b is true from the read before, so the false below must come from this call.
    EXPECT_TRUE(ckp.getBool("off", b));
    EXPECT_FALSE(b);
    EXPECT_TRUE(ckp.getBool("spaced"));

    double in[4] = {0.1, -3.75, 1.0 / 7.0, 2e200};
    ckp.putArray("arr", 4, in);
    double out[4] = {0, 0, 0, 0};
    EXPECT_TRUE(ckp.getArray("arr", 4, out));
    // The tolerance scales with the value, because the magnitudes run from 0.1 to 2e200 and no
    // absolute bound would suit them all.
    for (int k = 0; k < 4; k++)
        EXPECT_NEAR(out[k], in[k], 1e-9 * std::fabs(in[k]));

    // Reading stops at the first item that does not parse, so the 4 behind the "x" is lost as
    // well. The old content, 9, is replaced and not added to.
    ckp["ints"] = "1, 2, x, 4";
    std::vector<int> ints = {9};
    EXPECT_TRUE(ckp.getVector("ints", ints));
    EXPECT_EQ(ints, (std::vector<int>{1, 2}));
    // An empty value is present: the call returns true and clears the vector, whereas an absent
    // key leaves it unchanged.
    ckp["none"] = "";
    std::vector<double> none = {1};
    EXPECT_TRUE(ckp.getVector("none", none));
    EXPECT_TRUE(none.empty());
    // For strings the first word of each item counts and the rest up to the comma is skipped, so
    // "a b" yields "a".
    ckp["names"] = "a b, c, d e";
    std::vector<std::string> names;
    EXPECT_TRUE(ckp.getVector("names", names));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "c", "d"}));

    // An unreadable last value: found, the rest keep what they held.
    ckp["lastbad"] = "1.5, x";
    double partly[3] = {7, 7, 7};
    // Two items for three slots are accepted here because the last one fails to parse. Two
    // readable numbers for three slots end the run, as the next test shows.
    EXPECT_TRUE(ckp.getArray("lastbad", 3, partly));
    EXPECT_EQ(partly[0], 1.5);
    // The failed extraction puts zero into its own slot and ends the reading, so the third slot
    // still holds 7.
    EXPECT_EQ(partly[1], 0.0);
    EXPECT_EQ(partly[2], 7);
}

TEST(CheckpointValuesDeathTest, BrokenValues) {
    Checkpoint ckp;
    // Boolean text is case-sensitive: "True" is not "true".
    ckp["flag"] = "True";
    ckp["S!two"] = "1, 2";
    ckp["S!midbad"] = "1, x, 3";
    // The call runs in a child process that exits with code 2, so ckp in this process lives on for
    // the checks below.
    EXPECT_EXIT(ckp.getBool("flag"), ::testing::ExitedWithCode(2),
                literal("Invalid boolean value True for key flag"));
    ckp.startStruct("S");
    // an array of another length than the reader's is a fatal error naming the key
    double values[3] = {0, 0, 0};
    EXPECT_EXIT(ckp.getArray("two", 3, values), ::testing::ExitedWithCode(2),
                literal("the value \"1, 2\" of S!two is not 3 numbers joined by \", \""));
    double one[1] = {0};
    // A reader of a single value has its own wording in the message, and two stored numbers are
    // too many for it.
    EXPECT_EXIT(ckp.getArray("two", 1, one), ::testing::ExitedWithCode(2), literal("of S!two is not one number"));
    // An unreadable item with more text after it is fatal, in contrast to one in the last place.
    EXPECT_EXIT(ckp.getArray("midbad", 3, values), ::testing::ExitedWithCode(2), literal("of S!midbad is not 3"));
}

// What a resumed run reads back through the checked accessors: exactly one value of the
// type, finite, within the range; anything else ends the run naming key and text, and an
// absent key leaves the value alone.
TEST(CheckpointValuesDeathTest, CheckedValuesAreWholeFiniteAndInRange) {
    // valid tells the two outcomes apart: the value is read, or the process ends with code 2.
    struct Case {
        const char *text;
        bool valid;
    };
    // The upper limit itself is accepted. "0" and "1e-3" are fine as numbers but lie below 0.01,
    // "1e400" overflows a double, and " 1", "1x" and "1 2" fail because the whole text must be the
    // number.
    const Case doubles[] = {{"0.5", true},  {"2", true},     {"0", false},    {"2.5", false}, {"nan", false},
                            {"inf", false}, {"-inf", false}, {"", false},     {"1x", false},  {"1 2", false},
                            {" 1", false},  {"1e400", false}, {"1e-3", false}, {"1.5e0", true}};
    for (const Case &c : doubles) {
        SCOPED_TRACE(c.text);
        Checkpoint ckp;
        ckp["M!shape"] = c.text;
        ckp.startStruct("M");
        double value = -1;
        if (c.valid) {
            EXPECT_TRUE(ckp.getChecked("shape", value, 0.01, 2.0));
            EXPECT_EQ(value, std::stod(c.text));
        } else {
            // The message names the full key "M!shape", although the caller passed "shape" with M
            // open, and a hint about -redo must follow it.
            EXPECT_EXIT(ckp.getChecked("shape", value, 0.01, 2.0), ::testing::ExitedWithCode(2),
                        literal("the value \"" + std::string(c.text) + "\" of M!shape is not a number from 0.01 to 2\n") +
                            ".*-redo");
        }
    }
    // Both limits are included. "3.5" leaves text behind the integer, and 99999999999 is beyond a
    // 32-bit int.
    const Case ints[] = {{"0", true},   {"7", true},   {"-1", false}, {"8", false},
                         {"3.5", false}, {"x", false},  {"", false},   {"99999999999", false}};
    for (const Case &c : ints) {
        SCOPED_TRACE(c.text);
        Checkpoint ckp;
        ckp["count"] = c.text;
        int value = -5;
        if (c.valid) {
            EXPECT_TRUE(ckp.getChecked("count", value, 0, 7));
            EXPECT_EQ(value, std::stoi(c.text));
        } else {
            EXPECT_EXIT(ckp.getChecked("count", value, 0, 7), ::testing::ExitedWithCode(2),
                        literal("of count is not an integer from 0 to 7"));
        }
    }
    // Items must be joined by exactly a comma and one space, so "1,2,3" is refused, and "1, 2, "
    // is refused for its empty third item. Both limits are allowed values here too.
    const Case arrays[] = {{"1, 2, 3", true},    {"1, 2", false},     {"1, 2, 3, 4", false}, {"1, nan, 3", false},
                           {"1, -2, 3", false},  {"1, 2, ", false},   {"1,2,3", false},      {"", false},
                           {"1, 2, 3x", false},  {"0, 0, 100", true}};
    for (const Case &c : arrays) {
        SCOPED_TRACE(c.text);
        Checkpoint ckp;
        ckp["rates"] = c.text;
        double values[4] = {-1, -1, -1, 42};
        if (c.valid) {
            EXPECT_TRUE(ckp.getArrayChecked("rates", 3, values, 0.0, 100.0));
            EXPECT_EQ(values[3], 42); // never beyond the expected count
        } else {
            EXPECT_EXIT(ckp.getArrayChecked("rates", 3, values, 0.0, 100.0), ::testing::ExitedWithCode(2),
                        literal("of rates is not 3 numbers joined by \", \", each from 0 to 100"));
        }
    }
    Checkpoint empty;
    int untouched_int = 3;
    double untouched = 4.5;
    EXPECT_FALSE(empty.getChecked("absent", untouched_int, 0, 1));
    EXPECT_FALSE(empty.getChecked("absent", untouched, 0, 1));
    EXPECT_FALSE(empty.getArrayChecked("absent", 1, &untouched, 0, 1));
    EXPECT_EQ(untouched_int, 3);
    EXPECT_EQ(untouched, 4.5);
}

// ---------------------------------------------------------------------------------------
// Copies between stores
// ---------------------------------------------------------------------------------------

TEST(CheckpointCopies, SubCheckpointsLandUnderTheTargetPrefix) {
    Checkpoint source;
    source["part1!x"] = "1";
    source["part1!y!z"] = "2";
    // Near misses for the prefix "part1": this key shares its characters but belongs to another
    // group, and the next one has no separator at all.
    source["part10!x"] = "3";
    source["part1"] = "4";

    Checkpoint target;
    target.startStruct("T");
    // Takes the entries below "part1!", strips that part and puts the rest under the target's open
    // struct: "part1!y!z" becomes "T!y!z".
    source.getSubCheckpoint(&target, "part1");
    EXPECT_EQ(entries_of(target), (Entries{{"T!x", "1"}, {"T!y!z", "2"}}));

    Checkpoint whole;
    whole["old"] = "kept";
    whole.startStruct("W");
    // Unlike getSubCheckpoint, this matches raw characters and keeps the complete key, so "part1"
    // and "part10!x" come along and land under W.
    source.transferSubCheckpoint(&whole, "part1", true);
    EXPECT_EQ(entries_of(whole), (Entries{{"old", "kept"},
                                          {"W!part1", "4"},
                                          {"W!part1!x", "1"},
                                          {"W!part1!y!z", "2"},
                                          {"W!part10!x", "3"}}));
    Checkpoint guarded;
    guarded["part1!x"] = "mine";
    // With the separator in the text, "part1" and "part10!x" no longer match. The false keeps an
    // existing target value while missing ones are still added.
    source.transferSubCheckpoint(&guarded, "part1!", false);
    EXPECT_EQ(entries_of(guarded), (Entries{{"part1!x", "mine"}, {"part1!y!z", "2"}}));
}

TEST(CheckpointCopies, PutSubCheckpointOverwritesOnlyWhenAsked) {
    Checkpoint source;
    source["a"] = "new a";
    source["b!c"] = "new c";
    Checkpoint kept;
    kept["M!a"] = "old a";
    kept.putSubCheckpoint(&source, "M", false);
    EXPECT_EQ(entries_of(kept), (Entries{{"M!a", "old a"}, {"M!b!c", "new c"}}));
    // key_of empties the store, so it has to come after the content check. "v" sorts behind both
    // "M!" keys and is therefore the key it returns.
    EXPECT_EQ(key_of(kept), "v"); // the struct was closed again

    Checkpoint replaced;
    replaced["M!a"] = "old a";
    replaced.putSubCheckpoint(&source, "M", true);
    EXPECT_EQ(entries_of(replaced), (Entries{{"M!a", "new a"}, {"M!b!c", "new c"}}));

    Checkpoint flat;
    flat.startStruct("P");
    // An empty name adds no level, so the entries go straight below the open struct P.
    flat.putSubCheckpoint(&source, "");
    EXPECT_EQ(entries_of(flat), (Entries{{"P!a", "new a"}, {"P!b!c", "new c"}}));

    // An entry under the empty key lands on the struct itself, and that is the key tested
    // for an existing value, in both kinds of copy.
    Checkpoint whole_value;
    whole_value[""] = "new whole";
    Checkpoint own;
    own["M"] = "old whole";
    own.putSubCheckpoint(&whole_value, "M", false);
    EXPECT_EQ(entries_of(own), (Entries{{"M", "old whole"}}));
    Checkpoint guarded;
    guarded["G"] = "old whole";
    guarded.startStruct("G");
    whole_value.transferSubCheckpoint(&guarded, "", false);
    EXPECT_EQ(entries_of(guarded), (Entries{{"G", "old whole"}}));
}

// ---------------------------------------------------------------------------------------
// The file
// ---------------------------------------------------------------------------------------

class CheckpointFileTest : public ScratchFolderTest {
protected:
    // Params is one object for the whole process; a flag left on by another test would make dump()
    // write numbered copies.
    void SetUp() override {
        ScratchFolderTest::SetUp();
        Params::getInstance().print_all_checkpoints = false;
    }
    // out_prefix may point into a string local to the test body, which no longer exists here, so
    // it is cleared before a later test could use it.
    void TearDown() override {
        Params::getInstance().print_all_checkpoints = false;
        Params::getInstance().out_prefix = nullptr;
        ScratchFolderTest::TearDown();
    }
};

// What the writer makes of the entries of fill_example: the first key part becomes a group line,
// and the remaining parts stay joined on an indented line, so "Tree!0!newick" gives "Tree:" and "
// 0!newick: ...". An empty value leaves the space after the colon in place.
const char *const EXAMPLE_TEXT = "--- # Morvane Checkpoint ver >= 1.6\n"
                                 "StopRule:\n"
                                 " curIteration: 12\n"
                                 " start_real_time: 5.5\n"
                                 "Tree:\n"
                                 " 0!newick: (a,b);\n"
                                 "empty: \n"
                                 "finished: false\n";

// Must be kept in step with EXAMPLE_TEXT. The list of one element has width one, hence the "0"
// there.
void fill_example(Checkpoint &ckp) {
    ckp.startStruct("StopRule");
    ckp.put("curIteration", 12);
    ckp.put("start_real_time", 5.5);
    ckp.endStruct();
    ckp.startStruct("Tree");
    ckp.startList(1);
    ckp.addListElement();
    ckp.put("newick", "(a,b);");
    ckp.endList();
    ckp.endStruct();
    ckp.put("empty", "");
    ckp.putBool("finished", false);
}

TEST_F(CheckpointFileTest, DumpWritesHeaderAndGroupedLines) {
    Checkpoint plain;
    fill_example(plain);
    plain.setFileName(path("plain.ckp"));
    // Compression has to be switched off explicitly; the second store makes no such call and comes
    // out as gzip.
    plain.setCompression(false);
    plain.dump(true);
    EXPECT_EQ(read_raw(path("plain.ckp")), EXAMPLE_TEXT);

    Checkpoint zipped;
    fill_example(zipped);
    zipped.setFileName(path("run.ckp.gz"));
    zipped.dump(true);
    std::string raw = read_raw(path("run.ckp.gz"));
    ASSERT_GE(raw.size(), 2u);
    // gunzip() would also pass plain text through, because gzread accepts uncompressed files, so
    // the two gzip signature bytes are checked in the raw file.
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(raw[1]), 0x8b);
    EXPECT_EQ(gunzip(path("run.ckp.gz")), EXAMPLE_TEXT);
    EXPECT_NE(access(path("run.ckp.gz.tmp").c_str(), F_OK), 0);

    std::ostringstream lines;
    // Dumping to a stream leaves the header out, so the expected text starts behind the header and
    // its line end.
    zipped.dump(lines);
    EXPECT_EQ(lines.str(), std::string(EXAMPLE_TEXT).substr(std::string(CKP_HEADER).size() + 1));
}

TEST_F(CheckpointFileTest, WriteThenLoadGivesTheSameEntriesAndMerges) {
    Checkpoint ckp;
    ckp["plain"] = "value";
    ckp["a!b"] = "1";
    // "a!b" is an entry of its own and also the start of this deeper key, so the two must stay
    // apart in the file.
    ckp["a!b!c!d"] = "deep value";
    ckp["a!e"] = "";
    ckp["z!y"] = "with  two spaces and trailing ";
    // The value itself contains ": ", so the reader has to split the line at the first one.
    ckp["zz"] = "x: y";
    ckp[""] = "empty key";
    ckp["!lead"] = "empty group name";
    for (bool gzip : {true, false}) {
        SCOPED_TRACE(gzip);
        std::string name = path(gzip ? "r.ckp.gz" : "r.ckp");
        ckp.setFileName(name);
        ckp.setCompression(gzip);
        ckp.dump(true);

        Checkpoint loaded;
        loaded["only_here"] = "survives";
        // Present in the file too, so loading overwrites it, while only_here is absent from the
        // file and stays.
        loaded["plain"] = "replaced";
        // The loading store is not told which format was written, so load() has to cope with gzip
        // and plain text on its own.
        loaded.setFileName(name);
        ASSERT_TRUE(loaded.load());
        Entries expected = entries_of(ckp);
        expected["only_here"] = "survives";
        EXPECT_EQ(entries_of(loaded), expected);
    }
}

TEST_F(CheckpointFileTest, LenientReaderAcceptsMoreThanTheWriter) {
    struct Case {
        const char *what;
        const char *text;
        Entries expected;
    };
    // Bare items are numbered from 0 again in each group. A "#" cuts the rest of the line but
    // leaves the space before it in the value, giving "v ", while trailing tabs are dropped. Space
    // indentation keeps a line in its group; a tab does not.
    std::vector<Case> cases = {
        {"unindented line leaves the group", "a:\n b: 1\nc: 2\n d: 3\n",
         {{"a!b", "1"}, {"c", "2"}, {"d", "3"}}},
        {"bare items are numbered", "a:\n x\n y\nb:\n z\n", {{"a!0", "x"}, {"a!1", "y"}, {"b!0", "z"}}},
        {"comments are cut", "k: v # note\n# whole line\n  \n", {{"k", "v "}}},
        {"name and colon opens a group", "  g  :\n   k: 1\n", {{"g!k", "1"}}},
        {"line ends of every kind", "a:\r\n b: 1\r c: 2\t\t\n", {{"a!b", "1"}, {"a!c", "2"}}},
        {"tab indentation leaves the group", "a:\n\tb: 1\n", {{"b", "1"}}},
        {"groups do not nest", "a:\n b:\n c: 1\n", {{"b!c", "1"}}},
        {"last line without line end", "a:\n b: 1", {{"a!b", "1"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Checkpoint ckp;
        std::istringstream in(c.text);
        // The stream form takes bare lines without a header.
        ckp.load(in);
        EXPECT_EQ(entries_of(ckp), c.expected);
    }
    // A value holding "#" comes back cut.
    Checkpoint hashed;
    hashed["k"] = "a#b";
    hashed.setFileName(path("h.ckp.gz"));
    hashed.dump(true);
    Checkpoint back;
    back.setFileName(path("h.ckp.gz"));
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back["k"], "a");
}

TEST_F(CheckpointFileTest, NoFileNameMeansNoFile) {
    Checkpoint ckp;
    ckp["k"] = "v";
    ckp.dump(true);
    ckp.dump(false);
    // Looking at the whole folder would also reveal a stray temporary file.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(CheckpointFileTest, UnforcedDumpsWaitForTheInterval) {
    Checkpoint ckp;
    ckp.setFileName(path("i.ckp.gz"));
    // An hour is far longer than the test takes, so the second unforced dump is certain to fall
    // within the interval.
    ckp.setDumpInterval(3600);
    ckp["k"] = "first";
    ckp.dump(false); // the first unforced dump of a run is written
    ckp["k"] = "second";
    ckp.dump(false);
    Checkpoint loaded;
    loaded.setFileName(path("i.ckp.gz"));
    ASSERT_TRUE(loaded.load());
    EXPECT_EQ(loaded["k"], "first");
    // A forced dump disregards the interval.
    ckp.dump(true);
    ASSERT_TRUE(loaded.load());
    EXPECT_EQ(loaded["k"], "second");
}

// Makes adaptDumpInterval callable from the test, which can then pass in a duration without having
// to make a real dump slow.
class IntervalProbe : public Checkpoint {
public:
    using Checkpoint::adaptDumpInterval;
};

TEST_F(CheckpointFileTest, SlowDumpsRaiseTheInterval) {
    struct Case {
        double interval;
        double seconds;
        double expected_interval;
        const char *note;
    };
    // The cases agree with a new interval of twenty times the dump time, rounded up, and applied
    // only if larger than the current one: 3.5 gives 70, 3.01 gives 60.2 and so 61, 0.1235 gives
    // 2.47 and so 3, while 2 gives 40 and leaves 60 alone.
    std::vector<Case> cases = {
        {60, 3.5, 70, "NOTE: 3.5 seconds to dump checkpoint file, increase to 70\n"},
        {60, 2, 60, ""},
        {60, 0.04, 60, ""},
        {60, 3.01, 61, "NOTE: 3.01 seconds to dump checkpoint file, increase to 61\n"},
        {1, 0.123456789, 3, "NOTE: 0.123457 seconds to dump checkpoint file, increase to 3\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        IntervalProbe ckp;
        ckp.setDumpInterval(c.interval);
        // In this state the console would print 3.500; the expected notes show 3.5 and 0.123457,
        // so the message must not inherit the format of std::cout.
        std::cout << std::fixed << std::setprecision(3); // as the console is after the header
        testing::internal::CaptureStdout();
        ckp.adaptDumpInterval(c.seconds);
        std::string out = testing::internal::GetCapturedStdout();
        // std::cout is shared by the whole process, so its default format is put back before later
        // output.
        std::cout.unsetf(std::ios_base::floatfield);
        std::cout << std::setprecision(6);
        EXPECT_EQ(out, c.note);
        EXPECT_EQ(ckp.getDumpInterval(), c.expected_interval);
    }
}

TEST_F(CheckpointFileTest, NumberedCopiesWithAllCheckpoints) {
    std::string prefix = path("pre");
    // out_prefix keeps a pointer into this string, so prefix must stay alive and unchanged through
    // the dumps below.
    Params::getInstance().out_prefix = &prefix[0];

    // Without numbered copies, any dump exceeds a zero interval and raises it.
    Checkpoint adapting;
    adapting.setFileName(path("a.ckp.gz"));
    adapting.setDumpInterval(0);
    testing::internal::CaptureStdout();
    adapting.dump(true);
    // The measured time varies from run to run, so just the fixed part of the note is compared.
    std::string note = testing::internal::GetCapturedStdout();
    EXPECT_NE(note.find("seconds to dump checkpoint file, increase to "), std::string::npos);
    EXPECT_GE(adapting.getDumpInterval(), 1);

    Params::getInstance().print_all_checkpoints = true;
    Checkpoint ckp;
    ckp.setFileName(path("main.ckp.gz"));
    ckp.setDumpInterval(0);
    ckp["k"] = "one";
    testing::internal::CaptureStdout();
    ckp.dump(true);
    ckp["k"] = "two";
    ckp.dump(true);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_EQ(ckp.getDumpInterval(), 0); // not adapted with numbered copies
    // Copies are numbered from 1, one per dump, and keep the state of their own dump; the main
    // file holds the latest.
    EXPECT_EQ(gunzip(prefix + ".1.ckp.gz"), std::string(CKP_HEADER) + "\nk: one\n");
    EXPECT_EQ(gunzip(prefix + ".2.ckp.gz"), std::string(CKP_HEADER) + "\nk: two\n");
    EXPECT_EQ(gunzip(path("main.ckp.gz")), std::string(CKP_HEADER) + "\nk: two\n");
    EXPECT_NE(access((prefix + ".3.ckp.gz").c_str(), F_OK), 0);
}

TEST_F(CheckpointFileTest, LeftoverTemporaryFileIsReportedAndReplaced) {
    // The existence of the .tmp file is what marks an interrupted writer; its content does not
    // matter.
    write_raw(path("t.ckp.gz.tmp"), "half a file");
    Checkpoint ckp;
    ckp.setFileName(path("t.ckp.gz"));
    ckp["k"] = "v";
    testing::internal::CaptureStdout();
    ckp.dump(true);
    std::string out = testing::internal::GetCapturedStdout();
    // This is a warning and not an error: the dump still completes and the leftover is gone
    // afterwards.
    EXPECT_EQ(out, "WARNING: Morvane was killed while writing temporary checkpoint file " +
                       path("t.ckp.gz.tmp") +
                       "\nWARNING: You should increase checkpoint interval from the default 60 "
                       "seconds\nWARNING: via -cptime option to avoid too frequent checkpoint "
                       "for large datasets\n");
    EXPECT_NE(access(path("t.ckp.gz.tmp").c_str(), F_OK), 0);
    EXPECT_EQ(gunzip(path("t.ckp.gz")), std::string(CKP_HEADER) + "\nk: v\n");
}

TEST_F(CheckpointFileTest, LoadOfMissingOrEmptyFileIsFalse) {
    Checkpoint ckp;
    ckp["k"] = "v";
    ckp.setFileName(path("missing.ckp.gz"));
    EXPECT_FALSE(ckp.load());
    // A file of zero length counts as no checkpoint: load() returns false and the entries in
    // memory stay.
    write_raw(path("empty.ckp.gz"), "");
    ckp.setFileName(path("empty.ckp.gz"));
    EXPECT_FALSE(ckp.load());
    EXPECT_EQ(entries_of(ckp), (Entries{{"k", "v"}}));
}

// Half a checkpoint is never resumed from: every cut-off or damaged copy of a written file is
// refused with a warning and leaves the store as it was.
TEST_F(CheckpointFileTest, CutOffOrDamagedFileIsNotLoaded) {
    Checkpoint written;
    // Many differing values keep the compressed file from shrinking to a few bytes, so the cuts
    // and flipped bits below hit real data.
    for (int i = 0; i < 2000; i++)
        written["entry!" + std::to_string(i)] = "value " + std::to_string(i * 7919);
    written.putBool("finished", false);
    written.setFileName(path("full.ckp.gz"));
    written.dump(true);
    const std::string raw = read_raw(path("full.ckp.gz"));
    std::vector<std::string> broken;
    // A gzip file ends with eight bytes of checksum and length. Cutting nine removes all of them
    // and one byte of data; cutting one leaves an incomplete length behind data that is intact.
    for (size_t cut : {size_t(40), raw.size() / 4, raw.size() / 2, raw.size() - 9, raw.size() - 1})
        broken.push_back(raw.substr(0, cut));
    // Flipping one bit keeps the size the same. The offset five from the end is the last checksum
    // byte, so there the text itself decompresses correctly and just the checksum disagrees.
    for (size_t offset : {raw.size() / 3, raw.size() / 2, raw.size() - 5}) {
        std::string damaged = raw;
        damaged[offset] = static_cast<char>(damaged[offset] ^ 0x04);
        broken.push_back(damaged);
    }
    for (size_t i = 0; i < broken.size(); i++) {
        SCOPED_TRACE(i);
        const std::string name = path("broken" + std::to_string(i) + ".ckp.gz");
        write_raw(name, broken[i]);
        Checkpoint ckp;
        // This entry must remain the sole one, so load() may not merge any lines it read before
        // noticing the damage.
        ckp["kept"] = "yes";
        ckp.setFileName(name);
        testing::internal::CaptureStdout();
        const bool loaded = ckp.load();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(loaded);
        EXPECT_EQ(out, "WARNING: Checkpoint file " + name + " is damaged or incomplete and is not used\n");
        EXPECT_EQ(entries_of(ckp), (Entries{{"kept", "yes"}}));
    }
    // The untouched file still loads in full, which shows that the refusals above come from the
    // damage.
    Checkpoint whole;
    whole.setFileName(path("full.ckp.gz"));
    ASSERT_TRUE(whole.load());
    EXPECT_EQ(whole.size(), written.size());
}

TEST_F(CheckpointFileTest, CustomHeader) {
    Checkpoint ckp;
    // Only the text is given; the writer puts "--- # " in front of it.
    ckp.setHeader("Model checkpoint");
    ckp.setCompression(false);
    ckp.setFileName(path("m.ckp"));
    ckp["k"] = "v";
    ckp.dump(true);
    EXPECT_EQ(read_raw(path("m.ckp")), "--- # Model checkpoint\nk: v\n");
    Checkpoint same;
    // The reader needs the same header, since a file with a different one is refused, as the next
    // test shows for a store with the default header.
    same.setHeader("Model checkpoint");
    same.setFileName(path("m.ckp"));
    ASSERT_TRUE(same.load());
    EXPECT_EQ(same["k"], "v");
}

TEST_F(CheckpointFileTest, BadFilesEndTheRun) {
    // Three kinds of first line: the known title without its version part, which is fatal, plain
    // foreign text, and a well-formed header of another kind. The last two just make load() return
    // false.
    write_raw(path("old.ckp"), "--- # Morvane Checkpoint\nk: v\n");
    write_raw(path("other.ckp"), "something else\nk: v\n");
    write_raw(path("custom.ckp"), "--- # Model checkpoint\nk: v\n");
    Checkpoint ckp;
    ckp.setFileName(path("old.ckp"));
    // The anchors at both ends require the error output to be this message and nothing more.
    EXPECT_EXIT(ckp.load(), ::testing::ExitedWithCode(2),
                "^" + literal("ERROR: Incompatible checkpoint file from version 1.5.X or older.\n"
                              "Either overwrite it with -redo option or run older version\n") +
                    "$");
    // Text of another kind under the name is not used, like a damaged file; the store stays.
    for (const char *other : {"other.ckp", "custom.ckp"}) {
        Checkpoint store;
        store["kept"] = "yes";
        store.setFileName(path(other));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(store.load());
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "WARNING: Invalid checkpoint file " + path(other) + " is not a checkpoint and is not used\n");
        EXPECT_EQ(entries_of(store), (Entries{{"kept", "yes"}}));
    }

    Checkpoint unwritable;
    unwritable.setFileName(path("no/such/dir/x.ckp.gz"));
    // The message names the final file and not the temporary one.
    EXPECT_EXIT(unwritable.dump(true), ::testing::ExitedWithCode(2),
                literal("Cannot write to file " + path("no/such/dir/x.ckp.gz")));
}

// A process killed at any moment of a dump loop leaves a complete, loadable file.
TEST_F(CheckpointFileTest, KilledDumpLeavesTheLastCompleteFile) {
    // Enough entries for a dump to take a noticeable time, so that the kill can hit it halfway.
    const int entries = 20000;
    std::string name = path("crash.ckp.gz");
    std::string temp = name + ".tmp";
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE(round);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child loops without an end and so does not return into the test framework; the
        // signal from the parent is what stops it.
        if (child == 0) {
            Checkpoint ckp;
            ckp.setFileName(name);
            for (int iteration = 1;; iteration++) {
                // All entries of one dump carry the same number, so a file mixed from two dumps
                // would show up as unequal values.
                for (int i = 0; i < entries; i++)
                    ckp.put("entry!" + std::to_string(i), iteration);
                ckp.put("iteration", iteration);
                ckp.dump(true);
            }
        }
        // Wait for a complete file, then for the next dump to be writing its temporary
        // file, and kill the writer right then.
        while (access(name.c_str(), F_OK) != 0)
            usleep(100);
        // The wait is bounded, at least 5 seconds with 100000 steps of 50 microseconds, so a
        // missed temporary file cannot hang the test. The kill is then sent anyway, as the file
        // must be complete at any moment.
        for (int waited = 0; access(temp.c_str(), F_OK) != 0 && waited < 100000; waited++)
            usleep(50);
        // Delays the kill by 0 to 2000 microseconds depending on the round, to hit different
        // points of the dump.
        usleep(round * 500);
        kill(child, SIGKILL);
        int status = 0;
        // The writer must be gone before the file is examined. Ending by signal also rules out
        // that the child quit by itself after an error.
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        Checkpoint loaded;
        loaded.setFileName(name);
        ASSERT_TRUE(loaded.load());
        // The extra one is the "iteration" entry.
        ASSERT_EQ(static_cast<int>(loaded.size()), entries + 1);
        std::string iteration = loaded["iteration"];
        for (int i = 0; i < entries; i++)
            ASSERT_EQ(loaded["entry!" + std::to_string(i)], iteration) << i;
    }
}

// ---------------------------------------------------------------------------------------
// Resumable components
// ---------------------------------------------------------------------------------------

class PlainComponent : public CheckpointFactory {
public:
    double value = 0;
    // This class does not override startCheckpoint, so the inherited one names the struct, which
    // is "CheckpointFactory". Start and end must pair up, or later keys of the shared store would
    // keep the prefix.
    void saveCheckpoint() override {
        startCheckpoint();
        getCheckpoint()->put("value", value);
        endCheckpoint();
        CheckpointFactory::saveCheckpoint();
    }
};

class BaseLevel : public CheckpointFactory {
public:
    double rate = 0;
    // Virtual, so when the object is a DerivedLevel, the methods of BaseLevel open "DerivedLevel"
    // and rate is stored as "DerivedLevel!rate".
    void startCheckpoint() override { getCheckpoint()->startStruct("BaseLevel"); }
    void saveCheckpoint() override {
        startCheckpoint();
        getCheckpoint()->put("rate", rate);
        endCheckpoint();
        CheckpointFactory::saveCheckpoint();
    }
    void restoreCheckpoint() override {
        CheckpointFactory::restoreCheckpoint();
        startCheckpoint();
        // An absent key leaves rate as it was, so restoring from an empty store changes nothing.
        getCheckpoint()->get("rate", rate);
        endCheckpoint();
    }
    bool hasCheckpoint() override {
        startCheckpoint();
        // The answer is held in a variable so that the struct can be closed before returning.
        bool has = getCheckpoint()->hasKey("rate");
        endCheckpoint();
        return has;
    }
};

class DerivedLevel : public BaseLevel {
public:
    std::vector<int> counts;
    void startCheckpoint() override { getCheckpoint()->startStruct("DerivedLevel"); }
    void saveCheckpoint() override {
        startCheckpoint();
        Checkpoint *ckp = getCheckpoint();
        // The size sets the padding of the element numbers, so saving and restoring must use the
        // same one: 11 counts are stored as "00" to "10", while a list of 10 would look for "0" to
        // "9".
        ckp->startList(static_cast<int>(counts.size()));
        for (int c : counts) {
            ckp->addListElement();
            ckp->put("count", c);
        }
        ckp->endList();
        endCheckpoint();
        // Called after the struct is closed, because the base level opens the same struct again;
        // nested, the key would become "DerivedLevel!DerivedLevel!rate".
        BaseLevel::saveCheckpoint();
    }
    // Does not resize counts: the caller gives it the saved length beforehand, and that length
    // decides how many elements are read.
    void restoreCheckpoint() override {
        BaseLevel::restoreCheckpoint();
        startCheckpoint();
        Checkpoint *ckp = getCheckpoint();
        ckp->startList(static_cast<int>(counts.size()));
        for (int &c : counts) {
            ckp->addListElement();
            ckp->get("count", c);
        }
        ckp->endList();
        endCheckpoint();
    }
};

TEST(ResumableComponents, BaseBehaviour) {
    Checkpoint ckp;
    CheckpointFactory base;
    EXPECT_EQ(base.getCheckpoint(), nullptr);
    base.setCheckpoint(&ckp);
    EXPECT_EQ(base.getCheckpoint(), &ckp);
    EXPECT_FALSE(base.hasCheckpoint());
    base.saveCheckpoint();
    base.restoreCheckpoint();
    EXPECT_TRUE(ckp.empty());

    PlainComponent plain;
    plain.setCheckpoint(&ckp);
    plain.value = 2.5;
    plain.saveCheckpoint();
    EXPECT_EQ(entries_of(ckp), (Entries{{"CheckpointFactory!value", "2.5"}}));
    EXPECT_EQ(key_of(ckp), "v"); // the prefix is as it was
}

TEST_F(CheckpointFileTest, ComponentLevelsShareTheMostDerivedStructAndRestoreFromFile) {
    Checkpoint ckp;
    ckp.setFileName(path("c.ckp.gz"));
    DerivedLevel saved;
    saved.setCheckpoint(&ckp);
    EXPECT_FALSE(saved.hasCheckpoint());
    saved.rate = 1.0 / 3.0;
    // Eleven counts push the list to two digits, so the last one, 15, is at index 10.
    saved.counts = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    saved.saveCheckpoint();
    EXPECT_EQ(entries_of(ckp).count("DerivedLevel!rate"), 1u);
    EXPECT_EQ(ckp["DerivedLevel!10!count"], "15");
    EXPECT_TRUE(saved.hasCheckpoint());
    ckp.dump(true);

    Checkpoint loaded;
    loaded.setFileName(path("c.ckp.gz"));
    ASSERT_TRUE(loaded.load());
    DerivedLevel restored;
    // Sized like the saved vector, as restoreCheckpoint relies on the length it finds.
    restored.counts.assign(11, 0);
    restored.setCheckpoint(&loaded);
    ASSERT_TRUE(restored.hasCheckpoint());
    restored.restoreCheckpoint();
    EXPECT_EQ(restored.rate, saved.rate); // stored so that it reads back exactly
    EXPECT_EQ(restored.counts, saved.counts);

    // An empty store restores nothing.
    Checkpoint empty;
    DerivedLevel untouched;
    untouched.rate = 4;
    untouched.counts = {1};
    untouched.setCheckpoint(&empty);
    // The list is still walked for its one element, but the key is absent, so the 1 stays.
    untouched.restoreCheckpoint();
    EXPECT_EQ(untouched.rate, 4);
    EXPECT_EQ(untouched.counts, std::vector<int>{1});
}

} // namespace
