/*
 * Fits, stores and prints a tree whose branches carry one length per rate class. A tree without
 * class lengths gets them from a free-rate fit, whose rates become relative tree lengths and then
 * ratios applied to the single lengths. After that, branches are optimised one at a time through
 * current_it and current_it_back, the two records of one branch, which must agree. current_class
 * picks one class for printing and for derivatives, and -1 stands for all of them. Cached
 * likelihoods do not follow a changed length, so the code clears them after such changes.
 */
#include "tree/mixtures/phylotreemixlen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "model/modelfactory.h"
#include "model/modelfactorymixlen.h"
#include "model/modelsubst.h"
#include "model/ratefree.h"
#include "model/rateheterogeneity.h"
#include "tree/mixtures/phylonodemixlen.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/tools.h"

namespace {

// Unchecked cast: it is valid because newNode creates PhyloNodeMixlen nodes, whose addNeighbor
// attaches records of this type. A node of another type in the tree would make it undefined
// behaviour.
PhyloNeighborMixlen *mixlen_link(Neighbor *nei) { return static_cast<PhyloNeighborMixlen *>(nei); }

// What the result tree file is written with: lengths, sorted taxa, a line end per tree and
// fixed notation.
const int MIXLEN_TREE_FLAGS = WT_BR_LEN | WT_SORT_TAXA | WT_NEWLINE | WT_BR_LEN_FIXED_WIDTH;

// Every class length below node (both directions of each branch) times norm.
void scale_class_lengths(Node *node, Node *dad, double norm, bool make_integer) {
    if (!node)
        return;
    for (Neighbor *link : node->neighbors) {
        if (link->node == dad)
            continue;
        // A branch has a record at either end, and both are scaled. partial_lengths is included so
        // that lengths waiting for their missing classes stay on the scale of the others; skipping
        // dad keeps a branch from being scaled twice.
        for (Neighbor *side : {link, link->node->findNeighbor(node)})
            for (DoubleVector *held : {&mixlen_link(side)->lengths, &mixlen_link(side)->partial_lengths})
                for (double &length : *held) {
                    length *= norm;
                    if (make_integer)
                        length = std::round(length);
                }
        scale_class_lengths(link->node, node, norm, make_integer);
    }
}

// One length as the writer prints it: scaled, rounded, in the stream's precision.
double printed_length(double length, int brtype, double scale) {
    // Scaling has to come before rounding: with a scale of 1000, 0.0123 becomes 12.3 and prints as
    // 12, whereas rounding first would leave 0.
    if (brtype & WT_BR_SCALE)
        length *= scale;
    if (brtype & WT_BR_LEN_ROUNDING)
        length = std::round(length);
    return length;
}
} // namespace

// Proportions are used when there is one per length; any other count, such as an empty vector,
// selects the plain mean. Lengths 0.1 and 0.3 with proportions 0.75 and 0.25 give 0.075 + 0.075 =
// 0.15, and without proportions 0.2. The weights are not normalised here, and no lengths at all
// give 0.
double meanClassLength(const DoubleVector &lengths, const DoubleVector &proportions) {
    const bool weighted = proportions.size() == lengths.size();
    double mean = 0.0;
    for (size_t c = 0; c < lengths.size(); c++)
        mean += (weighted ? proportions[c] : 1.0 / static_cast<double>(lengths.size())) * lengths[c];
    return mean;
}

// An empty result means that there are no usable weights, because the tree has no rate model or
// one with another number of categories. meanClassLength then takes the plain mean, so callers
// need no test of their own.
DoubleVector classProportions(PhyloTree &tree, int classes) {
    DoubleVector proportions;
    RateHeterogeneity *rate = tree.getRate();
    if (!rate || classes < 1 || rate->getNRate() != classes)
        return proportions;
    for (int c = 0; c < classes; c++)
        proportions.push_back(rate->getProp(c));
    return proportions;
}

// Replaces each bracket of class lengths, together with the single length after it, by the mean of
// the classes. With equal weights, "A[0.25/0.75]:0.4,B" becomes "A:0.5,B"; the old 0.4 is
// discarded and not averaged in.
std::string withMeanClassLengths(const std::string &tree, const DoubleVector &proportions) {
    std::string kept;
    kept.reserve(tree.size());
    for (size_t i = 0; i < tree.size(); i++) {
        const size_t close = tree[i] == '[' ? tree.find(']', i) : std::string::npos;
        // Three kinds of bracket are copied unchanged: one that is never closed, one starting with
        // "&" (attributes), and one without a slash before its end. find returns npos when no
        // slash follows, which is greater than close and so falls under the last case.
        if (close == std::string::npos || tree.compare(i + 1, 1, "&") == 0 || tree.find('/', i) > close) {
            kept += tree[i];
            continue;
        }
        DoubleVector lengths;
        for (size_t at = i + 1; at < close;) {
            const size_t end = std::min(tree.find('/', at), close);
            lengths.push_back(std::strtod(tree.substr(at, end - at).c_str(), nullptr));
            at = end + 1;
        }
        i = close;
        if (i + 1 < tree.size() && tree[i + 1] == ':') {
            i++;
            // Skips the old single length up to the next delimiter. The opening bracket is among
            // them, so that attributes written after the length survive.
            while (i + 1 < tree.size() && std::string(",);[").find(tree[i + 1]) == std::string::npos)
                i++;
        }
        std::ostringstream text;
        // Seventeen significant digits are enough for a double to be read back from text without
        // change.
        text << std::setprecision(17) << meanClassLength(lengths, proportions);
        kept += ":" + text.str();
    }
    return kept;
}

