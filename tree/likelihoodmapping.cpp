// Quartet bookkeeping of likelihood mapping: how many quartets the clusters allow, their
// enumeration and random draw, the weights of the three topologies and the area a quartet
// falls into; the RAxML-style cluster file.
#include "tree/likelihoodmapping.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "nclextra/msetsblock.h"
#include "utils/gzstream.h"
#include "utils/random.h"
#include "utils/tools.h"

// Counts, lists or draws the sets of four sequences that one to four clusters allow, and turns a
// quartet's three log-likelihoods into weights, a best topology and one of seven areas. The size
// checks made while counting are what the listing and the random draw rely on, and the listing
// also needs a vector already as long as that count. Classification reads the log-likelihoods and
// writes its results into the same record. The cluster file reader stands apart: it only fills
// taxon sets. The table below is visible to other files because the header declares it extern
// first.
const int kQuartetTopology[3][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}};

namespace {

// Area index of a corner/edge/centre code (sum of topology masks 1, 2, 4).
int area_of_code(int code) {
    // Summed masks give each combination its own code: topologies 0 and 1 make 1 + 2 = 3, area 3,
    // while 1 and 2 make 2 + 4 = 6, area 4. Code 7 falls to the default, the centre.
    switch (code) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 3: return 3;
    case 6: return 4;
    case 5: return 5;
    default: return 6;
    }
}

int64_t pairs(int64_t n) { return n * (n - 1) / 2; }

} // namespace

int64_t likelihoodMappingUniqueQuartets(const QuartetGroups &groups) {
    // Widened to 64 bits here, so that the products below are not formed in int.
    const int64_t a = groups.clusterSizes[0], b = groups.clusterSizes[1], c = groups.clusterSizes[2],
                  d = groups.clusterSizes[3];
    switch (groups.clusterCount) {
    case 1:
        if (a < 4)
            outError("Likelihood Mapping requires 4 or more taxa with unique sequences!");
        // The product of four consecutive integers is divisible by 24, so dividing last is exact:
        // 6 sequences give 360 / 24 = 15. It fits 64 bits up to about 55,000 sequences.
        return a * (a - 1) * (a - 2) * (a - 3) / 24;
    case 2:
        if (a < 2 || b < 2)
            outError("2-cluster Likelihood Mapping requires clusters A and B to have >=2 taxa with unique sequences!");
        // Two sequences come from each cluster: sizes 3 and 4 allow 3 * 6 = 18 quartets.
        return pairs(a) * pairs(b);
    case 3:
        if (a < 1 || b < 1 || c < 2)
            outError("3-cluster Likelihood Mapping requires clusters A and B to have >0 taxa and cluster C to have "
                     ">=2 taxa with unique sequences!");
        return a * b * pairs(c);
    case 4:
        if (a < 1 || b < 1 || c < 1 || d < 1)
            outError("4-cluster Likelihood Mapping requires all 4 clusters to have >0 taxa with unique sequences!");
        return a * b * c * d;
    default:
        outError("Unknown Likelihood Mapping mode! PLEASE report this to the developers!");
    }
    return 0;
}

// Overwrites the sequence numbers of entries the caller has already allocated; nothing is
// appended. The loops run to clusterSizes, which must therefore agree with the member lists.
void enumerateLikelihoodMappingQuartets(const QuartetGroups &groups, std::vector<QuartetInfo> &quartets) {
    const std::vector<int> &A = groups.clusterMembers[0], &B = groups.clusterMembers[1],
                           &C = groups.clusterMembers[2], &D = groups.clusterMembers[3];
    const int na = groups.clusterSizes[0], nb = groups.clusterSizes[1], nc = groups.clusterSizes[2],
              nd = groups.clusterSizes[3];
    size_t q = 0;
    auto put = [&](int s0, int s1, int s2, int s3) {
        ASSERT(q < quartets.size());
        int *ids = quartets[q++].seqIDs;
        ids[0] = s0, ids[1] = s1, ids[2] = s2, ids[3] = s3;
    };
    switch (groups.clusterCount) {
    case 1:
        // Strictly rising indices list each set of four once, whatever the order of its members.
        for (int i = 0; i < na; i++)
            for (int j = i + 1; j < na; j++)
                for (int k = j + 1; k < na; k++)
                    for (int l = k + 1; l < na; l++)
                        put(A[i], A[j], A[k], A[l]);
        break;
    case 2:
        for (int i = 0; i < na; i++)
            for (int j = i + 1; j < na; j++)
                for (int k = 0; k < nb; k++)
                    for (int l = k + 1; l < nb; l++)
                        put(A[i], A[j], B[k], B[l]);
        break;
    case 3:
        for (int a = 0; a < na; a++)
            for (int b = 0; b < nb; b++)
                for (int k = 0; k < nc; k++)
                    for (int l = k + 1; l < nc; l++)
                        put(A[a], B[b], C[k], C[l]);
        break;
    case 4:
        for (int a = 0; a < na; a++)
            for (int b = 0; b < nb; b++)
                for (int c = 0; c < nc; c++)
                    for (int d = 0; d < nd; d++)
                        put(A[a], B[b], C[c], D[d]);
        break;
    default:
        outError("Unknown Likelihood Mapping mode! PLEASE report this to the developers!");
    }
    // Ties the loops to the formula of likelihoodMappingUniqueQuartets: a change to one cluster
    // mode must be made in both.
    ASSERT(static_cast<int64_t>(q) == groups.uniqueQuarts);
}

