// Banner line and instruction-set detection.
#include "utils/banner.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

TEST(Banner, FirstLineNamesVersionPlatformAndBuildDate) {
    for (bool mpi : {false, true}) {
        banner_names_mpi = mpi;
        std::ostringstream out;
        printCopyright(out);
        // The flag is global state shared with the other tests, so it goes back to false before
        // any check runs.
        banner_names_mpi = false;
        const std::string text = out.str();
        const std::string first = text.substr(0, text.find('\n'));
        const std::string expected_start = std::string(mpi ? "Morvane MPI" : "Morvane") + " version 1.0.0 for Linux x86 64-bit built ";
        EXPECT_EQ(first.substr(0, expected_start.size()), expected_start) << first;
        // The day takes two characters, with a leading space below 10 as in __DATE__, so a
        // one-digit day shows two spaces after the month.
        EXPECT_TRUE(std::regex_match(first.substr(expected_start.size()),
                                     std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] 20[0-9][0-9]")))
            << first;
        // Banner line, three credit lines, one blank line.
        std::istringstream lines(text);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            count++;
            // Only the fifth line may be empty; the newline that ends it does not make getline
            // return a sixth.
            EXPECT_EQ(line.empty(), count == 5) << "line " << count << ": " << line;
        }
        EXPECT_EQ(count, 5);
    }
    EXPECT_EQ(getOSName(), "Linux 64-bit");
}

// A processor described by its CPUID answers; unknown leaves answer zeros.
struct FakeCpu {
    std::map<unsigned, std::array<unsigned, 4>> leaves;
    unsigned long long xcr0 = 0;
    bool xgetbv_called = false;

    int level() {
        // The detection takes its facts through two callbacks, one for CPUID and one for XCR0, so
        // it runs on invented processors. The four answers are EAX, EBX, ECX and EDX in this
        // order.
        return instrset_level(
            [this](unsigned leaf, unsigned, unsigned regs[4]) {
                auto it = leaves.find(leaf);
                for (int i = 0; i < 4; i++)
                    regs[i] = it == leaves.end() ? 0 : it->second[i];
            },
            [this]() {
                xgetbv_called = true;
                return xcr0;
            });
    }
};

// The masks build on one another, so a case can drop or add single bits: clearing bit 23 gives the
// case without MMX, and bit 26 adds SSE2.
const unsigned EDX_BASE = (1u << 0) | (1u << 23) | (1u << 15) | (1u << 24) | (1u << 25);
const unsigned EDX_SSE2 = EDX_BASE | (1u << 26);
const unsigned ECX_SSE42 = (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 23);
const unsigned ECX_AVX = ECX_SSE42 | (1u << 27) | (1u << 28);

FakeCpu cpu(unsigned ecx, unsigned edx, unsigned long long xcr0 = 6, unsigned ebx7 = 0, unsigned eax13 = 0) {
    FakeCpu c;
    // Leaf 0 answers with the highest basic leaf, so 13 lets leaves 7 and 13 be consulted.
    c.leaves[0] = {13, 0, 0, 0};
    c.leaves[1] = {0, 0, ecx, edx};
    c.leaves[7] = {0, ebx7, 0, 0};
    c.leaves[13] = {eax13, 0, 0, 0};
    c.xcr0 = xcr0;
    return c;
}