PhyloTreeMixlen::PhyloTreeMixlen()
    : MorvaneTree(), mixlen(1), current_class(-1), initializing_mixlen(false) {}

PhyloTreeMixlen::PhyloTreeMixlen(Alignment *aln, int classes)
    : MorvaneTree(aln), mixlen(classes), current_class(-1), initializing_mixlen(false) {}

PhyloTreeMixlen::~PhyloTreeMixlen() {}

Node *PhyloTreeMixlen::newNode(int node_id, const char *node_name) { return new PhyloNodeMixlen(node_id, node_name); }

Node *PhyloTreeMixlen::newNode(int node_id, int node_name) { return new PhyloNodeMixlen(node_id, node_name); }

// Sets the class for this tree and also for the record copies made on this thread. Call it again
// with -1 afterwards, or later copies of any such tree on the thread would take one class only.
void PhyloTreeMixlen::setCurMixlenClass(int mix) {
    current_class = mix;
    PhyloNeighborMixlen::copied_class = mix;
}

// The new count must be stored first, since matchClassCount compares the branches with it. Lengths
// beyond the count are cut and too short sets are put aside, so the branches never hold a number
// of class lengths that differs from a positive mixlen.
void PhyloTreeMixlen::setMixlen(int classes) {
    mixlen = classes;
    if (root)
        matchClassCount();
    // the derivative kernels keep per-class areas in the scratch
    if (kernel_scratch)
        allocateKernelScratch();
}

// ---------------------------------------------------------------- text

void PhyloTreeMixlen::printBranchLength(std::ostream &out, int brtype, bool print_slash, Neighbor *length_nei) {
    PhyloNeighborMixlen *nei = mixlen_link(length_nei);
    if (nei->lengths.empty()) {
        MorvaneTree::printBranchLength(out, brtype, print_slash, length_nei);
        return;
    }
    if (!(brtype & (WT_BR_LEN | WT_BR_SCALE)))
        return;
    const bool to_root = nei->node->name == ROOT_NAME;
    const bool as_length = (brtype & WT_BR_LEN) != 0;
    const bool as_label = !as_length && (brtype & WT_BR_CLADE) && !to_root;
    int precision = likelihoodSettings().numeric_precision;
    if (brtype & WT_BR_LEN_SHORT)
        out.precision(6);
    else
        out.precision(precision >= 1 ? precision : 10);
    if ((as_length || as_label) && (brtype & WT_BR_LEN_FIXED_WIDTH))
        out.setf(std::ios::fixed, std::ios::floatfield);
    // For classes 0.1 and 0.3 of equal weight the branch reads "[0.1/0.3]:0.2", apart from the
    // number format. With a class selected it is that class's length alone, and with
    // printing_means set the mean alone, both without the bracket.
    if (current_class < 0 && !printing_means && (as_length || as_label)) {
        out << "[";
        for (size_t c = 0; c < nei->lengths.size(); c++)
            out << (c ? "/" : "") << printed_length(nei->lengths[c], brtype, len_scale);
        out << "]";
    }
    if (as_length)
        out << ":";
    else if (as_label && print_slash)
        out << "/";
    // The mean is computed afresh instead of read from nei->length, because setting a class length
    // does not update the single length.
    const double length = current_class >= 0 ? nei->getLength(current_class) : classMean(nei);
    if (as_length || as_label)
        out << printed_length(length, brtype, len_scale);
    if ((brtype & WT_BR_ATTR) && !nei->attributes.empty()) {
        // The "&" after the bracket tells attributes from class lengths; withMeanClassLengths
        // relies on it to leave them in place.
        out << "[&";
        bool first = true;
        for (auto &attr : nei->attributes) {
            out << (first ? "" : ",") << attr.first << "=\"" << attr.second << "\"";
            first = false;
        }
        out << "]";
    }
}

// Adds the lengths below node to lenvec, class by class. An empty vector is first sized to mixlen
// and zeroed, while a filled one is added to, which is how the recursion accumulates; a caller
// that wants a fresh total must therefore pass an empty vector. A branch without class lengths
// contributes its single length to every class.
void PhyloTreeMixlen::treeLengths(DoubleVector &lenvec, Node *node, Node *dad) {
    if (lenvec.empty())
        lenvec.assign(std::max(mixlen, 0), 0.0);
    if (!node)
        node = root;
    if (!node)
        return;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        for (size_t c = 0; c < lenvec.size(); c++)
            lenvec[c] += nei->getLength(static_cast<int>(c));
        treeLengths(lenvec, nei->node, node);
    }
}

void PhyloTreeMixlen::scaleLength(double norm, bool make_integer, Node *node, Node *dad) {
    MorvaneTree::scaleLength(norm, make_integer, node, dad);
    scale_class_lengths(node ? node : root, dad, norm, make_integer);
}

