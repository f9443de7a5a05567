// Distances straight from the alignment: observed proportions of differing sites, their
// Jukes-Cantor correction, state-pair counts within columns, and the distance-matrix file.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "alignment/alignment.h"
#include "utils/gzstream.h"
#include "utils/outputfile.h"
#include "utils/params.h"

namespace {

// The distance of sequences that share no comparable site, and of a saturated correction.
const double MAX_GENETIC_DIST = 9.0;

// Digits after the decimal point of a distance file: enough to show the minimal branch
// length, at least 6.
int distance_precision() {
    const double min_blen = Params::getInstance().min_branch_length;
    if (min_blen <= 0.0)
        return 6;
    return std::max(6, static_cast<int>(std::ceil(-std::log10(min_blen))) + 1);
}

} // namespace

double Alignment::computeObsDist(int seq1, int seq2) {
    int compared = getNSite() - variant_site_count;
    int differences = 0;
    const bool pomo = seq_type == PML::SEQ_POMO;
    const PML::StateType nstates = static_cast<PML::StateType>(num_states);
    // Constant sites count as compared and equal whatever the two hold there; but a pair with
    // no site where both hold a definite state has nothing to go by, and 0 would call the two
    // identical.
    bool shared = false;
    for (const Pattern &pat : *this) {
        PML::StateType first = pat[seq1], second = pat[seq2];
        if (pomo) {
            first = convertPomoState(first);
            second = convertPomoState(second);
        }
        const bool definite = std::max(first, second) < nstates;
        shared = shared || definite;
        if (pat.isConst() || !definite)
            continue;
        compared += pat.frequency;
        if (first != second)
            differences += pat.frequency;
    }
    if (compared > 0 && shared)
        return static_cast<double>(differences) / compared;
    if (verbose_mode >= 2)
        outWarning("No overlapping characters between " + getSeqName(seq1) + " and " + getSeqName(seq2));
    return MAX_GENETIC_DIST;
}

double Alignment::computeJCDistanceFromObservedDistance(double obs_dist) const {
    const double z = static_cast<double>(num_states) / (num_states - 1);
    const double x = 1.0 - obs_dist * z;
    if (x <= 0.0)
        return MAX_GENETIC_DIST;
    // -ln(1) is -0, which would print as "-0.000000" for identical sequences.
    const double distance = -std::log(x) / z;
    return distance == 0.0 ? 0.0 : distance;
}

double Alignment::computeJCDist(int seq1, int seq2) { return computeJCDistanceFromObservedDistance(computeObsDist(seq1, seq2)); }

double Alignment::computeDist(int seq1, int seq2) { return computeJCDist(seq1, seq2); }

void Alignment::computeDivergenceMatrix(double *pair_freq, double *state_freq, bool normalize) {
    ASSERT(pair_freq);
    const int n = num_states;
    std::fill(pair_freq, pair_freq + n * n, 0.0);
    std::fill(state_freq, state_freq + n, 0.0);
    std::vector<int64_t> count(STATE_UNKNOWN + 1);
    for (const Pattern &pat : *this) {
        std::fill(count.begin(), count.end(), 0);
        for (PML::StateType entry : pat)
            if (entry <= static_cast<PML::StateType>(STATE_UNKNOWN))
                count[entry]++;
        const int64_t freq = pat.frequency;
        for (int i = 0; i < n; i++) {
            if (count[i] == 0)
                continue;
            state_freq[i] += count[i];
            pair_freq[i * n + i] += freq * count[i] * (count[i] - 1) / 2;
            for (int j = i + 1; j < n; j++)
                pair_freq[i * n + j] += freq * count[i] * count[j];
        }
    }
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            pair_freq[j * n + i] = pair_freq[i * n + j];
    if (!normalize)
        return;
    // A state that never occurs keeps its zero row instead of a row of 0/0.
    double sum = 0.0;
    for (int i = 0; i < n; i++)
        sum += state_freq[i];
    if (sum > 0.0)
        for (int i = 0; i < n; i++)
            state_freq[i] /= sum;
    for (int i = 0; i < n; i++) {
        double row_sum = 0.0;
        for (int j = 0; j < n; j++)
            row_sum += pair_freq[i * n + j];
        if (row_sum > 0.0)
            for (int j = 0; j < n; j++)
                pair_freq[i * n + j] /= row_sum;
    }
}

