// Reading a simulated 100 x 1,000,000 DNA alignment cut into 10,000 partitions by a RAxML-style
// file, against reading the same alignment unpartitioned (aim: at most twice the time).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include <unistd.h>

#include "alignment/superalignment.h"
#include "bench/bench_timing.h"
#include "main/phylotesting_names.h"
#include "utils/params.h"

namespace {

const int NSEQ = 100;
const int NSITE = 1000000;
const int NPART = 10000;

// Sequences descending from one ancestor with a few percent of changes, gaps and Ns.
void write_alignment(const std::string &file) {
    std::mt19937 engine(2026);
    std::uniform_int_distribution<int> base(0, 3), percent(0, 99);
    std::string ancestor(NSITE, 'A');
    for (char &c : ancestor)
        c = "ACGT"[base(engine)];
    std::ofstream out(file);
    out << NSEQ << " " << NSITE << "\n";
    std::string seq;
    for (int s = 0; s < NSEQ; s++) {
        seq = ancestor;
        for (char &c : seq) {
            const int p = percent(engine);
            if (p < 5)
                c = "ACGT"[base(engine)];
            else if (p == 5)
                c = base(engine) < 2 ? '-' : 'N';
        }
        out << "taxon" << s << "  " << seq << "\n";
    }
}

void write_partitions(const std::string &file) {
    std::ofstream out(file);
    const int length = NSITE / NPART;
    for (int p = 0; p < NPART; p++)
        out << "DNA, gene" << p << " = " << p * length + 1 << "-" << (p + 1) * length << "\n";
}

// The seconds of one read, console output discarded.
template <typename Read> double timed(Read read) {
    std::streambuf *console = std::cout.rdbuf();
    std::ostringstream sink;
    std::cout.rdbuf(sink.rdbuf());
    const auto start = bench_timing::Clock::now();
    read();
    const double seconds = bench_timing::seconds_since(start);
    std::cout.rdbuf(console);
    return seconds;
}

} // namespace

int main() {
    char folder[] = "/tmp/morvane_partition_bench.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string aln = std::string(folder) + "/aln.phy", parts = std::string(folder) + "/parts.txt";
    write_alignment(aln);
    write_partitions(parts);
    Params &params = Params::getInstance();
    params.setDefaults();
    verbose_mode = 0;

    const double plain = bench_timing::fastest_of(3, [&](int) {
        timed([&] {
            InputType intype;
            Alignment whole(aln.c_str(), nullptr, intype, "");
        });
    });
    const double partitioned = bench_timing::fastest_of(3, [&](int) {
        params.aln_file = const_cast<char *>(aln.c_str());
        params.partition_file = const_cast<char *>(parts.c_str());
        timed([&] { SuperAlignment super(params, detectSeqTypeName); });
    });
    // fastest_of times the whole round; the console redirection inside is negligible
    std::printf("%-58s %10.2f s\n", "read 100 x 1e6 DNA, unpartitioned", plain);
    std::printf("%-58s %10.2f s\n", "read 100 x 1e6 DNA, 10000 RAxML-style partitions", partitioned);
    std::printf("%-58s %10.2f x\n", "partitioned / unpartitioned (aim: at most 2)", partitioned / plain);
    std::remove(aln.c_str());
    std::remove(parts.c_str());
    rmdir(folder);
    return 0;
}
