// Peak memory and time of reading large DNA alignments (2000 x 20000 and 500 x 100000 sites),
// quoted beside the size of the file. Each file is read in a child process of its own, so
// that the peak resident size the child reports is that of one read (with the tip-state store
// built from it) and nothing else.
//
// For comparison, with the columns kept a second time as lookup keys and copied whenever the
// pattern list grew (and no tip-state store), the same reads peaked at 440 MB (40 MB file)
// and 468 MB (50 MB file) on the development machine, in about the same time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "alignment/alignment.h"
#include "bench/bench_timing.h"
#include "main/startup.h"
#include "utils/banner.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"

namespace {

using bench_timing::Clock;
using bench_timing::seconds_since;

struct Shape {
    int nseq;
    int nsite;
};

// Sequences that descend from one ancestor with a few percent of changes each, so that
// columns repeat as in real data; every hundredth character is a gap or an N.
void write_phylip(const std::string &file, const Shape &shape) {
    std::mt19937 engine(777);
    std::uniform_int_distribution<int> base(0, 3), percent(0, 99);
    std::string ancestor(shape.nsite, 'A');
    for (char &c : ancestor)
        c = "ACGT"[base(engine)];
    std::ofstream out(file);
    out << shape.nseq << " " << shape.nsite << "\n";
    std::string row;
    for (int s = 0; s < shape.nseq; s++) {
        row = ancestor;
        for (char &c : row) {
            const int p = percent(engine);
            if (p < 5)
                c = "ACGT"[base(engine)];
            else if (p == 5)
                c = (base(engine) < 2) ? '-' : 'N';
        }
        out << "seq" << s << " " << row << "\n";
    }
}

long file_bytes(const std::string &file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    return static_cast<long>(in.tellg());
}

// In the child: reads the file, builds the tip states, reports the patterns and seconds
// through the pipe.
[[noreturn]] void read_in_child(const std::string &file, int pipe_out) {
    std::ostringstream sink;
    std::cout.rdbuf(sink.rdbuf());
    const auto start = Clock::now();
    InputType intype;
    Alignment aln(file.c_str(), nullptr, intype, "");
    const TipStates &tips = aln.getTipStates();
    const double seconds = seconds_since(start);
    char line[128];
    const int n = std::snprintf(line, sizeof(line), "%d %d %.3f\n", aln.getNPattern(),
                                static_cast<int>(tips.getPaddedPatternCount()), seconds);
    if (write(pipe_out, line, n) != n)
        _exit(1);
    _exit(0);
}

void measure(const std::string &file, const Shape &shape) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        read_in_child(file, fds[1]);
    }
    close(fds[1]);
    char line[128] = {0};
    const ssize_t got = read(fds[0], line, sizeof(line) - 1);
    close(fds[0]);
    int status = 0;
    struct rusage usage;
    wait4(child, &status, 0, &usage);
    int npattern = 0, padded = 0;
    double seconds = 0.0;
    if (got <= 0 || std::sscanf(line, "%d %d %lf", &npattern, &padded, &seconds) != 3 || status != 0) {
        std::cout << shape.nseq << " x " << shape.nsite << ": the read failed" << std::endl;
        return;
    }
    const double raw_mb = file_bytes(file) / 1e6;
    const double peak_mb = usage.ru_maxrss / 1e3; // kilobytes on Linux
    std::printf("%d x %d DNA: file %.1f MB, %d patterns (%d padded), read in %.2f s, peak %.0f MB "
                "(%.1f x the file)\n",
                shape.nseq, shape.nsite, raw_mb, npattern, padded, seconds, peak_mb, peak_mb / raw_mb);
}

} // namespace

int main() {
    // The kernel level a run without -lk would use on this processor.
    set_kernel_config(std::min(static_cast<int>(LK_AVX_FMA), usable_kernel_level(instrset_detect(), hasFMA3())));
    char folder[] = "/tmp/morvane-alignment-memory-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    for (const Shape &shape : {Shape{2000, 20000}, Shape{500, 100000}}) {
        const std::string file = std::string(folder) + "/aln_" + std::to_string(shape.nseq) + ".phy";
        write_phylip(file, shape);
        std::cout.flush();
        measure(file, shape);
        std::remove(file.c_str());
    }
    rmdir(folder);
    return 0;
}