TEST(InstructionSet, LevelClimbsUntilTheFirstMissingFeature) {
    const unsigned AVX2 = 1u << 5, F = 1u << 16, VL = 1u << 31, DQ = 1u << 17, BW = 1u << 30;
    // The cases that reach level 9 or more have both of these leaf 13 bits and the full XCR0 mask.
    // Clearing bit 7 of 0xE6 leaves 0x66, and the level stays at 8.
    const unsigned ZMM = (1u << 5) | (1u << 6);
    const unsigned long long ZMM_ON = 0xE6;  // XCR0: SSE, AVX, opmask and both ZMM parts enabled
    struct Case {
        FakeCpu c;
        int level;
        const char *what;
    } cases[] = {
        {cpu(0, EDX_BASE & ~(1u << 23)), 0, "no MMX"},
        {cpu(0, EDX_BASE), 1, "SSE only"},
        {cpu(0, EDX_SSE2), 2, "SSE2"},
        {cpu(1u << 0, EDX_SSE2), 3, "SSE3"},
        {cpu((1u << 0) | (1u << 9), EDX_SSE2), 4, "SSSE3"},
        {cpu((1u << 0) | (1u << 9) | (1u << 19) | (1u << 20), EDX_SSE2), 5, "SSE4.2 without POPCNT"},
        {cpu(ECX_SSE42, EDX_SSE2), 6, "SSE4.2, no OSXSAVE"},
        {cpu(ECX_AVX, EDX_SSE2, 2), 6, "AVX state disabled by the system"},
        {cpu(ECX_AVX, EDX_SSE2), 7, "AVX"},
        {cpu(ECX_AVX, EDX_SSE2, 6, AVX2), 8, "AVX2 without AVX-512"},
        {cpu(ECX_AVX, EDX_SSE2, 6, AVX2 | F, 1u << 5), 8, "AVX-512F without ZMM state"},
        {cpu(ECX_AVX, EDX_SSE2, ZMM_ON, AVX2 | F, ZMM), 9, "AVX-512F"},
        {cpu(ECX_AVX, EDX_SSE2, 6, AVX2 | F | VL | DQ | BW, ZMM), 8, "AVX-512 state disabled by the system"},
        {cpu(ECX_AVX, EDX_SSE2, ZMM_ON & ~0x80ull, AVX2 | F, ZMM), 8, "upper ZMM registers not enabled"},
        {cpu(ECX_AVX, EDX_SSE2, ZMM_ON, AVX2 | F | VL | DQ, ZMM), 10, "AVX-512VL, no BW"},
        {cpu(ECX_AVX, EDX_SSE2, ZMM_ON, AVX2 | F | VL | DQ | BW, ZMM), 11, "AVX-512BW and DQ"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.c.level(), c.level) << c.what;

    FakeCpu no_leaves;
    EXPECT_EQ(no_leaves.level(), 0);
    // Bit 28 claims AVX while bit 27, OSXSAVE, is missing, so the level has to stop at 6 without
    // XCR0 being read.
    FakeCpu no_osxsave = cpu(ECX_SSE42 | (1u << 28), EDX_SSE2);
    EXPECT_EQ(no_osxsave.level(), 6);
    EXPECT_FALSE(no_osxsave.xgetbv_called) << "XGETBV faults when the system has not enabled it";
}

// The processor's flags as the operating system reports them.
static std::set<std::string> cpuinfo_flags() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    std::set<std::string> flags;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::string word;
            while (words >> word)
                flags.insert(word);
            // The first flags line is enough, as the block repeats for each logical processor.
            break;
        }
    }
    return flags;
}

TEST(InstructionSet, DetectsThisProcessorAsTheSystemReportsIt) {
    const std::set<std::string> f = cpuinfo_flags();
    if (f.empty())
        GTEST_SKIP() << "no /proc/cpuinfo";
    auto has = [&](const char *name) { return f.count(name) > 0; };
    int expected = 0;
    const char *ladder[] = {"sse2", "pni", "ssse3", "sse4_1", "sse4_2", "avx", "avx2", "avx512f", "avx512vl"};
    // The position in the ladder gives the level: sse2 at index 0 is 2, avx at index 5 is 7. The
    // loop ends at the first missing flag, so later ones cannot raise the level.
    for (int i = 0; i < 9 && has(ladder[i]); i++)
        expected = i + 2;
    // Level 6 asks for POPCNT as well as SSE4.2, matching the case above that stays at 5.
    if (expected == 6 && !has("popcnt"))
        expected = 5;
    if (expected == 10 && has("avx512bw") && has("avx512dq"))
        expected = 11;
    EXPECT_EQ(instrset_detect(), expected);
    EXPECT_EQ(instrset_detect(), expected);
    // The flag alone is not enough: the level must also reach 7, or 9 for AVX512ER.
    EXPECT_EQ(hasFMA3(), expected >= 7 && has("fma"));
    EXPECT_EQ(hasF16C(), expected >= 7 && has("f16c"));
    EXPECT_EQ(hasAVX512ER(), expected >= 9 && has("avx512er"));
}

// The child's exit code carries the verdict: 0 only if the limit of 6 takes effect, both feature
// tests turn false and a later limit of 9 leaves the level at 6.
TEST(InstructionSet, LoweredLevelSwitchesFeatureTestsOff) {
    // In a child process: the lowered level stays for the rest of the process.
    EXPECT_EXIT(
        {
            instrset_limit(6);
            const bool ok = instrset_detect() == 6 && !hasFMA3() && !hasF16C();
            instrset_limit(9);  // never raises
            std::exit(ok && instrset_detect() == 6 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(InstructionSet, LevelNames) {
    // Levels 9, 10 and 11 share one name, so the name does not tell them apart.
    const char *names[] = {"x86", "SSE", "SSE2", "SSE3", "SSSE3", "SSE4.1", "SSE4.2", "AVX", "AVX2", "AVX512", "AVX512", "AVX512"};
    for (int level = 0; level <= 11; level++)
        EXPECT_STREQ(instrset_name(level), names[level]) << level;
}