void Alignment::printDist(std::ostream &out, double *dist_mat) {
    const int nseq = getNSeq();
    const int width = std::max(10, getMaxSeqNameLength());
    out << nseq << std::endl;
    out << std::fixed << std::setprecision(distance_precision());
    for (int i = 0; i < nseq; i++) {
        out << std::left << std::setw(width) << getSeqName(i) << " ";
        for (int j = 0; j < nseq; j++) {
            const double value = dist_mat[static_cast<size_t>(i) * nseq + j];
            out << (value == 0.0 ? 0.0 : value) << " "; // never "-0.000000"
        }
        out << std::endl;
    }
}

void Alignment::printDist(const char *file_name, double *dist_mat) {
    write_output_file(file_name, [&](std::ostream &out) { printDist(out, dist_mat); });
}

double Alignment::readDist(std::istream &in, double *dist_mat) {
    const int nseq = getNSeq();
    // A stream that cannot deliver what the layout asks for is a stream failure.
    auto require = [&in]() {
        if (!in)
            throw std::ios::failure("distance matrix ends or holds no number where one is expected");
    };
    // Wide enough that any count a file may claim is compared, not taken as unreadable.
    unsigned long long count = 0;
    in >> count;
    require();
    if (count != static_cast<unsigned long long>(nseq))
        throw std::string("Distance file has different number of taxa");
    std::vector<double> matrix(static_cast<size_t>(nseq) * nseq);
    std::unordered_map<std::string, int> row_of_name;
    double longest = 0.0;
    for (int row = 0; row < nseq; row++) {
        std::string seq_name;
        in >> seq_name;
        require();
        row_of_name[seq_name] = row;
        for (int col = 0; col < nseq; col++) {
            double value = 0.0;
            in >> value;
            require();
            matrix[static_cast<size_t>(row) * nseq + col] = value;
            if (value > longest)
                longest = value;
        }
    }
    std::vector<int> row_of_seq(nseq);
    for (int i = 0; i < nseq; i++) {
        std::unordered_map<std::string, int>::const_iterator found = row_of_name.find(getSeqName(i));
        if (found == row_of_name.end())
            throw "Could not find taxa name " + getSeqName(i);
        row_of_seq[i] = found->second;
    }
    for (int i = 0; i < nseq; i++)
        for (int j = 0; j < nseq; j++)
            dist_mat[static_cast<size_t>(i) * nseq + j] = matrix[static_cast<size_t>(row_of_seq[i]) * nseq + row_of_seq[j]];
    for (int i = 0; i < nseq; i++) {
        if (dist_mat[static_cast<size_t>(i) * nseq + i] != 0.0)
            throw std::string("Diagonal elements of distance matrix is not ZERO");
        for (int j = i + 1; j < nseq; j++) {
            const double distance = dist_mat[static_cast<size_t>(i) * nseq + j];
            if (distance != dist_mat[static_cast<size_t>(j) * nseq + i])
                throw "Distance between " + getSeqName(i) + " and " + getSeqName(j) + " is not symmetric";
            // A distance is a length; the tree builders take no negative one.
            if (distance < 0.0)
                throw "Distance between " + getSeqName(i) + " and " + getSeqName(j) + " is negative";
        }
    }
    return longest;
}

double Alignment::readDist(const char *file_name, double *dist_mat) {
    double longest = 0.0;
    try {
        igzstream in;
        in.exceptions(std::ios::failbit | std::ios::badbit);
        in.open(file_name);
        longest = readDist(in, dist_mat);
        // the text after the matrix is read too, so that damage there (a NUL byte, a cut-off
        // compressed file) is seen
        in.exceptions(std::ios::badbit);
        if (!finish_reading(in))
            throw std::ios::failure("the distance file could not be read whole");
        std::cout << "Distance matrix was read from " << file_name << std::endl;
    } catch (const std::ios::failure &) {
        outError(file_read_error(file_name));
    } catch (const std::string &message) {
        outError(message);
    }
    return longest;
}
