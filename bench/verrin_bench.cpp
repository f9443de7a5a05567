// Reading many close samples as FERROW and as FASTA, and merging their sparse likelihood
// lists against the same merge done site by site. Prints figures; asserts nothing.
#include <array>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "verrin/alignment/alignment.h"
#include "verrin/alignment/seqregions.h"
#include "verrin/model/model.h"

using namespace verrin;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The memory the reference-plus-differences form takes.
size_t alignment_bytes(const Alignment &aln) {
    // Capacity is counted rather than size, so room a vector has reserved but not filled is part
    // of the figure.
    size_t bytes = aln.ref_seq.capacity() * sizeof(StateType) + aln.data.capacity() * sizeof(Sequence);
    for (const Sequence &s : aln.data) bytes += s.capacity() * sizeof(Mutation) + s.seq_name.capacity();
    return bytes;
}

// The per-site first-order merge of two lists: expand, transform, multiply, normalise.
double dense_merge(const std::vector<std::array<double, 4>> &a, const std::vector<std::array<double, 4>> &b,
                   const ModelBase &model, double t1, double t2, std::vector<std::array<double, 4>> &out) {
    // Both lists must be equally long and out at least as long, since p indexes all three
    // unchecked. Each site is scaled to sum to 1, and the logs of the sums divided out add up to
    // the result.
    double log_lh = 0;
    const double *q = model.mutation_mat;
    for (size_t p = 0; p < a.size(); ++p) {
        double sum = 0;
        for (int i = 0; i < 4; ++i) {
            double x = a[p][i], y = b[p][i];
            for (int j = 0; j < 4; ++j) {
                // Each side is its own value plus branch length times row i of the rates times the
                // old vector. With state 0 in a and state 1 in b, entry 0 is (1 + t1*q[0]) *
                // (t2*q[1]), so two differing samples still get a sum above zero while the rates
                // between their states are positive.
                x += t1 * q[i * 4 + j] * a[p][j];
                y += t2 * q[i * 4 + j] * b[p][j];
            }
            sum += out[p][i] = x * y;
        }
        for (int i = 0; i < 4; ++i) out[p][i] /= sum;
        log_lh += std::log(sum);
    }
    return log_lh;
}

// A run's position is its last site, inclusive, and pos carries on from run to run. Runs ending at
// 4 and 5 give sites 0 to 4 and then site 5 alone, so the runs must come in ascending order.
std::vector<std::array<double, 4>> expand(const SeqRegions &regions, const Alignment &aln) {
    std::vector<std::array<double, 4>> sites;
    PositionType pos = 0;
    for (const SeqRegion &r : regions)
        for (; pos <= r.position; ++pos) {
            // Starting from zeros matters because a single-state run sets just one entry. For
            // TYPE_R that entry is looked up per site, as the reference changes along the run.
            std::array<double, 4> v{};
            if (r.type == TYPE_N)
                v = {1, 1, 1, 1};
            else if (r.type == TYPE_O)
                for (int i = 0; i < 4; ++i) v[i] = r.likelihood[i];
            else
                v[r.type == TYPE_R ? aln.ref_seq[pos] : r.type] = 1;
            sites.push_back(v);
        }
    return sites;
}

} // namespace

