#include "starttree/bionj2009adapter.h"
#include "utils/inputfiles.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <string>
#include <sys/stat.h>

#include "starttree/matrix.h"
#include "utils/outputfile.h"
#include "utils/tools.h"

namespace {

const int PIECE_SIZE = 1000;

// A piece of the Newick text of a subtree; a subtree's text is a chain of pieces.
struct TextPiece {
    char text[PIECE_SIZE];
    TextPiece *next;
};

struct SubtreeText {
    TextPiece *first;
    TextPiece *last;
};

// The working state of one constructTree call. Taxa are numbered from 1. Row i of pairTable
// holds in column 0 the removal flag of cluster i, on the diagonal the sum of its distances to
// the active clusters, below the diagonal the distances and above it the variances.
class ReferenceBionj {
public:
    ReferenceBionj(FILE *input, FILE *output) : input(input), output(output) {}
    ~ReferenceBionj() { release(); }
    ReferenceBionj(const ReferenceBionj &) = delete;
    ReferenceBionj &operator=(const ReferenceBionj &) = delete;

    // Sizes the working arrays for matrices of up to taxa taxa.
    void reserve(int taxa);
    enum class Outcome { Built, NotBuilt, ReadFailed };
    // Reads and joins one matrix of n taxa and writes its tree line. ReadFailed (with
    // readError) when the text is not n rows of a name and n numbers: nothing after it can be
    // trusted; NotBuilt when no tree can be built from the matrix.
    Outcome processMatrix(int n);
    // What the last failed read found.
    std::string readError;

private:
    float &distance(int i, int j) { return i > j ? pairTable[i][j] : pairTable[j][i]; }
    float &variance(int i, int j) { return i < j ? pairTable[i][j] : pairTable[j][i]; }
    bool isRemoved(int i) const { return int(pairTable[i][0]) != 0; }

    bool readMatrix(int n);
    bool readName(int i, int n);
    void repairSymmetry(int n);
    bool distancesAreFinite(int n);
    void computeSums(int n);
    void computeBestPartners(int n, int r);
    // Joins the best pair; false (with a message) when no pair has a finite criterion.
    bool joinPair(int n, int r);
    void writeTinyTree(int n);
    void writeFinalThree(int n);
    void writeChain(int i);
    TextPiece *newPiece(const char *text, const char *outOfMemoryMessage);
    void freeChain(int i);
    void resetForNextMatrix(int n);
    void release();