// Brings branches whose class count differs from mixlen into a state the rest of the code can
// handle. With mixlen 2, a branch of four lengths keeps its first two. With mixlen 4, a branch of
// two moves them to partial_lengths, where initializeMixBranches later picks them up. Branches
// with no class lengths or the right number are left alone.
void PhyloTreeMixlen::matchClassCount(Node *node, Node *dad) {
    if (mixlen < 1)
        return;
    if (!node)
        node = root;
    if (!node)
        return;
    const size_t classes = static_cast<size_t>(mixlen);
    for (Neighbor *link : node->neighbors) {
        if (link->node == dad)
            continue;
        for (Neighbor *side : {link, link->node->findNeighbor(node)}) {
            PhyloNeighborMixlen *nei = mixlen_link(side);
            const size_t k = nei->lengths.size();
            if (k == 0 || k == classes)
                continue;
            if (k > classes) {
                nei->lengths.resize(classes);
            } else {
                nei->partial_lengths = nei->lengths;
                // Once the vector is empty, a read of any class returns the single length; a short
                // vector left in place would fail the range assertion in getLength for the missing
                // classes.
                nei->lengths.clear();
            }
            const DoubleVector &kept = nei->lengths.empty() ? nei->partial_lengths : nei->lengths;
            // The empty proportions ask for the plain mean: the kept lengths may cover only some
            // of the classes, so the weights of the rate model need not fit them.
            nei->length = meanClassLength(kept, DoubleVector());
        }
        matchClassCount(link->node, node);
    }
}

void PhyloTreeMixlen::readTreeString(const std::string &tree_string) {
    MorvaneTree::readTreeString(tree_string);
    matchClassCount();
    // treeLengths adds to a vector that is not empty, so the totals of the previous tree have to
    // go first.
    relative_treelen.clear();
    treeLengths(relative_treelen);
    // a tree read without class lengths has none to start from
    if (mixlen >= 1 && (relative_treelen.empty() || relative_treelen[0] == 0.0))
        relative_treelen.clear();
    // the first class lengths are read only when the tree holds them
    PhyloNeighborMixlen *first = root ? mixlen_link(root->neighbors[0]) : nullptr;
    // The root's first branch stands for the whole tree here. The test is needed because
    // treeLengths reads a single length once per class, so a tree with ordinary lengths also
    // yields positive totals and would pass for one with class lengths. An empty relative_treelen
    // makes initializeMixlen run its free-rate fit.
    if (first && static_cast<int>(first->lengths.size()) != mixlen)
        relative_treelen.clear();
    // the reader leaves the plain mean; a tree read back after the fit (the final tree, a
    // candidate) has its single lengths as every writer and the report give them
    if (first && !first->lengths.empty() && !classProportions(*this, mixlen).empty())
        assignMeanMixBranches();
}

void PhyloTreeMixlen::printResultTree(std::string suffix) {
    Params &params = searchParams();
    if (!MPIHelper::getInstance().isMaster() || (params.suppress_output_flags & 2) != 0)
        return;
    setRootNode(params.root, true);
    std::string name = std::string(params.out_prefix ? params.out_prefix : "") + ".treefile";
    if (!suffix.empty())
        name += "." + suffix;
    std::ostringstream text;
    // The file gets mixlen + 1 trees: first the one with all classes in brackets, then one per
    // class with that class's lengths. current_class is set directly, which leaves copied_class as
    // it was, and must end at -1, since computeFuncDerv also reads it.
    current_class = -1;
    printTree(text, MIXLEN_TREE_FLAGS);
    for (int c = 0; c < mixlen; c++) {
        current_class = c;
        printTree(text, MIXLEN_TREE_FLAGS);
    }
    current_class = -1;
    setRootNode(params.root, false);
    // the whole file or none
    write_output_file(name, [&](std::ostream &out) { out << text.str(); });
    if (verbose_mode >= VB_MED)
        std::cout << "Best tree printed to " << name << std::endl;
}

// ---------------------------------------------------------------- checkpoint

void PhyloTreeMixlen::startCheckpoint() {
    // The class count is part of the struct name, as in "PhyloTreeMixlen4", so that runs with
    // different counts do not read each other's trees. A count of 0 selects the ordinary struct,
    // which restoreCheckpoint uses to find a tree saved without class lengths.
    if (mixlen <= 0) {
        PhyloTree::startCheckpoint();
        return;
    }
    getCheckpoint()->startStruct("PhyloTreeMixlen" + convertIntToString(getMixlen()));
}

void PhyloTreeMixlen::saveCheckpoint() {
    if (mixlen > 0) {
        startCheckpoint();
        if (!relative_treelen.empty()) {
            ASSERT(mixlen == static_cast<int>(this->relative_treelen.size()));
            getCheckpoint()->putVector("relative_treelen", relative_treelen);
        }
        endCheckpoint();
    }
    MorvaneTree::saveCheckpoint();
}

