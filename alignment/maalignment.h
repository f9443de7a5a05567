// An alignment that also carries one log-likelihood per pattern (from a site log-likelihood
// file): the guided bootstrap compares observed and expected pattern counts with it and
// builds the alignment of the expected counts.
#ifndef MORVANE_ALIGNMENT_MAALIGNMENT_H
#define MORVANE_ALIGNMENT_MAALIGNMENT_H

#include <string>
#include <vector>

#include "alignment/alignment.h"

class MaAlignment : public Alignment {
public:
    MaAlignment() : Alignment() {}
    // Reads an alignment file as Alignment does.
    MaAlignment(const char *filename, const char *sequence_type, InputType &intype, const std::string &model)
        : Alignment(filename, sequence_type, intype, model) {}
    ~MaAlignment() override;

    // Reads the site log-likelihood file (the number of values, a label, one value per
    // site) into pattern_logLL; sites of one pattern must agree.
    void readLogLL(const char *file_name);
    // The expected count of every pattern, adding up to the number of sites.
    std::vector<int> computeExpectedNorFre();
    // Writes the pattern information file: pattern, log-likelihood, observed and expected
    // counts, tab-separated under a header line.
    void printPatObsExpFre(const char *file_name);
    void printPatObsExpFre(const char *file_name, std::vector<int> expectedNorFre);
    // Fills this default-constructed alignment with the source's patterns at their
    // expected counts; log_prob receives the log multinomial probability of those counts
    // under the source's pattern frequencies.
    void generateExpectedAlignment(MaAlignment *aln, double &log_prob);

    // The log-likelihood of each pattern, in pattern order; empty until read.
    std::vector<double> pattern_logLL;
};

#endif