    FILE *input;
    FILE *output;
    float **pairTable = nullptr;
    float *pairBlock = nullptr; // the rows of pairTable, one after the other
    SubtreeText *subtreeText = nullptr;
    float *bestValue = nullptr;
    int *bestPartner = nullptr;
    int capacity = 0;
    int a = 0, b = 0;
    char buffer[PIECE_SIZE];
    StartTree::WorkTeam *team = nullptr; // the threads of the matrix being joined
};

void ReferenceBionj::release() {
    if (subtreeText)
        for (int i = 0; i <= capacity; ++i)
            freeChain(i);
    std::free(pairBlock);
    std::free(pairTable);
    delete[] subtreeText;
    delete[] bestValue;
    delete[] bestPartner;
    pairTable = nullptr;
    pairBlock = nullptr;
    subtreeText = nullptr;
    bestValue = nullptr;
    bestPartner = nullptr;
    capacity = 0;
}

void ReferenceBionj::reserve(int taxa) {
    if (taxa <= capacity)
        return;
    release();
    // Index 0 holds no taxon. All rows come in one block from calloc, which hands out zeroed
    // pages only as they are used: a count far beyond the file or the machine ends in the
    // out-of-memory message, not with the memory filled with zeros first.
    const size_t entries = size_t(taxa) + 1;
    pairTable = static_cast<float **>(std::calloc(entries, sizeof(float *)));
    pairBlock = static_cast<float *>(std::calloc(entries * entries, sizeof(float)));
    if (!pairTable || !pairBlock)
        outError("Out of memories!!");
    capacity = taxa;
    for (int i = 1; i <= taxa; ++i)
        pairTable[i] = pairBlock + size_t(i) * entries;
    subtreeText = new (std::nothrow) SubtreeText[entries]();
    bestValue = new (std::nothrow) float[entries]();
    bestPartner = new (std::nothrow) int[entries]();
    if (!subtreeText || !bestValue || !bestPartner)
        outError("Out of memories!!");
}

TextPiece *ReferenceBionj::newPiece(const char *text, const char *outOfMemoryMessage) {
    TextPiece *piece = new (std::nothrow) TextPiece;
    if (!piece)
        outError(outOfMemoryMessage);
    std::snprintf(piece->text, PIECE_SIZE, "%s", text);
    piece->next = nullptr;
    return piece;
}

void ReferenceBionj::freeChain(int i) {
    TextPiece *piece = subtreeText[i].first;
    while (piece) {
        TextPiece *next = piece->next;
        delete piece;
        piece = next;
    }
    subtreeText[i].first = subtreeText[i].last = nullptr;
}

bool ReferenceBionj::readName(int i, int n) {
    // The buffer bounds the read; a name that fills it and goes on is refused.
    if (std::fscanf(input, "%999s", buffer) != 1) {
        readError = "the file ends before the name of taxon " + std::to_string(i) + " of " + std::to_string(n);
        return false;
    }
    if (std::strlen(buffer) == PIECE_SIZE - 1) {
        int next = std::fgetc(input);
        if (next != EOF && !std::isspace(next))
            outError("Failed to read taxon name: names may have at most 999 characters");
        if (next != EOF)
            std::ungetc(next, input);
    }
    TextPiece *piece = newPiece(buffer, "Out of memories !!");
    subtreeText[i].first = subtreeText[i].last = piece;
    return true;
}

bool ReferenceBionj::readMatrix(int n) {
    // A row short of numbers would take the next name for a number, or a number for a name:
    // every read must deliver what the layout asks for.
    for (int i = 1; i <= n; ++i) {
        if (!readName(i, n))
            return false;
        for (int j = 1; j <= n; ++j)
            if (std::fscanf(input, "%f", &pairTable[i][j]) != 1) {
                readError = "distance " + std::to_string(j) + " of taxon " + std::string(subtreeText[i].first->text) +
                            " (row " + std::to_string(i) + " of " + std::to_string(n) + ") is missing or not a number";
                return false;
            }
    }
    return true;
}

void ReferenceBionj::repairSymmetry(int n) {
    bool repaired = false;
    for (int i = 2; i <= n; ++i)
        for (int j = 1; j < i; ++j) {
            float &x = pairTable[i][j], &y = pairTable[j][i];
            if (x != y) {
                float mean = (x + y) * 0.5f;
                x = mean;
                y = mean;
                repaired = true;
            }
        }
    if (repaired)
        std::cout << "The matrix is not symmetric" << "\n The matrix  is not symmetric.\n " << std::flush;
}

bool ReferenceBionj::distancesAreFinite(int n) {
    for (int i = 2; i <= n; ++i)
        for (int j = 1; j < i; ++j)
            if (!std::isfinite(pairTable[i][j])) {
                std::cerr << "Cannot construct a tree: the distance between " << subtreeText[i].first->text << " and "
                          << subtreeText[j].first->text << " is not a finite number" << std::endl;
                return false;
            }
    return true;
}

void ReferenceBionj::computeSums(int n) {
    StartTree::for_each_block(team, size_t(n), 16, [&](size_t first, size_t end) {
        for (int i = int(first) + 1; i <= int(end); ++i) {
            if (isRemoved(i))
                continue;
            float sum = 0;
            for (int j = 1; j <= n; ++j)
                if (j != i && !isRemoved(j))
                    sum += distance(i, j);
            pairTable[i][i] = sum;
        }
    });
}

void ReferenceBionj::computeBestPartners(int n, int r) {
    const float factor = float(r - 2);
    // rows 2 .. n
    StartTree::for_each_block(team, size_t(n - 1), 16, [&](size_t first, size_t endRow) {
        for (int i = int(first) + 2; i <= int(endRow) + 1; ++i) {
            float best = std::numeric_limits<float>::infinity();
            int partner = 0;
            if (!isRemoved(i)) {
                const float sumI = pairTable[i][i];
                for (int j = 1; j < i; ++j) {
                    if (isRemoved(j))
                        continue;
                    float q = factor * pairTable[i][j] - sumI - pairTable[j][j];
                    // Values within 1e-6 of the best count as ties: the smallest j wins.
                    if (double(q) < double(best) - 0.000001) {
                        best = q;
                        partner = j;
                    }
                }
            }
            bestValue[i] = best;
            bestPartner[i] = partner;
        }
    });
}

bool ReferenceBionj::joinPair(int n, int r) {
    double best = std::numeric_limits<double>::infinity();
    a = b = 0;
    for (int i = 2; i <= n; ++i) {
        if (bestPartner[i] == 0)
            continue;
        if (double(bestValue[i]) < best - 0.000001) {
            best = bestValue[i];
            a = i;
            b = bestPartner[i];
        }
    }
    if (a == 0) {
        std::cerr << "Cannot construct a tree: no pair of taxa can be joined (distances too large)" << std::endl;
        return false;
    }
    const float sumA = pairTable[a][a], sumB = pairTable[b][b];
    const float dab = distance(a, b);
    const float la = ((sumA - sumB) / float(r - 2) + dab) * 0.5f;
    const float lb = ((sumB - sumA) / float(r - 2) + dab) * 0.5f;
    const float vab = variance(a, b);
    float lambda = 0.5f;
    if (vab != 0.0f) {
        float sum = 0;
        for (int i = 1; i <= n; ++i)
            if (i != a && i != b && !isRemoved(i))
                sum += variance(b, i) - variance(a, i);
        lambda = 0.5f + sum / (2.0f * float(r - 2) * vab);
        if (std::isnan(lambda))
            lambda = 0.5f;
        if (lambda > 1.0f)
            lambda = 1.0f;
        if (lambda < 0.0f)
            lambda = 0.0f;
    }
    const float mu = 1.0f - lambda;
    // One entry per row: on the calling thread.
    for (int i = 1; i <= n; ++i) {
        if (i == a || i == b || isRemoved(i))
            continue;
        distance(a, i) = (distance(b, i) - lb) * mu + (distance(a, i) - la) * lambda;
        variance(a, i) = variance(b, i) * mu + variance(a, i) * lambda - mu * lambda * vab;
    }
    std::snprintf(buffer, PIECE_SIZE, ":%10.8f,", la);
    TextPiece *middle = newPiece(buffer, "Out of memories");
    std::snprintf(buffer, PIECE_SIZE, ":%10.8f)", lb);
    TextPiece *closing = newPiece(buffer, "Out of memories");
    TextPiece *opening = newPiece("(", "Out of memories");
    opening->next = subtreeText[a].first;
    subtreeText[a].last->next = middle;
    middle->next = subtreeText[b].first;
    subtreeText[b].last->next = closing;
    subtreeText[a].first = opening;
    subtreeText[a].last = closing;
    subtreeText[b].first = subtreeText[b].last = nullptr;
    pairTable[b][0] = 1.0f;
    return true;
}

void ReferenceBionj::writeChain(int i) {
    for (TextPiece *piece = subtreeText[i].first; piece; piece = piece->next)
        std::fputs(piece->text, output);
}

void ReferenceBionj::writeFinalThree(int n) {
    int last[3], found = 0;
    for (int i = 1; i <= n && found < 3; ++i)
        if (!isRemoved(i))
            last[found++] = i;
    const int x = last[0], y = last[1], z = last[2];
    const float lx = (distance(x, z) + distance(x, y) - distance(y, z)) * 0.5f;
    const float ly = (distance(y, z) + distance(x, y) - distance(x, z)) * 0.5f;
    const float lz = (distance(x, z) + distance(y, z) - distance(x, y)) * 0.5f;
    std::fputs("(", output);
    writeChain(x);
    std::fprintf(output, ":%10.8f,", lx);
    writeChain(y);
    std::fprintf(output, ":%10.8f,", ly);
    writeChain(z);
    std::fprintf(output, ":%10.8f", lz);
    std::fputs(");\n", output);
}

// One taxon is a tree by itself; two are joined at half their distance each.
void ReferenceBionj::writeTinyTree(int n) {
    if (n == 1) {
        writeChain(1);
        std::fputs(";\n", output);
        return;
    }
    const float half = distance(2, 1) * 0.5f;
    std::fputs("(", output);
    writeChain(1);
    std::fprintf(output, ":%10.8f,", half);
    writeChain(2);
    std::fprintf(output, ":%10.8f", half);
    std::fputs(");\n", output);
}

void ReferenceBionj::resetForNextMatrix(int n) {
    for (int i = 1; i <= n; ++i) {
        freeChain(i);
        pairTable[i][0] = 0.0f;
    }
}

ReferenceBionj::Outcome ReferenceBionj::processMatrix(int n) {
    a = b = 0;
    reserve(n);
    if (!readMatrix(n)) {
        resetForNextMatrix(n);
        return Outcome::ReadFailed;
    }
    repairSymmetry(n);
    bool built = distancesAreFinite(n);
    if (built && n < 3) {
        writeTinyTree(n);
    } else if (built) {
        // One parallel region for all joins.
        StartTree::with_work_team(StartTree::threads_for_build(size_t(n)), [&](StartTree::WorkTeam &threads) {
            team = &threads;
            for (int r = n; r > 3 && built; --r) {
                computeSums(n);
                computeBestPartners(n, r);
                built = joinPair(n, r);
            }
            team = nullptr;
        });
        if (built)
            writeFinalThree(n);
    }
    resetForNextMatrix(n);
    return built ? Outcome::Built : Outcome::NotBuilt;
}

// Reads a count as fscanf does, and gives its result: EOF at the end of the input, 0 when no
// number follows. A count the working arrays cannot be indexed with ends the run as memory
// exhausted; one below 1 reads as 0.
int read_count(FILE *input, int &n) {
    long long count = 0;
    const int got = std::fscanf(input, "%lld", &count);
    if (got == 1) {
        if (count >= std::numeric_limits<int>::max())
            outError("Out of memories!!");
        n = count < 1 ? 0 : int(count);
    }
    return got;
}

bool ends_with_gz(const std::string &path) { return path.size() >= 3 && path.compare(path.size() - 3, 3, ".gz") == 0; }

} // namespace