void PhyloTreeMixlen::restoreCheckpoint() {
    if (mixlen > 0) {
        startCheckpoint();
        DoubleVector stored;
        // A stored vector of another size is ignored, as relative_treelen must be empty or hold
        // one entry per class; saveCheckpoint asserts this.
        if (getCheckpoint()->getVector("relative_treelen", stored) && static_cast<int>(stored.size()) == mixlen)
            relative_treelen = stored;
        endCheckpoint();
    }
    const DoubleVector kept = relative_treelen;
    MorvaneTree::restoreCheckpoint();
    // reading the stored tree recomputes the ratios from its lengths; the stored ones hold
    if (!kept.empty())
        relative_treelen = kept;
    if (!root && mixlen > 0) {
        // a tree saved before it had class lengths is under the ordinary struct
        const int classes = mixlen;
        // While the count is 0, startCheckpoint opens the ordinary struct and matchClassCount
        // returns at once. It has to be put back right after the call, because the class loops run
        // up to mixlen.
        mixlen = 0;
        PhyloTree::restoreCheckpoint();
        mixlen = classes;
        if (!kept.empty())
            relative_treelen = kept;
    }
}

// ---------------------------------------------------------------- model

void PhyloTreeMixlen::initializeModel(Params &params, std::string model_name, ModelsBlock *models_block) {
    // A factory already in place is kept, so a repeated call does not build a second one.
    if (!getModelFactory()) {
        try {
            setModelFactory(new ModelFactoryMixlen(params, model_name, this, models_block));
        } catch (std::string &error) {
            outError(error);
        } catch (const char *error) {
            outError(error);
        }
    }
    MorvaneTree::initializeModel(params, model_name, models_block);
}

// Works in two stages, each skipped when its result is already there. The first fits a free-rate
// model on the single lengths and stores rate times tree length per class in relative_treelen; the
// second turns these into ratios and gives the branches their class lengths. initializing_mixlen
// guards both: optimizeAllBranches calls this method, so a branch fit inside the free-rate fit
// must return at once here, and optimizeOneBranch must treat the branches as ordinary ones
// meanwhile.
void PhyloTreeMixlen::initializeMixlen(double tolerance, bool write_info) {
    if (initializing_mixlen)
        return;
    initializing_mixlen = true;
    const Params &settings = likelihoodSettings();
    if (relative_treelen.empty()) {
        RateHeterogeneity *saved_rate = getRate();
        const bool saved_fused = model_factory->fused_mixture;
        std::string props;
        // Fixed proportions are passed to the free-rate model as a comma-separated list such as
        // "0.6,0.4"; otherwise the text stays empty.
        if (saved_rate->getFixParams()) {
            std::ostringstream text;
            for (int c = 0; c < mixlen; c++)
                text << (c ? "," : "") << saved_rate->getProp(c);
            props = text.str();
        }
        RateFree *free_rate =
            new RateFree(mixlen, settings.gamma_shape, props, false, settings.optimize_alg_freerate, this);
        free_rate->setTree(this);
        // The tree and the model factory each hold a pointer to the rate model, so both are
        // switched to the temporary one and both are switched back further down.
        setRate(free_rate);
        model_factory->site_rate = free_rate;
        if (getModel()->isMixture())
            setLikelihoodKernel(kernel_level);
        clearAllPartialLH();
        curScore = free_rate->optimizeParameters(tolerance);
        const double factor = free_rate->rescaleRates();
        // The factor taken out of the rates goes into the branch lengths, so that the products of
        // rate and length are preserved. Factors within 1e-6 of 1 are not worth clearing the
        // cached likelihoods for.
        if (std::fabs(factor - 1.0) > 1e-6 && settings.fixed_branch_length != 1) {
            scaleLength(factor);
            clearAllPartialLH();
        }
        if (write_info) {
            std::cout << "Initial LogL: " << curScore << ", ";
            free_rate->writeInfo(std::cout);
        }
        std::vector<double> rates(mixlen);
        for (int c = 0; c < mixlen; c++)
            rates[c] = free_rate->getRate(c);
        // When the first rate exceeds 90 percent of the last, the two are pushed 5 percent apart:
        // 1 and 1 become 0.95 and 1.05. Classes that start with equal lengths would get equal
        // updates and could stay indistinguishable. The rates in between are not changed.
        if (mixlen > 1 && rates[0] / rates[mixlen - 1] > 0.9) {
            std::cout << "Making the rates more distinct..." << std::endl;
            rates[0] *= 0.95;
            rates[mixlen - 1] *= 1.05;
        }
        const double tree_length = treeLength();
        relative_treelen.resize(mixlen);
        // Rates 0.5 and 1.5 on a tree of length 2 give class tree lengths of 1 and 3.
        for (int c = 0; c < mixlen; c++)
            relative_treelen[c] = rates[c] * tree_length;
        if (write_info) {
            std::cout << "relative_treelen:";
            for (double value : relative_treelen)
                std::cout << " " << value;
            std::cout << std::endl;
        }
        std::vector<double> free_props(mixlen);
        for (int c = 0; c < mixlen; c++)
            free_props[c] = free_rate->getProp(c);
        // Both pointers must be back on the saved model before free_rate is deleted below, or one
        // would be left dangling. The proportions were copied out beforehand for the same reason.
        setRate(saved_rate);
        model_factory->site_rate = saved_rate;
        model_factory->fused_mixture = saved_fused;
        setLikelihoodKernel(kernel_level);
        // Once the run's model is fitted, a tree read without class lengths takes only its
        // lengths from the free-rate fit: the model's proportions stay, so that every tree is
        // scored under the one model the run holds.
        const bool model_fitted = getCheckpoint() && getCheckpoint()->getBool("finishedModelInit");
        if (!saved_rate->getFixParams() && !model_fitted) {
            const double p_invar = saved_rate->getPInvar();
            // The classes share what the invariable sites leave: with p_invar 0.2, a free-rate
            // proportion of 0.5 becomes 0.4.
            for (int c = 0; c < mixlen; c++)
                saved_rate->setProp(c, (1.0 - p_invar) * free_props[c]);
        }
        delete free_rate;
        clearAllPartialLH();
    }
    PhyloNeighborMixlen *first = mixlen_link(root->neighbors[0]);
    if (static_cast<int>(first->lengths.size()) != mixlen) {
        // initializeMixBranches reads relative_treelen as ratios, so the vector is changed to
        // ratios for that call only. The copy brings the tree lengths back afterwards.
        const DoubleVector kept = relative_treelen;
        initializing_mixlen = false; // the class count of the tree lengths below
        DoubleVector lengths;
        treeLengths(lengths);
        initializing_mixlen = true;
        // The likelihood multiplies class c's length by the site-rate model's rate c (1 under
        // a heterotachy model): the ratio leaves it out, so that every class starts with the
        // expected substitutions of the free-rate fit and not with their product by the rate.
        for (int c = 0; c < mixlen; c++) {
            const double rate = getRate()->getRate(c) > 0.0 ? getRate()->getRate(c) : 1.0;
            // Continuing with class tree lengths 1 and 3, a tree length of 2 and rates of 1, the
            // ratios are 0.5 and 1.5, and a branch of 0.1 starts with 0.05 and 0.15. A tree of
            // length 0 gets ratio 1 instead of a division by zero.
            relative_treelen[c] = lengths[c] > 0.0 ? relative_treelen[c] / lengths[c] / rate : 1.0;
        }
        if (verbose_mode >= VB_MED) {
            std::cout << "relative_ratio:";
            for (double value : relative_treelen)
                std::cout << " " << value;
            std::cout << std::endl;
        }
        initializeMixBranches();
        clearAllPartialLH();
        relative_treelen = kept;
    }
    initializing_mixlen = false;
    // the derivative kernels keep per-class areas from now on
    if (kernel_scratch)
        allocateKernelScratch();
    clearAllPartialLH();
}

