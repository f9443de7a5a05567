/*
 * Holds a weighted split system and runs it from loading to output. Loading fills the split list
 * from NEXUS blocks, from trees turned into splits, or from a generated star tree, and settles
 * that the splits and the taxa block agree on the number of taxa. The weight, distance,
 * compatibility and file methods then walk that list, where a split's bit t stands for the taxon
 * with label t. Taxon ids are 0-based in memory and 1-based in NEXUS output. The graph owns its
 * splits, blocks, trees and boundary matrix, and freeMem releases them together.
 */
#include "tree/plain/splitgraph.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <iostream>
#include <sstream>

#include "alignment/alignment.h"
#include "nclextra/msetsblock.h"
#include "nclextra/myreader.h"
#include "nclextra/nclconfig.h"
#include "tree/plain/mtreeset.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"
#include "tree/plain/hashsplitset.h"
#include "tree/plain/msplitsblock.h"
#include "tree/plain/mzurblock.h"
#include "tree/plain/pdinput.h"

void add_taxon_label(NxsTaxaBlock *taxa, const std::string &name) {
    std::string label = name;
    try {
        taxa->AppendNewLabel(label);
    } catch (NxsException &e) {
        // The NEXUS library reports a refused label by exception; turning it into the program's
        // own error here means callers need no handler.
        outError(std::string(e.msg));
    }
}

SplitGraph::SplitGraph() { initMembers(); }

SplitGraph::SplitGraph(Params &params) {
    initMembers();
    init(params);
}

// Must run before anything else in each constructor: freeMem deletes all of these pointers, so
// each has to be null or owned from the start.
void SplitGraph::initMembers() {
    taxa = nullptr;
    splitsBlock = nullptr;
    zurBlock = nullptr;
    setsBlock = nullptr;
    areasBoundary = nullptr;
    treesBlock = nullptr;
    trees = nullptr;
}

SplitGraph::~SplitGraph() { freeMem(); }

// Overwrites the block pointers without freeing what they held, so call it on a graph without
// blocks, or after freeMem. The boundary matrix and the tree set are not made here; init creates
// them when the input needs them.
void SplitGraph::createBlocks() {
    taxa = new NxsTaxaBlock();
    splitsBlock = new MSplitsBlock(this);
    zurBlock = new MZurBlock(this);
    setsBlock = new MSetsBlock();
    treesBlock = new NxsTreesBlock(taxa);
}

// Empties the graph but leaves it usable: each pointer is reset to null, so the destructor or a
// second call finds nothing left to delete. The trees block was built on the taxa block and
// therefore goes before it.
void SplitGraph::freeMem() {
    for (auto it = rbegin(); it != rend(); ++it)
        delete *it;
    clear();
    delete[] areasBoundary;
    areasBoundary = nullptr;
    delete treesBlock;
    treesBlock = nullptr;
    delete setsBlock;
    setsBlock = nullptr;
    delete zurBlock;
    zurBlock = nullptr;
    delete splitsBlock;
    splitsBlock = nullptr;
    delete taxa;
    taxa = nullptr;
    delete trees;
    trees = nullptr;
}

// The count comes from the first split, not from the taxa block, so it needs a non-empty graph and
// relies on all splits being over the same taxa. Code that may meet an empty graph has to test for
// that first, as saveCheckpoint does.
int SplitGraph::getNTaxa() {
    ASSERT(size() > 0);
    return front()->getNTaxa();
}

// =======================================================================================
// Weights and counts
// =======================================================================================

double SplitGraph::calcWeight() {
    double sum = 0;
    for (Split *sp : *this)
        sum += sp->getWeight();
    return sum;
}

// trivial() returns the id of the isolated taxon, and 0 is a valid id, hence the test against >= 0
// here and in the other methods that single out trivial splits.
double SplitGraph::calcTrivialWeight() {
    double sum = 0;
    for (Split *sp : *this)
        if (sp->trivial() >= 0)
            sum += sp->getWeight();
    return sum;
}

// An empty graph yields the start value -1000000, which callers should not take for a real weight.
double SplitGraph::maxWeight() {
    double max_weight = -1000000;
    for (Split *sp : *this)
        max_weight = std::max(max_weight, sp->getWeight());
    return max_weight;
}

