// The sequence simulator of one tree: draws a root sequence from the model's state
// frequencies and evolves it down every branch by per-site draws from the branch's
// transition-probability matrix, then writes the leaf sequences.
#ifndef MORVANE_SIMULATOR_KELVARULATOR_H
#define MORVANE_SIMULATOR_KELVARULATOR_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "tree/plain/sequence.h"
#include "utils/random.h"

class GenomeTree;
class Insertion;
class MorvaneTree;
class ModelSubst;
class Node;
class Neighbor;
struct KelvarSettings;
class Params;

struct IndelDistribution;

// A FunDi move: the state of selected_site goes to new_position.
struct FunDi_Item {
    int32_t selected_site;
    int32_t new_position;
};

// One formatted piece of an output row waiting for the writer thread: state 0 free, 1 full.
struct SequenceChunkStr {
    std::atomic<int> state{0};
    int64_t pos = 0;
    std::string chunk_str;
    SequenceChunkStr() {}
    SequenceChunkStr(const SequenceChunkStr &other)
        : state(other.state.load()), pos(other.pos), chunk_str(other.chunk_str) {}
};

class Kelvarulator {
public:
    // A simulator over a tree that already carries its alignment shell and model. settings
    // must outlive the simulator.
    // expected_num_sites -1 takes the length from the sequence-length setting.
    Kelvarulator(KelvarSettings &settings, Params *tree_params, MorvaneTree *tree, int expected_num_sites,
                 double partition_rate);
    // A simulator that reads the tree file and builds the model from the settings.
    Kelvarulator(KelvarSettings &settings, Params *tree_params, int expected_num_sites, double partition_rate);
    // Subclasses are deleted through this type.
    virtual ~Kelvarulator();

    // Per-site draws along one branch from the parent's chunk into the child's. lengths is
    // the "l0/.../ln" text of per-category lengths that a branch model may carry (empty
    // otherwise: the branch's own lengths are used).
    virtual void simulateASequenceFromBranchAfterInitVariables(int segment_start, ModelSubst *model,
                                                               double *trans_matrix,
                                                               std::vector<uint16_t> &dad_seq_chunk,
                                                               std::vector<uint16_t> &node_seq_chunk, Node *node,
                                                               Neighbor *it, GeneratorStream *rstream,
                                                               const std::string &lengths);
    // Per-site classes and rates before a walk; nothing for the plain simulator.
    virtual void initVariablesRateHeterogeneity(int sequence_length, bool from_set_up) {}
    // Leaving rate of every site of a sequence for an event-by-event branch: 0 for gaps and
    // sites of rate 0; returns their sum in total_sub_rate and the gaps in num_gaps.
    virtual void initVariables4RateMatrix(int segment_start, double &total_sub_rate, int &num_gaps,
                                          std::vector<double> &sub_rate_by_site, std::vector<uint16_t> &sequence);
    // Puts the states of an insertion into the sequence (and, in subclasses, their site rates).
    virtual void insertNewSequenceForInsertionEvent(std::vector<uint16_t> &sequence, int position,
                                                    std::vector<uint16_t> &new_sequence);
    // Whether short branches may be simulated substitution by substitution: only when every
    // site's leaving rate follows from its state, its class and its own rate.
    virtual bool simulatesSubstitutionsByEvents() const { return true; }
    // Offset of a site's mixture class into the per-class leaving rates and jump rows; 0 for
    // a site without a class.
    int classOffset(int site) const;
    // Whether every substitution draws its mixture class anew, which only events can do.
    bool subLevelMixture(ModelSubst *model) const;

    // ---- events along a branch and insertions/deletions
    enum SimulationMethod { SIM_TRANSITION_MATRIX = 0, SIM_RATE_MATRIX = 1 };
    // Whether insertions or deletions are simulated.
    bool indelsOn() const;
    // Refuses, before anything is simulated, settings that could not finish: substitutions
    // simulated one by one on branches too long for them, and indel settings whose expected
    // alignment (from the rates, the mean sizes and the tree) would outgrow the simulator's
    // lengths or memory, or need more work than could be done.
    void checkWorkload();
    // Leaving rates per (class, state) and the cumulative jump probabilities of every row.
    void extractRatesJMatrix(ModelSubst *model);
    // The events of the branch it (to child) on node_seq, which holds the parent's states or
    // already the per-site draws (SIM_TRANSITION_MATRIX: only insertions and deletions).
    // skipped_subs substitution events change nothing: predefined mutations stand for them.
    void simulateSeqByGillespie(int segment_start, int &segment_length, ModelSubst *model,
                                std::vector<uint16_t> &node_seq, int &sequence_length, Neighbor *it, Node *child,
                                SimulationMethod method, GeneratorStream *rstream, int skipped_subs = 0);
    void handleSubs(int segment_start, double &total_sub_rate, std::vector<double> &sub_rate_by_site,
                    std::vector<uint16_t> &sequence, int num_mixtures, GeneratorStream *rstream);

