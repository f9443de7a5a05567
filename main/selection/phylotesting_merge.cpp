// Partition merging (Segmerle): the model of every partition, the merge passes of the greedy and
// relaxed algorithms, the rebuilt scheme and its files.
#include "main/selection/phylotesting_merge.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "alignment/superalignment.h"
#include "model/modelfactory.h"
#include "model/ratemeyerdiscrete.h"
#include "tree/search/morvanetree.h"
#include "tree/partitions/phylosupertree.h"
#include "utils/mpihelper.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// The rate parameters a merged subset starts from: struct and value name.
const char *const TRANSFERRED_RATES[][2] = {
    {"RateGamma", "gamma_shape"}, {"RateGammaInvar", "gamma_shape"}, {"RateGammaInvar", "p_invar"},
    {"RateInvar", "p_invar"}};

// Joins a struct name and a value name the way nested checkpoint entries are spelled. Applied
// twice it gives a full key: key_of("s", key_of("RateGamma", "gamma_shape")) is s, RateGamma and
// gamma_shape with CKP_SEP between them.
std::string key_of(const std::string &a, const std::string &b) { return a + CKP_SEP + b; }

// Halves go away from zero, so 2.5 becomes 3. The pair limit of findClosestPairs and the estimate
// of estimateMergeWork both round through here and therefore agree on the number of pairs of the
// first pass.
long long round_half_away(double value) { return static_cast<long long>(std::llround(value)); }

// The key that keeps a merged subset's best model of the merge phase once the subset's own
// selection has replaced its best model: a resumed merge pass must score the merge as the
// first run did.
std::string merge_phase_key(int criterion) { return "merge_best_model_" + criterionName(criterion); }

// A subset's best model of the merge phase read from its struct of the model checkpoint;
// false when absent.
bool stored_subset_model(ModelCheckpoint &info, int criterion, const std::string &set_name, CandidateModel &model) {
    // The lookups below are relative to this struct. The result is carried in a variable instead
    // of returning early, so that endStruct is reached on both outcomes and the shared checkpoint
    // is left at the level it was entered with.
    info.startStruct(set_name);
    std::string name;
    // The merge-phase name is asked for first because the ordinary best model of a merged subset
    // may since have been replaced by the final selection. The ordinary entry serves only while no
    // merge-phase name has been put aside.
    bool found = info.getString(merge_phase_key(criterion), name) || info.getBestModel(criterion, name);
    if (found) {
        // The whole stored name goes into subst_name, and any rate name the caller's object still
        // carried is cleared so that it cannot be added to it. A name without restorable results
        // counts as not found, and the subset is then fitted again.
        model.subst_name = model.orig_subst_name = name;
        model.rate_name.clear();
        found = model.restoreCheckpoint(&info);
    }
    info.endStruct();
    return found;
}

// Collects what run needs to apply a merge later without fitting or looking up anything again.
// part1 and part2 are positions in gene_sets and shift as subsets are merged, while merged_set
// holds partition numbers and stays valid through a whole pass.
ModelPair evaluated_pair(double score, const SubsetPair &subsets, const CandidateModel &best,
                         const std::set<int> &merged_set, const std::string &set_name) {
    ModelPair pair;
    pair.score = score;
    pair.part1 = subsets.subset1;
    pair.part2 = subsets.subset2;
    pair.lnl = best.logl;
    pair.df = best.df;
    pair.tree_len = best.tree_len;
    pair.merged_set = merged_set;
    pair.set_name = set_name;
    pair.model_name = best.getName();
    return pair;
}

} // namespace

// Fits one merged subset on an alignment and a subtree built just for this call. The results are
// left in part_model_info, and it is up to the caller to store them with replaceModelInfo. A
// start_length of 0 keeps the length of the extracted subtree, and null set1 and set2 skip the
// transfer of rate parameters; the k-means path uses both.
CandidateModel fit_subset(Params &params, const ModelSelectionSettings &settings, PhyloSuperTree *in_tree,
                          SuperAlignment *partitioned_aln, const std::set<int> &subset, const std::string &set_name,
                          ModelCheckpoint &model_info, ModelCheckpoint &part_model_info, ModelsBlock *models_block,
                          int tree_threads, int test_threads, double start_length, const std::set<int> *set1,
                          const std::set<int> *set2, SyncChkPoint *messenger) {
    std::set<int> ids = subset;
    std::unique_ptr<Alignment> aln(partitioned_aln->concatenateAlignments(ids));
    std::unique_ptr<PhyloTree> tree(in_tree->extractSubtree(subset));
    // The subtree is rescaled as a whole, which keeps the proportions of its branches. With a
    // start length of 0.6 and a current length of 0.3, every branch is multiplied by 2.
    const double current = tree->treeLength();
    // a tree of length 0 has no scale to change
    if (start_length > 0.0 && current > 0.0)
        tree->scaleLength(start_length / current);
    tree->setAlignment(aln.get());
    // model_info is shared by the threads of a pass, whereas part_model_info belongs to this call.
    // The extraction has to come before the transfer: transferModelParameters leaves keys that are
    // already present alone, so values from an earlier fit of this subset win over the averaged
    // ones.
    MODEL_SELECTION_LOCK
    {
        extractModelInfo(set_name, model_info, part_model_info);
        if (set1 && set2)
            transferModelParameters(in_tree, model_info, part_model_info, *set1, *set2);
    }
    tree->num_precision = in_tree->num_precision;
    tree->setParams(&params);
    tree->setLikelihoodKernel(static_cast<LikelihoodKernel>(params.lk_kernel));
    tree->newton_branch_opt = params.optimize_by_newton;
    tree->setNumThreads(tree_threads);
    // The checkpoint must be attached before the restore. Tree state kept from an earlier fit of
    // this subset is picked up first, and the resulting start is then written back for the
    // candidate tests that read part_model_info.
    tree->setCheckpoint(&part_model_info);
    tree->restoreCheckpoint();
    tree->saveCheckpoint();
    CandidateModelSet candidates;
    candidates.sync_point = messenger;
    CandidateModel best = candidates.test(params, settings, tree.get(), part_model_info, models_block, test_threads,
                                          settings.partition_type, set_name, "", true, true);
    best.restoreCheckpoint(&part_model_info);
    // the testing loop frees the alignment it replaces
    if (tree->aln != aln.get()) {
        // The first alignment is already gone at this point, so the pointer is released without
        // deleting it, and the one now held by the tree is adopted instead. Calling reset alone
        // would free the first one twice. The tree is declared after the alignment and is
        // therefore destroyed before it.
        aln.release();
        aln.reset(tree->aln);
    }
    return best;
}