void sampleLikelihoodMappingQuartet(const QuartetGroups &groups, QuartetInfo &quartet, GeneratorStream *rstream) {
    // the cluster each position is drawn from, by cluster count
    static const int kFrom[5][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 2, 2}, {0, 1, 2, 3}};
    // Row 0 of the table is only a filler that lets the cluster count serve as the index; a count
    // of 0 stops here.
    if (groups.clusterCount < 1 || groups.clusterCount > 4)
        outError("Unknown Likelihood Mapping sampling mode! PLEASE report this to the developers!");
    const int *from = kFrom[groups.clusterCount];
    for (int pos = 0; pos < 4; pos++) {
        const int cluster = from[pos];
        bool repeated = true;
        // Draws again until the sequence differs from all earlier positions, so a cluster must
        // hold at least as many sequences as positions it fills, or the loop cannot end. Each
        // repeat takes another number from the stream.
        while (repeated) {
            quartet.seqIDs[pos] =
                groups.clusterMembers[cluster][random_int(groups.clusterSizes[cluster], rstream)];
            repeated = false;
            for (int earlier = 0; earlier < pos; earlier++)
                repeated = repeated || quartet.seqIDs[earlier] == quartet.seqIDs[pos];
        }
    }
}

// Works on differences to the best log-likelihood, since exponentials of the raw values would
// underflow. With lh = {-100, -101, -110} the weights are about 0.731, 0.269 and 0.00003; the
// squared distances are 0.145 to the corner, 0.107 to the edge and 0.273 to the centre, so the
// corner is 0 and the area is 3.
void classifyQuartet(QuartetInfo &quartet) {
    const double *lh = quartet.lh;
    // Equal values of topologies 0 and 1 go to 1, whereas topology 2 must be strictly better to
    // win.
    int best = lh[0] > lh[1] ? 0 : 1;
    if (lh[2] > lh[best])
        best = 2;
    const int a = (best + 1) % 3, b = (best + 2) % 3;
    int second, third;
    // On a tie the higher index becomes second, which keeps the choice of edge deterministic.
    if (lh[a] > lh[b] || (lh[a] == lh[b] && a > b)) {
        second = a;
        third = b;
    } else {
        second = b;
        third = a;
    }
    double *w = quartet.weight;
    w[best] = 1.0;
    for (int x : {second, third}) {
        const double d = lh[x] - lh[best];
        // Below this cutoff the term is under 1e-17 and could not change a sum that is at least 1.
        w[x] = d < -40.0 ? 0.0 : std::exp(d);
    }
    const double sum = w[0] + w[1] + w[2];
    for (int k = 0; k < 3; k++)
        w[k] /= sum;
    quartet.corner = best;
    const double wb = w[best], ws = w[second], wt = w[third];
    const double d_corner = (1 - wb) * (1 - wb) + ws * ws + wt * wt;
    const double d_edge = (0.5 - wb) * (0.5 - wb) + (0.5 - ws) * (0.5 - ws) + wt * wt;
    const double third_of = 1.0 / 3.0;
    const double d_centre = (third_of - wb) * (third_of - wb) + (third_of - ws) * (third_of - ws) +
                            (third_of - wt) * (third_of - wt);
    const int mask_best = 1 << best, mask_second = 1 << second;
    int code;
    // Squared distances order like the distances themselves, so no root is taken. Ties go to the
    // corner, then to the edge.
    if (d_corner <= d_edge && d_corner <= d_centre)
        code = mask_best;
    else if (d_edge <= d_centre)
        code = mask_best + mask_second;
    else
        code = 7;
    quartet.area = area_of_code(code);
}

