// The initial tree of a reconstruction and the pool of start trees the search begins with.
#include <omp.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <limits>
#include <sstream>

#include "alignment/alignment.h"
#include "alignment/superalignment.h"
#include "model/modelmixture.h"
#include "tree/search/morvanetree.h"
#include "tree/search/librarystarttrees.h"
#include "tree/search/morvanetree_ell.h"
#include "tree/search/poolworkers.h"
#include "utils/gzstream.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {
const char *const INIT_TREE_KEY = "initTree";

int *as_rand_stream(GeneratorStream *stream) { return reinterpret_cast<int *>(stream); }

// The trees of a tree file: the semicolons of a Newick file, the TREE (or UTREE) commands of a
// NEXUS file, each outside comments and quoted names.
int tree_count(const std::string &text) {
    const std::string::size_type first = text.find_first_not_of(" \t\r\n");
    const bool nexus = first != std::string::npos && text[first] == '#';
    int trees = 0, comment_depth = 0;
    char quote = 0;
    // the first word of the current command, in lower case, and whether it has ended
    std::string word;
    bool word_ended = false;
    for (char c : text) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (comment_depth > 0) {
            if (c == '[')
                comment_depth++;
            else if (c == ']')
                comment_depth--;
        } else if (c == '[') {
            comment_depth = 1;
        } else if (c == '\'' || c == '"') {
            quote = c;
            word_ended = true;
        } else if (c == ';') {
            if (!nexus || word == "tree" || word == "utree")
                trees++;
            word.clear();
            word_ended = false;
        } else if (!word_ended) {
            if (std::isalpha(static_cast<unsigned char>(c)))
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            else if (!word.empty() || !std::isspace(static_cast<unsigned char>(c)))
                word_ended = true;
        }
    }
    return trees;
}
} // namespace

// A tree read from a stream or the user file: the reader tells whether it is rooted.
bool MorvaneTree::readInitialTree(std::istream *in, const char *file_name) {
    Params &params = searchParams();
    bool is_rooted = params.is_rooted;
    bool partition_trees = false, one_tree_for_partitions = false;
    if (in) {
        readTree(*in, is_rooted);
    } else {
        std::cout << "Reading input tree file " << file_name << " ..." << std::flush;
        // With branch lengths per partition on one fixed topology, a Newick file of one tree
        // per partition (PREFIX.parttrees) gives each partition its own lengths; any other
        // file, and any start tree of a search, gives its first tree to every partition, as
        // under shared lengths. (A topology per partition reads one tree per partition itself.)
        std::string text;
        const bool lengths_per_partition = !isSuperTreeUnlinked() && isSuperTree() &&
                                           params.partition_type == PARTITION_EDGE_UNLINKED &&
                                           params.min_iterations == 0;
        if (lengths_per_partition && read_whole_file(file_name, text)) {
            const std::string::size_type first = text.find_first_not_of(" \t\r\n");
            const bool nexus = first != std::string::npos && text[first] == '#';
            partition_trees = readPartitionStartTrees(file_name, nexus ? 1 : tree_count(text), is_rooted);
            // one tree's lengths for every partition are not the lengths such a run fitted:
            // given back with -blfix (its .treefile), they would give another score unseen
            one_tree_for_partitions = !partition_trees && params.fixed_branch_length == 1 &&
                                      static_cast<SuperAlignment *>(aln)->partitions.size() > 1;
        }
        if (!partition_trees)
            readTree(file_name, is_rooted);
    }
    if (is_rooted) {
        if (!isSuperTreeUnlinked())
            std::cout << " rooted tree";
        std::cout << std::endl;
    } else if (!in) {
        std::cout << std::endl;
    }
    if (one_tree_for_partitions)
        outWarning(std::string("With -Q every partition has branch lengths of its own, but all partitions take ") +
                   "those of the one tree in " + file_name + ", which -blfix keeps: the lengths a -Q run fitted " +
                   "are those of its partition trees (.parttrees)");
    return partition_trees;
}

void MorvaneTree::storeInitialTree(bool dump) {
    const std::string stored = getTreeString();
    startCheckpoint();
    getCheckpoint()->put(INIT_TREE_KEY, stored);
    endCheckpoint();
    // The run goes on from the stored form, lengths as written, exactly as a resumed run does.
    readTreeString(stored);
    saveCheckpoint();
    if (dump)
        getCheckpoint()->dump();
}