int SplitGraph::getNTrivialSplits() {
    int count = 0;
    for (Split *sp : *this)
        if (sp->trivial() >= 0)
            count++;
    return count;
}

// Sums the weights of the splits that separate members of the set, which on a tree is the length
// of the subtree joining them. A set with fewer than two taxa cannot be separated and gives 0.
double SplitGraph::calcWeight(Split &taxa_set) {
    double sum = 0;
    for (Split *sp : *this)
        if (sp->preserved(taxa_set))
            sum += sp->getWeight();
    return sum;
}

int SplitGraph::countSplits(Split &taxa_set) {
    int count = 0;
    for (Split *sp : *this)
        if (sp->preserved(taxa_set))
            count++;
    return count;
}

// Triviality is judged over all taxa, not within the set. With taxa 0..5 and the set {0,2,3}, the
// split {0,1} counts as internal although it cuts off just taxon 0 inside the set.
int SplitGraph::countInternalSplits(Split &taxa_set) {
    int count = 0;
    for (Split *sp : *this)
        if (sp->trivial() < 0 && sp->preserved(taxa_set))
            count++;
    return count;
}

// Outer boundary of a union of areas; the bits of `area` are indices of taxon sets, not taxa. The
// diagonal of the matrix holds each area's own boundary and the other cells the shared ones. A
// shared stretch is contained in both areas' own values, so it is taken off twice: own boundaries
// 10 and 8 with 3 shared give 10 + 8 - 6 = 12. Without a matrix or sets the result is 0.
double SplitGraph::computeBoundary(Split &area) {
    if (!areasBoundary || !setsBlock)
        return 0.0;
    int nareas = setsBlock->getNSets();
    if (nareas < 1)
        return 0.0;
    IntVector ids;
    area.getTaxaList(ids);
    double boundary = 0.0;
    for (size_t a = 0; a < ids.size(); a++) {
        int i = ids[a];
        boundary += areasBoundary[i * nareas + i];
        for (size_t b = a + 1; b < ids.size(); b++)
            boundary -= 2 * areasBoundary[i * nareas + ids[b]];
    }
    return boundary;
}

// =======================================================================================
// Structure
// =======================================================================================

bool SplitGraph::containSplit(Split &sp) {
    // Either side describes the same bipartition, and stored splits need not be in normal form, so
    // both the given side and its complement are looked for.
    Split complement(sp);
    complement.invert();
    for (Split *mysp : *this)
        if (*mysp == sp || *mysp == complement)
            return true;
    return false;
}

// True on an empty graph, which lets findMaxCompatibleSplits start from nothing and accept its
// first split.
bool SplitGraph::compatible(Split *sp) {
    for (Split *mysp : *this)
        if (!mysp->compatible(*sp))
            return false;
    return true;
}

bool SplitGraph::isWeaklyCompatible() {
    if (size() < 3)
        return true;
    // At least three splits exist from here on, so reading the first one is valid. The loops visit
    // each unordered triple once, so the time grows with the cube of the number of splits.
    int ntaxa = getNTaxa();
    size_t nwords = front()->size();
    int rest = ntaxa % SPLIT_WORD_BITS;
    // Complementing a word also sets the bits beyond the last taxon, and the mask drops them so
    // they can't pass for taxa. With 35 taxa, rest is 3 and the mask is binary 111. With 64 taxa,
    // rest is 0 and the shift formula would give an empty mask, so that case takes all bits.
    SplitWord last_mask = rest == 0 ? ~SplitWord(0) : ((SplitWord(1) << rest) - 1);
    for (size_t i = 0; i < size(); i++)
        for (size_t j = i + 1; j < size(); j++)
            for (size_t k = j + 1; k < size(); k++) {
                const Split &x = *(*this)[i], &y = *(*this)[j], &z = *(*this)[k];
                SplitWord xyz = 0, z_only = 0, y_only = 0, x_only = 0;
                for (size_t w = 0; w < nwords; w++) {
                    SplitWord mask = (w + 1 == nwords) ? last_mask : ~SplitWord(0);
                    xyz |= x[w] & y[w] & z[w];
                    z_only |= ~x[w] & ~y[w] & z[w] & mask;
                    y_only |= ~x[w] & y[w] & ~z[w] & mask;
                    x_only |= x[w] & ~y[w] & ~z[w] & mask;
                }
                if (xyz && z_only && y_only && x_only)
                    return false;
            }
    return true;
}