// Gives each branch below node exactly mixlen class lengths. Lengths already present are kept and
// surplus ones cut; missing ones start at the class's ratio times the single length or the mean of
// the present ones, but not below the minimum branch length. relative_treelen must hold ratios at
// this point, as initializeMixlen arranges.
void PhyloTreeMixlen::initializeMixBranches(PhyloNode *node, PhyloNode *dad) {
    if (!node)
        node = static_cast<PhyloNode *>(root);
    const double min_len = likelihoodSettings().min_branch_length;
    for (Neighbor *link : node->neighbors) {
        if (link->node == dad)
            continue;
        PhyloNeighborMixlen *nei = mixlen_link(link);
        PhyloNeighborMixlen *back = mixlen_link(link->node->findNeighbor(node));
        const size_t k = nei->lengths.size(), classes = static_cast<size_t>(mixlen);
        if (k == 0 && !nei->partial_lengths.empty()) {
            // the classes read keep their lengths; the others start from their mean
            const double mean = meanClassLength(nei->partial_lengths, DoubleVector());
            nei->lengths = nei->partial_lengths;
            nei->lengths.resize(classes);
            // If 0.1 and 0.3 were read for three classes and the third ratio is 1.5, the mean 0.2
            // gives a third length of 0.3.
            for (size_t c = nei->partial_lengths.size(); c < classes; c++)
                nei->lengths[c] = std::max(min_len, relative_treelen[c] * mean);
        } else if (k == 0) {
            // A link added without a length carries -1, which would turn into a meaningless class
            // length, so every branch needs a real length by now.
            ASSERT(nei->length >= 0);
            nei->lengths.resize(classes);
            for (size_t c = 0; c < classes; c++)
                nei->lengths[c] = std::max(min_len, relative_treelen[c] * nei->length);
        } else if (k > classes) {
            nei->lengths.resize(classes);
        } else if (k < classes) {
            double mean = 0.0;
            for (double len : nei->lengths)
                mean += len;
            mean /= static_cast<double>(k);
            nei->lengths.resize(classes);
            for (size_t c = k; c < classes; c++)
                nei->lengths[c] = std::max(min_len, relative_treelen[c] * mean);
        }
        // The optimisers read one record and print or traverse the other, so both directions get
        // the same class lengths and the same mean.
        back->lengths = nei->lengths;
        nei->partial_lengths.clear();
        back->partial_lengths.clear();
        nei->length = back->length = classMean(nei);
        initializeMixBranches(static_cast<PhyloNode *>(link->node), node);
    }
}

double PhyloTreeMixlen::classMean(PhyloNeighborMixlen *nei) { return meanClassLength(nei->lengths, classProportions(*this, mixlen)); }

// The flag makes printBranchLength leave out the brackets, so that the output is an ordinary tree
// with mean lengths. It is lowered again at once, as it would affect later printing too.
void PhyloTreeMixlen::printMeanLengths(std::ostream &out, int brtype) {
    printing_means = true;
    printTree(out, brtype);
    printing_means = false;
}

