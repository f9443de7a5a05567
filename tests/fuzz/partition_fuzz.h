// The partition-definition mode of the fuzz driver: RAxML-style files, NEXUS SETS blocks (cut
// from -s, holding their own data, naming files), folders and comma lists of alignments, each
// plain, gzip-compressed or behind a byte-order mark.
#ifndef MORVANE_TESTS_FUZZ_PARTITION_FUZZ_H
#define MORVANE_TESTS_FUZZ_PARTITION_FUZZ_H

#include <random>
#include <string>

namespace partition_fuzz {

// A random input: a mutation of the corpus entry of a randomly chosen form. The kind names
// the form, then "+" options: how its files are stored (gz, bom) and the run options
// st=TYPE (-st), sub=K (--subsample), keep (-keep_empty_seq), unlinked (-S), as in
// "nexus+gz+bom+st=CODON".
void generate(std::mt19937_64 &rng, std::string &kind, std::string &text);

// Reads the input as a run would, in the calling (child) process: the files are written to
// a fresh folder made the working directory, the command line is parsed and the partitioned
// alignment built; the partitions of a RAxML-style file or a plain SETS block must hold the
// sites their lists count by a second, simpler reading, and definitions read from -s are written back as a
// RAxML-style and a NEXUS file and read again, which must give the same partitions (an
// abort otherwise). Returns 0;
// a refused input ends the process through the program's fatal error (exit code 2), which
// must have written a line starting with "ERROR: " (an abort otherwise).
int run(const std::string &kind, const std::string &text);

} // namespace partition_fuzz

#endif