    // ---- branch-specific models
    // Draws the whole branch it under the model named by its "model" attribute.
    void branchSpecificEvolutionMasterThread(int sequence_length, double *trans_matrix, Node *node, Neighbor *it,
                                             GeneratorStream *rstream);
    // All chunks of a branch by per-site draws, after drawing the site rates again.
    void simulateASequenceFromBranch(ModelSubst *model, int sequence_length, double *trans_matrix, Node *node,
                                     Neighbor *it, GeneratorStream *rstream, const std::string &lengths);
    // A root sequence from the frequencies "f1/.../fn" of a branch leaving the root.
    void regenerateRootSequenceBranchSpecificModel(const std::string &freqs, int sequence_length,
                                                   std::vector<uint16_t> &root_seq);
    // The node whose branches are those the user wrote at the root: the outermost node of
    // the Newick text when it is still in the tree, else the node the root leaf hangs from
    // (nullptr for a tree of one node).
    Node *rootBranchesNode();
    // The "freqs" attributes of the branches leaving the root node, in neighbour order. A
    // "freqs" attribute on any other branch is a fatal error: it could not be applied.
    std::vector<std::string> rootBranchFrequencies(Node *root_node);

    // ---- FunDi and sequencing error
    // k = round(proportion x num_sites) distinct sites and a permutation of them without
    // fixed points; fewer than two sites or a proportion of 1 is a fatal error.
    static void selectAndPermuteSites(std::vector<FunDi_Item> &fundi_items, double proportion, int num_sites);
    // Moves the states of the selected sites of a node named in the FunDi taxon set.
    void permuteSelectedSites(const std::vector<FunDi_Item> &fundi_items, Node *node);
    void processDelayedFundi(Node *node, Node *dad);
    // Changes round(candidates x error_prob) non-gap sites of the sequence (those of the
    // class when mixture_class >= 0) to another random state.
    void handleDNAerr(int segment_start, double error_prob, std::vector<uint16_t> &sequence, GeneratorStream *rstream,
                      int mixture_class);
    void changeSitesErrorModel(std::vector<int> &sites, std::vector<uint16_t> &sequence, GeneratorStream *rstream,
                               double error_prob);
    std::vector<FunDi_Item> fundi_items;

    // ---- predefined mutations
    // Root states of the locked sites: the old state of the first mutation naming each, in
    // walk order; unset_sites is cleared as sites are set.
    void updateRootSeq4PredefinedMut(std::vector<bool> &unset_sites, Node *node, Node *dad);
    // Applies the mutations of branch it to the child's chunk; counts them in num_applied.
    void handlePreMutations(Neighbor *it, int &num_applied, int segment_start, int segment_length,
                            int sequence_length, std::vector<uint16_t> &child_chunk);
    // Sites named by a predefined mutation somewhere in the tree; empty without any.
    std::vector<bool> site_locked_vec;
    // Returns the inserted length.
    int handleInsertion(int &sequence_length, std::vector<uint16_t> &sequence, double &total_sub_rate,
                        std::vector<double> &sub_rate_by_site, SimulationMethod method);
    // Returns the number of sites turned into gaps.
    int handleDeletion(int sequence_length, std::vector<uint16_t> &sequence, double &total_sub_rate,
                       std::vector<double> &sub_rate_by_site, SimulationMethod method);
    // A position in [0, upper] that is not a deleted site (or the end); -1 when upper <= 0.
    int selectValidPositionForIndels(int upper, std::vector<uint16_t> &sequence);
    // A positive size from the distribution, at most 1000 draws; event names the message.
    int generatePositiveIndelSize(const IndelDistribution &distribution, const std::string &event);
    double computeMeanDelSize(int sequence_length);
    // Branches of scaled length up to the threshold are simulated event by event.
    void computeSwitchingParam(int sequence_length);
    // Brings the sequences still needed (ancestors of node, or with --write-all every earlier
    // node) to the new length after a branch with insertions.
    void updateInternalSeqsIndels(GenomeTree &genome_tree, int sequence_length, Node *node);
    // Brings every leaf to the final length, grouped by the insertion each had reached.
    void updateNewGenomeIndels(int sequence_length);