// Groups the partitions by tree length into k clusters, fits one model per cluster and returns the
// score of the resulting scheme. gene_sets and model_names are appended to, not cleared, so the
// caller passes empty ones; entry c of both describes cluster c.
double doKmeansClustering(Params &params, const ModelSelectionSettings &settings, PhyloSuperTree *in_tree, int k,
                          const std::vector<double> &lenvec, ModelCheckpoint &model_info, ModelsBlock *models_block,
                          int num_threads, std::vector<std::set<int>> &gene_sets, StrVector &model_names) {
    std::cout << "k-means merging into " << k << " partitions..." << std::endl;
    const int n = static_cast<int>(in_tree->size());
    ASSERT(static_cast<int>(lenvec.size()) == n);
    std::vector<double> values(lenvec.begin(), lenvec.end()), centers(static_cast<size_t>(k));
    // With equal weights each partition counts the same in the clustering, whatever its number of
    // sites.
    std::vector<int> weights(static_cast<size_t>(n), 1), cluster(static_cast<size_t>(n));
    RunKMeans1D(n, k, values.data(), weights.data(), centers.data(), cluster.data());
    double lnl = 0.0;
    int df = 0;
    const int type = settings.partition_type;
    // Linked branch lengths are shared by the clusters, so they are counted once here and the
    // clusters add their own parameters below. This must match resetTotals, since the returned
    // score is compared with one built on it. If the tree has 17 branch parameters, the equal type
    // starts at 17 and the proportional type at 16.
    if (type == PARTITION_EDGE_EQUAL || type == PARTITION_EDGE_PROPORTIONAL)
        df = in_tree->getNBranchParameters(0) - (type == PARTITION_EDGE_PROPORTIONAL ? 1 : 0);
    // The clusters are fitted one after another. Several threads are handed to a fit only when
    // each candidate model gets its own tree search.
    const int threads = params.model_test_and_tree ? num_threads : 1;
    for (int c = 0; c < k; c++) {
        std::set<int> subset;
        for (int i = 0; i < n; i++)
            if (cluster[static_cast<size_t>(i)] == c)
                subset.insert(i);
        gene_sets.push_back(subset);
        const std::string set_name = getSubsetName(in_tree, subset);
        CandidateModel best;
        // The same cluster can turn up again for another k or in a resumed run. It is then taken
        // from the store by name, without a new fit and without a printed row, but it still counts
        // in the totals below.
        if (!stored_subset_model(model_info, settings.model_test_criterion, set_name, best)) {
            ModelCheckpoint part_model_info;
            best = fit_subset(params, settings, in_tree, in_tree->superAln(), subset, set_name, model_info,
                              part_model_info, models_block, threads, threads, 0.0, nullptr, nullptr);
            // Storing and dumping after each fit means an interrupted run loses at most the
            // cluster it was working on.
            replaceModelInfo(set_name, model_info, part_model_info);
            model_info.dump();
            std::cout << std::right << std::setw(4) << c + 1 << " " << std::left << std::setw(12) << best.getName()
                      << " " << std::setw(11) << best.logl << " " << set_name << std::endl;
        }
        model_names.push_back(best.getName());
        lnl += best.logl;
        df += best.df;
    }
    const double score = computeInformationScore(lnl, df, static_cast<int>(in_tree->getAlnNSite()),
                                                 settings.model_test_criterion);
    std::cout << "k-means score for " << k << " partitions: " << score << " (LnL: " << lnl << "  "
              << "df: " << df << ")" << std::endl;
    return score;
}

// Orders by distance alone. Pairs at equal distance compare as equivalent, which is why the caller
// uses a stable sort to keep them in index order.
bool comparePairs(const SubsetPair &a, const SubsetPair &b) { return a.distance < b.distance; }

// Expensive jobs come first, so that with dynamic scheduling a long job is not started last while
// the other threads run dry. Equal costs fall back to the job index, which makes the order fully
// determined.
bool compareJob(const SubsetJob &a, const SubsetJob &b) {
    if (a.second != b.second)
        return a.second > b.second;
    return a.first < b.first;
}

// Walks the stored pairs in their order and takes a pair only if none of its partitions is in a
// pair already taken, up to num pairs. With merged sets {0,1}, {1,2}, {3,4} in that order and num
// 2, the first is taken, the second is skipped because of partition 1, and the third is taken.
std::vector<ModelPair> ModelPairSet::getCompatiblePairs(int num) const {
    std::vector<ModelPair> chosen;
    std::set<int> used;
    for (const auto &entry : *this) {
        if (static_cast<int>(chosen.size()) >= num)
            break;
        const ModelPair &pair = entry.second;
        bool shared = false;
        for (int part : pair.merged_set)
            shared = shared || used.count(part) != 0;
        if (shared)
            continue;
        used.insert(pair.merged_set.begin(), pair.merged_set.end());
        chosen.push_back(pair);
    }
    return chosen;
}

// ------------------------------------------------------------------ subsets

std::string getSubsetName(PhyloSuperTree *tree, const std::set<int> &subset) {
    // A set is walked in ascending order, so the name depends only on the members and not on the
    // order in which they were merged: partitions 0 and 2 named a and c give a+c either way.
    // Stored results are found by this name, and run recognises merged subsets by its plus sign.
    std::string name;
    for (int part : subset) {
        if (!name.empty())
            name += "+";
        name += tree->at(static_cast<size_t>(part))->aln->name;
    }
    return name;
}

// The sum weights the two subsets in transferModelParameters, so it counts sites and not distinct
// patterns.
int getSubsetAlnLength(PhyloSuperTree *tree, const std::set<int> &subset) {
    int sites = 0;
    for (int part : subset)
        sites += tree->at(static_cast<size_t>(part))->aln->getNSite();
    return sites;
}

// Testing models can leave a partition tree with another alignment object than the one the super
// alignment points to. This makes the super alignment follow the trees again and must run before
// subsets are concatenated from it.
void fixPartitions(PhyloSuperTree *tree) {
    SuperAlignment *super = tree->superAln();
    bool changed = false;
    for (size_t i = 0; i < tree->size(); i++) {
        if (super->partitions[i] != tree->at(i)->aln) {
            super->partitions[i] = tree->at(i)->aln;
            changed = true;
        }
    }
    if (!changed)
        return;
    // The super alignment's patterns are derived from its partitions and have to be rebuilt once
    // one of them is exchanged. The partial likelihoods dropped below were laid out for the old
    // patterns.
    super->buildPattern();
    super->orderPatternByNumChars(PARSIMONY_VARIABLE_PATTERNS);
    tree->deleteAllPartialLh();
}

// Rebuilds the super tree with one partition per subset, in the order of subsets, so that tree
// position k afterwards belongs to subsets[k]. The numbers inside the subsets refer to the old
// partitions and must not be used as tree positions after the call. model_names needs an entry for
// each subset.
void mergePartitions(PhyloSuperTree *tree, std::vector<std::set<int>> &subsets, StrVector &model_names) {
    std::cout << "Merging into " << subsets.size() << " partitions..." << std::endl;
    SuperAlignment *old_super = tree->superAln();
    auto *merged = new SuperAlignment;
    std::vector<PhyloTree *> trees;
    std::vector<PartitionInfo> records;
    for (size_t k = 0; k < subsets.size(); k++) {
        Alignment *aln = old_super->concatenateAlignments(subsets[k]);
        aln->model_name = model_names[k];
        std::vector<Alignment *> members;
        // The members are still the old partitions, which is one reason why the old super
        // alignment has to outlive this loop.
        for (int j : subsets[k])
            members.push_back(old_super->partitions[static_cast<size_t>(j)]);
        SuperAlignment::joinPartitionTexts(aln, members);
        PartitionInfo record;
        // Every merged partition starts at the neutral rate; the rates of its former members are
        // not carried over.
        record.rate = 1.0;
        records.push_back(record);
        PhyloTree *part_tree = tree->extractSubtree(subsets[k]);
        part_tree->setParams(tree->params);
        part_tree->setAlignment(aln);
        trees.push_back(part_tree);
        merged->partitions.push_back(aln);
    }
    // With a tree in place its taxon names are passed on, so that the new super alignment is set
    // up for the taxa of that tree. Without a root there is no tree to ask.
    if (tree->root) {
        StrVector names;
        tree->getTaxaName(names);
        // the root leaf of a rooted tree (last by id) is no taxon of the alignment
        if (tree->rooted) {
            ASSERT(!names.empty() && names.back() == ROOT_NAME);
            names.pop_back();
        }
        merged->init(&names);
    } else {
        merged->init(nullptr);
    }
    // The old part trees may go only now, after the subtrees have been extracted. The super tree
    // holds plain pointers, so clear alone would drop them without freeing the trees.
    for (auto it = tree->rbegin(); it != tree->rend(); ++it)
        delete *it;
    tree->clear();
    tree->insert(tree->end(), trees.begin(), trees.end());
    tree->part_records = records;
    // From here on every other pointer to the old super alignment is invalid, including the
    // engine's partitioned_aln, which run does not read again after the merge. The new one is
    // attached straight away.
    delete old_super;
    tree->setAlignment(merged);
}