// Greedy choice: splits are tried from the heaviest down and copied when compatible with all those
// already taken. The result can't be extended by another split of this graph, but its total weight
// need not be the largest possible. Splits already in `maxsg` take part in the test. This graph
// must not be empty.
void SplitGraph::findMaxCompatibleSplits(SplitGraph &maxsg) {
    int ntaxa = getNTaxa();
    SplitSet sorted_splits;
    sorted_splits.insert(sorted_splits.end(), begin(), end());
    std::sort(sorted_splits.begin(), sorted_splits.end(), splitweightcmp);
    if (!maxsg.taxa)
        maxsg.taxa = new NxsTaxaBlock();
    if (!maxsg.splitsBlock)
        maxsg.splitsBlock = new MSplitsBlock(&maxsg);
    if (!maxsg.zurBlock)
        maxsg.zurBlock = new MZurBlock(&maxsg);
    // A repeated label is a fatal error, so `maxsg` must not already hold any of these names.
    if (taxa)
        for (unsigned i = 0; i < taxa->GetNumTaxonLabels(); i++)
            add_taxon_label(maxsg.taxa, taxa->GetTaxonLabel(i));
    if (splitsBlock)
        maxsg.splitsBlock->cycle = splitsBlock->cycle;
    for (Split *sp : sorted_splits) {
        // An unrooted tree on n taxa has at most 2n - 3 branches, so no further distinct split
        // could fit. For 5 taxa that is 7: five leaf branches and two internal ones.
        if (maxsg.getNSplits() >= 2 * ntaxa - 3)
            break;
        if (maxsg.compatible(sp))
            maxsg.push_back(new Split(*sp));
    }
    // the splits stay owned by this graph
    sorted_splits.clear();
}

int SplitGraph::removeTrivialSplits() {
    int removed = 0;
    for (size_t i = 0; i < size();) {
        if ((*this)[i]->trivial() >= 0) {
            removed++;
            // The last split moves into slot i, so i stays put and the newcomer is tested next.
            // The order of the remaining splits can change.
            removeSplit(i);
        } else {
            i++;
        }
    }
    return removed;
}

void SplitGraph::removeSplit(size_t index) {
    delete (*this)[index];
    (*this)[index] = back();
    pop_back();
}

// make_int takes precedence over precision, and a negative precision means no rounding. With norm
// 100 and precision 1, a weight of 0.12345 becomes 12.345 and is stored as 12.3.
void SplitGraph::scaleWeight(double norm, bool make_int, int precision) {
    for (Split *sp : *this) {
        double weight = sp->getWeight() * norm;
        if (make_int) {
            weight = std::round(weight);
        } else if (precision >= 0) {
            double scale = std::pow(10.0, precision);
            weight = std::round(weight * scale) / scale;
        }
        sp->setWeight(weight);
    }
}

// Prints for each split the splits it is compatible with; those missing from its line are the
// conflicts. Numbers are 1-based positions in the current list, which report() and removeSplit()
// can change.
void SplitGraph::reportConflict(std::ostream &out) {
    out << "Compatible splits: " << std::endl;
    for (size_t i = 0; i < size(); i++) {
        out << i + 1 << "\t";
        bool first = true;
        for (size_t j = 0; j < size(); j++)
            if (j != i && (*this)[i]->compatible(*(*this)[j])) {
                if (!first)
                    out << " ";
                out << j + 1;
                first = false;
            }
        out << std::endl;
    }
}

int SplitGraph::findLeafName(const std::string &name) {
    if (!taxa)
        return -1;
    for (unsigned i = 0; i < taxa->GetNumTaxonLabels(); i++)
        if (taxa->GetTaxonLabel(i) == name)
            return static_cast<int>(i);
    return -1;
}

// =======================================================================================
// Distances
// =======================================================================================

