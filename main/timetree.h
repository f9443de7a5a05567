// Dating the final tree of an analysis: the driver that hands tree, outgroups and dates to the
// least-squares dating code as texts and saves its report and dated trees.
#ifndef MORVANE_MAIN_TIMETREE_H
#define MORVANE_MAIN_TIMETREE_H

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class PhyloTree;
class Params;

// What the dating code (least-squares dating and the MCMCTree export) reads of the program's
// settings, taken by the pipeline that runs it; the fields keep the names of the settings
// record.
struct DatingSettings {
    const char *out_prefix = nullptr;
    const char *user_file = nullptr;
    const char *root = nullptr;
    std::string dating_method;
    std::string dating_options;
    std::string date_file;
    std::string date_tip;
    std::string date_root;
    bool date_with_outgroup = false;
    bool date_debug = false;
    int date_replicates = 0;
    double clock_stddev = 0.0;
    double date_outlier = 0.0;
    int mcmc_clock = 0;
    std::string mcmc_bds;
    std::string mcmc_iter;
    int partition_type = 0;

    static DatingSettings fromParams(const Params &params);
};

void doTimeTree(PhyloTree *tree, const DatingSettings &settings);
void runLSD(PhyloTree *tree, const DatingSettings &settings);

// Stops at set-up on dating options, rate groups and dates that could only fail after the whole
// analysis: what the dating code's option reader refuses, unreadable files, dates that are not
// dates or that no tree can satisfy.
void checkDatingSettings(const DatingSettings &settings);
// Once the taxa are known, before the search: every taxon a date names exists, and the
// confidence intervals fit in memory.
void checkDatingInput(const DatingSettings &settings, const std::vector<std::string> &taxa);

// The texts in the dating code's input syntax.
void writeOutgroup(std::ostream &out, const char *outgroup);
std::string convertDate(std::string date);
// The decimal years a date allows, read with whole years as written (entry 0) and as any day of
// their year (entry 1), the two ways the dating code reads them; open ends are infinite.
struct DateSpan {
    double low[2] = {0, 0}, high[2] = {0, 0};
};
// One line of a date file: its date text, line number and span (`dated` false for "NA").
struct DateEntry {
    std::string text;
    int line;
    bool dated;
    DateSpan span;
};
// Reads and checks a date file (names checked against the tree's when a set is given); the
// entries by key, a later line replacing an earlier one.
std::map<std::string, DateEntry> readDateEntries(const std::string &fileName,
                                                 const std::set<std::string> *nodeNames);
// Stops with a fatal error naming both dates when a date belongs to an ancestor (the common
// ancestor of a superset of taxa, or the root) but lies after the other, which no tree can
// satisfy.
void checkDatesAgree(const std::map<std::string, DateEntry> &entries, const std::string &rootDate,
                     const std::string &tipDate);
void readDateFile(std::string fileName, std::set<std::string> &nodeNames,
                  std::unordered_map<std::string, std::string> &dates);
void readDateTaxName(std::set<std::string> &nodeNames,
                     std::unordered_map<std::string, std::string> &dates);
void writeDate(std::string dateFile, std::ostream &out, std::set<std::string> &nodeNames,
               const DatingSettings &settings);

// The dating code's command line for the given tree text file, site count and base name.
std::vector<std::string> lsdWords(const DatingSettings &settings, const std::string &treeName, size_t sites,
                                  const std::string &base);

#endif