// ------------------------------------------------------------------ checkpoint moves

void extractModelInfo(const std::string &set_name, Checkpoint &model_info, Checkpoint &part_model_info) {
    // Fills part_model_info with the entries stored under set_name, keyed without that name. A
    // thread can then work on its own copy without holding the lock of the shared store.
    model_info.getSubCheckpoint(&part_model_info, set_name);
}

void replaceModelInfo(const std::string &set_name, Checkpoint &model_info, Checkpoint &part_model_info) {
    // The way back from extractModelInfo: the entries return to the shared store under set_name.
    // Callers that run in parallel hold the selection lock.
    model_info.putSubCheckpoint(&part_model_info, set_name);
}

void transferModelParameters(PhyloSuperTree *in_tree, Checkpoint &model_info, Checkpoint &part_model_info,
                             const std::set<int> &set1, const std::set<int> &set2) {
    const std::string name1 = getSubsetName(in_tree, set1);
    const std::string name2 = getSubsetName(in_tree, set2);
    // The lengths are held as doubles so that the weights below do not become integer quotients.
    const double s1 = getSubsetAlnLength(in_tree, set1);
    const double s2 = getSubsetAlnLength(in_tree, set2);
    const double w1 = s1 / (s1 + s2), w2 = s2 / (s1 + s2);
    for (const auto &row : TRANSFERRED_RATES) {
        const std::string key = key_of(row[0], row[1]);
        double x1, x2;
        // Both subsets must have the parameter stored. A rate model fitted for only one of them
        // gives no starting value.
        if (!model_info.get(key_of(name1, key), x1) || !model_info.get(key_of(name2, key), x2))
            continue;
        // A value that came with the merged subset's own stored results is closer to its optimum
        // than a mean and is kept.
        if (part_model_info.hasKey(key))
            continue;
        // a mean lies between its values: rounding must not take two shapes at their lower
        // bound below it, where the restored start would be refused as damaged
        const double mean = std::min(std::max(w1 * x1 + w2 * x2, std::min(x1, x2)), std::max(x1, x2));
        part_model_info.put(key, mean);
    }
}

// ------------------------------------------------------------------ candidate pairs

std::vector<SubsetPair> findClosestPairs(const ModelSelectionSettings &params, SuperAlignment *aln,
                                         const std::vector<double> &lenvec,
                                         const std::vector<std::set<int>> &gene_sets, bool use_log) {
    // a length of 0 has no logarithm: the shortest length a branch may have stands in
    const double floor_length = params.min_branch_length > 0.0 ? params.min_branch_length : 1e-6;
    // Without logarithms the difference of two lengths counts, with them their ratio. Lengths 0.1
    // and 0.2 are as far apart as 1 and 2 on the log scale, but ten times closer on the plain one.
    auto length = [&](size_t i) { return use_log ? std::log(std::max(lenvec[i], floor_length)) : lenvec[i]; };
    std::vector<SubsetPair> pairs;
    for (size_t i = 0; i < gene_sets.size(); i++) {
        // The first member can stand for the whole subset: pairs of different sequence type or
        // genetic code are skipped below, so the subsets grown from these pairs are uniform in
        // both.
        Alignment *a = aln->partitions[static_cast<size_t>(*gene_sets[i].begin())];
        for (size_t j = i + 1; j < gene_sets.size(); j++) {
            Alignment *b = aln->partitions[static_cast<size_t>(*gene_sets[j].begin())];
            if (a->seq_type != b->seq_type || a->genetic_code != b->genetic_code)
                continue;
            SubsetPair pair;
            // The inner loop starts above i, so subset1 is always the smaller position. The merge
            // passes assert this, and run relies on it when it keeps the first subset's slot and
            // erases the second's.
            pair.subset1 = static_cast<int>(i);
            pair.subset2 = static_cast<int>(j);
            pair.distance = std::fabs(length(i) - length(j));
            pairs.push_back(pair);
        }
    }
    // At 100 percent all pairs are returned in index order, and neither the sort nor the maximum
    // number of pairs applies.
    if (!pairs.empty() && params.merge_rcluster_percent < 100.0) {
        std::stable_sort(pairs.begin(), pairs.end(), comparePairs);
        // Ten percent of 28 pairs is 2.8 and keeps 3, subject to the maximum. Ten percent of 3
        // pairs rounds to 0, which the check below raises to 1 so that the merge pass still has a
        // candidate.
        long long keep = round_half_away(params.merge_rcluster_percent / 100.0 * static_cast<double>(pairs.size()));
        keep = std::min<long long>(keep, params.merge_rcluster_max);
        if (keep == 0)
            keep = 1;
        // The pairs are sorted by now, so cutting the tail removes the most distant ones.
        if (keep < static_cast<long long>(pairs.size()))
            pairs.resize(static_cast<size_t>(keep));
    }
    return pairs;
}

// Appends the pairs of extra that are not yet held. Pairs are compared by their two positions and
// not by distance, since the plain and the logarithmic list give the same pair different
// distances. As each list was limited on its own, the union can be up to twice as long as one
// limit.
void mergePairs(std::vector<SubsetPair> &pairs, const std::vector<SubsetPair> &extra) {
    std::set<std::pair<int, int>> held;
    for (const SubsetPair &pair : pairs)
        held.insert(std::make_pair(pair.subset1, pair.subset2));
    for (const SubsetPair &pair : extra)
        if (held.insert(std::make_pair(pair.subset1, pair.subset2)).second)
            pairs.push_back(pair);
}

// Writes one merge as a tree node in Newick style, with the step as its label and the score in the
// place of the branch length. Merging a and b in step 1 with score S gives (a,b)1:S, and that text
// can itself be an argument of a later merge.
std::string mergeHistory(const std::string &a, const std::string &b, int step, double score) {
    return "(" + a + "," + b + ")" + convertIntToString(step) + ":" + convertDoubleToString(score);
}

// A single remaining subset is already one complete tree text. Several are joined below a common
// node, so (a,b)1:S and c become ((a,b)1:S,c).
std::string schemeHistory(const StrVector &subset_trees) {
    if (subset_trees.size() == 1)
        return subset_trees[0];
    std::string history = "(";
    for (size_t k = 0; k < subset_trees.size(); k++)
        history += (k ? "," : "") + subset_trees[k];
    return history + ")";
}

