// Reading and pattern-compressing a generated 2000 x 10000 DNA alignment: from a PHYLIP file
// (plain and gzip) and from raw sequences in memory.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "alignment/alignment.h"
#include "bench/bench_timing.h"
#include "utils/gzstream.h"
#include "utils/params.h"

namespace {

using bench_timing::Clock;
using bench_timing::seconds_since;

const int NSEQ = 2000;
const int NSITE = 10000;

// Sequences that descend from one ancestor with a few percent of changes each, so that
// columns repeat as in real data; every hundredth character is a gap or an N.
std::vector<std::string> generate_sequences() {
    std::mt19937 engine(12345);
    std::uniform_int_distribution<int> base(0, 3), percent(0, 99);
    std::string ancestor(NSITE, 'A');
    for (char &c : ancestor)
        c = "ACGT"[base(engine)];
    std::vector<std::string> seqs(NSEQ, ancestor);
    for (std::string &s : seqs)
        for (char &c : s) {
            const int p = percent(engine);
            if (p < 5)
                c = "ACGT"[base(engine)];
            else if (p == 5)
                c = (base(engine) < 2) ? '-' : 'N';
        }
    return seqs;
}

// Reads the file with the file constructor, console output discarded.
double time_file_read(const std::string &file, int &npattern) {
    std::streambuf *console = std::cout.rdbuf();
    std::ostringstream sink;
    std::cout.rdbuf(sink.rdbuf());
    const auto start = Clock::now();
    InputType intype;
    Alignment aln(file.c_str(), nullptr, intype, "");
    const double seconds = seconds_since(start);
    std::cout.rdbuf(console);
    npattern = aln.getNPattern();
    return seconds;
}

} // namespace

int main() {
    Params &params = Params::getInstance();
    params.setDefaults();
    const std::vector<std::string> seqs = generate_sequences();

    char folder[] = "/tmp/alignment_bench.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string plain = std::string(folder) + "/aln.phy";
    const std::string packed = std::string(folder) + "/aln.phy.gz";
    {
        std::ofstream out(plain);
        ogzstream gz(packed.c_str());
        out << NSEQ << " " << NSITE << "\n";
        gz << NSEQ << " " << NSITE << "\n";
        for (int i = 0; i < NSEQ; i++) {
            out << "seq" << i << " " << seqs[i] << "\n";
            gz << "seq" << i << " " << seqs[i] << "\n";
        }
        gz.close();
    }

    std::printf("DNA alignment of %d sequences x %d sites\n", NSEQ, NSITE);
    int npattern = 0;
    params.compute_seq_composition = false;
    double t = time_file_read(plain, npattern);
    std::printf("%-58s %7.3f s (%d patterns)\n", "read + compress PHYLIP file", t, npattern);
    t = time_file_read(packed, npattern);
    std::printf("%-58s %7.3f s\n", "read + compress gzip PHYLIP file", t);
    params.compute_seq_composition = true;
    params.suppress_list_of_sequences = 1;
    t = time_file_read(plain, npattern);
    std::printf("%-58s %7.3f s\n", "read + compress + summary and composition test", t);

    // Pattern construction alone, from the raw sequences.
    std::streambuf *console = std::cout.rdbuf();
    std::ostringstream sink;
    std::cout.rdbuf(sink.rdbuf());
    Alignment aln;
    for (int i = 0; i < NSEQ; i++)
        aln.seq_names.push_back("seq" + std::to_string(i));
    std::vector<std::string> copy = seqs;
    const auto start = Clock::now();
    aln.buildPattern(copy, nullptr, NSEQ, NSITE);
    t = seconds_since(start);
    std::cout.rdbuf(console);
    std::printf("%-58s %7.3f s\n", "pattern construction from raw sequences (buildPattern)", t);

    std::remove(plain.c_str());
    std::remove(packed.c_str());
    rmdir(folder);
    return 0;
}
