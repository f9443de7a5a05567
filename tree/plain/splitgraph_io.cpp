// Random split systems: circular split networks and pairs of overlapping taxon sets.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "nclextra/nclconfig.h"
#include "utils/distributions.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"
#include "tree/plain/msplitsblock.h"
#include "tree/plain/splitgraph.h"

void SplitGraph::generateCircular(Params &params) {
    int ntaxa = params.sub_size;
    int num_splits = params.num_splits > 0 ? params.num_splits : 3 * ntaxa;
    if (num_splits < ntaxa)
        outError("Number of splits must be at least equal to the number of taxa");
    taxa = new NxsTaxaBlock();
    splitsBlock = new MSplitsBlock(this);

    // chance that a candidate interval becomes a split, so that about num_splits are made
    double threshold = ntaxa >= 4 ? static_cast<double>(num_splits - ntaxa) / (ntaxa * (ntaxa - 3) / 2) : 0.0;

    for (int i = 0; i < ntaxa; i++) {
        double weight = randomLen(params);
        Split *sp = new Split(ntaxa, weight);
        sp->addTaxon(i);
        push_back(sp);
        std::string label = "T" + convertIntToString(i + 1);
        taxa->AppendNewLabel(label);
        splitsBlock->cycle.push_back(i);
    }

    // every interval a..b of the circular order is compatible with the order
    if (ntaxa > 2) {
        int upper = ntaxa - 3;
        for (int a = 0; a < ntaxa - 2; a++, upper++) {
            if (getNSplits() >= num_splits)
                break;
            if (ntaxa <= 4)
                continue;
            for (int b = a + 1; b < ntaxa && b < upper; b++) {
                if (random_double() > threshold)
                    continue;
                double weight = randomLen(params);
                Split *sp = new Split(ntaxa, weight);
                for (int t = a; t <= b; t++)
                    sp->addTaxon(t);
                push_back(sp);
                if (getNSplits() >= num_splits)
                    break;
            }
        }
    }

    std::ofstream out;
    open_output_stream(out, params.user_file);
    if (!out.is_open())
        outError("Cannot write to file ", params.user_file);
    saveFileNexus(out, false);
    out.close();
    if (out.fail())
        outError("Cannot write to file ", params.user_file);
}

void SplitGraph::generateTaxaSet(char *filename, int size, int overlap, int times) {
    ASSERT(overlap <= size);
    int ntaxa = getNTaxa();
    int num_drawn = 2 * size - overlap;
    // distinct taxa are drawn by rejection, which could never end with too few taxa
    if (num_drawn > ntaxa)
        outError("Two taxon sets of size " + convertIntToString(size) + " with overlap " +
                 convertIntToString(overlap) + " need " + convertIntToString(num_drawn) + " taxa, but there are only " +
                 convertIntToString(ntaxa));
    // the file takes its name only when complete: an error leaves nothing that blocks a rerun
    write_output_file(filename, [&](std::ostream &out) {
        for (int rep = 0; rep < times; rep++) {
            std::vector<int> drawn;
            std::vector<bool> taken(ntaxa, false);
            while (static_cast<int>(drawn.size()) < num_drawn) {
                int id = random_int(ntaxa);
                if (taken[id])
                    continue;
                taken[id] = true;
                drawn.push_back(id);
            }
            out << size << std::endl;
            for (int i = 0; i < size; i++)
                out << taxa->GetTaxonLabel(drawn[i]) << std::endl;
            out << std::endl;
            out << size << std::endl;
            for (int i = size - overlap; i < num_drawn; i++)
                out << taxa->GetTaxonLabel(drawn[i]) << std::endl;
            out << std::endl;
        }
    });
}
