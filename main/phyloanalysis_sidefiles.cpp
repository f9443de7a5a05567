// The side files of an analysis written after the final tree, the console summaries that frame
// the analysis and the simulator command block of the report.
#include <string>
#include <vector>

#include "main/phyloanalysis.h"
#include "utils/tools.h"

namespace {

void not_available(const std::string &what) { outError(what + " is not available in this build"); }

} // namespace

void printMiscInfo(Params &, MorvaneTree &, double *) { not_available("Writing the side files"); }
void printSiteRates(MorvaneTree &, const char *, bool) { not_available("Writing site rates"); }
void printTrees(const std::vector<std::string> &, Params &, std::string) { not_available("Writing tree lists"); }
void printSiteLh(const char *, PhyloTree *, double *, bool, const char *) {
    not_available("Writing site log-likelihoods");
}
void printPartitionLh(const char *, PhyloTree *, double *, bool, const char *) {
    not_available("Writing partition log-likelihoods");
}
void printSiteLhCategory(const char *, PhyloTree *, SiteLoglType) {
    not_available("Writing site log-likelihoods per category");
}
void printSiteProbCategory(const char *, PhyloTree *, SiteLoglType) {
    not_available("Writing site probabilities per category");
}
void printSiteStateFreq(const char *, PhyloTree *, double *) { not_available("Writing site state frequencies"); }
void printSiteStateFreq(const char *, Alignment *) { not_available("Writing site state frequencies"); }
void printAncestralSequences(const char *, PhyloTree *, int) { not_available("Writing ancestral states"); }
void exportKelvarCMD(Params &, MorvaneTree &, std::ostream &) {}
void printAnalysisInfo(int, MorvaneTree &, Params &) { not_available("The analysis summary"); }
void printFinalSearchInfo(Params &, MorvaneTree &, double, double) { not_available("The final search summary"); }
void printOutfilesInfo(Params &, MorvaneTree &) {}
