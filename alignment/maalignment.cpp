/*
 * Attaches site log-likelihoods read from a file to the patterns and derives expected pattern
 * counts from them. readLogLL has to come first: it fills pattern_logLL, from which
 * computeExpectedNorFre gets the counts that the table writer and generateExpectedAlignment use.
 * In generateExpectedAlignment the likelihoods belong to the source passed in, while the object it
 * is called on receives the new patterns.
 */
#include "alignment/maalignment.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <new>
#include <string>

#include "utils/gzstream.h"
#include "utils/outputfile.h"
#include "utils/stats.h"

MaAlignment::~MaAlignment() = default;

void MaAlignment::readLogLL(const char *file_name) {
    std::cout << std::endl << "Reading file containing site's loglikelihood: " << file_name << "...." << std::endl;
    std::vector<double> site_logLL;
    int announced = 0;
    try {
        igzstream in;
        // Only badbit throws. The token loop ends by setting failbit at end of file, so throwing
        // on failbit would report a complete file as unreadable.
        in.exceptions(std::ios::badbit);
        in.open(file_name);
        if (!in.is_open())
            throw std::ios::failure("cannot open the file");
        std::string token;
        if (!(in >> token))
            throw std::ios::failure("empty file");
        announced = convert_int(token.c_str());
        in >> token; // a label
        while (in >> token)
            site_logLL.push_back(convert_double(token.c_str()));
        in.close();
    } catch (const std::ios::failure &) {
        outError(file_read_error(file_name));
    } catch (const std::string &message) {
        outError(message);
    } catch (const char *message) {
        outError(message);
    } catch (const std::bad_alloc &) {
        outError("Not enough memory!");
    } catch (...) {
        outError("Unidentified error while reading file, pls check it carefully again.");
    }
    if (static_cast<int>(site_logLL.size()) != announced)
        outError("Actual number of site's likelihoods is not consistent with the announced number in the first line.");
    // One value per site at most: a longer list has no site to go to.
    if (static_cast<int>(site_logLL.size()) > getNSite())
        outError("The number of site's likelihoods is larger than the number of sites in the alignment.");
    std::cout << "Finish reading, now assign the logLL to the pattern:" << std::endl;
    // 0.0 stands for a pattern without a value yet. A list shorter than the alignment passes the
    // checks above, and patterns reached by none of its sites stay at 0.0.
    pattern_logLL.assign(getNPattern(), 0.0);
    for (size_t site = 0; site < site_logLL.size(); site++) {
        const int ptn = site_to_pattern[site];
        // Sites sharing a pattern must match exactly, with no tolerance: -2.5 twice is accepted,
        // -2.5 then -2.6 is an error.
        if (pattern_logLL[ptn] == 0.0)
            pattern_logLL[ptn] = site_logLL[site];
        else if (site_logLL[site] != pattern_logLL[ptn])
            outError("Conflicting between the likelihoods reported for pattern");
    }
    std::cout << "Finish assigning logLL to the patterns!" << std::endl;
}

std::vector<int> MaAlignment::computeExpectedNorFre() {
    if (pattern_logLL.empty())
        outError("Error: log likelihood of patterns are not given!");
    std::vector<int> expected;
    computeExpectedCounts(pattern_logLL.data(), pattern_logLL.size(), getNSite(), expected);
    return expected;
}

void MaAlignment::printPatObsExpFre(const char *file_name) {
    std::vector<int> expected = computeExpectedNorFre();
    printPatObsExpFre(file_name, expected);
}

void MaAlignment::printPatObsExpFre(const char *file_name, std::vector<int> expectedNorFre) {
    // Both vectors are indexed by pattern number in the loop, so each needs one entry per pattern.
    if (pattern_logLL.size() != size() || expectedNorFre.size() != size())
        outError("Error: log likelihood of patterns are not given!");
    try {
        std::ofstream out;
        out.exceptions(std::ios::failbit | std::ios::badbit);
        open_output_stream(out, file_name);
        out << "Pattern\tLogLL\tObservedFre\tExpectedFre" << std::endl;
        for (size_t p = 0; p < size(); p++) {
            for (PML::StateType entry : (*this)[p])
                out << convertStateBackStr(entry);
            out << "\t" << pattern_logLL[p] << "\t" << (*this)[p].frequency << "\t" << expectedNorFre[p] << std::endl;
        }
        // Closing inside the try block lets a failed final flush throw and be reported; the
        // destructor would swallow it.
        out.close();
    } catch (const std::ios::failure &) {
        outError("Cannot write to file ", file_name);
    }
}

void MaAlignment::generateExpectedAlignment(MaAlignment *aln, double &log_prob) {
    const std::vector<int> expected = aln->computeExpectedNorFre();
    const int nsite = aln->getNSite();
    seq_names = aln->seq_names;
    copyDerivationHeader(aln, nsite);
    // Both sums follow log n! + sum of (count * log share - log count!), with shares taken from
    // the source's observed frequencies. For observed counts 3 and 1 and expected counts 2 and 2,
    // log_prob is log(6 * 0.75^2 * 0.25^2), about -1.56, and max_logl is log(4 * 0.75^3 * 0.25),
    // about -0.86.
    double max_logl = logFac(nsite);
    log_prob = logFac(nsite);
    {
        QuietVerbosity quiet;
        int site = 0;
        for (size_t k = 0; k < aln->size(); k++) {
            const int observed = aln->at(k).frequency;
            const double share = std::log(static_cast<double>(observed) / nsite);
            log_prob += expected[k] * share - logFac(expected[k]);
            max_logl += observed * share - logFac(observed);
            // Repeats become consecutive sites: expected counts 2, 0, 3 give sites 0-1 to the
            // first pattern and 2-4 to the third, and the second is left out.
            for (int r = 0; r < expected[k]; r++) {
                Pattern pat = aln->at(k);
                if (site >= static_cast<int>(site_to_pattern.size()))
                    site_to_pattern.resize(site + 1, -1);
                addPattern(pat, site++, 1);
            }
        }
        site_to_pattern.resize(site);
    }
    countConstSite();
    std::cout << "Logarithm of the probability of the new alignment given the multinomial distribution of the "
                 "input alignment is: "
              << log_prob << std::endl;
    std::cout << "Maximum unconstraint (log) likelihood of the input alignment: " << max_logl << std::endl;
}