void SplitGraph::calcDistance(DoubleMatrix &dist) {
    // A pair's distance is the total weight of the splits that separate it. resize zeroes just the
    // cells it adds, so the sums go on top of whatever `dist` already holds: pass an empty or
    // zeroed matrix.
    int ntaxa = getNTaxa();
    dist.resize(ntaxa);
    for (auto &row : dist)
        row.resize(ntaxa, 0.0);
    IntVector in, out;
    for (Split *sp : *this) {
        sp->getTaxaList(in, out);
        for (int i : in)
            for (int j : out) {
                // The two lists are disjoint, so the diagonal is not touched, and writing both
                // cells keeps the matrix symmetric.
                dist[i][j] += sp->getWeight();
                dist[j][i] += sp->getWeight();
            }
    }
}

// Row and column i of the result belong to taxon ordering[i]: with the ordering 2,0,1, dist[0][1]
// is the distance between taxa 2 and 0. `ordering` needs a valid taxon id for each of the taxa.
// Unlike the plain form, this one overwrites old contents.
void SplitGraph::calcDistance(DoubleMatrix &dist, std::vector<int> &ordering) {
    DoubleMatrix full;
    calcDistance(full);
    int ntaxa = getNTaxa();
    dist.resize(ntaxa);
    for (int i = 0; i < ntaxa; i++) {
        dist[i].resize(ntaxa);
        for (int j = 0; j < ntaxa; j++)
            dist[i][j] = full[ordering[i]][ordering[j]];
    }
}

void SplitGraph::calcDistance(char *filename) {
    write_output_file(filename, [&](std::ostream &out) { writeDistance(out); });
}

void SplitGraph::writeDistance(std::ostream &out) {
    DoubleMatrix dist;
    calcDistance(dist);
    int ntaxa = getNTaxa();
    out << ntaxa << std::endl;
    for (int i = 0; i < ntaxa; i++) {
        out << taxa->GetTaxonLabel(i) << "   ";
        for (int j = 0; j < ntaxa; j++)
            out << dist[i][j] << "  ";
        out << std::endl;
    }
}

// =======================================================================================
// Checkpoint
// =======================================================================================

void SplitGraph::saveCheckpoint() {
    Checkpoint *checkpoint = getCheckpoint();
    // an empty graph has no taxon count of its own: it is saved as 0 taxa and 0 splits
    int ntax = empty() ? 0 : getNTaxa();
    // Each split becomes one list element of text, its weight followed by its taxon ids: weight
    // 0.25 with taxa 0 and 3 is stored as "0.25 0 3". Weights keep 10 significant digits, so a
    // restored weight can differ beyond those.
    int nsplits = getNSplits();
    checkpoint->put("ntax", ntax);
    checkpoint->put("nsplits", nsplits);
    checkpoint->startList(nsplits);
    IntVector ids;
    for (Split *sp : *this) {
        checkpoint->addListElement();
        std::stringstream text;
        text.precision(10);
        text << sp->getWeight();
        sp->getTaxaList(ids);
        for (int id : ids)
            text << " " << id;
        checkpoint->put("", text.str());
    }
    checkpoint->endList();
    CheckpointFactory::saveCheckpoint();
}

void SplitGraph::restoreCheckpoint() {
    CheckpointFactory::restoreCheckpoint();
    Checkpoint *checkpoint = getCheckpoint();
    // The graph's taxa, when the owner has named them, are those of the saved splits.
    const int labels = taxa ? taxa->GetNumTaxonLabels() : 0;
    // With named taxa the stored count must equal the number of labels; otherwise any count from 0
    // up is accepted.
    int ntax = 0, nsplits = 0;
    if (labels > 0) {
        if (!checkpoint->getChecked("ntax", ntax, labels, labels))
            return;
    } else if (!checkpoint->getChecked("ntax", ntax, 0, std::numeric_limits<int>::max())) {
        return;
    }
    // Without taxa there can be no splits, so the upper limit is then 0.
    checkpoint->getChecked("nsplits", nsplits, 0, ntax > 0 ? std::numeric_limits<int>::max() : 0);
    // Splits are gathered here and join the graph after the whole list has been read. Until then
    // nothing else owns them, so give_up frees them before it reports the bad value.
    std::vector<Split *> read;
    auto give_up = [&](const std::string &key, const std::string &expected) {
        for (Split *sp : read)
            delete sp;
        checkpoint->invalidValue(key, expected);
    };
    checkpoint->startList(nsplits);
    for (int i = 0; i < nsplits; i++) {
        checkpoint->addListElement();
        std::string text;
        // a count is backed by its elements: one missing ends the reading before any memory
        // is claimed for the rest
        if (!checkpoint->getString("", text)) {
            // The list is closed first because "nsplits" lies outside it, next to "ntax".
            checkpoint->endList();
            give_up("nsplits", "the number of stored splits");
        }
        std::stringstream in(text);
        double weight = 0;
        if (!(in >> weight) || !std::isfinite(weight))
            give_up("", "a split: its weight and taxon ids from 0 to " + std::to_string(ntax - 1));
        Split *sp = new Split(ntax, weight);
        read.push_back(sp);
        int id;
        int count = 0;
        while (in >> id) {
            // An id beyond the taxa would address a bit outside the split. Counting the ids also
            // stops an element that repeats them, since a split cannot hold more than ntax taxa.
            if (id < 0 || id >= ntax || ++count > ntax)
                give_up("", "a split: its weight and taxon ids from 0 to " + std::to_string(ntax - 1));
            sp->addTaxon(id);
        }
        // The loop ends at the first thing that is not an integer; unless that is the end of the
        // text, the element holds something other than ids.
        if (!in.eof())
            give_up("", "a split: its weight and taxon ids from 0 to " + std::to_string(ntax - 1));
    }
    checkpoint->endList();
    // Restored splits are appended, and any already in the graph stay.
    for (Split *sp : read)
        push_back(sp);
}