void PhyloTreeMixlen::assignMeanMixBranches(Node *node, Node *dad) {
    if (!node)
        node = root;
    for (Neighbor *link : node->neighbors) {
        if (link->node == dad)
            continue;
        PhyloNeighborMixlen *nei = mixlen_link(link);
        const double mean = classMean(nei);
        // classMean returns 0 for a branch without class lengths; writing that would wipe out its
        // single length.
        if (!nei->lengths.empty()) {
            nei->length = mean;
            link->node->findNeighbor(node)->length = mean;
        }
        assignMeanMixBranches(link->node, node);
    }
}

// ---------------------------------------------------------------- branch lengths

double PhyloTreeMixlen::optimizeAllBranches(int my_iterations, double tolerance, int maxNRStep) {
    // Does nothing when this call comes from within the free-rate fit, in which case the single
    // lengths are optimised. The averaging after the fit is skipped then as well.
    initializeMixlen(tolerance, false);
    clearAllPartialLH();
    double logl = PhyloTree::optimizeAllBranches(my_iterations, tolerance, maxNRStep);
    if (!initializing_mixlen)
        assignMeanMixBranches();
    return logl;
}

// Expects mixlen values counted from 0; callers with arrays counted from 1 pass the address of
// their second element. The single length of the two records is left as it is.
void PhyloTreeMixlen::setCurrentLengths(const double *lengths) {
    for (int c = 0; c < mixlen; c++) {
        current_it->setLength(c, lengths[c]);
        current_it_back->setLength(c, lengths[c]);
    }
}

// Fits the class lengths of one branch with the method named in the settings: joint Newton, a BFGS
// variant, or EM for any other name. It stores the branch in current_it and current_it_back, on
// which setCurrentLengths and the function and derivative callbacks work, so these callbacks are
// usable only after that. During the free-rate fit the branch is treated as an ordinary one.
void PhyloTreeMixlen::optimizeOneBranch(PhyloNode *node1, PhyloNode *node2, bool clearLH, int maxNRStep) {
    if (initializing_mixlen) {
        MorvaneTree::optimizeOneBranch(node1, node2, clearLH, maxNRStep);
        return;
    }
    current_it = node1->findNeighbor(node2);
    ASSERT(current_it);
    current_it_back = node2->findNeighbor(node1);
    ASSERT(current_it_back);
    // Buffered values belong to the branch handled before, so they must not be used for this one.
    theta_computed = false;
    const Params &settings = likelihoodSettings();
    const double min_len = settings.min_branch_length, max_len = settings.max_branch_length;
    const std::string &algorithm = settings.optimize_alg_mixlen;
    const int n = mixlen;
    // One extra element because minimizeMultiDimen counts from 1 and leaves x[0] unused. The
    // Newton branch fills the same arrays from 0, and L_BFGS_B gets pointers to the second
    // element.
    std::vector<double> x(n + 1), lower(n + 1, min_len), upper(n + 1, max_len);
    if (algorithm.find("newton") != std::string::npos) {
        for (int c = 0; c < n; c++)
            x[c] = std::min(max_len, std::max(min_len, current_it->getLength(c)));
        minimizeNewtonMulti(lower.data(), x.data(), upper.data(), min_len, n, 100);
        setCurrentLengths(x.data());
    } else if (algorithm.find("BFGS") != std::string::npos) {
        for (int c = 0; c < n; c++)
            x[c + 1] = std::min(max_len, std::max(min_len, current_it->getLength(c)));
        std::vector<double> df(n + 1), hessian(static_cast<size_t>(n) * n);
        computeFuncDervMulti(x.data() + 1, df.data(), hessian.data());
        // a Hessian that is not finite would carry into every BFGS step: start without it
        const bool finite_hessian =
            std::all_of(hessian.begin(), hessian.end(), [](double h) { return std::isfinite(h); });
        double score;
        // The name BFGS-B also passes the outer test for BFGS, so the two are told apart here. The
        // starting Hessian is used by the other variant alone.
        if (algorithm.find("BFGS-B") != std::string::npos) {
            score = L_BFGS_B(n, x.data() + 1, lower.data() + 1, upper.data() + 1, min_len, 5);
        } else {
            std::unique_ptr<bool[]> bound_check(new bool[n + 1]());
            score = minimizeMultiDimen(x.data(), n, lower.data(), upper.data(), bound_check.get(), min_len,
                                       finite_hessian ? hessian.data() : nullptr);
        }
        // The callbacks leave the last trial point in the branch, which need not be the point the
        // search settled on.
        setCurrentLengths(x.data() + 1);
        if (verbose_mode >= VB_DEBUG)
            std::cout << "Mixlen-LnL: " << -score << std::endl;
    } else {
        optimizeBranchByEM(maxNRStep);
    }
    theta_computed = false;
    // Partial likelihoods on either side that take in this branch were computed with its old
    // lengths.
    if (clearLH) {
        node1->clearReversePartialLh(node2);
        node2->clearReversePartialLh(node1);
    }
}