    // The insertion chain of the current tree simulation: an empty head record, then one
    // record per insertion event.
    Insertion *first_insertion = nullptr;
    Insertion *latest_insertion = nullptr;
    // Final alignment length of an indel simulation.
    int seq_length_indels = 0;
    std::vector<double> sub_rates;
    std::vector<double> Jmatrix;
    // Factor on every leaving rate of a variable site on event-by-event branches.
    double gillespie_rate_scale = 1.0;

    // Simulates one alignment along the tree. An empty ancestral sequence draws a random
    // root; an empty output path keeps the sequences in the tree.
    void generatePartitionAlignment(std::vector<uint16_t> ancestral_sequence, const std::string &output_filepath);

    // Frequencies from which the root is drawn (max_num_states entries, caller-owned).
    void getStateFrequenciesFromModel(double *state_freqs);
    void generateRandomBaseFrequencies(double *base_frequencies);
    void generateRandomSequence(int sequence_length, std::vector<uint16_t> &sequence, bool initial_freqs);
    void generateRandomSequenceFromStateFreqs(int sequence_length, std::vector<uint16_t> &sequence,
                                              double *state_freqs, int max_prob_pos);

    // Running sums of every row in place; with force_round_1 the last entry is exactly 1.
    // Returns the last running sum computed.
    static double convertProMatrixIntoAccumulatedProMatrix(double *probability_matrix, int num_rows,
                                                           int num_columns, bool force_round_1);
    // Index within the row of a draw from an accumulated row, testing the given item first;
    // -1 - starting_index when the number lies above the row's last entry.
    static int getRandomItemWithAccumulatedProbMatrixMaxProbFirst(const double *accumulated_matrix,
                                                                  int starting_index, int num_columns,
                                                                  int max_prob_position, GeneratorStream *rstream);
    // First item whose running sum reaches a uniform draw; -1 when none does.
    static int getRandomItemWithProbabilityMatrix(const double *probability_matrix, int starting_index,
                                                  int num_items, GeneratorStream *rstream);
    // Absolute index of the interval holding random_number within [start, end]; -1 if none.
    static int binarysearchItemWithAccumulatedProbabilityMatrix(const double *accumulated_matrix,
                                                                double random_number, int start, int end,
                                                                int starting_index);

    // ---- several threads on one alignment: each thread owns one contiguous segment of sites
    // (chunk t of every node) and walks the whole tree for it with its own random stream.
    int num_threads = 1;
    int num_simulating_threads = 1;
    std::atomic<int> num_threads_done_simulation{0};
    std::vector<SequenceChunkStr> seq_str_cache;
    std::vector<int> cache_start_indexes;
    int cache_size_per_thread = 0;
    bool merge_thread_files = true;
    // Output geometry of rows of fixed length: header bytes, bytes of one row, bytes of its
    // name field, and the row of each leaf by node id (-1 for nodes not written).
    int64_t starting_pos = 0;
    int64_t output_line_length = 0;
    int seq_name_length = 0;
    std::vector<int> node_id_to_continuous_id;

    // Threads for a walk of sequence_length sites: never more than the per-thread random
    // streams, one for simulations that need the whole sequence on every branch. Sets
    // num_threads and num_simulating_threads (under IM one thread fewer when a writer
    // thread drains the chunk cache).
    void initThreadCounts(int requested, int sequence_length, bool store_seq_at_cache);
    // Sites of a thread: the last simulating thread (and any above it) takes the remainder.
    int segmentLength(int thread_id, int sequence_length, int default_segment_length) const;
    // Cuts the node's single chunk into num_simulating_threads contiguous chunks.
    void separateSeqIntoChunks(Node *node);
    // Joins the node's chunks in thread order into chunk 0.
    void mergeChunks(Node *node);
    // Joins every leaf (and with internal sequences written every node) below node.
    void mergeChunksAllNodes(Node *node, Node *dad);
    // Slots per simulating thread: ceil(leaves x mem_limit), else 2 x simulating threads.
    void sizeChunkCache(int num_leaves, double mem_limit);
    void cacheSeqChunkStr(int64_t pos, const std::string &chunk_str, int thread_id);
    // At most one full slot per simulating thread; returns how many were written.
    int writeSeqChunkFromCache(std::ostream &out);
    int writeAllSeqChunkFromCache(std::ostream &out);
    // Rows of the leaves in output order and the byte geometry of a fixed-row output.
    void buildContinousIdsForTree(int output_format, int num_columns);
    // Rows [first_line, first_line + count) that thread_id merges of lines rows.
    static void mergeRowRange(int lines, int num_threads, int thread_id, int &first_line, int &count);
    // Name of the file of a thread's segment: the output name, "_", thread_id + 1, extension.
    std::string threadFilePath(const std::string &output_filepath, int thread_id) const;