BIONJ2009Adapter::BIONJ2009Adapter()
    : name("BIONJ2009"), description("The reference (2009) version of BIONJ (with OMP parallelization)") {}

void BIONJ2009Adapter::setZippedOutput(bool zipIt) {
    if (zipIt)
        std::cerr << "Warning: BIONJ2009 does not support gzip output (or input)" << std::endl;
}

bool BIONJ2009Adapter::constructTreeInMemory(const std::vector<std::string> &, const double *, const std::string &) {
    return false;
}

bool BIONJ2009Adapter::constructTree(const std::string &distanceMatrixFilePath,
                                     const std::string &newickTreeFilePath) {
    if (ends_with_gz(distanceMatrixFilePath)) {
        std::cerr << "BIONJ2009 cannot handle .gz inputs\n";
        return false;
    }
    FILE *input = open_input_cfile(distanceMatrixFilePath);
    if (!input) {
        std::cerr << "BIONJ2009 cannot read file: " << distanceMatrixFilePath << std::endl;
        return false;
    }
    refuse_writing_input(newickTreeFilePath);
    FILE *output = std::fopen(newickTreeFilePath.c_str(), "w");
    if (!output) {
        std::cerr << "IO error" << " opening/writing file: " << newickTreeFilePath << std::endl;
        std::fclose(input);
        return false;
    }
    // The input is plain text, so its size bounds what its counts may declare.
    struct stat status;
    const int64_t fileSize =
        ::stat(distanceMatrixFilePath.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? int64_t(status.st_size) : -1;
    bool succeeded = true;
    {
        ReferenceBionj bionj(input, output);
        int n = 0;
        if (read_count(input, n) == 1 && n > 0 && StartTree::distanceTextCanHold(uint64_t(n), fileSize))
            bionj.reserve(n);
        std::rewind(input);
        for (bool first = true;; first = false) {
            int got = read_count(input, n);
            if (got == EOF && !first)
                break;
            if (got != 1) {
                // No count where one must be (an empty input, or text after the last matrix).
                std::cerr << "Load matrix failed: " << (first ? "no taxon count" : "text after the last matrix")
                          << " reading file: " << distanceMatrixFilePath << std::endl;
                succeeded = false;
                break;
            }
            if (n < 1) {
                std::cerr << "Cannot construct a tree from a distance matrix without taxa" << std::endl;
                succeeded = false;
                break;
            }
            if (!StartTree::distanceTextCanHold(uint64_t(n), fileSize)) {
                std::cerr << "Distance file " << distanceMatrixFilePath << " declares " << n
                          << " taxa, more than it holds" << std::endl;
                succeeded = false;
                break;
            }
            const ReferenceBionj::Outcome outcome = bionj.processMatrix(n);
            if (outcome == ReferenceBionj::Outcome::ReadFailed) {
                std::cerr << "Load matrix failed: " << bionj.readError << " reading file: " << distanceMatrixFilePath
                          << std::endl;
                succeeded = false;
                break;
            }
            if (outcome == ReferenceBionj::Outcome::NotBuilt)
                succeeded = false;
        }
    }
    std::fclose(input);
    bool writeFailed = std::ferror(output) != 0;
    if (std::fclose(output) != 0)
        writeFailed = true;
    if (writeFailed) {
        std::cerr << "IO error" << " opening/writing file: " << newickTreeFilePath << std::endl;
        return false;
    }
    return succeeded;
}