// Estimates the number of model selections for the progress display: n single partitions, the
// pairs of the first merge pass, and for each later pass the pairs that the newest subset forms
// with the others. For n = 4 at 100 percent this is 4 + 6 + 2 + 1 = 13.
long long estimateMergeWork(int n, double percentage, int max_pairs) {
    const double p = percentage / 100.0;
    long long total = n;
    // The product is formed in floating point, so a large n does not overflow an int. As in
    // findClosestPairs, the maximum limits the pairs only below 100 percent.
    auto pairs = static_cast<unsigned long long>(round_half_away(n * (n - 1.0) * p * 0.5));
    if (p < 1.0)
        pairs = std::min<unsigned long long>(pairs, static_cast<unsigned long long>(std::max(0, max_pairs)));
    total += static_cast<long long>(pairs);
    // Merging two of n subsets leaves one new subset with n - 2 partners, and each further merge
    // leaves one partner fewer. A pass is counted as at least one evaluation, even where the
    // percentage rounds to none.
    for (int i = n - 2; i >= 1; i--)
        total = static_cast<long long>(static_cast<double>(total) +
                                       std::max<double>(1.0, static_cast<double>(round_half_away(i * p))));
    return total;
}

// ------------------------------------------------------------------ engine

Segmerle::Segmerle(Params *params_, PhyloSuperTree *tree, ModelCheckpoint *info, ModelsBlock *block, int threads)
    : model_info(info), in_tree(tree), params(params_), settings(ModelSelectionSettings::fromParams(*params_)),
      models_block(block), num_threads(threads) {
    num_processes = MPIHelper::getInstance().getNumProcesses();
    // The names are copied now because evaluatePartition overwrites the alignment's model name
    // with the selected one. A second selection of the same partition would otherwise take the
    // first result for the user's definition.
    for (PhyloTree *part : *in_tree)
        defined_models[part->aln->name] = part->aln->model_name;
}

// Puts the totals at the state before any partition is counted: zero, or the shared branch
// parameters when edges are linked. It has to run before each selection over all partitions, since
// those passes add to the totals instead of replacing them.
void Segmerle::resetTotals() {
    scheme_lnl = 0.0;
    scheme_df = 0;
    const int type = settings.partition_type;
    if (type == PARTITION_EDGE_EQUAL || type == PARTITION_EDGE_PROPORTIONAL) {
        scheme_df = in_tree->getNBranchParameters(0);
        if (type == PARTITION_EDGE_PROPORTIONAL)
            scheme_df--;
    }
}

// A relative measure of work used for ordering jobs, not a time. 20 sequences with 500 patterns
// and 4 states cost 40000. The factors are converted first so that the product is not computed in
// integers.
double Segmerle::partitionCost(int part) const {
    Alignment *aln = in_tree->at(static_cast<size_t>(part))->aln;
    return static_cast<double>(aln->getNSeq()) * static_cast<double>(aln->getNPattern()) *
           static_cast<double>(aln->num_states);
}

// Scores the whole scheme as if subsets a and b were replaced by their merge. With a scheme
// log-likelihood of -1000, subsets at -300 and -200 and a merge at -510, the new total is -1010;
// degrees of freedom 40, 10, 10 and 12 give 32. The scheme itself is unchanged, so all pairs of a
// pass are measured against the same starting point.
double Segmerle::mergedScore(int a, int b, double lnl, int df) const {
    const double logl = scheme_lnl - subset_lnl[static_cast<size_t>(a)] - subset_lnl[static_cast<size_t>(b)] + lnl;
    const int free = scheme_df - subset_df[static_cast<size_t>(a)] - subset_df[static_cast<size_t>(b)] + df;
    return computeInformationScore(logl, free, static_cast<int>(num_sites), settings.model_test_criterion);
}

void Segmerle::printProgress(const std::string &model, double score, double tree_len, const std::string &name,
                             bool merge_line, int tag) {
    std::ostringstream line;
    // The row is put together in its own stream, so fixed notation and three decimals do not stick
    // to cout and the row is written in one piece.
    line << std::fixed << std::setprecision(3);
    line << std::right << std::setw(4) << done_schemes << " ";
    // over MPI the line names the thread slot that evaluated the subset
    if (tag != -1)
        line << tag << " ";
    line << std::left << std::setw(12) << model << " ";
    // a merge line over MPI has no score yet (not a number)
    if (!std::isnan(score))
        line << std::setw(11) << score << " ";
    line << std::setw(11) << tree_len << " " << name;
    // The remaining time is extrapolated from the mean time per scheme, which says little before
    // ten are done. After 10 seconds with 20 of 100 schemes finished, 10 * 80 / 20 = 40 seconds
    // are left. In the threaded passes the caller holds the selection lock, so the counter does
    // not move meanwhile.
    if (done_schemes >= 10) {
        const double elapsed = omp_get_wtime() - start_time;
        double left = elapsed * static_cast<double>(total_schemes - done_schemes) / static_cast<double>(done_schemes);
        if (left < 0.0 && merge_line)
            left = 0.0;
        // a negative estimate is meaningless on any line
        left = std::max(left, 0.0);
        line << "\t" << convert_time(elapsed) << " (" << convert_time(left) << " left)";
    }
    std::cout << line.str() << std::endl;
}

// Selects the model of partition i directly on its tree in the super tree, so two threads must
// never get the same i. The fitted values stay in part_model_info until the caller stores them,
// while the chosen name is written to the partition's alignment here.
CandidateModel Segmerle::evaluatePartition(int i, int test_threads, ModelCheckpoint &part_model_info,
                                           SyncChkPoint *messenger) {
    PhyloTree *part = in_tree->at(static_cast<size_t>(i));
    const std::string name = part->aln->name;
    MODEL_SELECTION_LOCK
    extractModelInfo(name, *model_info, part_model_info);
    // the model the partition definition names; merged subsets have none
    auto defined = defined_models.find(name);
    // The model from the partition definition counts only if no model name was set for the whole
    // run. Looking it up by partition name also leaves merged subsets without one, since the map
    // was filled before any merge.
    const std::string in_model_name =
        !settings.model_name.empty() || defined == defined_models.end() ? "" : defined->second;
    CandidateModelSet candidates;
    candidates.sync_point = messenger;
    CandidateModel best = candidates.test(*params, settings, part, part_model_info, models_block, test_threads,
                                          subset_brlen_type, name, in_model_name, will_merge, true);
    const bool check = best.restoreCheckpoint(&part_model_info);
    ASSERT(check);
    // The criteria are computed with the partition's own number of sites. The score in a
    // partition's row is therefore its own and cannot be compared with the scheme score, which
    // uses all sites.
    best.computeICScores(static_cast<int>(part->getAlnNSite()));
    part->aln->model_name = handOverModelName(best.getName(), part->aln->seq_type);
    return best;
}

// Provides the best model of the union of two subsets, from the store if it is there and by a fit
// otherwise. When done_before comes back true, part_model_info has not been filled, so the caller
// must not write it over the stored entry.
CandidateModel Segmerle::evaluateMerge(const std::set<int> &set1, const std::set<int> &set2, double len1,
                                       double len2, const std::string &set_name, int test_threads,
                                       ModelCheckpoint &part_model_info, bool &done_before,
                                       SyncChkPoint *messenger) {
    std::set<int> merged_set = set1;
    merged_set.insert(set2.begin(), set2.end());
    CandidateModel best;
    // Even this lookup needs the lock, because it moves the shared checkpoint into a struct and
    // out again. The lock covers only this statement; the long fit below runs outside it.
    MODEL_SELECTION_LOCK
    done_before = stored_subset_model(*model_info, settings.model_test_criterion, set_name, best);
    // The merged tree starts at the geometric mean of the two tree lengths: 0.4 and 0.9 give the
    // square root of 0.36, which is 0.6. If one length is 0, so is the mean, and fit_subset then
    // leaves the subtree at its own length.
    if (!done_before)
        best = fit_subset(*params, settings, in_tree, partitioned_aln, merged_set, set_name, *model_info,
                          part_model_info, models_block, params->model_test_and_tree ? num_threads : 1,
                          test_threads, std::sqrt(len1 * len2), &set1, &set2, messenger);
    return best;
}

