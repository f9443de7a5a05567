// Dating the final tree of an analysis: the driver that hands tree, outgroups and dates to the
// least-squares dating code as texts and saves its report and dated trees.
#ifndef MORVANE_MAIN_TIMETREE_H
#define MORVANE_MAIN_TIMETREE_H

#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class PhyloTree;
class Params;

void doTimeTree(PhyloTree *tree);
void runLSD(PhyloTree *tree);

// Stops at set-up on dating options that could only fail after the whole analysis.
void checkDatingSettings(const Params &params);

// The texts in the dating code's input syntax.
void writeOutgroup(std::ostream &out, const char *outgroup);
std::string convertDate(std::string date);
void readDateFile(std::string fileName, std::set<std::string> &nodeNames,
                  std::unordered_map<std::string, std::string> &dates);
void readDateTaxName(std::set<std::string> &nodeNames,
                     std::unordered_map<std::string, std::string> &dates);
void writeDate(std::string dateFile, std::ostream &out, std::set<std::string> &nodeNames);

// The dating code's command line for the given tree text file, site count and base name.
std::vector<std::string> lsdWords(const Params &params, const std::string &treeName, size_t sites,
                                  const std::string &base);

#endif
