// Tree mixtures: construction, the "+T" suffix and the per-tree model texts, names, parameter
// count, checkpoint and tree input and output. The likelihood and the optimisation are in
// tree/mixtures/morvanemix_lh.cpp.
#include "tree/mixtures/morvanemix.h"

#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "utils/checkpoint.h"
#include "utils/gzstream.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/tools.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Flags of the mixture's tree string: lengths, taxa as ids, sorted subtrees, a line per tree.
const int MIX_TREE_STRING_FLAGS = WT_BR_LEN | WT_TAXON_ID | WT_SORT_TAXA | WT_NEWLINE;

std::string trimmed(const std::string &text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Each branch of the tree (ends1[b], ends2[b]) named by its split: the names of the taxa on
// the side whose list sorts first, the same name in every tree over the same taxa.
std::vector<std::string> branch_split_keys(MorvaneTree *tree, NodeVector &ends1, NodeVector &ends2) {
    // Names are indexed by taxon id, so the texts below list taxa in id order. Keys from two trees
    // match only if both trees number the taxa alike.
    std::vector<std::string> names;
    tree->getTaxaName(names);
    const size_t ntaxa = names.size();
    ends1.clear();
    ends2.clear();
    tree->getBranches(ends1, ends2);
    std::vector<std::string> keys;
    for (size_t b = 0; b < ends1.size(); b++) {
        // taxa on the far side of the branch, by taxon id
        std::vector<bool> inside(ntaxa, false);
        std::function<void(Node *, Node *)> walk = [&](Node *node, Node *dad) {
            if (node->isLeaf() && node->id >= 0 && static_cast<size_t>(node->id) < ntaxa)
                inside[node->id] = true;
            for (Neighbor *next : node->neighbors)
                if (next->node != dad)
                    walk(next->node, node);
        };
        walk(ends2[b], ends1[b]);
        std::string in_text, out_text;
        for (size_t k = 0; k < ntaxa; k++) {
            std::string &side = inside[k] ? in_text : out_text;
            side += (side.empty() ? "" : ",") + names[k];
        }
        // With taxa A, B, C and D, the branch between A,B and C,D gives the texts "A,B" and "C,D",
        // and the key is "A,B" whichever side was walked. The branch to A gives "A" against
        // "B,C,D", so its key is "A".
        keys.push_back(std::min(in_text, out_text));
    }
    return keys;
}

} // namespace

// Counts ch over the lines of a file, which may be compressed. A null path or a file that cannot
// be opened counts as 0, so the caller cannot tell it from a file without the character.
int checkCharInFile(const char *path, char ch) {
    if (!path)
        return 0;
    igzstream in(path);
    if (!in.is_open())
        return 0;
    int count = 0;
    std::string line;
    while (std::getline(in, line))
        count += static_cast<int>(std::count(line.begin(), line.end(), ch));
    return count;
}

// Settles the number of trees from the model name and the tree file, before a tree is read. With
// five trees in the file, "+T" gives 5, "+T3" or "+TR3" gives 3 with a note, and "+T7" is an
// error, as is "+T1".
int getTreeMixNum(Params &params) {
    int n = 0;
    const std::string model = params.model_name;
    size_t pos = model.find("+T");
    if (pos != std::string::npos && pos + 2 < model.size()) {
        size_t i = pos + 2;
        if (model[i] == 'R')
            i++;
        size_t start = i;
        while (i < model.size() && is_digit(model[i]))
            i++;
        if (i > start)
            n = std::stoi(model.substr(start, i - start));
    }
    if (n == 1)
        outError("The number after +T has to be greater than 1");
    const std::string file = params.user_file ? params.user_file : "";
    int m = checkCharInFile(params.user_file, ';');
    // A missing or unreadable file arrives here as 0 and gets the same message as a file with a
    // single tree.
    if (m <= 1)
        outError("Tree mixture model only supports at least 2 trees inside the tree file: " + file +
                 ". Each tree must be followed by the character ';'.");
    if (n == 0) {
        std::cout << "Number of input trees: " << m << std::endl;
        return m;
    }
    if (n < m) {
        std::cout << "Note: Only " << n << " trees are considered, although there are more than " << n
                  << " trees in the tree file: " << file << std::endl;
        return n;
    }
    if (n > m)
        outError("The number of trees inside the tree file '" + file + "' is less than " + std::to_string(n));
    return n;
}

void rmSpace(std::string &text) { text.erase(std::remove(text.begin(), text.end(), ' '), text.end()); }

// Cuts text at sep outside braces, so that "TMIX{GTR+G,JC}+I" cut at '+' gives "TMIX{GTR+G,JC}"
// and "I". Empty pieces are dropped: "a,,b" cut at ',' gives two. Pieces are appended, so the
// vector should be empty on entry if these alone are wanted.
void separateStr(const std::string &text, std::vector<std::string> &pieces, char sep) {
    int depth = 0;
    std::string piece;
    for (char c : text) {
        if (c == '{')
            depth++;
        else if (c == '}')
            depth--;
        if (c == sep && depth <= 0) {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
            depth = 0;
            continue;
        }
        piece += c;
    }
    if (!piece.empty())
        pieces.push_back(piece);
}

// Tells a rate piece from a model piece by its second character: "G", "G4", "I{0.2}" and "R3" are
// rates, while "GTR" starts with G but goes on with a letter and counts as a model.
bool isRHS(const std::string &text) {
    if (text.empty())
        return false;
    if (text[0] != 'G' && text[0] != 'I' && text[0] != 'R')
        return false;
    return text.size() == 1 || is_digit(text[1]) || text[1] == '{';
}