void Segmerle::getBestModelforPartitionsNoMPI(int threads, std::vector<SubsetJob> &jobs) {
    if (jobs.empty())
        return;
    // The threads are spent either on running partitions side by side or inside each evaluation,
    // never on both. When they are not spread over partitions, the loop below runs serially and
    // each evaluation gets all of them.
    const bool over_partitions = threads > 1 && !params->model_test_and_tree && !params->parallel_over_sites;
    const int test_threads = over_partitions ? 1 : threads;
    if (over_partitions)
        std::cout << "In Ostrel: parallelization over partitions" << std::endl;
    else if (threads > 1)
        std::cout << "In Ostrel: parallelization over sites" << std::endl;
    const int criterion = settings.model_test_criterion;
    // These sums are reduced over the threads. The per-partition arrays need no lock, because each
    // job writes only the elements of its own partition.
    double lnl_sum = 0.0;
    int df_sum = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : lnl_sum, df_sum) if (over_partitions)
    for (int j = 0; j < static_cast<int>(jobs.size()); j++) {
        const int i = jobs[static_cast<size_t>(j)].first;
        ModelCheckpoint part_model_info;
        CandidateModel best = evaluatePartition(i, test_threads, part_model_info, nullptr);
        const std::string &name = in_tree->at(static_cast<size_t>(i))->aln->name;
        subset_lnl[static_cast<size_t>(i)] = best.logl;
        subset_df[static_cast<size_t>(i)] = best.df;
        lenvec[static_cast<size_t>(i)] = best.tree_len;
        lnl_sum += best.logl;
        df_sum += best.df;
        // The counter, the printed row and the shared store change together, so rows appear in the
        // order of their numbers and no thread dumps the store while another writes to it.
        MODEL_SELECTION_LOCK
        {
            done_schemes++;
            printProgress(best.getName(), best.getScore(criterion), best.tree_len, name, false);
            replaceModelInfo(name, *model_info, part_model_info);
            model_info->dump();
        }
    }
    // The results are added on top of the starting value, which includes shared branch parameters
    // where there are any. Without a preceding resetTotals the partitions would be counted twice.
    scheme_lnl += lnl_sum;
    scheme_df += df_sum;
}

// Evaluates the candidate merges of one pass and collects those that beat the current scheme.
// candidate_pairs, gene_sets, lenvec and the scheme totals are only read here; run applies the
// chosen merges after the pass has ended.
void Segmerle::getBestModelforMergesNoMPI(int threads, std::vector<SubsetJob> &jobs) {
    if (jobs.empty())
        return;
    const bool over_pairs = threads > 1 && !params->model_test_and_tree && !params->parallel_over_sites;
    const int test_threads = over_pairs ? 1 : threads;
#pragma omp parallel for schedule(dynamic, 1) if (over_pairs)
    for (int j = 0; j < static_cast<int>(jobs.size()); j++) {
        // The first field of a merge job is a position in candidate_pairs, not a subset. This is
        // what allows the job list to be sorted without touching the pairs.
        const SubsetPair &cur_pair = candidate_pairs[static_cast<size_t>(jobs[static_cast<size_t>(j)].first)];
        ASSERT(cur_pair.subset1 < cur_pair.subset2);
        const std::set<int> &set1 = gene_sets[static_cast<size_t>(cur_pair.subset1)];
        const std::set<int> &set2 = gene_sets[static_cast<size_t>(cur_pair.subset2)];
        std::set<int> merged_set = set1;
        merged_set.insert(set2.begin(), set2.end());
        const std::string set_name = getSubsetName(in_tree, merged_set);
        bool done_before = false;
        ModelCheckpoint part_model_info;
        CandidateModel best = evaluateMerge(set1, set2, lenvec[static_cast<size_t>(cur_pair.subset1)],
                                            lenvec[static_cast<size_t>(cur_pair.subset2)], set_name, test_threads,
                                            part_model_info, done_before, nullptr);
        const double score = mergedScore(cur_pair.subset1, cur_pair.subset2, best.logl, best.df);
        // improving_pairs is shared by the threads as well, so the insertion is inside the lock
        // together with the store and the counter.
        MODEL_SELECTION_LOCK
        {
            if (!done_before) {
                // Only a fresh fit is stored, counted and printed. A merge read back from the
                // store still takes part in the comparison with the current score.
                replaceModelInfo(set_name, *model_info, part_model_info);
                model_info->dump();
                done_schemes++;
                printProgress(best.getName(), score, best.tree_len, set_name, true);
            }
            if (score < inf_score)
                improving_pairs.insertPair(evaluated_pair(score, cur_pair, best, merged_set, set_name));
        }
    }
}

// Takes the merges that are already stored off the job list, so that only real fits are
// distributed. After a merge, pairs without the new subset can be found here by name from an
// earlier pass. Their score is computed anew, because it depends on the current scheme totals and
// not on the fit alone. Jobs of step 1 are left as they are.
void Segmerle::retreiveAnsFrChkpt(std::vector<SubsetJob> &jobs, int step) {
    if (step != 2)
        return;
    std::vector<SubsetJob> left;
    for (const SubsetJob &job : jobs) {
        const SubsetPair &cur_pair = candidate_pairs[static_cast<size_t>(job.first)];
        ASSERT(cur_pair.subset1 < cur_pair.subset2);
        std::set<int> merged_set = gene_sets[static_cast<size_t>(cur_pair.subset1)];
        merged_set.insert(gene_sets[static_cast<size_t>(cur_pair.subset2)].begin(),
                          gene_sets[static_cast<size_t>(cur_pair.subset2)].end());
        const std::string set_name = getSubsetName(in_tree, merged_set);
        CandidateModel best;
        if (!stored_subset_model(*model_info, settings.model_test_criterion, set_name, best)) {
            left.push_back(job);
            continue;
        }
        const double score = mergedScore(cur_pair.subset1, cur_pair.subset2, best.logl, best.df);
        done_schemes++;
        // The row has no score column, unlike the one of printProgress. The number format set here
        // remains on cout until the end of getBestModel resets it.
        std::cout << std::right << std::setw(4) << done_schemes << " " << std::left << std::setw(12)
                  << best.getName() << " " << std::fixed << std::setprecision(3) << std::setw(11) << best.tree_len
                  << " " << set_name << std::endl;
        if (score < inf_score)
            improving_pairs.insertPair(evaluated_pair(score, cur_pair, best, merged_set, set_name));
    }
    // The remaining jobs keep their relative order, and an empty list means that the whole pass
    // came from the store.
    jobs.swap(left);
}

// Gives the name under which the result of a job is stored: the partition's own name in step 1,
// the name of the merged subset in step 2. It reads candidate_pairs and gene_sets, so it is valid
// only while both are as they were when the jobs were made.
std::string Segmerle::jobName(int step, const SubsetJob &job) {
    if (step == 1)
        return in_tree->at(static_cast<size_t>(job.first))->aln->name;
    const SubsetPair &pair = candidate_pairs[static_cast<size_t>(job.first)];
    std::set<int> merged_set = gene_sets[static_cast<size_t>(pair.subset1)];
    merged_set.insert(gene_sets[static_cast<size_t>(pair.subset2)].begin(),
                      gene_sets[static_cast<size_t>(pair.subset2)].end());
    return getSubsetName(in_tree, merged_set);
}