// =======================================================================================
// Files and reports
// =======================================================================================

void SplitGraph::getTaxaName(std::vector<std::string> &taxname) {
    // The number of names follows the splits, so the graph must hold at least one split and a
    // label for each taxon.
    taxname.clear();
    int ntaxa = getNTaxa();
    for (int i = 0; i < ntaxa; i++)
        taxname.push_back(taxa->GetTaxonLabel(i));
}

// Any format other than IN_NEXUS gives the star-dot text.
void SplitGraph::saveFile(const char *out_file, int file_format, bool omit_trivial) {
    write_output_file(out_file, [&](std::ostream &out) {
        if (file_format == IN_NEXUS)
            saveFileNexus(out, omit_trivial);
        else
            saveFileStarDot(out, omit_trivial);
    });
}

void SplitGraph::saveFileNexus(std::ostream &out, bool omit_trivial) {
    int ntaxa = getNTaxa();
    int nsplits = getNSplits();
    // The declared count has to match the matrix rows, so it leaves out the same splits that the
    // loop below skips.
    if (omit_trivial)
        nsplits -= getNTrivialSplits();
    out << "#nexus" << std::endl << std::endl;
    out << "BEGIN Taxa;" << std::endl;
    out << "DIMENSIONS ntax=" << ntaxa << ";" << std::endl;
    out << "TAXLABELS" << std::endl;
    for (int i = 0; i < ntaxa; i++)
        out << "[" << i + 1 << "] '" << taxa->GetTaxonLabel(i) << "'" << std::endl;
    out << ";" << std::endl;
    out << "END; [Taxa]" << std::endl << std::endl;
    out << "BEGIN Splits;" << std::endl;
    out << "DIMENSIONS ntax=" << ntaxa << " nsplits=" << nsplits << ";" << std::endl;
    out << "FORMAT labels=no weights=yes confidences=no intervals=no;" << std::endl;
    if (splitsBlock && !splitsBlock->cycle.empty()) {
        out << "CYCLE";
        // The cycle is stored 0-based, and the output stops at ntaxa entries even if the stored
        // cycle is longer.
        for (int i = 0; i < ntaxa && i < static_cast<int>(splitsBlock->cycle.size()); i++)
            out << " " << splitsBlock->cycle[i] + 1;
        out << ";" << std::endl;
    }
    out << "MATRIX" << std::endl;
    IntVector ids;
    for (Split *sp : *this) {
        if (omit_trivial && sp->trivial() >= 0)
            continue;
        out << "\t" << sp->getWeight() << "\t";
        sp->getTaxaList(ids);
        for (int id : ids)
            out << " " << id + 1;
        out << "," << std::endl;
    }
    out << ";" << std::endl;
    out << "END; [Splits]" << std::endl << std::endl;
}

