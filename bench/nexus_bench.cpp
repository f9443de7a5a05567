// Reading and pattern-compressing a generated 2000 x 10000 DNA alignment from a NEXUS file
// (plain and gzip): NCL's parse of the DATA block, then the conversion into site patterns.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include <unistd.h>

#include "alignment/alignment.h"
#include "bench/bench_timing.h"
#include "nclextra/mcharactersblock.h"
#include "nclextra/myreader.h"
#include "utils/gzstream.h"
#include "utils/params.h"

namespace {

using bench_timing::Clock;
using bench_timing::seconds_since;

const int NSEQ = 2000;
const int NSITE = 10000;

// Rows that descend from one ancestor with a few percent of changes each, so that columns
// repeat as in real data; about one character in a hundred is a gap or an N.
std::string generate_nexus() {
    std::mt19937 engine(2024);
    std::uniform_int_distribution<int> base(0, 3), percent(0, 99);
    std::string ancestor(NSITE, 'A');
    for (char &c : ancestor)
        c = "ACGT"[base(engine)];
    std::ostringstream text;
    text << "#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=" << NSEQ << " NCHAR=" << NSITE
         << ";\nFORMAT DATATYPE=DNA MISSING=? GAP=-;\nMATRIX\n";
    for (int i = 0; i < NSEQ; i++) {
        std::string row = ancestor;
        for (char &c : row) {
            const int p = percent(engine);
            if (p < 5)
                c = "ACGT"[base(engine)];
            else if (p == 5)
                c = base(engine) < 2 ? '-' : 'N';
        }
        text << "seq" << i << " " << row << "\n";
    }
    text << ";\nEND;\n";
    return text.str();
}

double time_parse_only(const std::string &file) {
    const auto start = Clock::now();
    NxsTaxaBlock taxa;
    MAssumptionsBlock assumptions(&taxa);
    MDataBlock data(&taxa, &assumptions);
    MyReader reader(file.c_str());
    reader.Add(&taxa);
    reader.Add(&assumptions);
    reader.Add(&data);
    MyToken token(reader.inf);
    reader.Execute(token);
    return seconds_since(start);
}

// Console output is dropped while it lives.
struct QuietConsole {
    std::ostringstream sink;
    std::streambuf *console = std::cout.rdbuf(sink.rdbuf());
    ~QuietConsole() { std::cout.rdbuf(console); }
};

// NCL's parse and the conversion into patterns.
double time_read_nexus(const std::string &file, int &npattern) {
    QuietConsole quiet;
    const auto start = Clock::now();
    Alignment aln;
    aln.readNexus(file.c_str());
    npattern = aln.getNPattern();
    return seconds_since(start);
}

} // namespace

int main() {
    Params::getInstance().setDefaults();
    char folder[] = "/tmp/nexus_bench.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string plain = std::string(folder) + "/aln.nex";
    const std::string packed = plain + ".gz";
    {
        const std::string text = generate_nexus();
        std::ofstream(plain) << text;
        ogzstream gz(packed.c_str());
        gz << text;
    }
    std::cout << NSEQ << " x " << NSITE << " DNA, NEXUS DATA block" << std::endl;
    for (const std::string &file : {plain, packed}) {
        const char *kind = file == plain ? "plain" : "gzip ";
        int npattern = 0;
        const double parse = time_parse_only(file);
        const double total = time_read_nexus(file, npattern);
        std::cout << kind << ": NCL parse " << parse << " s, parse and compress into patterns " << total << " s ("
                  << npattern << " patterns)" << std::endl;
    }
    std::remove(plain.c_str());
    std::remove(packed.c_str());
    rmdir(folder);
    return 0;
}