// Runs one pass over several processes and leaves the same state on all of them. The master hands
// out its fitted results, and each process then rebuilds totals and improving pairs from its
// store. Walking the same list in the same order makes the floating-point sums agree as well, so
// later decisions do not diverge.
void Segmerle::getBestModelDistributed(int step, int threads, std::vector<SubsetJob> &jobs) {
    MPIHelper &mpi = MPIHelper::getInstance();
    // The totals are kept so that the rebuild starts from the values before the pass. Otherwise
    // anything counted while the results came in would be counted again.
    const double start_lnl = scheme_lnl;
    const int start_df = scheme_df;
    // the merges found stored before the pass are already in, in the same order everywhere
    const ModelPairSet stored_pairs = improving_pairs;
    runMasterWorkerPass(step, threads, jobs);
    // the master stored every result; only what this pass fitted travels on: a whole store
    // would carry the master's copies of older entries over the workers' own
    Checkpoint fitted;
    if (mpi.isMaster())
        for (const SubsetJob &job : jobs)
            model_info->transferSubCheckpoint(&fitted, jobName(step, job) + CKP_SEP);
    // The broadcast is collective: every process has to reach it, the master with its filled
    // checkpoint and the others with an empty one.
    mpi.broadcastCheckpoint(&fitted);
    if (!mpi.isMaster())
        model_info->putSubCheckpoint(&fitted, "");
    // Tells whether this process evaluated the job itself. In that case its partition tree already
    // has the final state and is not read back from the store.
    auto own_job = [&](size_t j) { return evaluated_here.count(jobs[j].first) > 0; };
    // the outcome is read back from the store in list order on every process (the master
    // printed every row as its result came in)
    scheme_lnl = start_lnl;
    scheme_df = start_df;
    if (step == 2)
        improving_pairs = stored_pairs;
    for (size_t j = 0; j < jobs.size(); j++) {
        CandidateModel best;
        if (step == 1) {
            const int i = jobs[j].first;
            PhyloTree *part = in_tree->at(static_cast<size_t>(i));
            const std::string &name = part->aln->name;
            // The struct stays open for both the model and the tree. The ordinary best model is
            // read here and not the merge-phase one, because step 1 is about the partition's own
            // selection.
            model_info->startStruct(name);
            std::string best_name, best_tree;
            bool found = model_info->getBestModel(settings.model_test_criterion, best_name);
            if (found) {
                best.subst_name = best.orig_subst_name = best_name;
                found = best.restoreCheckpoint(model_info);
            }
            // the partition tree ends as the evaluation leaves it, wherever that ran
            if (!own_job(j) && model_info->getBestTree(settings.model_test_criterion, best_tree) && !best_tree.empty())
                part->readTreeString(best_tree);
            model_info->endStruct();
            // After the broadcast every job of the list must have a stored result on every
            // process. A gap would leave the processes with different totals.
            ASSERT(found);
            part->aln->model_name = handOverModelName(best.getName(), part->aln->seq_type);
            subset_lnl[static_cast<size_t>(i)] = best.logl;
            subset_df[static_cast<size_t>(i)] = best.df;
            lenvec[static_cast<size_t>(i)] = best.tree_len;
            scheme_lnl += best.logl;
            scheme_df += best.df;
            continue;
        }
        const SubsetPair &cur_pair = candidate_pairs[static_cast<size_t>(jobs[j].first)];
        std::set<int> merged_set = gene_sets[static_cast<size_t>(cur_pair.subset1)];
        merged_set.insert(gene_sets[static_cast<size_t>(cur_pair.subset2)].begin(),
                          gene_sets[static_cast<size_t>(cur_pair.subset2)].end());
        const std::string set_name = getSubsetName(in_tree, merged_set);
        const bool found = stored_subset_model(*model_info, settings.model_test_criterion, set_name, best);
        ASSERT(found);
        // mergedScore relies on the scheme totals restored above; a merge pass does not change
        // them, so the order of the jobs does not influence the scores.
        const double score = mergedScore(cur_pair.subset1, cur_pair.subset2, best.logl, best.df);
        if (score < inf_score)
            improving_pairs.insertPair(evaluated_pair(score, cur_pair, best, merged_set, set_name));
    }
}

// Builds and runs the jobs of one pass: step 1 selects a model for each partition of the tree,
// step 2 evaluates merges of the current subsets. Step 2 needs gene_sets, lenvec and the totals of
// the current scheme, so it can only follow a completed step 1.
void Segmerle::getBestModel(int step) {
    std::vector<SubsetJob> jobs;
    if (step == 1) {
        for (int i = 0; i < static_cast<int>(in_tree->size()); i++)
            jobs.emplace_back(i, partitionCost(i));
    } else {
        ASSERT(gene_sets.size() == lenvec.size());
        // Pairs left from the previous pass were scored against a scheme that no longer exists,
        // and their positions may have shifted.
        improving_pairs.clear();
        // The plain distances come first and the logarithmic ones only add pairs that are missing,
        // so a pair near on either scale becomes a candidate once.
        candidate_pairs = findClosestPairs(settings, partitioned_aln, lenvec, gene_sets, false);
        if (params->merge_log_rate)
            mergePairs(candidate_pairs, findClosestPairs(settings, partitioned_aln, lenvec, gene_sets, true));
        for (int k = 0; k < static_cast<int>(candidate_pairs.size()); k++) {
            // The cost of a merge is estimated as the sum over its member partitions, which is
            // enough for putting the longer fits first.
            double cost = 0.0;
            for (int s : {candidate_pairs[static_cast<size_t>(k)].subset1, candidate_pairs[static_cast<size_t>(k)].subset2})
                for (int part : gene_sets[static_cast<size_t>(s)])
                    cost += partitionCost(part);
            jobs.emplace_back(k, cost);
        }
    }
    const int threads = std::max(1, num_threads);
    // a search per candidate (-mtree) runs every job on every process
    const bool distributed = num_processes > 1 && !params->model_test_and_tree;
    // Sorting and removing stored merges pays off only if the jobs are shared out. In a serial
    // pass the natural order stays, and evaluateMerge finds stored merges by itself.
    if (jobs.size() > 1 && !params->model_test_and_tree && (threads > 1 || distributed)) {
        retreiveAnsFrChkpt(jobs, step);
        std::stable_sort(jobs.begin(), jobs.end(), compareJob);
    }
    // Counted after stored merges have been removed, so the total covers only the jobs that are
    // really handed out.
    total_jobs = static_cast<int>(jobs.size());
    jobs_done = 0;
    if (distributed) {
        getBestModelDistributed(step, threads, jobs);
    } else {
        // every process runs each candidate's tree search by itself (see searchesOnOwn)
        std::unique_ptr<MPIHelper::LocalRun> own = searchesOnOwn();
        if (step == 1)
            getBestModelforPartitionsNoMPI(threads, jobs);
        else
            getBestModelforMergesNoMPI(threads, jobs);
    }
    // the fits may have left their own number format on the stream
    std::cout.unsetf(std::ios::floatfield);
    std::cout.precision(6);
}

// The callers keep the returned object for as long as their evaluations last and let it go right
// after. A null result means that nothing has to be changed for this run.
std::unique_ptr<MPIHelper::LocalRun> Segmerle::searchesOnOwn() const {
    // With a tree search per candidate every process evaluates every job itself, so the
    // processes hold the same results without exchanging them. A search spread over the
    // processes would split its start trees between them and trade trees while it runs:
    // another search than one process makes, with other log-likelihoods. Each process runs
    // the one-process search instead and finds what a run of one process finds.
    if (num_processes > 1 && params->model_test_and_tree)
        return std::unique_ptr<MPIHelper::LocalRun>(new MPIHelper::LocalRun);
    return nullptr;
}