    // Adds a leaf "__root__" above the old root so that the walk starts from a rooted tree:
    // it hangs from the old root's neighbour, or from hang_from when that is given.
    void rootTree(Node *hang_from = nullptr);

    // Positions simulated per position kept: 1 without ascertainment correction (+ASC), else
    // the value of --length-ratio or 1 / (1 - p) + 0.1 for the model's probability p that a
    // site is constant. Sets inverse_length_ratio too.
    void estimateLengthRatio();
    // Probability that a site is constant at every leaf under the tree's model, its site
    // rates and the simulated (scaled) branch lengths.
    double constantSiteProbability();
    // Replaces every leaf sequence by its variable positions (the first requested number of
    // them without indels); a fatal error when too few exist.
    void removeConstantSites();
    // Per position the state every leaf below node agrees on so far (unknown agrees with
    // anything), or -1 once two leaves differ; num_variant_states counts the -1 entries. All
    // leaves are scanned over all positions.
    void createVariantStateMask(std::vector<int16_t> &variant_state_mask, int &num_variant_states, Node *node,
                                Node *dad);
    void getOnlyVariantSites(const std::vector<int16_t> &variant_state_mask, Node *node, Node *dad, int target);
    void refreshExpectedNumSites();
    // A codon length must count whole codons: an explicit length that does not is an error,
    // the default becomes 999.
    void validataSeqLengthCodon();
    // Whether an option was on the command line: a whole argument equal to it, so that a file
    // named like "x--length.nwk" never counts as the option.
    void extractMaxTaxaNameLength();

    // Output of the leaves kept in the tree: PHYLIP or FASTA, written completely or not at all;
    // with indels also the unaligned FASTA file unaligned_filepath (none when empty).
    void writeSequencesToFile(const std::string &output_filepath, const std::string &unaligned_filepath = "");
    // The unaligned file beside an alignment file: the alignment name without its format
    // extension (and ".gz") followed by ".unaligned.fa", or empty when none is written.
    std::string unalignedFilePath(const std::string &output_filepath) const;
    // State code to output characters, unknown state included.
    static void initializeStateMapping(int num_sites_per_state, class Alignment *aln,
                                       std::vector<std::string> &state_mapping);
    // Name padded or cut to max_length_taxa_name (FASTA: ">" in front, newline at the end).
    std::string exportPreOutputString(Node *node, int output_format, int max_length_taxa_name);

    MorvaneTree *tree = nullptr;
    // The run's settings, owned by the driver. The simulator writes back only what holds for
    // the whole run: the codon-whole sequence length and the derived values of KelvarSettings.
    KelvarSettings *settings = nullptr;
    // The program's settings record, which the trees and models built here are bound to;
    // the simulator itself reads nothing from it.
    Params *tree_params = nullptr;
    int max_num_states = 0;
    int num_sites_per_state = 1;
    int expected_num_sites = 0;
    double partition_rate = 1.0;
    double length_ratio = 1.0;
    double inverse_length_ratio = 1.0;
    int16_t max_length_taxa_name = 10;
    int16_t STATE_UNKNOWN = 0;
    std::vector<int16_t> site_specific_model_index;
    std::vector<int16_t> site_specific_rate_index;
    std::vector<double> site_specific_rates;
    int RATE_ZERO_INDEX = -1;
    int16_t RATE_ONE_INDEX = 0;
    std::vector<double> mixture_accumulated_weight;
    int mixture_max_weight_pos = 0;