// Runs up to two EM passes on the current branch. The E-step divides each pattern's count among
// the classes, and the M-step fits one class length at a time by Newton on these counts. For this
// it borrows ptn_freq, ptn_invar_lh and current_class, which have to be restored before the next
// scoring. If the last M-step lowered the likelihood, the lengths from before it are put back.
void PhyloTreeMixlen::optimizeBranchByEM(int maxNRStep) {
    if (!model_factory->fused_mixture && getModel()->isMixture())
        outError("Please use option -optlen BFGS to disable EM algorithm");
    const int nmix = getRate()->getNRate();
    ASSERT(nmix == mixlen);
    const Params &settings = likelihoodSettings();
    const double min_len = settings.min_branch_length, max_len = settings.max_branch_length;
    const size_t nptn = aln->getNPattern();
    const size_t k = static_cast<size_t>(mixlen), padded_patterns = get_safe_upper_limit(nptn);
    std::vector<double> expected(nptn * k);
    // the lengths before the last M-step, put back when that step lost likelihood
    std::vector<double> before(k);
    auto keep_lengths = [&]() {
        for (int c = 0; c < mixlen; c++)
            before[c] = current_it->getLength(c);
    };
    auto restore_lengths = [&]() {
        setCurrentLengths(before.data());
        theta_computed = false;
    };
    double previous = std::numeric_limits<double>::lowest();
    bool improved = true, unscored = false;
    for (int step = 0; step < 2; step++) {
        // This score belongs to the lengths left by the previous pass, so the tests below judge
        // that pass's M-step. In the first pass previous is the lowest double, and no finite score
        // trips them.
        const double current = computePatternLhCat(WSL_RATECAT);
        unscored = false;
        if (previous > current + 1.0)
            std::cout << "WARN: at EM step " << step << " new_tree_lh " << current << " worse than tree_lh "
                      << previous << std::endl;
        if (previous > current) {
            improved = false;
            break;
        }
        // A gain smaller than min_len counts as converged. improved stays true, so the lengths
        // just scored are kept.
        if (previous > current - min_len)
            break;
        // E-step: the expected count of every pattern in every class
        size_t zero_patterns = 0;
        for (size_t ptn = 0; ptn < nptn; ptn++) {
            const double *lh_cat = ptn_lh_cat + ptn * k;
            double sum = ptn_invar_lh[ptn];
            for (size_t c = 0; c < k; c++)
                sum += lh_cat[c];
            if (!(sum > 0.0) || !std::isfinite(sum)) {
                // every class underflowed: the pattern says nothing about the classes
                zero_patterns++;
                for (size_t c = 0; c < k; c++)
                    expected[ptn * k + c] = 0.0;
                continue;
            }
            // A pattern seen 10 times with class likelihoods 0.03 and 0.01 and an invariable term
            // of 0.01 has sum 0.05 and weight 200, which gives counts of 6 and 2. The missing 2
            // belong to the invariable sites.
            const double weight = ptn_freq[ptn] / sum;
            for (size_t c = 0; c < k; c++)
                expected[ptn * k + c] = lh_cat[c] * weight;
        }
        if (zero_patterns > 0 && !zero_pattern_warned) {
            zero_pattern_warned = true;
            outWarning(convertIntToString(static_cast<int>(zero_patterns)) +
                       " site patterns have likelihood 0 in every class and are left out of the class lengths");
        }
        keep_lengths();
        // M-step: each class length on its own expected counts. The class's derivative kernel
        // puts the length alone in the exponent, while the likelihood multiplies it by the
        // category rate: Newton runs on that product (the class's expected substitutions) and
        // the class length is the product over the rate. The invariable sites are a class of
        // their own, whose expected counts the E-step has already taken out: their term is
        // kept out of the class likelihoods while the lengths are fitted.
        std::vector<double> invariable;
        if (getRate()->getPInvar() > 0.0) {
            invariable.assign(ptn_invar_lh, ptn_invar_lh + padded_patterns);
            std::fill(ptn_invar_lh, ptn_invar_lh + padded_patterns, 0.0);
        }
        for (int c = 0; c < mixlen; c++) {
            // Sends computeFuncDerv, which supplies Newton's derivatives, to the kernel for this
            // class. The pattern counts are replaced by the class's expected counts for the same
            // purpose.
            current_class = c;
            for (size_t ptn = 0; ptn < nptn; ptn++)
                ptn_freq[ptn] = expected[ptn * k + static_cast<size_t>(c)];
            theta_computed = false;
            const double current_len = current_it->getLength(c);
            ASSERT(current_len >= 0.0);
            // With rate 2 and length 0.1, Newton starts at 0.2 between doubled bounds; a result of
            // 0.3 is stored as length 0.15. A rate of 0 is treated as 1 to avoid dividing by it.
            const double rate = getRate()->getRate(c) > 0.0 ? getRate()->getRate(c) : 1.0;
            double d2l, substitutions;
            // derivatives that are not finite (a pattern this class cannot explain at a trial
            // length): the class keeps the length it had
            const double length = tryMinimizeNewton(min_len * rate, current_len * rate, max_len * rate, min_len,
                                                    d2l, maxNRStep, substitutions)
                                      ? substitutions / rate
                                      : current_len;
            // Needed even when the class keeps its old length, because computeFuncDerv has written
            // trial products of length and rate into both records.
            current_it->setLength(c, length);
            current_it_back->setLength(c, length);
        }
        current_class = -1;
        if (!invariable.empty())
            std::copy(invariable.begin(), invariable.end(), ptn_invar_lh);
        // Marks the counts as out of date so that computePtnFreq refills them; they still hold the
        // last class's expected counts.
        pattern_freq_computed = false;
        computePtnFreq();
        theta_computed = false;
        previous = current;
        unscored = true;
    }
    // the M-step of the last pass is scored here
    if (unscored) {
        // The loop scores an M-step at the start of the following pass, so one made in the final
        // pass has not been compared yet. previous is the score from before it.
        const double last = computeLikelihoodBranch(current_it, static_cast<PhyloNode *>(current_it_back->node), true);
        improved = !(previous > last);
    }
    if (!improved)
        restore_lengths();
}