// ------------------------------------------------------------------ RAxML-style clusters

namespace {

// Reads characters with the rules of the cluster form: blanks and control characters separate
// tokens. A name ends at any byte of signed value at most 32, so also at a byte of 128 and
// above; such a byte is no blank, though: the byte after it is the delimiter, never skipped.
class ClusterReader {
public:
    explicit ClusterReader(std::istream &in) : in(in) {}
    bool atEnd() {
        skip();
        return in.peek() == EOF;
    }
    // The next character that is no blank; EOF at the end.
    int nextNonBlank() {
        int ch;
        do {
            ch = in.get();
        } while (ch != EOF && isBlank(ch));
        return ch;
    }
    // A token starting with `first`, ended by one of the stop characters (returned in
    // `delimiter`) or by a blank, after which the next non-blank is the delimiter.
    std::string token(int first, const char *stops, int &delimiter) {
        std::string text(1, static_cast<char>(first));
        for (;;) {
            int ch = in.get();
            if (ch == EOF) {
                delimiter = EOF;
                return text;
            }
            // strchr also matches the terminating zero of stops, so a zero byte ends the token
            // too; readGroupNewick rejects it as a delimiter.
            if (std::strchr(stops, ch)) {
                delimiter = ch;
                return text;
            }
            if (static_cast<signed char>(ch) <= 32) {
                // A blank may stand before a delimiter but not inside a name: in "(a b)" the token
                // is "a" and its delimiter "b", which the caller refuses.
                delimiter = nextNonBlank();
                return text;
            }
            text += static_cast<char>(ch);
        }
    }

private:
    static bool isBlank(int ch) { return ch >= 0 && ch <= 32; }
    void skip() {
        while (in.peek() != EOF && isBlank(in.peek()))
            in.get();
    }
    std::istream &in;
};

} // namespace

void readGroupNewick(const char *file, MSetsBlock *sets) {
    igzstream in(file);
    if (!in)
        outError(file_read_error(file));
    ClusterReader reader(in);
    try {
        while (!reader.atEnd()) {
            auto *set = new TaxaSetName;
            // Stored before it is filled, so the set stays reachable from sets when a throw cuts
            // the parsing short.
            sets->sets.push_back(set);
            if (reader.nextNonBlank() != '(')
                throw std::string("Cluster does not start with '('");
            // Starts as a comma so that the loop reads at least one name.
            int delimiter = ',';
            std::string last;
            while (delimiter == ',') {
                const int first = reader.nextNonBlank();
                if (first == EOF)
                    throw std::string("No ',' or ')' found after ") + last;
                last = reader.token(first, "),", delimiter);
                std::string name = last;
                // Only the copy is renamed; last keeps the spelling of the file for the error
                // messages.
                renameString(name);
                set->taxlist.push_back(name);
            }
            if (delimiter != ')')
                throw std::string("No ',' or ')' found after ") + last;
            int ch = reader.nextNonBlank();
            if (ch != EOF && std::isalnum(ch)) {
                last = reader.token(ch, ";,", delimiter);
                set->name = last;
            } else {
                // The current set is already in the list, so numbering starts at 1:
                // "(a,b),(c,d)B;" yields Cluster1 and B. A generated name can still clash with one
                // given in the file and is checked like the others.
                set->name = "Cluster" + convertIntToString(static_cast<int>(sets->sets.size()));
                delimiter = ch;
            }
            for (size_t i = 0; i + 1 < sets->sets.size(); i++)
                if (sets->sets[i]->name == set->name)
                    throw "Duplicated cluster name " + set->name;
            // Anything after the semicolon is left unread. After a comma the loop goes on, and
            // ends without error if no further cluster follows.
            if (delimiter == ';')
                break;
            if (delimiter != ',')
                throw "No ',' or ';' found after " + last + ")";
        }
    } catch (const std::string &message) {
        outError(message);
    }
    if (!finish_reading(in))
        outError(file_read_error(file));
}
