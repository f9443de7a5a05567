// The program's banner line and the processor's instruction-set level.
#ifndef MORVANE_UTILS_BANNER_H
#define MORVANE_UTILS_BANNER_H

#include <functional>
#include <ostream>
#include <string>

// Version text (major.minor.patch) of this build.
extern const char MORVANE_VERSION_TEXT[];

// True in the MPI executable; the entry of that build sets it before anything is printed,
// so that the banner names the MPI flavour.
extern bool banner_names_mpi;

// Writes the banner: program, flavour, version, platform, build date, credit lines and a
// blank line.
void printCopyright(std::ostream &out);

// "Linux 64-bit" on this platform.
std::string getOSName();

// User CPU time of this process in seconds.
double getCPUTime();

// Instruction-set level, 0 to 11: 0 x86, 1 SSE, 2 SSE2, 3 SSE3, 4 SSSE3, 5 SSE4.1,
// 6 SSE4.2 with POPCNT, 7 AVX, 8 AVX2, 9 AVX-512F, 10 AVX-512VL, 11 AVX-512BW and DQ.
// Detected once per process and kept.
int instrset_detect();

bool hasFMA3();
bool hasFMA4();
bool hasXOP();
bool hasF16C();
bool hasAVX512ER();

// Lowers the kept instruction-set level to at most max_level (after detecting it when that
// has not happened yet), as if the processor were older. The feature tests follow the
// lowered level. Lets tests exercise the paths of older processors.
void instrset_limit(int max_level);

// Name of an instruction-set level as the host line prints it ("SSE2", "AVX2", ...).
const char *instrset_name(int level);

// The level computation on given processor answers, for any processor: cpuid(leaf, subleaf,
// regs) fills EAX, EBX, ECX, EDX; xgetbv() returns the extended control register 0. Both
// are asked only when the climb reaches them, in the order real hardware allows.
using CpuidReader = std::function<void(unsigned leaf, unsigned subleaf, unsigned regs[4])>;
using XgetbvReader = std::function<unsigned long long()>;
int instrset_level(const CpuidReader &cpuid, const XgetbvReader &xgetbv);

#endif