// Derivatives for the one-dimensional Newton search. With a class selected, value is written to
// that class in both records and the class kernel is run; otherwise the ordinary single-length
// derivative applies. The signs are flipped because the search minimises the negative
// log-likelihood.
void PhyloTreeMixlen::computeFuncDerv(double value, double &df, double &ddf) {
    if (current_class < 0) {
        PhyloTree::computeFuncDerv(value, df, ddf);
        return;
    }
    current_it->setLength(current_class, value);
    current_it_back->setLength(current_class, value);
    ASSERT(derv_mixlen_kernel);
    // called through a copy: g++ 12 under the sanitizers takes the member read in the call for
    // an uninitialised temporary (-Wmaybe-uninitialized)
    const ComputeLikelihoodDervMixlenType kernel = derv_mixlen_kernel;
    (this->*kernel)(current_it, static_cast<PhyloNode *>(current_it_back->node), df, ddf);
    df = -df;
    ddf = -ddf;
}

void PhyloTreeMixlen::fixOneNegativeBranch(double branch_length, Neighbor *dad_branch, Node *dad) {
    PhyloTree::fixOneNegativeBranch(branch_length, dad_branch, dad);
}

int PhyloTreeMixlen::getNDim() { return mixlen; }

// Negative log-likelihood at the lengths x[1] to x[mixlen], for the BFGS minimisers. The shorter
// computation from the buffer is taken when theta_computed is set, which is why the code that
// switches branches or restores lengths resets that flag.
double PhyloTreeMixlen::targetFunk(double x[]) {
    setCurrentLengths(x + 1);
    if (theta_computed)
        return -computeLikelihoodFromBuffer();
    return -computeLikelihoodBranch(current_it, static_cast<PhyloNode *>(current_it_back->node), true);
}

// Returns the negative log-likelihood and fills the gradient from dfx[1]. computeLikelihoodDerv
// counts from 0 and puts the log-likelihood after the derivatives: with two classes, df[0] and
// df[1] go to dfx[1] and dfx[2], and df[2] is the score.
double PhyloTreeMixlen::derivativeFunk(double x[], double dfx[]) {
    for (int i = 0; i < mixlen; i++)
        ASSERT(!std::isnan(x[i + 1]));
    setCurrentLengths(x + 1);
    std::vector<double> df(mixlen + 1), ddf(static_cast<size_t>(mixlen) * mixlen);
    computeLikelihoodDerv(current_it, static_cast<PhyloNode *>(current_it_back->node), df.data(), ddf.data());
    for (int c = 0; c < mixlen; c++)
        dfx[c + 1] = -df[c];
    return -df[mixlen];
}

// Joint derivatives for the Newton search, with value counted from 0. df needs mixlen + 1
// elements, since its last one is the score and is negated along with the rest, and ddf needs
// mixlen squared.
void PhyloTreeMixlen::computeFuncDervMulti(double *value, double *df, double *ddf) {
    setCurrentLengths(value);
    computeLikelihoodDerv(current_it, static_cast<PhyloNode *>(current_it_back->node), df, ddf);
    for (int i = 0; i <= mixlen; i++)
        df[i] = -df[i];
    for (int i = 0; i < mixlen * mixlen; i++)
        ddf[i] = -ddf[i];
}

// ---------------------------------------------------------------- NNI

std::pair<int, int> PhyloTreeMixlen::optimizeNNI(bool speedNNI) {
    DoubleVector lengths;
    treeLengths(lengths);
    const double max_len = likelihoodSettings().max_branch_length;
    const double branches = static_cast<double>(branchNum);
    int reset = 0;
    NodeVector nodes1, nodes2;
    getBranches(nodes1, nodes2);
    for (size_t b = 0; b < nodes1.size(); b++) {
        PhyloNeighborMixlen *nei = mixlen_link(nodes1[b]->findNeighbor(nodes2[b]));
        PhyloNeighborMixlen *back = mixlen_link(nodes2[b]->findNeighbor(nodes1[b]));
        for (size_t c = 0; c < nei->lengths.size() && c < lengths.size(); c++) {
            // A class length above 90 percent of the maximum is replaced by the average branch
            // length of its class, so that the next fit starts away from the bound. With a maximum
            // of 10, a length of 9.5 in a class totalling 12 over 20 branches becomes 0.6. The
            // totals were taken before any reset.
            if (nei->lengths[c] > 0.9 * max_len) {
                nei->lengths[c] = back->lengths[c] = lengths[c] / branches;
                reset++;
            }
        }
    }
    if (reset > 0) {
        // The reset lengths are only starting values, so the branches are fitted again before the
        // NNI search compares trees.
        clearAllPartialLH();
        optimizeBranches(reset);
    }
    return MorvaneTree::optimizeNNI(speedNNI);
}