// The processes hold the same scheme at this point, so the master alone writes it and the others
// do not compete for the same files.
void Segmerle::writeBestScheme() {
    if (!MPIHelper::getInstance().isMaster())
        return;
    const std::string prefix = params->out_prefix ? params->out_prefix : "";
    SuperAlignment *super = in_tree->superAln();
    super->printBestPartition((prefix + ".best_scheme.nex").c_str());
    bool own_files = false;
    // One partition with its own file is enough to rule out the RAxML form for the whole scheme.
    for (Alignment *part : super->partitions)
        own_files = own_files || !part->alignment_file.empty();
    // the RAxML form cannot name the files the partitions come from
    if (own_files)
        std::cout << "NOTE: Partitions come from their own files, so only " << prefix
                  << ".best_scheme.nex was written" << std::endl;
    else
        super->printBestPartitionRaxml((prefix + ".best_scheme").c_str());
}

void Segmerle::test_PartitionModel() {
    // the engine's lines carry six significant digits whatever earlier output left on the
    // stream, so that a resumed run prints what the first one did
    const std::ios::fmtflags saved_flags = std::cout.flags();
    const std::streamsize saved_precision = std::cout.precision();
    std::cout.unsetf(std::ios::floatfield);
    std::cout.precision(6);
    // The work is a separate method because it can return early when nothing is to be merged; the
    // stream format is restored below on that path too.
    run();
    std::cout.flags(saved_flags);
    std::cout.precision(saved_precision);
}