void MorvaneTree::computeInitialTree(LikelihoodKernel kernel, std::istream *in) {
    Params &params = searchParams();
    const double start = omp_get_wtime();
    if (params.stop_condition == STOP_FIXED_ITERATIONS && params.num_top_init_trees > params.min_iterations) {
        params.num_top_init_trees = params.min_iterations > 0 ? params.min_iterations : 1;
        keepTopInitTreesInStep(params.num_top_init_trees);
    }
    if (params.parsimony_cost_file && !sankoff_costs)
        loadCostMatrixFile(params.parsimony_cost_file);
    if (aln->ordered_pattern.empty())
        aln->orderPatternByNumChars(PARSIMONY_VARIABLE_PATTERNS);
    setParsimonyKernel(kernel);
    const bool tree_given = in || params.user_file;
    if (params.dating_method == "mcmctree") {
        if (tree_given) {
            if (params.min_iterations != 0 || params.stop_condition != STOP_FIXED_ITERATIONS) {
                outWarning("Fix the tree topology to perform tree dating with MCMC");
                params.min_iterations = 0;
                params.stop_condition = STOP_FIXED_ITERATIONS;
            }
        } else {
            outWarning("Ignore '--dating mcmctree' flag since no rooted tree is provided. To perform tree dating "
                       "with MCMC, please specify a rooted tree with '-te <tree_file>'");
            params.dating_method = "";
        }
    }
    // A given tree
    if (tree_given) {
        const bool partition_trees = readInitialTree(in, params.user_file);
        if (params.dating_method == "mcmctree" && (!rooted || isSuperTreeUnlinked())) {
            outWarning("Ignore '--dating mcmctree' flag since the input tree is unrooted. To perform tree dating "
                       "with MCMC, please specify a rooted tree with '-te <tree_file>'");
            params.dating_method = "";
        }
        // the export holds one gradient entry per branch: a branch with a length per class
        // has none
        if (params.dating_method == "mcmctree" &&
            (params.num_mixlen > 1 || posRateHeterotachy(aln->model_name) != std::string::npos))
            outError("--dating mcmctree does not work with one branch length per class (+H or -mixlen)");
        setAlignment(aln);
        wrapperFixNegativeBranch(false);
        if (partition_trees)
            setPartitionStartLengths(params.user_file);
        params.numInitTrees = 1;
        params.num_top_init_trees = 1;
        keepTopInitTreesInStep(params.num_top_init_trees);
        storeInitialTree(false);
    } else {
        // No tree given
        std::string stored;
        startCheckpoint();
        bool restored = getCheckpoint()->getString(INIT_TREE_KEY, stored);
        if (restored)
            checkCheckpointTree(*getCheckpoint(), INIT_TREE_KEY, stored);
        endCheckpoint();
        if (restored) {
            readTreeString(stored);
            std::cout << std::endl << "CHECKPOINT: Initial tree restored" << std::endl;
        } else {
            // RANDOM runs start from the library's tree only when the library took the data
            // (DNA, codon or protein, names it can read); otherwise from the own parsimony tree
            bool library_tree = params.start_tree == 2 || (params.start_tree == 3 && isInitializedELL());
            if (!constraintTree.empty() || params.start_tree == 1 || (params.start_tree == 3 && !library_tree)) {
                std::cout << "Creating fast initial parsimony tree by random order stepwise addition..."
                          << std::endl;
                int score = computeParsimonyTree(params.out_prefix, aln, as_rand_stream(randstream));
                std::cout << omp_get_wtime() - start << " seconds, parsimony score: " << score << " (based on "
                          << aln->parsimony_site_count << " sites)" << std::endl;
            } else if (library_tree) {
                std::cout << std::endl << "Create initial parsimony tree by embedded likelihood library (ELL)... ";
                std::string newick =
                    computeELLParsimonyTree(params.ran_seed + MPIHelper::getInstance().getProcessID());
                readTreeStringSeqName(newick);
                std::cout << omp_get_wtime() - start << " seconds" << std::endl;
                if (verbose_mode > VB_MIN)
                    std::cout << "Parsimony of ELL Parsimony tree was " << computeParsimony() << std::endl;
                wrapperFixNegativeBranch(true);
            } else if (params.start_tree == 4) {
                ASSERT(0 && "User tree should be handled already");
            } else {
                computeBioNJ(params);
                if (verbose_mode > VB_MIN)
                    std::cout << "Computing initial tree took " << omp_get_wtime() - start << " wall-clock seconds"
                              << std::endl;
                params.numInitTrees = 1;
                wrapperFixNegativeBranch(isSuperTree());
            }
            storeInitialTree(true);
        }
    }
    if (params.dating_method == "mcmctree") {
        std::string name = std::string(params.out_prefix ? params.out_prefix : "") + ".rooted.nwk";
        sortTaxa();
        write_output_file(name, [&](std::ostream &out) {
            out << aln->getNSeq() << " 1" << std::endl;
            printTree(out, WT_NEWLINE);
        });
    }
    if (!constraintTree.isCompatible(this))
        outError("Initial tree is not compatible with constraint tree");
    if (params.root) {
        std::stringstream names(params.root);
        std::string name;
        while (std::getline(names, name, ','))
            if (aln->getSeqID(name) < 0)
                outError("Specified outgroup taxon " + name + " not found");
    }
    if (params.write_init_tree) {
        std::string name = std::string(params.out_prefix ? params.out_prefix : "") + ".init_tree";
        printTree(name.c_str(), WT_NEWLINE);
    }
}

