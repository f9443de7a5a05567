// Banner line and instruction-set detection.
#include "utils/banner.h"

#include <cpuid.h>
#include <sys/resource.h>

#include <algorithm>

#ifndef MORVANE_VERSION
#define MORVANE_VERSION "0.0.0"
#endif

const char MORVANE_VERSION_TEXT[] = MORVANE_VERSION;

bool banner_names_mpi = false;

std::string getOSName() {
    return "Linux " + std::to_string(8 * sizeof(void *)) + "-bit";
}

double getCPUTime() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1.0e6;
}

// The platform text of the banner: the operating system named with its processor family.
static std::string banner_platform() {
    std::string os = getOSName();
    size_t pos = os.find("Mac OS X");
    if (pos != std::string::npos)
        return os.replace(pos, 8, "MacOS Intel");
    pos = os.find("Linux");
    if (pos != std::string::npos)
        os.replace(pos, 5, "Linux x86");
    return os;
}

void printCopyright(std::ostream &out) {
    // __DATE__ reads "Mmm dd yyyy" with the day right-aligned in two characters.
    out << "Morvane";
    if (banner_names_mpi)
        out << " MPI";
    out << " version " << MORVANE_VERSION_TEXT << " for " << banner_platform() << " built "
        << __DATE__ << std::endl;
    out << "Developed by the Morvane development team." << std::endl;
    out << "Maximum-likelihood phylogenetics: model selection, tree search, branch support," << std::endl;
    out << "simulation and dating in one program, with contributions from its users." << std::endl;
    out << std::endl;
}

// ---------------------------------------------------------------------------------------
// Instruction-set level
// ---------------------------------------------------------------------------------------

static bool bit(unsigned value, int position) { return (value >> position) & 1u; }

int instrset_level(const CpuidReader &cpuid, const XgetbvReader &xgetbv) {
    unsigned regs[4];                 // EAX, EBX, ECX, EDX
    cpuid(0, 0, regs);
    if (regs[0] == 0)
        return 0;
    cpuid(1, 0, regs);
    const unsigned ecx = regs[2], edx = regs[3];
    if (!bit(edx, 0) || !bit(edx, 23) || !bit(edx, 15) || !bit(edx, 24) || !bit(edx, 25))
        return 0;
    if (!bit(edx, 26)) return 1;
    if (!bit(ecx, 0)) return 2;
    if (!bit(ecx, 9)) return 3;
    if (!bit(ecx, 19)) return 4;
    if (!bit(ecx, 20) || !bit(ecx, 23)) return 5;
    // XGETBV exists only when the operating system has enabled it (OSXSAVE).
    if (!bit(ecx, 27)) return 6;
    const unsigned long long xcr0 = xgetbv();
    if ((xcr0 & 6) != 6 || !bit(ecx, 28)) return 6;
    cpuid(7, 0, regs);
    const unsigned ebx7 = regs[1];
    if (!bit(ebx7, 5)) return 7;
    if (!bit(ebx7, 16)) return 8;
    cpuid(0xD, 0, regs);
    if (!bit(regs[0], 5) || !bit(regs[0], 6)) return 8;
    // Leaf 13 tells what the processor can save, not what the operating system has enabled:
    // without the opmask and both ZMM state parts in XCR0 every AVX-512 instruction faults.
    if ((xcr0 & 0xE0) != 0xE0) return 8;
    if (!bit(ebx7, 31)) return 9;
    if (bit(ebx7, 17) && bit(ebx7, 30)) return 11;
    return 10;
}

static void hardware_cpuid(unsigned leaf, unsigned subleaf, unsigned regs[4]) {
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
}

static unsigned long long hardware_xgetbv() {
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<unsigned long long>(hi) << 32) | lo;
}

// Process-wide level; -1 until detected. Written before any thread starts.
static int instrset_cache = -1;

int instrset_detect() {
    if (instrset_cache >= 0)
        return instrset_cache;
    instrset_cache = 0;
    instrset_cache = instrset_level(hardware_cpuid, hardware_xgetbv);
    return instrset_cache;
}

void instrset_limit(int max_level) {
    instrset_cache = std::min(instrset_detect(), std::max(max_level, 0));
}

static bool has_basic_cpuid() {
    unsigned regs[4];
    hardware_cpuid(0, 0, regs);
    return regs[0] != 0;
}

// ECX or EBX bit of a CPUID leaf, asked only when the level reaches min_level.
static bool feature_bit(int min_level, unsigned leaf, int reg, int position) {
    if (instrset_detect() < min_level || !has_basic_cpuid())
        return false;
    unsigned regs[4] = {0, 0, 0, 0};
    if (leaf >= 0x80000000u) {
        if (!__get_cpuid(leaf, &regs[0], &regs[1], &regs[2], &regs[3]))
            return false;
    } else {
        hardware_cpuid(leaf, 0, regs);
    }
    return bit(regs[reg], position);
}

bool hasFMA3() { return feature_bit(7, 1, 2, 12); }
bool hasFMA4() { return feature_bit(7, 0x80000001u, 2, 16); }
bool hasXOP() { return feature_bit(7, 0x80000001u, 2, 11); }
bool hasF16C() { return feature_bit(7, 1, 2, 29); }
bool hasAVX512ER() { return feature_bit(9, 7, 1, 27); }

const char *instrset_name(int level) {
    static const char *const names[] = {"x86", "SSE", "SSE2", "SSE3", "SSSE3", "SSE4.1",
                                        "SSE4.2", "AVX", "AVX2", "AVX512"};
    if (level < 0)
        level = 0;
    return names[std::min(level, 9)];
}