void SplitGraph::saveFileStarDot(std::ostream &out, bool omit_trivial) {
    int ntaxa = getNTaxa();
    for (Split *sp : *this) {
        if (omit_trivial && sp->trivial() >= 0)
            continue;
        // Taxa on the side of taxon 0 get a star, so both descriptions of a bipartition print
        // alike. Over 5 taxa, {1,3} and {0,2,4} both give "*.*.*".
        bool has_first = sp->containTaxon(0);
        std::string pattern(ntaxa, '.');
        for (int i = 0; i < ntaxa; i++)
            if (sp->containTaxon(i) == has_first)
                pattern[i] = '*';
        out << pattern << "\t" << sp->getWeight() << std::endl;
    }
}

void SplitGraph::report(std::ostream &out) {
    out << std::endl << "Split network contains ";
    if (empty())
        out << "no split";
    else if (size() == 1)
        out << "one split";
    else
        out << size() << " splits";
    out << std::endl;
    // Sorts the graph itself rather than a copy, so split indices taken before this call no longer
    // hold.
    std::sort(begin(), end(), compareSplit);
    int count = 1;
    for (Split *sp : *this) {
        out << "\t" << count++ << "\t";
        sp->report(out);
    }
}

void SplitGraph::AddTaxaFromSets() {
    std::cout << "Taking taxa from SETS block..." << std::endl;
    for (TaxaSetName *set : setsBlock->sets)
        for (const std::string &name : set->taxlist)
            if (!taxa->IsAlreadyDefined(name))
                add_taxon_label(taxa, name);
}

// Makes one trivial split of weight 1 per named taxon, so calcWeight of a set of two or more taxa
// equals its size: three taxa give 3.
void SplitGraph::createStarTree() {
    std::cout << "No splits found, creating a star tree with branch length of 1..." << std::endl;
    int ntaxa = taxa->GetNumTaxonLabels();
    for (int i = 0; i < ntaxa; i++) {
        Split *sp = new Split(ntaxa, 1.0);
        sp->addTaxon(i);
        push_back(sp);
    }
    std::cout << "NOTE: subsequent PD will correspond to species richness." << std::endl;
}

// =======================================================================================
// Loading
// =======================================================================================