    // ---- mimicking an input alignment (the tree then holds it and its fitted model)
    // Site rates may follow the posterior of the input pattern each site copies.
    bool apply_pos_rate_heterogeneity = false;
    // Per simulated site, the input pattern it copies.
    std::vector<int> site_to_patternID;
    // Input sequences by name whose gaps the output copies (empty: none).
    std::map<std::string, std::string> input_msa;
    // Posterior site rates need an input alignment, a model that is not a fused mixture and
    // discrete Gamma or free rates; prints why not when --rate-heterogeneity was given.
    bool canApplyPosteriorRateHeterogeneity();
    // The input's site-to-pattern index cut to length sites, or extended by random copies.
    void initSite2PatternID(int length);
    // Puts the gaps ("-" or ".") of input_sequence into the characters of a segment that
    // starts at site segment_start; a codon with any gap character is copied whole.
    void exportSequenceWithGaps(int segment_start, const std::string &input_sequence, std::string &characters) const;
    // Posterior mean rate and per-category likelihoods (K per pattern) of every input
    // pattern, taken from the fitted tree before the simulation roots it.
    void extractPatternPosteriorRates();
    std::vector<double> pattern_rates;
    std::vector<double> pattern_rate_lh;

protected:
    // The derived numbers of another simulator over the same tree; per-site arrays empty.
    void copyFrom(const Kelvarulator &simulator);
    Kelvarulator() {}
    bool warned_mutations_ignored = false;

private:
    void initializeMorvaneTreeFromTreeFile();
    // Every branch below node has one length or one per heterotachy class.
    void checkClassLengths(Node *node, Node *dad, int classes);
    // A tree read under a heterotachy model is read again, from the same tree line, as a tree
    // of one length per class and its model built anew; any other tree is returned as it is.
    MorvaneTree *treeOfClassLengths(MorvaneTree *read, int tree_line, const std::string &model_name);
    void initializeAlignment(MorvaneTree *tree, std::string model_name);
public:
    // Gives the tree (and its alignment's name) the model.
    void initializeModel(MorvaneTree *tree, std::string model_name);
    // The tree of one partition: line tree_line of the tree file, with an alignment shell of
    // the partition's sequence type and the partition's model.
    static MorvaneTree *loadPartitionTree(KelvarSettings &settings, Params *tree_params, int tree_line,
                                          class Alignment *partition);

private:
    void setUp(int expected_num_sites, double partition_rate);
    void simulateSeqs(ModelSubst *model, double *trans_matrix, Node *node, Node *dad, GeneratorStream *rstream,
                      int &sequence_length);
    // Whether this simulation can be cut into segments at all.
    bool parallelSafe() const;
    // The walk of several threads; with an output path and writing during the walk the file
    // is complete when it returns, and true is returned.
    bool simulateSeqsParallel(ModelSubst *model, int sequence_length, const std::string &output_filepath);
    // One thread's walk over its chunk; leaves are formatted and handed to write when set.
    void simulateSegment(int thread_id, int segment_start, int segment_length, int sequence_length,
                         ModelSubst *model, double *trans_matrix, Node *node, Node *dad, GeneratorStream *rstream,
                         const std::vector<std::string> *state_mapping,
                         const std::function<void(Node *, const std::string &)> &write);
    void collectLeaves(Node *node, Node *dad, std::vector<Node *> &leaves);
    // Leaves, and internal nodes that hold a sequence, in walk order (depth first, pre-order).
    void collectWrittenNodes(Node *node, Node *dad, std::vector<Node *> &nodes);
    // With --write-all: every node before the one of the branch, in walk order.
    void updateEarlierInternalSeqs(GenomeTree &genome_tree, int sequence_length, int target_id, Node *node,
                                   Node *dad, bool &stop);
    void updateNodeToNewGenome(GenomeTree &genome_tree, int sequence_length, Node *node);
    // Per state s the column (x, s) = probability of the subtree below node showing s at
    // every leaf given state x at node, for one mixture class and one time multiplier.
    void constantSitePartials(Node *node, Node *dad, ModelSubst *model, int mixture_class, int rate_category,
                              double time_scale, std::vector<double> &partials);
};

// Appends every leaf name below node (away from dad) to the alignment, except "__root__".
void addLeafNamesToAlignment(class Alignment *aln, Node *node, Node *dad);
// Advice on base frequencies of named DNA models; none for a partitioned simulation.
void checkBaseFrequenciesDNAModels(MorvaneTree *tree, const std::string &model_name, bool partitioned);

#endif
