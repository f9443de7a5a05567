// The fuzz mode "treelists" of morvane_fuzz: the hand-written files of the tree assessments,
// as the program reads them. Three kinds of input:
//   fixai      a -fixai file of "alpha p_invar" pairs, read with its range checks;
//   treeset    a file of trees read as a set, as --gcf reads its gene trees;
//   usertrees  a -z file of user trees, evaluated on a five-taxon alignment under JC; the kinds
//              usertrees_zb and usertrees_treediff add the resampling tests (-zb 1000 -zw -au)
//              and the exclusion of duplicate trees (-treediff).
// Inputs are line-level mutations (cuts, repeated, dropped and swapped lines, hostile numbers
// and tokens) of a small corpus per kind.
#ifndef MORVANE_TESTS_FUZZ_TREELISTS_FUZZ_H
#define MORVANE_TESTS_FUZZ_TREELISTS_FUZZ_H

#include <random>
#include <string>

namespace treelists_fuzz {

// True for the kinds of this mode.
bool handles(const std::string &kind);
// The kind of the index-th fresh input.
std::string kind_of(long index);
// A fresh input of the kind.
std::string generate(std::mt19937_64 &rng, const std::string &kind);
// Runs one input in the child process; returns its exit code (fatal errors exit with 2).
int run(const std::string &kind, const std::string &text);

} // namespace treelists_fuzz

#endif