// Kind 1 start trees, built before the sequential loop. Tree i of this process draws from a
// stream of its own (run seed, rank, tree index), so the trees do not depend on the threads.
std::vector<std::string> MorvaneTree::buildParsimonyStartTrees(int nParTrees) {
    Params &params = searchParams();
    const int rank = MPIHelper::getInstance().getProcessID();
    std::vector<std::string> trees(nParTrees);
#pragma omp parallel
    {
        PhyloTree tree;
        tree.rooted = rooted;
        if (!constraintTree.empty())
            tree.constraintTree.readConstraint(constraintTree);
        tree.setParsimonyKernel(static_cast<LikelihoodKernel>(params.lk_kernel));
#pragma omp for schedule(dynamic, 1)
        for (int i = 0; i < nParTrees; ++i) {
            GeneratorStream *stream = nullptr;
            init_random(params.ran_seed + rank * nParTrees + i + 1, false, &stream);
            tree.computeParsimonyTree(nullptr, aln, as_rand_stream(stream));
            trees[i] = tree.getTreeString();
            finish_random(stream);
        }
    }
    return trees;
}

void MorvaneTree::initCandidateTreeSet(int nParTrees, int nNNITrees) {
    Params &params = searchParams();
    const int rank = MPIHelper::getInstance().getProcessID();
    const int kind = params.start_tree;
    const size_t pool_on_entry = candidateTrees.size();
    const int threads = params.num_threads > 0 ? params.num_threads : (num_threads > 0 ? num_threads : 1);
    double start = omp_get_wtime();
    // Generation
    if (nParTrees >= 1) {
        std::cout << "Generating " << nParTrees << (kind == 3 ? " random trees... " : " parsimony trees... ")
                  << std::flush;
        std::vector<std::string> parsimony_trees;
        if (kind == 1)
            parsimony_trees = buildParsimonyStartTrees(nParTrees);
        if (kind == 2) {
            // Each library tree depends on its seed alone, so they are built ahead, side by
            // side, and taken in index order as the loop below would have made them.
            const bool codon = aln->seq_type == PML::SEQ_CODON;
            const int instances = ell_start_tree_instances(threads, nParTrees, aln->getNSeq(),
                                                           aln->getNSite() * (codon ? 3 : 1),
                                                           codon ? 4 : static_cast<int>(aln->num_states));
            parsimony_trees = buildELLParsimonyStartTrees(nParTrees, params.ran_seed + rank * nParTrees, instances);
        }
        // The library's trees get their lengths from their own text alone, so with several
        // threads they are made ready side by side; a duplicate still takes its random NNIs
        // below, in order.
        std::vector<std::string> prepared;
        if (kind == 2 && threads > 1 && nParTrees > 1 && canPrepareLibraryTreesSideBySide(*this))
            prepared = prepareLibraryStartTrees(*this, parsimony_trees, threads);
        for (int i = 1; i <= nParTrees; ++i) {
            if (!prepared.empty()) {
                // made ready above
            } else if (kind == 2) {
                readTreeStringSeqName(parsimony_trees[i - 1]);
                wrapperFixNegativeBranch(true);
            } else if (kind == 3) {
                generateRandomTree(params.tree_gen != TREE_GEN_NONE ? static_cast<TreeGenType>(params.tree_gen)
                                                                    : YULE_HARDING);
                wrapperFixNegativeBranch(true);
                if (rooted) {
                    rooted = false;
                    convertToRooted();
                }
            } else if (kind == 1) {
                readTreeString(parsimony_trees[i - 1]);
            }
            std::string tree_string = prepared.empty() ? getTreeString() : prepared[i - 1];
            if (addTreeToCandidateSet(tree_string, UNEVALUATED_SCORE, false, rank) == -1) {
                readTreeString(tree_string);
                doRandomNNIs(false);
                wrapperFixNegativeBranch(true);
                addTreeToCandidateSet(getTreeString(), UNEVALUATED_SCORE, false, rank);
            }
        }
        std::cout << omp_get_wtime() - start << " second" << std::endl;
    }
    // Evaluation
    std::vector<std::string> trees = candidateTrees.getBestTreeStrings(0);
    candidateTrees.clear();
    start = omp_get_wtime();
    if (trees.size() > pool_on_entry)
        std::cout << "Computing log-likelihood of " << trees.size() - pool_on_entry << " initial trees ... "
                  << std::flush;
    // The new trees are independent: with several threads they are evaluated side by side on
    // worker trees, and offered below in the same order with the same strings and scores.
    const std::vector<std::string> new_trees(trees.begin() + std::min(pool_on_entry, trees.size()), trees.end());
    const int workers = startTreeWorkerCount(*this, params, threads, new_trees.size());
    std::vector<EvaluatedTree> side_by_side;
    if (workers > 1)
        side_by_side = evaluateStartTrees(*this, new_trees, workers, params.bl_num_eval, params.loglh_epsilon, 10);
    for (size_t k = 0; k < trees.size(); ++k) {
        if (k >= pool_on_entry && !side_by_side.empty()) {
            const EvaluatedTree &done = side_by_side[k - pool_on_entry];
            candidateTrees.update(done.tree, done.score);
            continue;
        }
        readTreeString(trees[k]);
        std::string evaluated;
        if (k < pool_on_entry) {
            computeLogL();
            evaluated = getTreeString();
        } else {
            evaluated = optimizeBranches(params.bl_num_eval);
        }
        candidateTrees.update(evaluated, curScore);
    }
    if (!side_by_side.empty()) {
        // the search tree ends holding the last tree of the loop, as after the serial loop
        readTreeString(side_by_side.back().tree);
        curScore = side_by_side.back().score;
    }
    if (params.write_uniq_trees)
        intermediateTrees.initTrees(candidateTrees);
    if (trees.size() > pool_on_entry)
        std::cout << omp_get_wtime() - start << " seconds" << std::endl;
    if (nParTrees >= 1)
        std::cout << "Current best score: " << candidateTrees.getBestScore() << std::endl;
    syncCandidateTrees(nNNITrees, false);
    std::vector<std::string> share = candidateTrees.getBestTreeStringsForProcess(nNNITrees);
    std::cout << std::endl << "Do NNI search on " << share.size() << " best initial trees" << std::endl;
    stop_rule.curIteration = 0;
    if (static_cast<int>(candidateTrees.size()) > params.num_sup_trees)
        candidateTrees.clear();
    candidateTrees.maxCandidates = params.num_sup_trees;
    auto climb_on_search_tree = [&](const std::string &tree) {
        readTreeString(tree);
        doNNISearch(false);
        std::string climbed = getTreeString();
        addTreeToCandidateSet(climbed, curScore, true, rank);
        if (params.write_uniq_trees)
            intermediateTrees.update(climbed, curScore);
    };
    // With several threads the climbs run side by side with the model of the moment, and are
    // taken in order as long as none of them would have re-fitted the model (a climb that
    // beats the pool's best); from such a climb on, the loop goes on from the new model.
    ClimbReplay &replay = lastClimbReplay();
    replay = ClimbReplay();
    const int climb_workers = climbWorkerCount(*this, params, threads, share.size());
    // Climbs with Coravel replicates hold the trees they offer until they are taken: only as
    // many are climbed ahead as memory holds.
    const size_t ahead = climbsOfferToReplicates(*this, params)
                             ? recordedClimbsInFlight(*this, params, climb_workers, share.size())
                             : share.size();
    // the last climb taken from the workers, if the search tree climbed none after it
    const ClimbedTree *last_replayed = nullptr;
    ClimbedTree last_taken;
    std::vector<ClimbedTree> climbs;
    size_t next = 0;
    while (next < share.size()) {
        // An empty pool re-fits after the climb; two re-fits found late: the rest in order.
        if (climb_workers <= 1 || candidateTrees.empty() || replay.invalidations >= 2) {
            climb_on_search_tree(share[next++]);
            replay.on_search_tree++;
            last_replayed = nullptr;
            continue;
        }
        const size_t end = std::min(share.size(), next + ahead);
        const std::vector<std::string> rest(share.begin() + static_cast<long>(next), share.begin() + static_cast<long>(end));
        climbs = climbStartTrees(*this, rest, climb_workers);
        const size_t first = next;
        for (; next < end; ++next) {
            ClimbedTree &climb = climbs[next - first];
            if (climb.score > candidateTrees.getBestScore() + params.model_epsilon) {
                // the model is re-fitted after this climb: the climbs after it are void
                climb_on_search_tree(share[next++]);
                replay.on_search_tree++;
                replay.invalidations++;
                last_replayed = nullptr;
                break;
            }
            if (!climb.output.empty() || !climb.offers_complete) {
                // a climb with warnings prints them among its progress, and one whose offers
                // did not fit its records makes them itself: it runs again here, with the
                // same model and result
                climb_on_search_tree(share[next]);
                replay.on_search_tree++;
                last_replayed = nullptr;
                continue;
            }
            // the serial climb's console: its progress display, step by step
            replayNNIProgress(climb.steps, climb.seconds, climb.cpu_seconds);
            // the trees the climb offered to the replicates, in its order
            offerRecordedTrees(*this, climb.offers);
            std::vector<RecordedOffer>().swap(climb.offers);
            MPIHelper::getInstance().increaseNNISearch();
            addTreeToCandidateSet(climb.tree, climb.score, true, rank);
            replay.replayed++;
            last_taken.tree = std::move(climb.tree);
            last_taken.score = climb.score;
            last_replayed = &last_taken;
        }
    }
    if (last_replayed) {
        // the search tree ends holding the last climbed tree, as after the serial loop
        readTreeString(last_replayed->tree);
        curScore = last_replayed->score;
    }
    if (isMixlen()) {
        // the class lengths of the best climbed trees are fitted together with the model
        const std::vector<std::string> best = candidateTrees.getBestTreeStrings(params.popSize);
        std::cout << "Optimizing model parameters for top " << std::min<size_t>(params.popSize, candidateTrees.size())
                  << " candidate trees... " << std::endl;
        const double fit_start = omp_get_wtime();
        // Every tree gets a model of its own, and a class's rate and lengths only mean
        // something together: the search goes on from the best tree with its own model, not
        // with the last tree's, under which the best one scores far below its fit.
        Checkpoint best_model;
        std::string best_fitted;
        double best_score = -std::numeric_limits<double>::max();
        for (size_t i = 0; i < best.size(); i++) {
            readTreeString(best[i]);
            const std::string fitted = optimizeModelParameters(false, -1);
            std::cout << "Tree " << i + 1 << " / LogL: " << curScore << std::endl;
            candidateTrees.update(fitted, curScore);
            if (curScore > best_score) {
                best_score = curScore;
                best_fitted = fitted;
                best_model.clear();
                saveModelInto(best_model);
            }
        }
        if (!best_fitted.empty()) {
            readTreeString(best_fitted);
            restoreModelFrom(best_model);
            curScore = computeLikelihood();
        }
        std::cout << omp_get_wtime() - fit_start << " seconds" << std::endl;
    }
    syncCandidateTrees(params.num_sup_trees, true);
}