int main() {
    verbose_mode = VB_QUIET;
    const PositionType length = 30000;
    const int num_samples = 10000;
    std::mt19937 random(1);
    const char letters[] = "ACGT";
    std::string reference(length, 'A');
    for (char &c : reference) c = letters[random() % 4];

    // The same samples as FERROW and as FASTA text.
    std::ostringstream ferrow, fasta;
    ferrow << ">REF\n" << reference << "\n";
    for (int k = 0; k < num_samples; ++k) {
        std::string sequence = reference;
        ferrow << ">s" << k << "\n";
        PositionType pos = static_cast<PositionType>(random() % 3000);
        // Steps of 1 to 3000 keep positions ascending and distinct. The tenth difference lies at
        // 2999 + 9 * 3000 = 29999 at the furthest, so with these figures every sample gets all
        // ten.
        for (int d = 0; d < 10 && pos < length; ++d, pos += 1 + static_cast<PositionType>(random() % 3000)) {
            // The offset of 1 to 3 modulo 4 never gives back the reference base: G is index 2, and
            // a draw of 1 makes 2 + 1 + 1 = 4, which wraps to A.
            const char c = letters[(std::string("ACGT").find(reference[pos]) + 1 + random() % 3) % 4];
            sequence[pos] = c;
            ferrow << c << "\t" << pos + 1 << "\n";
        }
        fasta << ">s" << k << "\n" << sequence << "\n";
    }
    const std::string ferrow_text = ferrow.str(), fasta_text = fasta.str();

    auto start = std::chrono::steady_clock::now();
    std::istringstream ferrow_in(ferrow_text);
    Alignment from_ferrow(ferrow_in);
    const double ferrow_seconds = seconds_since(start);
    start = std::chrono::steady_clock::now();
    std::istringstream fasta_in(fasta_text);
    Alignment from_fasta(fasta_in, reference);
    const double fasta_seconds = seconds_since(start);
    std::cout << "Reading " << num_samples << " samples of " << length << " sites (about 10 differences each)\n"
              << "  FERROW: " << ferrow_seconds << " s, FASTA: " << fasta_seconds << " s, FERROW "
              << fasta_seconds / ferrow_seconds << " times faster\n"
              << "  memory of the alignment: " << alignment_bytes(from_ferrow) << " bytes beside "
              << fasta_text.size() << " bytes of FASTA (" << 100.0 * alignment_bytes(from_ferrow) / fasta_text.size()
              << "%)\n";

    // Merges of sample pairs, sparse against site by site.
    Model model(ModelBase::GTR, SeqRegion::SEQ_DNA);
    ModelBase &base = *model.model_base;
    base.extractRefInfo(&from_ferrow);
    base.updateMutationMatEmpirical();
    // Prefix sums with one entry more than there are sites: the total over sites p to q - 1 is
    // entry q minus entry p. Reference states 0, 1, 0 give cumulative_base[3] = {2, 1, 0, 0}.
    std::vector<RealNumType> cumulative_rate(length + 1, 0);
    std::vector<std::vector<PositionType>> cumulative_base(length + 1, std::vector<PositionType>(4, 0));
    for (PositionType p = 0; p < length; ++p) {
        cumulative_rate[p + 1] = cumulative_rate[p] + base.diagonal_mut_mat[from_ferrow.ref_seq[p]];
        cumulative_base[p + 1] = cumulative_base[p];
        ++cumulative_base[p + 1][from_ferrow.ref_seq[p]];
    }
    const int pairs = 200;
    std::vector<std::unique_ptr<SeqRegions>> lists;
    for (int k = 0; k < 2 * pairs; ++k) lists.push_back(from_ferrow.data[k].getLowerLhVector(length, 4, SeqRegion::SEQ_DNA));
    double checksum = 0;
    start = std::chrono::steady_clock::now();
    for (int k = 0; k < pairs; ++k) {
        // Both results start empty in each round and are freed at its end, so allocating and
        // freeing lists is part of the sparse time.
        std::unique_ptr<SeqRegions> lower, total;
        checksum += lists[2 * k]->mergeTwoLowers<4>(lower, 1e-4, *lists[2 * k + 1], 2e-4, &from_ferrow, &base,
                                                    cumulative_rate.data(), 1e-8, true);
        checksum += lower->computeAbsoluteLhAtRoot<4>(&base, cumulative_base);
        lists[2 * k]->mergeUpperLower<4>(total, 1e-4, *lists[2 * k + 1], 2e-4, &from_ferrow, &base, 1e-8);
    }
    const double sparse_seconds = seconds_since(start);
    std::vector<std::array<double, 4>> out(length);
    std::vector<std::vector<std::array<double, 4>>> expanded;
    // Expanding stays outside both timed spans. The 400 lists of 30000 sites at 32 bytes take at
    // least 384 MB.
    for (const auto &list : lists) expanded.push_back(expand(*list, from_ferrow));
    start = std::chrono::steady_clock::now();
    // The same pairs and branch lengths as above. Adding to the checksum, which is printed, keeps
    // the merges from being optimised away.
    for (int k = 0; k < pairs; ++k) checksum += dense_merge(expanded[2 * k], expanded[2 * k + 1], base, 1e-4, 2e-4, out);
    const double dense_seconds = seconds_since(start);
    std::cout << "Merging " << pairs << " pairs of lists (both merges and the root likelihood)\n"
              << "  sparse: " << sparse_seconds << " s, site by site (one merge): " << dense_seconds << " s, sparse "
              << dense_seconds / sparse_seconds << " times faster (checksum " << checksum << ")\n";
    return 0;
}