// Selects a model per partition, merges subsets while the criterion improves, rebuilds the super
// tree from the final subsets and, where asked for, selects their models once more. The totals,
// the arrays per subset and gene_sets describe the same scheme between the passes, and each merge
// has to update all of them.
void Segmerle::run() {
    const int n = static_cast<int>(in_tree->size());
    const int criterion = settings.model_test_criterion;
    const std::string criterion_name = criterionName(criterion);
    resetTotals();
    num_sites = in_tree->getAlnNSite();
    done_schemes = 0;
    total_schemes = n;
    // Indexed by the merge algorithm's number, so the order must follow the MERGE_ constants. The
    // first entry belongs to no merging and is not printed.
    static const char *const ALGORITHM_NAMES[] = {"", "Greedy Algorithm", "Relaxed Algorithm",
                                                  "Fast Relaxed Algorithm", "Kmean Algorithm"};
    const int algorithm = params->partition_merge;
    // The greedy algorithm looks at every pair: 100 percent switches off the cut, and for 5
    // partitions the maximum is 5 * 4 / 2 = 10. With a single partition that product is 0 and the
    // general default of 10 * n takes its place.
    if (algorithm == MERGE_GREEDY) {
        params->merge_log_rate = false;
        params->merge_rcluster_percent = 100.0;
        params->merge_rcluster_max = n * (n - 1) / 2;
        if (params->merge_rcluster_max == 0)
            params->merge_rcluster_max = 10 * n;
    } else if (params->merge_rcluster_max == 0) {
        params->merge_rcluster_max = 10 * n;
    }
    // the run's record keeps the pair limits the algorithm settled on (the report reads them)
    settings.merge_rcluster_percent = params->merge_rcluster_percent;
    settings.merge_rcluster_max = params->merge_rcluster_max;
    if (algorithm != MERGE_NONE) {
        std::cout << std::endl
                  << "Segmerle's parameters:" << std::endl
                  << ALGORITHM_NAMES[algorithm] << std::endl
                  << "Percentage: " << params->merge_rcluster_percent << std::endl
                  << "Maximum pairs: " << params->merge_rcluster_max << std::endl
                  << std::endl;
        total_schemes = estimateMergeWork(n, params->merge_rcluster_percent, params->merge_rcluster_max);
    }
    // An automatic thread count is the smallest of the processors, the estimated number of schemes
    // and the user's maximum. It is settled after the estimate above, which it needs.
    if (num_threads <= 0) {
        num_threads = static_cast<int>(std::min<long long>(omp_get_num_procs(), total_schemes));
        const int most = params->num_threads_max > 0 ? params->num_threads_max : 10000;
        num_threads = std::min(num_threads, most);
        omp_set_num_threads(num_threads);
        std::cout << "NUMBER OF THREADS FOR PARTITION FINDING: " << num_threads << std::endl;
    }
    start_time = omp_get_wtime();
    partitioned_aln = in_tree->superAln();
    std::cout << "Selecting individual models for " << n << " charsets using " << criterion_name << "..."
              << std::endl;
    std::cout << " No. Model        Score       TreeLen     Charset" << std::endl;
    // These arrays are indexed by partition now and by position in gene_sets once merging starts.
    // The passes write to single elements, so the full size has to exist beforehand.
    subset_lnl.assign(static_cast<size_t>(n), 0.0);
    subset_df.assign(static_cast<size_t>(n), 0);
    lenvec.assign(static_cast<size_t>(n), 0.0);
    subset_brlen_type = settings.partition_type == PARTITION_TOPOLOGY_UNLINKED ? 0 : settings.partition_type;
    // Merging needs an algorithm, at least two partitions and a shared topology. The flag is also
    // passed to each partition's candidate test, so it must be set before the first pass.
    will_merge = algorithm != MERGE_NONE && settings.partition_type != PARTITION_TOPOLOGY_UNLINKED && n > 1;
    getBestModel(1);
    // The merges concatenate alignments taken from the super alignment, so it has to match the
    // partition trees before any subset is built.
    fixPartitions(in_tree);
    // This is the score a merge has to beat. It is updated with every merge that is applied.
    inf_score = computeInformationScore(scheme_lnl, scheme_df, static_cast<int>(num_sites), criterion);
    std::cout << "Full partition model " << criterion_name << " score: " << inf_score << " (LnL: " << scheme_lnl
              << "  df:" << scheme_df << ")" << std::endl;
    if (!will_merge) {
        writeBestScheme();
        model_info->dump();
        return;
    }
    StrVector subset_model_names, subset_trees;
    // Each partition starts as a subset of its own. From here on gene_sets, the model names, the
    // history texts and the three result arrays are parallel: position k means the same subset in
    // all of them.
    gene_sets.assign(static_cast<size_t>(n), std::set<int>());
    for (int k = 0; k < n; k++) {
        gene_sets[static_cast<size_t>(k)].insert(k);
        subset_model_names.push_back(in_tree->at(static_cast<size_t>(k))->aln->model_name);
        subset_trees.push_back(in_tree->at(static_cast<size_t>(k))->aln->name);
    }
    // Every number of clusters from n - 1 down to 1 is tried, even after one scored worse, and the
    // best is kept. For 4 partitions that means 3, 2 and 1. If none beats the unmerged scheme, the
    // single subsets stay in place.
    if (algorithm == MERGE_KMEANS) {
        double cur = inf_score;
        for (int k = n - 1; k >= 1; k--) {
            std::vector<std::set<int>> clusters;
            StrVector cluster_models;
            double score;
            {
                std::unique_ptr<MPIHelper::LocalRun> own = searchesOnOwn();
                score = doKmeansClustering(*params, settings, in_tree, k, lenvec, *model_info, models_block,
                                           num_threads, clusters, cluster_models);
            }
            if (score < cur) {
                std::cout << "Better score found: " << score << std::endl;
                gene_sets = clusters;
                subset_model_names.clear();
                for (size_t c = 0; c < clusters.size(); c++)
                    subset_model_names.push_back(handOverModelName(
                        cluster_models[c], partitioned_aln->partitions[static_cast<size_t>(*clusters[c].begin())]->seq_type));
                cur = score;
            }
        }
    } else {
        std::cout << "Merging models to increase model fit (about " << total_schemes
                  << " total partition schemes)..." << std::endl;
    }
    bool more = algorithm != MERGE_KMEANS && gene_sets.size() > 1;
    while (more) {
        // Each pass scores the pairs of the current subsets afresh; without an improving pair the
        // scheme is final.
        getBestModel(2);
        if (improving_pairs.empty())
            break;
        // The fast relaxed algorithm applies several merges per pass. 7 subsets allow at most 3
        // disjoint pairs, hence the integer half. The other algorithms apply one merge and then
        // evaluate again.
        const int num = algorithm == MERGE_RCLUSTERF ? static_cast<int>(gene_sets.size() / 2) : 1;
        std::vector<ModelPair> compatible = improving_pairs.getCompatiblePairs(num);
        if (compatible.size() > 1)
            std::cout << compatible.size() << " compatible better partition pairs found" << std::endl;
        for (size_t c = 0; c < compatible.size(); c++) {
            const ModelPair &pair = compatible[c];
            const size_t a = static_cast<size_t>(pair.part1), b = static_cast<size_t>(pair.part2);
            // The totals are carried on from merge to merge, because the score of a pair only
            // knows the scheme at the start of the pass. The old values of a and b have to be
            // taken off before slot a is overwritten below.
            scheme_lnl = scheme_lnl - subset_lnl[a] - subset_lnl[b] + pair.lnl;
            scheme_df = scheme_df + pair.df - subset_df[a] - subset_df[b];
            inf_score = computeInformationScore(scheme_lnl, scheme_df, static_cast<int>(num_sites), criterion);
            // For the first pair of a pass both scores describe the same scheme. For later ones
            // the running score already contains earlier improving merges, so it may exceed the
            // pair's own score by no more than the tolerance.
            ASSERT(inf_score <= pair.score + 0.1);
            std::cout << "Merging " << pair.set_name << " with " << criterion_name << " score: " << inf_score
                      << " (LnL: " << scheme_lnl << "  df: " << scheme_df << ")" << std::endl;
            // Counts the merges from 1: with 6 partitions the first merge sees 6 subsets and gives
            // 1, the second sees 5 and gives 2.
            const int merge_step = n - static_cast<int>(gene_sets.size()) + 1;
            subset_trees[a] = mergeHistory(subset_trees[a], subset_trees[b], merge_step, inf_score);
            // The merged subset takes over slot a. Since a is smaller than b, erasing slot b below
            // does not move it.
            gene_sets[a] = pair.merged_set;
            subset_lnl[a] = pair.lnl;
            subset_df[a] = pair.df;
            lenvec[a] = pair.tree_len;
            subset_model_names[a] = handOverModelName(
                pair.model_name, partitioned_aln->partitions[static_cast<size_t>(*pair.merged_set.begin())]->seq_type);
            // Slot b must disappear from all six parallel vectors. Leaving one out would shift its
            // entries against the others from position b on.
            subset_lnl.erase(subset_lnl.begin() + static_cast<long>(b));
            subset_df.erase(subset_df.begin() + static_cast<long>(b));
            lenvec.erase(lenvec.begin() + static_cast<long>(b));
            gene_sets.erase(gene_sets.begin() + static_cast<long>(b));
            subset_model_names.erase(subset_model_names.begin() + static_cast<long>(b));
            subset_trees.erase(subset_trees.begin() + static_cast<long>(b));
            // Erasing slot b moves the later subsets down by one, and pairs still waiting must
            // follow. After merging positions 1 and 3, a waiting pair 2 and 5 becomes 2 and 4. No
            // waiting pair can contain position 3 itself, because compatible pairs share no
            // partition.
            for (size_t later = c + 1; later < compatible.size(); later++) {
                if (compatible[later].part1 > pair.part2)
                    compatible[later].part1--;
                if (compatible[later].part2 > pair.part2)
                    compatible[later].part2--;
            }
        }
        more = gene_sets.size() > 1;
    }
    std::cout << "Agglomerative model selection: " << schemeHistory(subset_trees) << std::endl;
    if (num_processes > 1) {
        // the master's final subsets and models are every process's
        SyncChkPoint sync(this, 0);
        sync.broadcastVecSetInt(gene_sets);
        sync.broadcastVecStr(subset_model_names);
    }
    // Without any merge the super tree already is the final scheme and is not rebuilt.
    if (static_cast<int>(gene_sets.size()) < n) {
        mergePartitions(in_tree, gene_sets, subset_model_names);
        // Only the sizes are adapted to the new number of partitions. The values become current
        // again when the final selection below writes them.
        subset_lnl.resize(in_tree->size());
        subset_df.resize(in_tree->size());
        lenvec.resize(in_tree->size());
    }
    std::string merge_model = params->merge_models;
    std::transform(merge_model.begin(), merge_model.end(), merge_model.begin(), ::tolower);
    // Unless merge_models is "all", in any letter case, the final partitions go through one more
    // selection. With "all" the models found while merging are final.
    if (merge_model != "all") {
        for (PhyloTree *part : *in_tree) {
            const std::string &name = part->aln->name;
            std::string merged_best;
            if (name.find('+') != std::string::npos) {
                model_info->startStruct(name);
                const int criterion = settings.model_test_criterion;
                // The best model of the merge phase has to be put aside before the selection below
                // replaces it. An entry that already exists comes from an earlier run and is kept,
                // since by now the ordinary best model may be that of the final selection.
                if (!model_info->hasKey(merge_phase_key(criterion)) &&
                    model_info->getBestModel(criterion, merged_best))
                    model_info->put(merge_phase_key(criterion), merged_best);
                model_info->endStruct();
            }
        }
        // The pass below covers all final partitions, including those never merged, so their
        // totals are summed from the start and not on top of the scheme reached by merging.
        resetTotals();
        will_merge = false;
        getBestModel(1);
    } else if (algorithm == MERGE_KMEANS) {
        // the clusters replaced the scheme without its totals: they come from the clusters' fits
        resetTotals();
        for (PhyloTree *part : *in_tree) {
            CandidateModel fitted;
            // Each cluster was stored under the name its merged alignment carries, so the lookup
            // must succeed. Partitions that stayed single are found under their own name from the
            // first pass.
            const bool stored =
                stored_subset_model(*model_info, settings.model_test_criterion, part->aln->name, fitted);
            ASSERT(stored);
            scheme_lnl += fitted.logl;
            scheme_df += fitted.df;
        }
    }
    // Computed once more for all paths, as the totals may come from the running merges, from the
    // final selection or from the stored cluster fits.
    inf_score = computeInformationScore(scheme_lnl, scheme_df, static_cast<int>(num_sites), criterion);
    std::cout << "Best partition model " << criterion_name << " score: " << inf_score << " (LnL: " << scheme_lnl
              << "  df:" << scheme_df << ")" << std::endl;
    // Written only after the last selection, so the files show the final subsets with their final
    // models.
    writeBestScheme();
    model_info->dump();
    std::cout << "Finish the procedure test_PartitionModel()" << std::endl;
}