void SplitGraph::init(Params &params) {
    // Loads in a fixed order: splits or trees, then taxon sets, then area boundaries, then the
    // checks on taxa. Boundaries are laid out by set, so they need the sets, and missing taxon
    // names may be taken from the sets.
    trees = nullptr;
    bool rooted = params.is_rooted;
    if (params.intype != IN_NEWICK) {
        createBlocks();
        std::cout << "Reading input file " << params.user_file << "..." << std::endl;
        // The reader hands each block in the file to the matching object registered here; the
        // splits block was given this graph when it was created.
        MyReader nexus(params.user_file);
        nexus.Add(taxa);
        nexus.Add(splitsBlock);
        nexus.Add(zurBlock);
        nexus.Add(setsBlock);
        nexus.Add(treesBlock);
        MyToken token(nexus.inf);
        nexus.Execute(token);
        // Trees are converted into splits of this same list, so a file that supplies both would
        // mix two sources.
        if (treesBlock->GetNumTrees() > 0) {
            if (getNSplits() > 0)
                outError("Ambiguous input file, pls only specify either SPLITS block or TREES block");
            convertFromTreesBlock(params.tree_burnin, params.tree_max_count, params.split_threshold,
                                  static_cast<int>(params.split_weight_summary), params.split_weight_threshold,
                                  params.tree_weight_file);
        }
    } else {
        trees = new MTreeSet(params.user_file, rooted, params.tree_burnin, params.tree_max_count);
        // a collection of rooted trees counts its root leaf as a taxon
        rooted = rooted || trees->isRooted();
        params.is_rooted = rooted;
        // The root leaf takes up one place in every subset, so the requested sizes grow by one.
        // This changes the caller's parameters, as does storing is_rooted above.
        if (rooted) {
            params.sub_size++;
            params.min_size++;
        }
        if (trees->isRooted() && params.root)
            outError("Tree is already rooted, -o <taxon> is not allowed.");
        trees->convertSplits(*this, params.split_threshold, static_cast<int>(params.split_weight_summary),
                             params.split_weight_threshold);
        if (verbose_mode >= VB_DEBUG)
            saveFileStarDot(std::cout);
    }
    if (verbose_mode >= VB_DEBUG && taxa)
        taxa->Report(std::cout);
    if (params.taxa_sets_file) {
        if (setsBlock->getNSets() > 0)
            outError("Taxa sets were already specified in the input file");
        std::cout << "Reading taxa sets in file " << params.taxa_sets_file << "..." << std::endl;
        if (detectInputFile(params.taxa_sets_file) != IN_NEXUS) {
            readTaxaSets(params.taxa_sets_file, setsBlock);
        } else {
            MyReader nexus(params.taxa_sets_file);
            nexus.Add(setsBlock);
            MyToken token(nexus.inf);
            nexus.Execute(token);
        }
        if (setsBlock->getNSets() == 0)
            outError("No taxa sets found");
    }
    if (params.boundary_file) {
        if (setsBlock->getNSets() == 0)
            outError("No taxon sets defined yet");
        const int nareas = setsBlock->getNSets();
        delete[] areasBoundary;
        // The matrix is square with one row per set, and the cast makes the product a size_t so
        // that it can't overflow int. computeBoundary reads it with the same row length.
        areasBoundary = new double[static_cast<size_t>(nareas) * nareas];
        readAreasBoundary(params.boundary_file, setsBlock, areasBoundary);
    }
    if (verbose_mode >= VB_DEBUG && setsBlock && setsBlock->getNSets() > 0)
        setsBlock->Report(std::cout);
    // Names come from the sets just when the input named no taxa. This must precede the check
    // below, which would otherwise stop the run.
    if (setsBlock && setsBlock->getNSets() > 0 && taxa->GetNumTaxonLabels() == 0)
        AddTaxaFromSets();
    if (taxa->GetNumTaxonLabels() == 0)
        outError("No taxa found");
    // every split is over the taxa of the TAXA block: a taxon beyond them has no name
    const int labels = static_cast<int>(taxa->GetNumTaxonLabels());
    for (Split *sp : *this)
        if (sp->getNTaxa() != labels)
            outError("The splits are over " + convertIntToString(sp->getNTaxa()) + " taxa but " +
                     convertIntToString(labels) + " taxa are named");
    // After this the graph has at least one split, which getNTaxa below requires.
    if (getNSplits() == 0)
        createStarTree();
    // The root leaf and its branch are bookkeeping, so a rooted input prints one fewer of each;
    // the bool counts as 1.
    int ntaxa = getNTaxa() - rooted;
    int nsplits = getNSplits() - rooted;
    std::cout << ntaxa << " taxa and " << nsplits << " splits." << std::endl;
}

// Takes the trees from index burnin up to, but not including, burnin + max_count, or to the last
// tree: with 100 trees, a burnin of 20 and a maximum of 50, these are trees 20 to 69. The tree set
// stays in `trees` after the conversion and is released by freeMem.
void SplitGraph::convertFromTreesBlock(int burnin, int max_count, double split_threshold, int split_weight_summary,
                                       double weight_threshold, const char *tree_weight_file) {
    int ntrees = treesBlock->GetNumTrees();
    std::cout << ntrees << " tree(s) loaded" << std::endl;
    if (burnin >= ntrees)
        outError("Burnin value is too large");
    if (burnin > 0)
        std::cout << burnin << " beginning tree(s) discarded" << std::endl;
    trees = new MTreeSet();
    for (int i = burnin; i < ntrees && i < burnin + max_count; i++) {
        std::stringstream text;
        // The tree reader is given a complete Newick text, so the closing semicolon is added to
        // the description.
        text << treesBlock->GetTranslatedTreeDescription(i) << ";";
        MTree *tree = trees->newTree();
        bool rooted = treesBlock->IsRootedTree(i);
        tree->readTree(text, rooted);
        trees->push_back(tree);
        // Each tree starts with weight 1, which stands when no weight file is given.
        trees->tree_weights.push_back(1);
    }
    trees->checkConsistency();
    // The weight file is read with the same burnin and maximum as the trees, so that weight i
    // belongs to tree i. The size check below catches a file of a different length.
    if (tree_weight_file)
        readIntVector(tree_weight_file, burnin, max_count, trees->tree_weights);
    if (trees->tree_weights.size() != trees->size())
        outError("Tree file and tree weight file have different number of entries");
    trees->convertSplits(*this, split_threshold, split_weight_summary, weight_threshold);
}