// Sorts the pieces of one submodel into model and rate, each in the given order: "GTR+F+I+G4"
// gives "GTR+F" and "I+G4". Without a rate piece the rate is "E", a marker that separateModel and
// initializeModel read as no rate text. A text of rates alone leaves model empty.
void divideModelNSiteRate(const std::string &text, std::string &model, std::string &rate) {
    model.clear();
    rate.clear();
    // every '+' cuts, also one at either end: an empty piece is a model text with a hole
    size_t start = 0;
    while (true) {
        size_t end = text.find('+', start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (piece.empty())
            outError(text + " is not a valid model");
        std::string &target = isRHS(piece) ? rate : model;
        target += (target.empty() ? "" : "+") + piece;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (rate.empty())
        rate = "E";
}

// ------------------------------------------------------------------ construction

MorvaneTreeMix::MorvaneTreeMix(Params &params, Alignment *alignment) : MorvaneTree(alignment) {
    // The run's rate settings are noted here, before this constructor or initializeModel changes
    // them; restoreRunRateSettings puts them back. The address of params is kept and used later,
    // so params has to outlive that use.
    mix_params = &params;
    run_min_gamma_shape = params.min_gamma_shape;
    run_optimize_alg_gammai = params.optimize_alg_gammai;
    run_optimize_alg_freerate = params.optimize_alg_freerate;
    run_optimize_alg_mixlen = params.optimize_alg_mixlen;
    if (params.ml_nj_only)
        outError("option compute_ml_tree_only cannot be set for tree-mixture model");
    // Mixtures have a floor of 0.04. The value 0.02 is raised without a message, other values
    // below the floor with one.
    if (params.min_gamma_shape < 0.04) {
        if (params.min_gamma_shape != 0.02)
            std::cout << "The minimum value for Gamma shape is changed to " << 0.04 << std::endl;
        params.min_gamma_shape = 0.04;
    }
    if (!params.user_file)
        outError("To use tree-mixture model, use an option: -te <newick file with multiple trees>");
    // The mixture sums the trees' plain pattern likelihoods, which a robust statistic of the
    // site log-likelihoods has no meaning for.
    if (params.robust_phy_keep < 1.0)
        outError("--robust-phy is not supported with tree mixture models (+T)");
    if (params.robust_median != 0.0)
        outError("--robust-median is not supported with tree mixture models (+T)");
    // The trees get their topologies later, in computeInitialTree. The mixture owns them and
    // deletes them in its destructor. Weights start equal, 0.25 each for four trees, with their
    // logarithms kept alongside.
    ntree = static_cast<size_t>(getTreeMixNum(params));
    for (size_t t = 0; t < ntree; t++) {
        push_back(new MorvaneTree(alignment));
        weights.push_back(1.0 / ntree);
        weight_logs.push_back(std::log(1.0 / ntree));
    }
    bindPatterns(alignment);
}

// Sizes the per-pattern arrays for the given alignment. It has to run again whenever the alignment
// is replaced, as in removeIdenticalSeqs, since the pattern count, the frequencies and the branch
// count come from it.
void MorvaneTreeMix::bindPatterns(Alignment *alignment) {
    npattern = alignment->getNPattern();
    // The length is rounded up so that vector kernels can work in whole packets. The extra entries
    // have frequency 0 and add nothing to a sum weighted by frequency.
    const size_t padded = get_safe_upper_limit(npattern);
    mix_ptn_freq.assign(padded, 0.0);
    for (size_t p = 0; p < npattern; p++)
        mix_ptn_freq[p] = alignment->at(p).frequency;
    mix_ptn_scale.assign(padded, 0.0);
    ptn_tree_pars.assign(padded * ntree, 0);
    ptn_tree_lh.assign(padded * ntree, 0.0);
    ptn_tree_logl.assign(padded * ntree, 0.0);
    tree_ptn_lh.assign(padded * ntree, 0.0);
    // An unrooted binary tree over n taxa has 2n - 3 branches, so five taxa give 7. The branch
    // numbers of the whole mixture are built on this count (computeBranchID).
    nbranch = ntree > 0 ? 2 * alignment->getNSeq() - 3 : 0;
}

int MorvaneTreeMix::removeIdenticalSeqs(Params &params) {
    // the mixture's alignment is replaced (and the old one deleted): the member trees, which
    // read their topologies later, take the new one and prune the removed taxa from them
    const int removed = PhyloTree::removeIdenticalSeqs(params);
    if (removed == 0)
        return 0;
    // Until this loop is done the members still point at the deleted alignment, so nothing may
    // read it through them earlier. The name lists go along because each member puts back its own
    // taxa later (putBackIdenticalTaxa).
    for (MorvaneTree *tree : *this) {
        tree->aln = aln;
        tree->removed_seq_names = removed_seq_names;
        tree->twin_seq_names = twin_seq_names;
    }
    bindPatterns(aln);
    return removed;
}

void MorvaneTreeMix::putBackIdenticalTaxa() {
    for (MorvaneTree *tree : *this)
        tree->putBackIdenticalTaxa();
}

// With linked models, the factories of trees 1 and up point at tree 0's model. Left so, that model
// would be released more than once and their own not at all; the lists filled by initializeModel
// hold the originals.
MorvaneTreeMix::~MorvaneTreeMix() {
    // Every tree gets back the objects its factory made, so each releases exactly its own.
    for (size_t t = 0; t < size(); t++) {
        MorvaneTree *tree = at(t);
        ModelFactory *factory = tree->getModelFactory();
        // Before initializeModel has run the lists are empty, and the trees are deleted as they
        // are.
        if (factory && t < tree_models.size() && t < tree_site_rates.size()) {
            factory->model = tree_models[t];
            tree->setModel(tree_models[t]);
            tree_models[t]->setTree(tree);
            factory->site_rate = tree_site_rates[t];
            tree->setRate(tree_site_rates[t]);
            tree_site_rates[t]->setTree(tree);
        }
    }
    // the mixture's own references are tree 0's
    model = nullptr;
    model_factory = nullptr;
    site_rate = nullptr;
    for (MorvaneTree *tree : *this)
        delete tree;
    clear();
}

// The index is signed so that a negative one is caught before the conversion to size_t turns it
// into a huge number.
MorvaneTree *MorvaneTreeMix::memberTree(int t) {
    if (t < 0 || static_cast<size_t>(t) >= size())
        outError("Tree index " + std::to_string(t) + " is outside the tree mixture");
    return at(static_cast<size_t>(t));
}

// A positive bound is kept, however small; zero or less becomes 1e-6. The precision of 7 stays set
// on std::cout for later output.
void MorvaneTreeMix::setMinBranchLen(Params &params) {
    if (params.min_branch_length <= 0.0)
        params.min_branch_length = 1e-6;
    std::cout.precision(7);
    std::cout << "Minimum branch length is set to " << params.min_branch_length << std::endl;
}

// ------------------------------------------------------------------ forwarding

int MorvaneTreeMix::getNDim() {
    // The count follows the quantity being optimised: one value per weight group when
    // optimize_target is 1, otherwise one per branch group. Tied weights move as one value, so
    // groups are counted, and trees only while no groups exist.
    if (optimize_target == 1)
        return weight_groups.empty() ? static_cast<int>(ntree) : static_cast<int>(weight_groups.size());
    return static_cast<int>(branch_groups.size());
}

void MorvaneTreeMix::setRootNode(const char *my_root, bool whole_outgroup) {
    for (MorvaneTree *tree : *this)
        tree->setRootNode(my_root, whole_outgroup);
}

void MorvaneTreeMix::setParams(Params *aparams) {
    for (MorvaneTree *tree : *this)
        tree->setParams(aparams);
    MorvaneTree::setParams(aparams);
}

void MorvaneTreeMix::printTree(std::ostream &out, int brtype) {
    for (MorvaneTree *tree : *this)
        tree->printTree(out, brtype);
}

void MorvaneTreeMix::initializeAllPartialLh() {
    for (MorvaneTree *tree : *this)
        tree->initializeAllPartialLh();
}

void MorvaneTreeMix::deleteAllPartialLh() {
    for (MorvaneTree *tree : *this)
        tree->deleteAllPartialLh();
    // released buffers take the alignment's counts again when they are made anew
    expected_counts = false;
}

void MorvaneTreeMix::clearAllPartialLH(bool make_null) {
    for (MorvaneTree *tree : *this)
        tree->clearAllPartialLH(make_null);
}

// Tree 0 answers for the mixture. With unlinked models this is one model of several; code that
// needs each of them goes through models or the member trees.
ModelSubst *MorvaneTreeMix::getModel() { return empty() ? nullptr : front()->getModel(); }

RateHeterogeneity *MorvaneTreeMix::getRate() { return empty() ? nullptr : front()->getRate(); }

ModelFactory *MorvaneTreeMix::getModelFactory() { return empty() ? nullptr : front()->getModelFactory(); }

uint64_t MorvaneTreeMix::getMemoryRequired(size_t ncategory, bool full_mem) {
    uint64_t total = 0;
    for (MorvaneTree *tree : *this)
        total += tree->getMemoryRequired(ncategory, full_mem);
    return total;
}

// Estimates the need when a limited number of trees is computed at the same time: the thread
// count, capped by physical cores and by trees. The largest needs are summed as the worst case, so
// 5, 9 and 7 units with two threads give 16.
uint64_t MorvaneTreeMix::getMemoryRequiredThreaded(size_t ncategory, bool full_mem) {
    const Params &settings = mixSettings();
    int c = settings.num_threads == 0 ? settings.num_threads_max : settings.num_threads;
    int cores = countPhysicalCPUCores();
    if (cores > 0 && cores < c)
        c = cores;
    if (static_cast<size_t>(c) > size())
        c = static_cast<int>(size());
    std::vector<uint64_t> each;
    for (MorvaneTree *tree : *this)
        each.push_back(tree->getMemoryRequired(ncategory, full_mem));
    std::sort(each.rbegin(), each.rend());
    uint64_t total = 0;
    for (int i = 0; i < c && i < static_cast<int>(each.size()); i++)
        total += each[i];
    return total;
}

// Adds up the trees' lengths by weight: lengths 2.0 and 4.0 with weights 0.25 and 0.75 give 3.5.
// The node arguments of the signature are not used.
double MorvaneTreeMix::treeLength(Node *, Node *) {
    double length = 0.0;
    for (size_t t = 0; t < size(); t++)
        length += weights[t] * at(t)->treeLength();
    return length;
}

// Lays the trees' lengths end to end from startid, each block branchNum * mixlen long. With 7
// branches of one length each and startid 0, tree 1 begins at 7. The vector grows when needed and
// never shrinks, so entries outside the blocks stay.
void MorvaneTreeMix::saveBranchLengths(DoubleVector &lenvec, int startid, PhyloNode *, PhyloNode *) {
    size_t total = 0;
    for (MorvaneTree *tree : *this)
        total += static_cast<size_t>(tree->branchNum) * tree->getMixlen();
    lenvec.resize(std::max(lenvec.size(), startid + total));
    int offset = startid;
    for (MorvaneTree *tree : *this) {
        tree->saveBranchLengths(lenvec, offset);
        offset += tree->branchNum * tree->getMixlen();
    }
}

// Walks the same offsets as saveBranchLengths, so the trees must have the branch counts and mixlen
// they had when the lengths were saved.
void MorvaneTreeMix::restoreBranchLengths(DoubleVector &lenvec, int startid, PhyloNode *, PhyloNode *) {
    int offset = startid;
    for (MorvaneTree *tree : *this) {
        tree->restoreBranchLengths(lenvec, offset);
        offset += tree->branchNum * tree->getMixlen();
    }
}

void MorvaneTreeMix::treeLengths(DoubleVector &lenvec, Node *, Node *) {
    lenvec.clear();
    for (MorvaneTree *tree : *this)
        lenvec.push_back(tree->treeLength());
}

double MorvaneTreeMix::treeLengthInternal(double epsilon, Node *, Node *) {
    double length = 0.0;
    for (size_t t = 0; t < size(); t++)
        length += weights[t] * at(t)->treeLengthInternal(epsilon);
    return length;
}

void MorvaneTreeMix::setCheckpoint(Checkpoint *checkpoint) {
    MorvaneTree::setCheckpoint(checkpoint);
    for (MorvaneTree *tree : *this)
        tree->setCheckpoint(checkpoint);
}

void MorvaneTreeMix::initSettings(Params &params) {
    for (MorvaneTree *tree : *this)
        tree->initSettings(params);
    MorvaneTree::initSettings(params);
}

// The trees do the kernel work; for its own part the mixture just notes the level, and the base
// method is not called.
void MorvaneTreeMix::setLikelihoodKernel(LikelihoodKernel lk) {
    for (MorvaneTree *tree : *this)
        tree->setLikelihoodKernel(lk);
    kernel_level = lk;
}

void MorvaneTreeMix::changeLikelihoodKernel(LikelihoodKernel lk) {
    for (MorvaneTree *tree : *this)
        tree->changeLikelihoodKernel(lk);
    kernel_level = lk;
}

void MorvaneTreeMix::setNumThreads(int threads) {
    for (MorvaneTree *tree : *this)
        tree->setNumThreads(threads);
    num_threads = threads;
}

// ------------------------------------------------------------------ the model string

std::string MorvaneTreeMix::readMixtureSuffix(std::string &model_string) {
    // The method splits off the "+T" suffix and returns the text before it. "GTR+G+TR3{1,1,2}"
    // gives "GTR+G", tied branch lengths, three trees and the fixed weights 0.25, 0.25 and 0.5.
    // Spaces disappear from the caller's string as well.
    rmSpace(model_string);
    model_str = model_string;
    model_names.clear();
    site_rate_names.clear();
    // The last "+T" is the suffix; an earlier one can open a TMIX part, as in "GTR+TMIX{G,I}+T".
    size_t mark = model_string.rfind("+T");
    if (mark == std::string::npos)
        outError("This model is not a tree mixture model, because there is no '+T'");
    size_t i = mark + 2;
    if (i < model_string.size() && model_string[i] == 'R') {
        std::cout << "This is a edge-length-constrained model, in which the edges of different trees having the "
                     "same partition are constrained to have the same lengths"
                  << std::endl;
        branch_len_restricted = true;
        i++;
    }
    size_t digits = i;
    while (digits < model_string.size() && is_digit(model_string[digits]))
        digits++;
    if (digits > i) {
        size_t n = std::stoul(model_string.substr(i, digits - i));
        ntree = n;
        // A count below the number of trees held drops the surplus trees. They are deleted before
        // resize discards their pointers, and the weights start equal again over the rest.
        if (n < size()) {
            std::cout << std::endl
                      << "NOTE: Only the first " << n << " trees in the treefile are considered, because '"
                      << model_string.substr(mark + 1) << "' has been specified!" << std::endl;
            for (size_t t = n; t < size(); t++)
                delete at(t);
            resize(n);
            weights.assign(n, 1.0 / n);
            weight_logs.assign(n, std::log(1.0 / n));
        }
        i = digits;
    }
    if (i < model_string.size() && model_string[i] == '{' && model_string.find('}', i) != std::string::npos) {
        size_t close = model_string.find('}', i);
        std::vector<std::string> pieces;
        separateStr(model_string.substr(i + 1, close - i - 1), pieces, ',');
        if (pieces.size() != ntree)
            outError("The number of specified tree weights does not match with the number of trees");
        std::vector<double> given(ntree, 0.0);
        double sum = 0.0;
        const std::string weights_text = "+T{" + model_string.substr(i + 1, close - i - 1) + "}";
        for (size_t t = 0; t < ntree; t++) {
            // the whole piece (blanks around it aside) is the number
            const char *text = pieces[t].c_str();
            char *end = nullptr;
            double value = std::strtod(text, &end);
            while (end != text && std::isspace(static_cast<unsigned char>(*end)))
                end++;
            // strtod stops at the first character it cannot use, so "0.3x" leaves a rest and is
            // rejected; end == text means there was no number at all.
            if (end == text || *end != '\0')
                outError("Tree weight " + pieces[t] + " in " + weights_text + " is not a number");
            // strtod also accepts "inf" and "nan", which would spoil the sum.
            if (!std::isfinite(value))
                outError("Tree weight " + pieces[t] + " in " + weights_text + " is not a finite number");
            given[t] = value;
            sum += given[t];
        }
        // Zero or negative weights would reach ln 0 or a division by zero.
        bool bad = !(sum > 0.0);
        for (double w : given)
            bad = bad || !(w > 0.0) || !std::isfinite(w);
        if (bad)
            outError("The fixed tree weights {" + model_string.substr(i + 1, close - i - 1) +
                     "} must all be positive");
        weights.resize(ntree);
        weight_logs.resize(ntree);
        std::cout << "The fixed tree weights:";
        for (size_t t = 0; t < ntree; t++) {
            // Division by the sum means that the given numbers are proportions and need not add up
            // to 1.
            weights[t] = given[t] / sum;
            weight_logs[t] = std::log(weights[t]);
            std::cout << " " << weights[t];
        }
        std::cout << std::endl;
        weights_fixed = true;
    } else if (i < model_string.size() && model_string[i] == '[') {
        // Trees with equal labels share a weight: "[a,b,a]" gives the groups {0, 2} and {1}, in
        // order of first appearance. weight_grouped is set when a label repeats, so distinct
        // labels leave the weights free.
        weight_groups.clear();
        size_t close = model_string.find(']', i);
        if (close != std::string::npos) {
            std::vector<std::string> labels;
            separateStr(model_string.substr(i + 1, close - i - 1), labels, ',');
            if (labels.size() != ntree)
                outError("The number of specified tree weights does not match with the number of trees");
            std::map<std::string, size_t> group_of;
            for (size_t t = 0; t < ntree; t++) {
                auto found = group_of.find(labels[t]);
                if (found == group_of.end()) {
                    group_of[labels[t]] = weight_groups.size();
                    weight_groups.push_back({static_cast<int>(t)});
                } else {
                    weight_grouped = true;
                    weight_groups[found->second].push_back(static_cast<int>(t));
                }
            }
        }
    }
    // Without labels each tree forms a group of its own, so later code can work by groups in both
    // cases.
    if (weight_groups.empty())
        for (size_t t = 0; t < ntree; t++)
            weight_groups.push_back({static_cast<int>(t)});
    if (ntree < 2)
        outError("For tree mixture model, number of trees has to be at least 2.");
    return model_string.substr(0, mark);
}

// Fills model_names and site_rate_names with one entry shared by the trees or one per tree.
// "GTR+F+G+T" gives "GTR+F" and "G"; "TMIX{GTR+G,JC+I}+T" gives two models and two rates;
// "GTR+TMIX{G,I}+T" gives one model and two rates. The topologies must have been read before, as
// the branches are grouped here too.
void MorvaneTreeMix::separateModel(std::string model_string) {
    const std::string text = readMixtureSuffix(model_string);
    std::vector<std::string> pieces;
    separateStr(text, pieces, '+');
    auto is_tmix = [](const std::string &piece) {
        return piece.size() > 6 && piece.compare(0, 5, "TMIX{") == 0 && piece.back() == '}';
    };
    for (size_t j = 0; j < pieces.size(); j++) {
        const std::string &piece = pieces[j];
        if (is_tmix(piece)) {
            std::vector<std::string> subs;
            separateStr(piece.substr(5, piece.size() - 6), subs, ',');
            if (j == 0) {
                // A TMIX in first place holds whole submodels, each with a rate text, "E" where
                // none is given. If no submodel has a rate the list is emptied, which leaves room
                // for a linked rate after the braces, as in "TMIX{GTR,JC}+G+T".
                bool all_none = true;
                for (const std::string &s : subs) {
                    std::string m, r;
                    divideModelNSiteRate(s, m, r);
                    model_names.push_back(m);
                    site_rate_names.push_back(r);
                    all_none = all_none && r == "E";
                }
                if (all_none)
                    site_rate_names.clear();
            } else if (site_rate_names.empty()) {
                // A later TMIX may hold rates alone, so a piece with a model part is rejected.
                for (const std::string &s : subs) {
                    if (s.empty())
                        outError("There is an empty submodel.");
                    std::string m, r;
                    divideModelNSiteRate(s, m, r);
                    if (!m.empty())
                        outError("The model: " + model_str + " is not correctly specified.");
                    site_rate_names.push_back(s);
                }
            } else {
                outError("The model: " + model_str + " is not correctly specified. Are you using more than one 'TMIX'?");
            }
        } else if (j == 0) {
            model_names.push_back(piece);
        } else if (isRHS(piece)) {
            // A single earlier entry is extended, so "I" followed by "G" becomes "I+G". Once there
            // is an entry per tree, a common piece is refused.
            if (site_rate_names.size() > 1)
                outError("'" + piece + "' is linked, but the site rates are unlinked");
            if (site_rate_names.size() == 1)
                site_rate_names[0] += "+" + piece;
            else
                site_rate_names.push_back(piece);
        } else {
            if (model_names.size() > 1)
                outError("'" + piece + "' is linked, but the model is unlinked");
            if (model_names.empty())
                outError("'" + piece + "' appears before the model defined");
            model_names[0] += "+" + piece;
        }
    }
    if (model_names.empty())
        outError("It seems no model is defined.");
    site_rate_given = !site_rate_names.empty();
    if (model_names.size() > 1 && model_names.size() != ntree)
        outError("The number of submodels specified in the mixture does not match with the tree number");
    if (site_rate_names.size() > 1 && site_rate_names.size() != ntree)
        outError("The number of site rates specified in the mixture does not match with the tree number");
    computeBranchID();
    models_linked = model_names.size() == 1;
    if (site_rate_given)
        site_rates_linked = site_rate_names.size() == 1;
}

// Each tree first builds its own model, rate and factory; linking then redirects pointers. When
// rates are given, the optimiser choices in params are changed as well and stay so until
// restoreRunRateSettings.
void MorvaneTreeMix::initializeModel(Params &params, std::string model_name, ModelsBlock *models_block) {
    models.clear();
    site_rates.clear();
    site_rate_trees.clear();
    separateModel(model_name);
    for (size_t t = 0; t < ntree; t++) {
        std::string text = models_linked ? model_names[0] : model_names[t];
        if (site_rate_given) {
            params.optimize_alg_gammai = "BFGS";
            params.optimize_alg_freerate = "2-BFGS";
            const std::string &rate = site_rates_linked ? site_rate_names[0] : site_rate_names[t];
            if (!site_rates_linked)
                params.optimize_alg_mixlen = "BFGS";
            if (rate != "E")
                text += "+" + rate;
        }
        at(t)->initializeModel(params, text, models_block);
        // The mixture sums the trees' unconditioned pattern likelihoods and fits the trees on
        // expected counts: neither is conditioned on the patterns the data cannot show.
        const int asc_type = at(t)->getModelFactory()->asc_type;
        if (asc_type != ASC_NONE)
            outError("Ascertainment bias correction (" + getASCName(asc_type) +
                     ") is not supported with tree mixture models (+T): " + model_name);
    }
    // The trees' own objects are noted before linking overwrites the factory pointers; the
    // destructor needs them.
    tree_models.clear();
    tree_site_rates.clear();
    for (MorvaneTree *tree : *this) {
        tree_models.push_back(tree->getModelFactory()->model);
        tree_site_rates.push_back(tree->getModelFactory()->site_rate);
    }
    if (models_linked) {
        // Tree 0's model serves the other trees too. Both the factory and the tree hold a pointer
        // to the model, so both are redirected. The shared model is then tied to the mixture, so
        // that it works on the mixture and not on tree 0 alone.
        ModelSubst *shared = front()->getModelFactory()->model;
        models.push_back(shared);
        for (size_t t = 1; t < ntree; t++) {
            at(t)->getModelFactory()->model = shared;
            at(t)->setModel(shared);
        }
        shared->setTree(this);
    } else {
        for (size_t t = 0; t < ntree; t++) {
            models.push_back(at(t)->getModelFactory()->model);
            models.back()->setTree(at(t));
        }
    }
    // Rates stay separate objects, one per tree, even when linked; a linked one differs in
    // pointing at the mixture. Code that counts or prints linked rates therefore takes a single
    // entry, as getNParameters does.
    if (site_rate_given) {
        for (size_t t = 0; t < ntree; t++) {
            site_rates.push_back(at(t)->getModelFactory()->site_rate);
            site_rates.back()->setTree(site_rates_linked ? static_cast<PhyloTree *>(this) : at(t));
            site_rate_trees.push_back(at(t));
        }
    }
    // code that reads the tree's own references sees tree 0's objects
    model = front()->getModel();
    model_factory = front()->getModelFactory();
    site_rate = front()->getRate();
    // The ordering is stored in the alignment, so it is built only if still absent.
    if (aln->ordered_pattern.empty())
        aln->orderPatternByNumChars(PARSIMONY_VARIABLE_PATTERNS);
}

// ------------------------------------------------------------------ branch groups

void MorvaneTreeMix::computeBranchID() {
    // The numbering below needs the 2n - 3 branches of an unrooted tree, and a rooted tree has
    // more, so rooted members are converted first.
    for (size_t t = 0; t < size(); t++)
        if (at(t)->rooted) {
            if (verbose_mode > VB_MIN)
                std::cout << "Convert tree " << t + 1 << " into an unrooted tree" << std::endl;
            at(t)->convertToUnrooted();
        }
    // a second set-up builds the groups anew
    branch_groups.clear();
    std::map<std::string, size_t> group_of;
    for (size_t t = 0; t < size(); t++) {
        NodeVector ends1, ends2;
        const std::vector<std::string> keys = branch_split_keys(at(t), ends1, ends2);
        for (size_t b = 0; b < ends1.size(); b++) {
            Neighbor *nei = ends1[b]->findNeighbor(ends2[b]);
            // With seven branches per tree, branch 3 of tree 1 gets g = 10; checkBranchGrp takes
            // it apart again as 10 / 7 = 1 and 10 % 7 = 3. Branch ids must therefore lie between 0
            // and nbranch - 1.
            size_t g = t * nbranch + static_cast<size_t>(nei->id);
            // Equal splits fall into one group. The quartets ((A,B),C,D) and ((A,C),B,D) have ten
            // branches in total: the four leading to taxa are shared and the two inner ones are
            // not, which makes six groups.
            auto found = group_of.find(keys[b]);
            if (found == group_of.end()) {
                group_of[keys[b]] = branch_groups.size();
                branch_groups.push_back({static_cast<int>(g)});
            } else {
                branch_groups[found->second].push_back(static_cast<int>(g));
            }
        }
    }
}

// Undoes what the constructor and initializeModel changed. The values are those found at
// construction, so a change made to these settings in between is overwritten too.
void MorvaneTreeMix::restoreRunRateSettings(Params &settings) const {
    settings.min_gamma_shape = run_min_gamma_shape;
    settings.optimize_alg_gammai = run_optimize_alg_gammai;
    settings.optimize_alg_freerate = run_optimize_alg_freerate;
    settings.optimize_alg_mixlen = run_optimize_alg_mixlen;
}

// Copies lengths from a tree string to member t by split, not by branch order, so the two trees
// may be stored differently. Branches whose split is absent from the string keep their length.
void MorvaneTreeMix::setMemberLengths(size_t t, const std::string &tree_string) {
    MorvaneTree reader(aln);
    reader.setParams(mix_params);
    reader.readTreeString(tree_string);
    NodeVector from1, from2;
    const std::vector<std::string> from_keys = branch_split_keys(&reader, from1, from2);
    std::map<std::string, double> length_of;
    for (size_t b = 0; b < from1.size(); b++)
        length_of[from_keys[b]] = from1[b]->findNeighbor(from2[b])->length;
    MorvaneTree *tree = memberTree(static_cast<int>(t));
    NodeVector ends1, ends2;
    const std::vector<std::string> keys = branch_split_keys(tree, ends1, ends2);
    for (size_t b = 0; b < ends1.size(); b++) {
        auto found = length_of.find(keys[b]);
        if (found == length_of.end())
            continue;
        // A branch is stored as two neighbours, one at each end, and both must carry the same
        // length.
        ends1[b]->findNeighbor(ends2[b])->length = found->second;
        ends2[b]->findNeighbor(ends1[b])->length = found->second;
    }
    // Partial likelihoods computed with the former lengths are stale.
    tree->clearAllPartialLH(false);
}

void MorvaneTreeMix::getBranchLengths(std::vector<DoubleVector> &lengths) {
    if (lengths.size() < ntree)
        lengths.resize(ntree);
    for (size_t t = 0; t < ntree; t++)
        at(t)->saveBranchLengths(lengths[t]);
}

void MorvaneTreeMix::setBranchLengths(std::vector<DoubleVector> &lengths) {
    ASSERT(lengths.size() == ntree);
    for (size_t t = 0; t < ntree; t++)
        at(t)->restoreBranchLengths(lengths[t]);
}

// Sets each group to the mean of its branches, weighted by tree weight: lengths 0.1 and 0.2 in
// trees of weight 0.25 and 0.75 both become 0.175. The work is done on the copy in branch_lens,
// fetched first and written back at the end; computeBranchID must have built the groups.
void MorvaneTreeMix::checkBranchGrp() {
    getBranchLengths(branch_lens);
    for (const std::vector<int> &group : branch_groups) {
        double total_weight = 0.0, sum = 0.0;
        for (int g : group) {
            total_weight += weights[g / nbranch];
            sum += weights[g / nbranch] * branch_lens[g / nbranch][g % nbranch];
        }
        // A group whose trees have no weight would divide by zero, so it keeps its lengths.
        if (!(total_weight > 0.0))
            continue;
        for (int g : group)
            branch_lens[g / nbranch][g % nbranch] = sum / total_weight;
    }
    setBranchLengths(branch_lens);
}

// Gives tied weights their mean, which keeps the total. Weights 0.5, 0.2 and 0.3 with the groups
// {0, 2} and {1} become 0.4, 0.2 and 0.4.
void MorvaneTreeMix::checkWeightGrp() {
    if (!weight_grouped)
        return;
    for (const std::vector<int> &group : weight_groups) {
        double sum = 0.0;
        for (int t : group)
            sum += weights[t];
        for (int t : group)
            weights[t] = sum / group.size();
    }
}

// ------------------------------------------------------------------ names and parameters

std::string MorvaneTreeMix::getModelName() {
    std::string name;
    // The name is put together from the lists of separateModel, not from the text given by the
    // user. A linked "GTR" with a linked "G" gives "GTR+G+T"; two models with one rate give
    // "TMIX{GTR,JC}+G", where TMIX already marks the mixture.
    if (models_linked) {
        name = model_names.empty() ? "" : model_names[0];
        if (site_rate_given) {
            name += "+";
            if (site_rates_linked) {
                name += site_rate_names[0];
            } else {
                name += "TMIX{";
                for (size_t t = 0; t < site_rate_names.size(); t++)
                    name += (t ? "," : "") + site_rate_names[t];
                name += "}";
            }
        }
    } else {
        name = "TMIX{";
        for (size_t t = 0; t < model_names.size(); t++) {
            name += t ? "," : "";
            if (site_rate_given && !site_rates_linked)
                name += model_names[t] + "+" + site_rate_names[t];
            else
                name += model_names[t];
        }
        name += "}";
        if (site_rate_given && site_rates_linked)
            name += "+" + site_rate_names[0];
    }
    if (branch_len_restricted)
        name += "+TR";
    else if (name.find("TMIX") == std::string::npos)
        name += "+T";
    return name;
}

std::string MorvaneTreeMix::getModelNameParams(bool show_fixed) {
    std::string name;
    // The layout is that of getModelName, with the texts and current values taken from the model
    // and rate objects. Linked parts are read from tree 0.
    if (models_linked) {
        name = front()->getModel()->getNameParams(show_fixed);
        if (site_rate_given) {
            if (site_rates_linked) {
                name += front()->getRate()->getNameParams();
            } else {
                name += "+TMIX{";
                for (size_t t = 0; t < ntree; t++) {
                    std::string rate = at(t)->getRate()->getNameParams();
                    // A leading '+' joins pieces and has no place after '{' or ',', so it is cut
                    // off here.
                    if (!rate.empty() && rate[0] == '+')
                        rate = rate.substr(1);
                    name += (t ? "," : "") + rate;
                }
                name += "}";
            }
        }
    } else {
        name = "TMIX{";
        for (size_t t = 0; t < ntree; t++) {
            name += (t ? "," : "") + at(t)->getModel()->getNameParams(show_fixed);
            if (site_rate_given && !site_rates_linked)
                name += at(t)->getRate()->getNameParams();
        }
        name += "}";
        if (site_rate_given && site_rates_linked)
            name += front()->getRate()->getNameParams();
    }
    if (branch_len_restricted)
        name += "+TR";
    else if (name.find("TMIX") == std::string::npos)
        name += "+T";
    return name;
}

// Counts the free parameters: linked parts once, unlinked parts per tree, then branch lengths and
// weights. The itemised output at VB_MED and above is printed along the way and does not affect
// the count.
int MorvaneTreeMix::getNParameters() {
    const Params &settings = mixSettings();
    const bool itemised = verbose_mode >= VB_MED;
    if (itemised)
        std::cout << std::endl << "Number of parameters:" << std::endl;
    int total = 0;
    for (size_t i = 0; i < models.size(); i++) {
        int n = models[i]->getNDim() + models[i]->getNDimFreq();
        if (itemised) {
            if (models.size() == 1)
                std::cout << " linked model : " << n << std::endl;
            else
                std::cout << " model " << i + 1 << " : " << n << std::endl;
        }
        total += n;
    }
    for (size_t i = 0; i < site_rates.size(); i++) {
        int n = site_rates[i]->getNDim();
        if (itemised) {
            if (site_rates_linked)
                std::cout << " linked site rate : " << n << std::endl;
            else
                std::cout << " siterate " << i + 1 << " : " << n << std::endl;
        }
        total += n;
        // Linked rates are listed once per tree, so counting past the first would multiply them.
        if (site_rates_linked)
            break;
    }
    const bool fixed_lengths = settings.fixed_branch_length == 1 || settings.fixed_branch_length == 3;
    if (!fixed_lengths) {
        // Tied lengths count one per split group, so the two quartets described in computeBranchID
        // have 6 and not 10.
        if (branch_len_restricted) {
            int n = static_cast<int>(branch_groups.size());
            if (itemised)
                std::cout << " branch groups (for branch-len-restricted) : " << n << std::endl;
            total += n;
        } else {
            for (size_t t = 0; t < ntree; t++) {
                int n = at(t)->getNBranchParameters(0);
                if (itemised)
                    std::cout << " branches of tree " << t + 1 << " : " << n << std::endl;
                total += n;
            }
        }
    }
    total += objectiveParameters(itemised);
    if (itemised)
        std::cout << " == Total : " << total << " == " << std::endl << std::endl;
    return total;
}

// The weights sum to 1, so one follows from the others: three free weights count 2, and three
// trees tied as "[a,b,a]" count 1. Fixed weights count nothing.
int MorvaneTreeMix::objectiveParameters(bool itemised) {
    if (weights_fixed)
        return 0;
    int n = weight_grouped ? static_cast<int>(weight_groups.size()) - 1 : static_cast<int>(ntree) - 1;
    if (itemised) {
        if (weight_grouped)
            std::cout << " tree weight groups (for weight-restricted) : " << n << std::endl;
        else
            std::cout << " tree weights : " << n << std::endl;
    }
    return n;
}

// ------------------------------------------------------------------ checkpoint

void MorvaneTreeMix::startCheckpoint() {
    // The number of trees is part of the struct name, so the entries of a two-tree mixture are not
    // picked up by one with three.
    getCheckpoint()->startStruct("MorvaneTreeMixHmm" + std::to_string(size()));
}

void MorvaneTreeMix::saveCheckpoint() {
    startCheckpoint();
    ASSERT(weights.size() == size());
    getCheckpoint()->putVector("relative_weights", weights);
    for (size_t t = 0; t < size(); t++) {
        // A struct per tree keeps equal keys of different trees apart; restoreCheckpoint opens the
        // same names in the same nesting.
        getCheckpoint()->startStruct("Tree" + std::to_string(t + 1));
        at(t)->saveCheckpoint();
        getCheckpoint()->endStruct();
    }
    endCheckpoint();
}

void MorvaneTreeMix::restoreCheckpoint() {
    startCheckpoint();
    ASSERT(weights.size() == size());
    DoubleVector stored;
    // If the vector is missing or has another length, the present weights stay. Otherwise the
    // logarithms are recomputed to match.
    if (getCheckpoint()->getVector("relative_weights", stored) && stored.size() == size()) {
        weights = stored;
        for (size_t t = 0; t < size(); t++)
            weight_logs[t] = std::log(weights[t]);
    }
    for (size_t t = 0; t < size(); t++) {
        getCheckpoint()->startStruct("Tree" + std::to_string(t + 1));
        at(t)->restoreCheckpoint();
        getCheckpoint()->endStruct();
    }
    endCheckpoint();
    clearAllPartialLH(false);
}


// ------------------------------------------------------------------ trees in and out

void MorvaneTreeMix::computeInitialTree(LikelihoodKernel kernel, std::istream *) {
    if (empty())
        outError("No tree is inputted for the tree-mixture model");
    const Params &settings = mixSettings();
    if (!settings.user_file)
        outError("Tree file has to be inputed (using the option -te) for tree-mixture model");
    igzstream in(settings.user_file);
    if (!in.is_open())
        outError("Cannot read tree file " + std::string(settings.user_file));
    // One stream serves the trees in turn: each read continues where the previous one ended, so
    // the members follow the order of the file. The stream passed by the caller is ignored.
    for (MorvaneTree *tree : *this)
        tree->computeInitialTree(kernel, &in);
    // the text after the last tree is read too, so that damage there (a NUL byte) is seen
    if (!finish_reading(in))
        outError("Cannot read tree file " + std::string(settings.user_file));
}

void MorvaneTreeMix::readTreeString(const std::string &tree_string) {
    std::vector<std::string> pieces, kept;
    // Takes one text with a tree per ';', as getTreeString writes it. The separator is lost in the
    // cut and put back for the member's parser; blank pieces are dropped, and the count must equal
    // the number of trees.
    separateStr(tree_string, pieces, ';');
    for (const std::string &piece : pieces) {
        std::string text = trimmed(piece);
        if (!text.empty())
            kept.push_back(text + ";");
    }
    ASSERT(kept.size() == size());
    for (size_t t = 0; t < size(); t++)
        at(t)->readTreeString(kept[t]);
}

std::string MorvaneTreeMix::getTreeString() {
    std::stringstream text;
    for (MorvaneTree *tree : *this)
        tree->printTree(text, MIX_TREE_STRING_FLAGS);
    return text.str();
}

void MorvaneTreeMix::printResultTree(std::string suffix) {
    const Params &settings = mixSettings();
    if (!MPIHelper::getInstance().isMaster() || (settings.suppress_output_flags & SUPPRESS_TREEFILE))
        return;
    std::string name = std::string(settings.out_prefix ? settings.out_prefix : "") + ".treefile";
    if (!suffix.empty())
        name += "." + suffix;
    // The whole-outgroup rooting serves the printed text alone; the second call sets the root
    // without it before the file is written.
    setRootNode(settings.root, true);
    std::stringstream text;
    for (MorvaneTree *tree : *this)
        tree->printTree(text, WT_BR_LEN | WT_NEWLINE);
    setRootNode(settings.root, false);
    std::ofstream out;
    open_output_stream(out, name);
    out << text.str();
    // Closing flushes the buffer, so the check after it also sees a write that failed late, as on
    // a full disk.
    out.close();
    if (!out)
        outError("Cannot write to file " + name);
    if (verbose_mode > VB_MIN)
        std::cout << "Best tree printed to " << name << std::endl;
}

// Entry l joins the l-th tree from each member's list with ';'. The result is as short as the
// shortest list: asked for 5, with members offering 4 and 3, it has 3 entries, and a member with
// none leaves it empty.
std::vector<std::string> MorvaneTreeMix::getBestTrees(int numTrees) {
    std::vector<std::string> result;
    if (empty() || numTrees <= 0)
        return result;
    int m = numTrees;
    for (size_t t = 0; t < size() && m > 0; t++) {
        std::vector<std::string> best = at(t)->getBestTrees(m);
        if (static_cast<int>(best.size()) < m)
            m = static_cast<int>(best.size());
        if (t == 0) {
            result.assign(best.begin(), best.begin() + m);
        } else {
            for (int l = 0; l < m; l++)
                result[l] += ";" + best[l];
        }
    }
    // Entries beyond the final m lack the trees of later members and are cut.
    result.resize(std::min(result.size(), static_cast<size_t>(m)));
    return result;
}

void MorvaneTreeMix::showTree() {
    for (size_t t = 0; t < size(); t++) {
        std::cout << "Tree " << t + 1 << ": ";
        at(t)->printTree(std::cout, WT_BR_LEN);
        std::cout << std::endl;
    }
}

void MorvaneTreeMix::drawTree(std::ostream &out, int brtype, double zero_epsilon) {
    for (size_t t = 0; t < size(); t++) {
        out << "Tree " << t + 1 << ":" << std::endl;
        at(t)->drawTree(out, brtype, zero_epsilon);
    }
}
