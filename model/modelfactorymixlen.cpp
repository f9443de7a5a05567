/*
 * Fits a model in which every rate category has its own set of branch lengths on the tree. The
 * constructor brings the tree's class count into line with the number of rate categories, and the
 * later methods index both by the same class number. Optimisation keeps its result unless it
 * scores below its starting point, in which case the saved start comes back. Sorting renumbers the
 * classes by total length, applying one permutation to lengths, rates, proportions and any fused
 * mixture components so that the likelihood stays the same.
 */
#include "model/modelfactorymixlen.h"

#include <cmath>
#include <iostream>
#include <vector>

#include "model/modelmixture.h"
#include "model/rateheterogeneity.h"
#include "tree/mixtures/phylotreemixlen.h"
#include "utils/sorting.h"
#include "utils/tools.h"

ModelFactoryMixlen::ModelFactoryMixlen(Params &params, std::string &model_name, PhyloTree *tree,
                                       ModelsBlock *models_block)
    : ModelFactory(params, model_name, tree, models_block) {
    const int classes = site_rate->getNRate();
    // The static_cast below does no runtime check, so the tree's kind is tested first.
    if (!tree->isMixlen()) {
        std::cerr << "Please add '-mixlen " << classes << "' option into the command line" << std::endl;
        outError("Sorry for the inconvience, please rerun Morvane with option above");
    }
    auto *mixlen_tree = static_cast<PhyloTreeMixlen *>(tree);
    if (mixlen_tree->getMixlen() != classes)
        mixlen_tree->setMixlen(classes);
}

double ModelFactoryMixlen::optimizeParameters(int fixed_len, bool write_info, double logl_epsilon,
                                              double gradient_epsilon) {
    PhyloTree *tree = site_rate->getTree();
    ASSERT(tree);
    auto *mixlen_tree = static_cast<PhyloTreeMixlen *>(tree);
    mixlen_tree->initializeMixlen(logl_epsilon, write_info);
    // The fit starts from the class lengths in place; should it end below them, the model and
    // the class lengths it started from come back together.
    Checkpoint start;
    std::vector<double> start_lengths;
    saveFit(start, start_lengths);
    const double start_lh = tree->evaluateTree();
    const double lh = ModelFactory::optimizeParameters(fixed_len, write_info, logl_epsilon, gradient_epsilon);
    // Equal scores return here too, as does a NaN on either side, because the comparison is then
    // false.
    if (!(lh < start_lh))
        return lh;
    // A drop within logl_epsilon is undone without a warning: with 0.01, a fall of 0.005 is silent
    // and one of 0.5 is reported.
    if (start_lh - lh > logl_epsilon)
        outWarning("Check new_logl >= start_logl of the fit with class lengths failed: new_logl " +
                   convertDoubleToString(lh) + ", start_logl " + convertDoubleToString(start_lh) +
                   "; the start is kept");
    const double kept = restoreFit(start, start_lengths);
    mixlen_tree->assignMeanMixBranches();
    tree->curScore = kept;
    return kept;
}

// Adds the parameters of the extra classes to the base count. With 10 branches and 4 classes, type
// 0 adds 30 (a length per branch and extra class), type 2 adds 3, and other types add nothing.
int ModelFactoryMixlen::getNParameters(int brlen_type) {
    int count = ModelFactory::getNParameters(brlen_type);
    auto *tree = static_cast<PhyloTreeMixlen *>(site_rate->getTree());
    if (brlen_type == 0)
        count += tree->branchNum * (tree->mixlen - 1);
    else if (brlen_type == 2)
        count += tree->mixlen - 1;
    return count;
}

std::string ModelFactoryMixlen::sortClassesByTreeLength() {
    auto *tree = static_cast<PhyloTreeMixlen *>(site_rate->getTree());
    const int classes = tree->mixlen;
    DoubleVector brlen;
    tree->saveBranchLengths(brlen);
    ASSERT(brlen.size() == static_cast<size_t>(tree->branchNum) * tree->mixlen);
    std::vector<double> lengths(classes, 0.0);
    // The classes of one branch lie side by side, so with 2 classes {0.1, 0.3, 0.2, 0.4} sums to
    // 0.3 and 0.7.
    for (size_t i = 0; i < brlen.size(); i++)
        lengths[i % classes] += brlen[i];
    std::vector<int> order(classes);
    for (int c = 0; c < classes; c++)
        order[c] = c;
    // order is permuted along with lengths: afterwards order[c] is the old index of the class that
    // moves to place c.
    quicksort(lengths.data(), 0, classes - 1, order.data());
    bool identity = true;
    for (int c = 0; c < classes; c++)
        identity = identity && order[c] == c;
    if (identity)
        return tree->getTreeString();

    const double score = tree->curScore;
    std::cout << "Reordering classes by tree lengths" << std::endl;
    DoubleVector sorted(brlen.size());
    for (size_t b = 0; b < brlen.size(); b += classes)
        for (int c = 0; c < classes; c++)
            sorted[b + c] = brlen[b + order[c]];
    tree->restoreBranchLengths(sorted);

    ASSERT(tree->mixlen == site_rate->getNRate());
    // a category's rate multiplies its class's lengths, so it moves with them (a heterotachy
    // model's rates are all 1)
    std::vector<double> prop(classes), rate(classes);
    // Everything is read before anything is written; with order {1, 0}, writing class 0 in place
    // would destroy the values class 1 still needs.
    for (int c = 0; c < classes; c++) {
        prop[c] = site_rate->getProp(order[c]);
        rate[c] = site_rate->getRate(order[c]);
    }
    for (int c = 0; c < classes; c++) {
        site_rate->setProp(c, prop[c]);
        site_rate->setRate(c, rate[c]);
    }

    // Component c is tied to rate category c here, so components and weights follow the same
    // order. Only the pointers move.
    if (fused_mixture) {
        ASSERT(model->getNMixtures() == site_rate->getNRate());
        auto *mixture = dynamic_cast<ModelMixture *>(model);
        ASSERT(mixture);
        std::vector<ModelMarkov *> components(mixture->begin(), mixture->end());
        std::vector<double> weights(classes);
        for (int c = 0; c < classes; c++)
            weights[c] = mixture->getMixtureWeight(order[c]);
        for (int c = 0; c < classes; c++) {
            (*mixture)[c] = components[order[c]];
            mixture->setMixtureWeight(c, weights[c]);
        }
        // every component takes its new place in the shared eigen block
        mixture->initMem();
        mixture->decomposeRateMatrix();
        site_rate->writeInfo(std::cout);
    }
    tree->parameterChanged(ModelChange::SiteRates);
    // Renumbering must not alter the likelihood, so the new score has to match the one saved
    // before the swap.
    ASSERT(fabs(score - tree->evaluateTree()) < 0.1);
    return tree->getTreeString();
}
