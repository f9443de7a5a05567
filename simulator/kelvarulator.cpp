/*
 * Simulates sequences along a tree: it builds the tree, alignment shell and substitution model
 * from the settings, draws or takes a root sequence, and evolves it branch by branch down to the
 * leaves. Setting up comes first, because the number of sites depends on the sequence type, the
 * model and the branch lengths. The walk then gives every child its parent's states changed by a
 * transition matrix or by single events, with insertions, deletions, branch models and sequencing
 * error applied on the way. FunDi permutation and the removal of constant sites work on the
 * finished leaves, and writing comes last. The tree holds the sequences and is shared by pointer,
 * as are the settings, so simulators derived from one another see the same data.
 */
#include "simulator/kelvarulator.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "alignment/alignment.h"
#include "model/builtinmodels.h"
#include "model/modelfactory.h"
#include "model/modeldna.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model/modelmarkov.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "simulator/genometree.h"
#include "simulator/kelvarulatorinvar.h"
#include "simulator/kelvarsettings.h"
#include "tree/search/morvanetree.h"
#include "tree/mixtures/phylotreemixlen.h"
#include "tree/plain/node.h"
#include "utils/distributions.h"
#include "utils/gzstream.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold.
std::string upper_case(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Looks for the whole line "model NAME =" in the text of built-in definitions, so a short name
// does not match the start of a longer one. The caller must pass the name in upper case, since the
// search is case-sensitive.
bool is_builtin_protein_model(const std::string &upper_name) {
    std::string entry = "model " + upper_name + " =\n";
    if (std::strstr(BUILTIN_PROTEIN_MODELS, entry.c_str()))
        return true;
    // Names listed apart from the definitions are raised to upper case before the comparison, to
    // match the form of upper_name.
    for (int i = 0; i < NUM_MISSING_PROTEIN_MODELS; i++)
        if (upper_case(MISSING_PROTEIN_MODELS[i]) == upper_name)
            return true;
    return false;
}

// The sequence type that a base model name (no "+" parts, no parameters) belongs to.
PML::SeqType detect_seq_type_from_model(const std::string &base_name) {
    // The tests run from DNA to codon and the first match wins. The DNA lookup gets the name as
    // written, while the tests after it use the upper-case form, so "mk" and "MK" both give
    // morphological data.
    std::string full_name, rate_type;
    StateFreqType def_freq;
    if (!getDNAModelInfo(base_name, full_name, rate_type, def_freq).empty())
        return PML::SEQ_DNA;
    std::string name = upper_case(base_name);
    if (name == "UNREST")
        return PML::SEQ_DNA;
    if (name == "NONREV" || name == "GTR20" || is_builtin_protein_model(name))
        return PML::SEQ_PROTEIN;
    if (name == "JC2" || name == "GTR2")
        return PML::SEQ_BINARY;
    if (name == "MK" || name == "ORDERED")
        return PML::SEQ_MORPH;
    // Codon models are recognised by prefix only, so this test stands last, after the exact names
    // have had their chance.
    for (const char *prefix : {"GY", "MG", "KOSI", "SCHN", "ECM"})
        if (name.compare(0, std::strlen(prefix), prefix) == 0)
            return PML::SEQ_CODON;
    // An unknown result is not an error here; initializeAlignment reports it and asks for
    // --seqtype.
    return PML::SEQ_UNKNOWN;
}

// The random stream of the calling thread; the process-wide stream when none was set up.
GeneratorStream *thread_stream(int thread_id) {
    if (thread_id < static_cast<int>(rstream_vec.size()))
        return rstream_vec[thread_id];
    return nullptr;
}

// Every branch is simulated for its length: a branch read without one (kept as -1) or with a
// negative one would give a meaningless transition matrix.
void check_branch_lengths(Node *node, Node *dad) {
    // Neighbours include the node the walk came from, so dad is skipped to keep the recursion
    // moving away from the root. Passing nullptr as dad at the start skips nothing.
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        // Written as a negated comparison so that a NaN length is refused too; length < 0 would
        // let it pass. A length of exactly 0 is allowed.
        if (!(nei->length >= 0)) {
            auto label = [](Node *end) { return end->name.empty() ? std::string("an inner node") : end->name; };
            outError("The branch between " + label(node) + " and " + label(nei->node) +
                     " has no length or a negative one: simulation needs a length on every branch");
        }
        check_branch_lengths(nei->node, node);
    }
}

// The number of positions to simulate for a requested length; a ratio that makes it too
// large to hold would otherwise wrap around.
int checked_num_sites(int length, double ratio) {
    // Rounds to the nearest whole site: 333 positions with a ratio of 2.1 give 699.3 and so 699.
    double sites = std::round(length * ratio);
    // The check is made on the double, before the cast, because converting a value outside the
    // range of int is undefined. The negated form also refuses NaN.
    if (!(sites <= 2147483647.0))
        outError("The number of sites to simulate (" + convertDoubleToString(sites) +
                 ") is too large. Please reduce the sequence length or --length-ratio and try again!");
    return static_cast<int>(sites);
}

// Whether a branch below node (away from dad) carries predefined mutations.
bool carries_mutations(Node *node, Node *dad) {
    // Mutations are looked up on the neighbour entry leading away from node, and the search ends
    // at the first branch that has them.
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad &&
            (nei->attributes.count(MTree::ANTT_MUT) || carries_mutations(nei->node, node)))
            return true;
    return false;
}

} // namespace

// Borrows a tree that already has its alignment and model, since setUp reads both. The settings
// are kept by address, so they must outlive the simulator, and values changed there are seen by
// every simulator sharing them.
Kelvarulator::Kelvarulator(KelvarSettings &run_settings, Params *atree_params, MorvaneTree *atree, int expected,
                           double rate) {
    settings = &run_settings;
    tree_params = atree_params;
    tree = atree;
    setUp(expected, rate);
}

// Builds its own tree from the tree file before setUp runs, because setUp needs the sequence type,
// the number of states and the model. The frequency warnings come last and change nothing.
Kelvarulator::Kelvarulator(KelvarSettings &run_settings, Params *atree_params, int expected, double rate) {
    settings = &run_settings;
    tree_params = atree_params;
    initializeMorvaneTreeFromTreeFile();
    setUp(expected, rate);
    checkBaseFrequenciesDNAModels(tree, settings->model_name, settings->partition_file != nullptr);
}

// Frees the insertion list started by generatePartitionAlignment. The tree is left alone, which
// lets several simulators point to one tree without freeing it twice.
Kelvarulator::~Kelvarulator() { delete first_insertion; }

// Shares the tree, the settings and the parameters by pointer and copies the per-site data. The
// insertion list is deliberately outside the copy: both destructors would otherwise delete the
// same list head. A field added to the setup has to be added here too, or a derived simulator runs
// with its default.
void Kelvarulator::copyFrom(const Kelvarulator &other) {
    tree = other.tree;
    settings = other.settings;
    tree_params = other.tree_params;
    num_sites_per_state = other.num_sites_per_state;
    expected_num_sites = other.expected_num_sites;
    partition_rate = other.partition_rate;
    length_ratio = other.length_ratio;
    inverse_length_ratio = other.inverse_length_ratio;
    max_length_taxa_name = other.max_length_taxa_name;
    STATE_UNKNOWN = other.STATE_UNKNOWN;
    max_num_states = other.max_num_states;
    site_locked_vec = other.site_locked_vec;
    fundi_items = other.fundi_items;
    input_msa = other.input_msa;
    pattern_rates = other.pattern_rates;
    pattern_rate_lh = other.pattern_rate_lh;
}

// The pattern rates must be computed first, because their count sets the size of the likelihood
// table: 200 patterns with 4 categories need 800 entries. The category chosen per pattern is not
// kept.
void Kelvarulator::extractPatternPosteriorRates() {
    RateHeterogeneity *rates = tree->getRate();
    std::vector<int> categories;
    rates->computePatternRates(pattern_rates, categories);
    size_t k_count = static_cast<size_t>(rates->getNDiscreteRate());
    pattern_rate_lh.resize(pattern_rates.size() * k_count);
    tree->copyPatternCategoryLikelihoods(pattern_rate_lh.data(), pattern_rates.size(), k_count);
}

// Answers false with a reason at the first condition that fails. The reason is only printed when
// the user typed --rate-heterogeneity, so a run that merely has the default stays quiet.
bool Kelvarulator::canApplyPosteriorRateHeterogeneity() {
    bool warn = settings->optionGiven("--rate-heterogeneity");
    auto refuse = [warn](const std::string &why) {
        if (warn)
            outWarning("Skipping Posterior Mean Rates (or sampling rates from Posterior Distribution) as they " + why);
        return false;
    };
    if (!settings->kelvar_inference_mode)
        return refuse("can only be used if users supply an input alignment.");
    ModelSubst *model = tree->getModel();
    if (model->isMixture() && model->isFused())
        return refuse("cannot be used with Fused mixture models.");
    std::string name = tree->getRateName();
    // The rate model is recognised by its name: "+I" alone has neither "+G" nor "+R" and is
    // refused, while "+I+G" passes this test.
    bool gamma = name.find("+G") != std::string::npos;
    if (!gamma && name.find("+R") == std::string::npos)
        return refuse("can be used with only rate heterogeneity based on a discrete Gamma/Free-rate distribution.");
    // Posterior rates are kept per discrete category, which a continuous Gamma distribution does
    // not have.
    if (gamma && tree->getModelFactory() && tree->getModelFactory()->continuous_gamma)
        return refuse("cannot be used with rate heterogeneity based on a continuous Gamma distribution.");
    return true;
}

// Gives every simulated site the alignment pattern it mimics. A longer input is cut to the first
// sites: 500 input sites and a length of 300 keep the patterns of sites 0 to 299 and draw nothing.
void Kelvarulator::initSite2PatternID(int length) {
    tree->aln->getSitePatternIndex(site_to_patternID);
    int input_length = static_cast<int>(site_to_patternID.size());
    if (input_length >= length) {
        site_to_patternID.resize(length);
        return;
    }
    // Without this check the loop below would have no input site to draw from.
    if (input_length == 0)
        outError("The input alignment has no sites to mimic");
    // extra sites copy the patterns of random input sites
    site_to_patternID.reserve(length);
    // The draw is limited to input_length, not to the growing size, so added sites copy input
    // sites and not earlier additions. With 100 input sites and a length of 250, 150 sites are
    // drawn.
    while (static_cast<int>(site_to_patternID.size()) < length)
        site_to_patternID.push_back(site_to_patternID[random_int(input_length)]);
}

// Lays the gaps of an input sequence over the simulated characters. segment_start counts states
// while both strings count characters, so for codons a start of 10 means character 30. Where the
// input sequence is shorter, the remaining characters stay as simulated.
void Kelvarulator::exportSequenceWithGaps(int segment_start, const std::string &input_sequence,
                                          std::string &characters) const {
    auto gap = [](char c) { return c == '-' || c == '.'; };
    size_t offset = static_cast<size_t>(segment_start) * num_sites_per_state;
    if (num_sites_per_state == 1) {
        for (size_t i = 0; i < characters.size() && offset + i < input_sequence.size(); i++)
            if (gap(input_sequence[offset + i]))
                characters[i] = input_sequence[offset + i];
        return;
    }
    // A codon is treated as a unit: one gap character in the input triplet replaces all three
    // simulated characters by the input's, so "A-G" is copied whole instead of mixing it with a
    // simulated codon. The bounds admit complete triplets only.
    for (size_t i = 0; i + 3 <= characters.size() && offset + i + 3 <= input_sequence.size(); i += 3) {
        const char *codon = input_sequence.data() + offset + i;
        if (gap(codon[0]) || gap(codon[1]) || gap(codon[2]))
            characters.replace(i, 3, codon, 3);
    }
}

// The order matters: the sequence type fixes the characters per state, the number of states and
// the partition rate feed estimateLengthRatio, and its ratio fixes the number of sites from which
// the FunDi sites are chosen.
void Kelvarulator::setUp(int expected, double rate) {
    check_branch_lengths(tree->root, nullptr);
    tree->initSequences();
    Alignment *aln = tree->aln;
    // One codon state stands for three characters; from here on, lengths inside the simulator
    // count states.
    num_sites_per_state = aln->seq_type == PML::SEQ_CODON ? 3 : 1;
    STATE_UNKNOWN = static_cast<int16_t>(aln->STATE_UNKNOWN);
    max_num_states = aln->getMaxNumStates();
    length_ratio = 1.0;
    inverse_length_ratio = 1.0;
    partition_rate = rate;
    estimateLengthRatio();
    int length = expected;
    // An expected value of -1 means that the length comes from the settings, which count
    // characters, so it is divided for codons: 999 becomes 333. Any other value is taken as a
    // number of states and is not divided.
    if (length == -1) {
        length = settings->kelvar_sequence_length;
        if (num_sites_per_state != 1)
            length /= num_sites_per_state;
    }
    expected_num_sites = checked_num_sites(length, length_ratio);
    checkWorkload();
    // a FunDi taxon the tree lacks would leave every site where it was, without a word
    for (const std::string &name : settings->kelvar_fundi_taxa)
        if (!tree->findLeafName(name))
            outError("Tree does not have specified FunDi taxon " + name);
    if (!settings->kelvar_fundi_taxa.empty())
        selectAndPermuteSites(fundi_items, settings->kelvar_fundi_proportion, expected_num_sites);
    extractMaxTaxaNameLength();
}

// Recomputes the number of sites after the length in the settings has changed, reusing the length
// ratio found by setUp. The FunDi sites are drawn again only if the number differs, so an
// unchanged length keeps its choice and uses up no random numbers.
void Kelvarulator::refreshExpectedNumSites() {
    int previous = expected_num_sites;
    expected_num_sites = checked_num_sites(settings->kelvar_sequence_length / num_sites_per_state, length_ratio);
    checkWorkload();
    // the FunDi sites were chosen among the sites of the old length
    if (!settings->kelvar_fundi_taxa.empty() && expected_num_sites != previous)
        selectAndPermuteSites(fundi_items, settings->kelvar_fundi_proportion, expected_num_sites);
}

// Applies to unpartitioned codon data with a length not divisible by 3. If an alignment, a
// reference sequence or --length determined that length, it is an error; otherwise the default is
// replaced.
void Kelvarulator::validataSeqLengthCodon() {
    if (tree->aln->seq_type != PML::SEQ_CODON || settings->partition_file || settings->kelvar_sequence_length % 3 == 0)
        return;
    if (settings->aln_file || !settings->root_ref_seq_aln.empty() || settings->optionGiven("--length"))
        outError("Sequence length of Codon must be divisible by 3. Please check & try again!");
    // 999 characters are 333 whole codons. Only the settings change here; expected_num_sites is
    // recomputed by refreshExpectedNumSites.
    settings->kelvar_sequence_length = 999;
}

// The width ends up at least one larger than the longest taxon name, so a name of 12 characters
// gives 13 or more. The spare column separates name and sequence in PHYLIP and becomes the line
// break in FASTA.
void Kelvarulator::extractMaxTaxaNameLength() {
    if (!tree || !tree->aln)
        return;
    for (const std::string &name : tree->aln->getSeqNames())
        if (static_cast<int>(name.length()) >= max_length_taxa_name)
            max_length_taxa_name = static_cast<int16_t>(name.length() + 1);
}

// ---------------------------------------------------------------------------------------
// Tree, alignment shell and model from the settings
// ---------------------------------------------------------------------------------------

void Kelvarulator::initializeMorvaneTreeFromTreeFile() {
    // The path is a pointer that is null when no tree was given, so it is tested before it is
    // read.
    if (!settings->user_file)
        outError("Please supply a tree file by -t <TREE_FILEPATH>");
    tree = new MorvaneTree();
    bool is_rooted = false;
    tree->readTree(settings->user_file, is_rooted);
    // mutations written on the tree's branches switch predefined mutations on for the run
    if (carries_mutations(tree->root, nullptr))
        settings->include_pre_mutations = true;
    tree->setParams(tree_params);
    tree->aln = new Alignment();
    // The alignment shell comes before the model, because it supplies the sequence type and the
    // number of states with which the model is built.
    initializeAlignment(tree, settings->model_name);
    initializeModel(tree, settings->model_name);
    // The result must be stored back: for a heterotachy model the tree passed in is deleted and
    // another one is returned.
    tree = treeOfClassLengths(tree, 0, settings->model_name);
}

// Returns the given tree unless its rate model is heterotachous. In that case the tree file is
// read a second time into a tree with several lengths per branch, which is possible only now,
// because the number of classes comes from the model built on the first tree. The caller must go
// on with the returned pointer.
MorvaneTree *Kelvarulator::treeOfClassLengths(MorvaneTree *read, int tree_line, const std::string &model_name) {
    RateHeterogeneity *rates = read->getRate();
    if (!rates || !rates->isHeterotachy())
        return read;
    // heterotachy: every branch carries one length per class ("A:0.1[0.1/0.2]"), which only
    // a tree of class lengths reads
    int classes = rates->getNRate();
    // The alignment and the class count are picked up before the first tree is deleted, and the
    // alignment then serves the new tree.
    Alignment *aln = read->aln;
    delete read;
    MorvaneTree *mixlen = new PhyloTreeMixlen(aln, classes);
    bool is_rooted = false;
    mixlen->readTree(settings->user_file, is_rooted, tree_line);
    mixlen->setParams(tree_params);
    mixlen->aln = aln;
    // The model built earlier belonged to the deleted tree, so it is built again for this one.
    initializeModel(mixlen, model_name);
    checkClassLengths(mixlen->root, nullptr, classes);
    return mixlen;
}

// Builds one partition's tree from its own line of the tree file. A temporary simulator lends its
// member functions for the work, and the finished tree passes to the caller. The settings are
// changed as well: mutations on one partition's branches switch predefined mutations on, and this
// function does not switch them off for a partition without any.
MorvaneTree *Kelvarulator::loadPartitionTree(KelvarSettings &run_settings, Params *atree_params, int tree_line,
                                             Alignment *partition) {
    Kelvarulator loader;
    loader.settings = &run_settings;
    loader.tree_params = atree_params;
    MorvaneTree *part_tree = new MorvaneTree();
    bool is_rooted = false;
    part_tree->readTree(run_settings.user_file, is_rooted, tree_line);
    if (carries_mutations(part_tree->root, nullptr))
        run_settings.include_pre_mutations = true;
    part_tree->setParams(atree_params);
    part_tree->aln = new Alignment();
    // Without a named type the new alignment keeps its initial type, and initializeAlignment then
    // decides from --seqtype or the model name.
    if (!partition->seq_type_name.empty())
        part_tree->aln->seq_type = Alignment::getSeqType(partition->seq_type_name.c_str());
    // Morphological data has no fixed number of states, so the partition's own number goes in
    // first; a zero is later replaced by the number from the settings.
    if (part_tree->aln->seq_type == PML::SEQ_MORPH)
        part_tree->aln->num_states = partition->num_states;
    loader.initializeAlignment(part_tree, partition->model_name);
    loader.initializeModel(part_tree, partition->model_name);
    part_tree = loader.treeOfClassLengths(part_tree, tree_line, partition->model_name);
    loader.tree = nullptr;
    return part_tree;
}

// Accepts either one length or one per class on each branch. With 4 classes, 1 or 4 lengths pass
// and 2 end the run.
void Kelvarulator::checkClassLengths(Node *node, Node *dad, int classes) {
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        std::vector<double> lengths;
        nei->getLength(lengths);
        if (lengths.size() != 1 && static_cast<int>(lengths.size()) != classes)
            outError("The number of lengths (" + convertIntToString(static_cast<int>(lengths.size())) +
                     ") is different from the number of caterogies (" + convertIntToString(classes) +
                     "). Please check and try again!");
        checkClassLengths(nei->node, node, classes);
    }
}

// Completes an alignment that has no sequences yet: type, number of states, taxon names and the
// codon table. A type already set is kept, then --seqtype is used, and the model name is examined
// only as the last resort. The name is passed by value because it is cut down on the way.
void Kelvarulator::initializeAlignment(MorvaneTree *atree, std::string model_name) {
    Alignment *aln = atree->aln;
    if (aln->seq_type == PML::SEQ_UNKNOWN) {
        if (settings->sequence_type) {
            aln->seq_type = Alignment::getSeqType(settings->sequence_type);
        } else {
            if (model_name.length() > 3 && model_name.compare(0, 3, "MIX") == 0) {
                // Counts brace depth to find the brace closing MIX, because component models have
                // braces of their own. In "MIX{HKY{2.0}+F,JC}+G" the brace after 2.0 only brings
                // the depth back to 1, and the one after JC ends the list, so "+G" is dropped.
                int depth = 0;
                size_t close = std::string::npos;
                for (size_t i = 3; i < model_name.length(); i++) {
                    if (model_name[i] == '{')
                        depth++;
                    else if (model_name[i] == '}' && --depth == 0) {
                        close = i;
                        break;
                    }
                }
                if (close != std::string::npos)
                    model_name = model_name.substr(0, close + 1);
                if (model_name[3] != '{' || model_name.back() != '}' ||
                    model_name.find(',') == std::string::npos)
                    outError("Use -m MIX{m1,...,mK} to define a mixture model.");
                // Only the first component decides the type. "MIX{HKY{2.0}+F,JC}" becomes
                // "HKY{2.0}+F,JC}", then "HKY{2.0}+F". A comma inside the component's own
                // parameters cuts it earlier, which does not matter because everything from its
                // brace on is removed below.
                model_name = model_name.substr(4);
                model_name = model_name.substr(0, model_name.find(','));
                model_name = model_name.substr(0, model_name.find(':'));
            }
            // Strips rate and frequency parts, then a "*" part, then parameters: "HKY{2.0}+F"
            // gives "HKY". When a mark is absent, find returns npos and substr keeps the whole
            // text.
            std::string base = model_name.substr(0, model_name.find('+'));
            base = base.substr(0, base.find('*'));
            base = base.substr(0, base.find('{'));
            aln->seq_type = detect_seq_type_from_model(base);
        }
        if (aln->seq_type == PML::SEQ_UNKNOWN)
            outError("Could not detect SequenceType from Model Name. Please check your Model Name or specify the "
                     "SequenceType by --seqtype <SEQ_TYPE_STR> where <SEQ_TYPE_STR> is BIN, DNA, AA, NT2AA, CODON, "
                     "or MORPH.");
    }
    // Codon data falls to the default branch, since its setup is left to initCodon at the end of
    // this method.
    switch (aln->seq_type) {
    case PML::SEQ_DNA: aln->num_states = 4; break;
    case PML::SEQ_PROTEIN: aln->num_states = 20; break;
    case PML::SEQ_BINARY: aln->num_states = 2; break;
    case PML::SEQ_MORPH:
        // A number set beforehand, such as that of a partition, takes precedence over the one in
        // the settings.
        if (aln->num_states == 0)
            aln->num_states = settings->kelvar_num_states_morph;
        if (aln->num_states < 1)
            outError("Please specify the number of states for morphological data by --seqtype MORPH{<NUM_STATES>}");
        break;
    case PML::SEQ_POMO: outError("Sorry! SEQ_POMO is currently not supported"); break;
    default: break;
    }
    // Names are added only to an empty list, so an alignment that already has its taxa does not
    // get them twice. The root is passed as its own dad, which matches no neighbour, so the walk
    // covers the whole tree.
    if (aln->getSeqNames().empty())
        addLeafNamesToAlignment(aln, atree->root, atree->root);
    if (aln->seq_type == PML::SEQ_CODON) {
        // a keyword made of CODON and a genetic-code number keeps its number
        std::string keyword = settings->sequence_type ? settings->sequence_type : "";
        // "CODON" is five characters long, so "CODON11" yields "11" and a bare "CODON" yields an
        // empty code. The length test keeps substr from starting beyond the end of a shorter
        // keyword.
        std::string code = keyword.length() > 5 ? keyword.substr(5) : std::string();
        aln->initCodon(code.c_str());
    }
}

// Builds the model described by model_name for this tree. The name is also stored in the tree's
// alignment, so a caller that shares the alignment between trees must restore the old name
// afterwards.
void Kelvarulator::initializeModel(MorvaneTree *atree, std::string model_name) {
    atree->aln->model_name = model_name;
    // The code for unknown characters depends on the type and number of states, so
    // initializeAlignment has to have run before.
    atree->aln->computeUnknownState();
    // The block of model definitions is needed only while the model is being built and is freed on
    // return.
    std::unique_ptr<ModelsBlock> models_block(readModelsDefinition(*tree_params));
    atree->setParams(tree_params);
    std::string name = atree->aln->model_name;
    atree->initializeModel(*tree_params, name, models_block.get());
}

// Taxa are appended in the order of the walk. The artificial root is skipped because it is no
// taxon, although it is a leaf in the tree.
void addLeafNamesToAlignment(Alignment *aln, Node *node, Node *dad) {
    if (node->isLeaf() && node->name != ROOT_NAME)
        aln->getSeqNames().push_back(node->name);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            addLeafNamesToAlignment(aln, nei->node, node);
}

// Only warns, and only for unpartitioned, non-mixture DNA models. The lists hold model names with
// unequal and with equal base frequencies; which one is consulted depends on whether the name
// contains "+F".
void checkBaseFrequenciesDNAModels(MorvaneTree *tree, const std::string &model_name, bool partitioned) {
    if (!tree->aln || tree->aln->seq_type != PML::SEQ_DNA || partitioned ||
        model_name.find("MIX") != std::string::npos)
        return;
    static const char *const UNEQUAL[] = {"GTR", "F81",  "HKY",  "HKY85", "TN",   "TN93", "K81u",
                                          "TPM2u", "TPM3u", "TIM", "TIM2", "TIM3", "TVM"};
    static const char *const EQUAL[] = {"JC",  "JC69", "K80",  "K2P",   "TNe",   "K81",   "K3P",
                                        "TPM2", "TPM3", "TIMe", "TIM2e", "TIM3e", "TVMe", "SYM"};
    bool has_f = model_name.find("+F") != std::string::npos;
    // The loop ends at the first listed name found within the model string, so one warning is
    // printed at most; HKY85 is reported as HKY.
    if (!has_f)
        for (const char *name : UNEQUAL)
            if (model_name.find(name) != std::string::npos) {
                outWarning(std::string(name) +
                           " must have unequal base frequencies. The base frequencies could be randomly generated "
                           "if users do not provide them. However, we strongly recommend users specify the base "
                           "frequencies by using +F{freq1/.../freqN} for better simulation accuracy.");
                break;
            }
    if (has_f)
        for (const char *name : EQUAL)
            if (model_name.find(name) != std::string::npos) {
                outWarning(std::string(name) +
                           " must have equal base frequencies. Unequal base frequencies specified by users could "
                           "lead to incorrect simulation. We strongly recommend users to not specify the base "
                           "frequencies for this model by removing +F{freq1/.../freqN}.");
                break;
            }
}

// ---------------------------------------------------------------------------------------
// Sampling primitives and the root sequence
// ---------------------------------------------------------------------------------------

double Kelvarulator::convertProMatrixIntoAccumulatedProMatrix(double *matrix, int num_rows, int num_columns,
                                                             bool force_round_1) {
    // Turns each row into running sums in place, so the matrix no longer holds single
    // probabilities afterwards: 0.1, 0.2, 0.7 becomes 0.1, 0.3, 1.0. The returned value is the
    // last entry of the last row.
    double last = 0;
    for (int r = 0; r < num_rows; r++) {
        double *row = matrix + static_cast<size_t>(r) * num_columns;
        int end = force_round_1 ? num_columns - 1 : num_columns;
        for (int c = 1; c < end; c++)
            row[c] += row[c - 1];
        // Rounding can leave the sum a little below 1, and a draw above it would find no item.
        // Setting the last entry to exactly 1 closes that gap.
        if (force_round_1 && num_columns > 0)
            row[num_columns - 1] = 1.0;
        last = num_columns > 0 ? row[num_columns - 1] : 0;
    }
    return last;
}

int Kelvarulator::binarysearchItemWithAccumulatedProbabilityMatrix(const double *a, double u, int low, int high,
                                                                   int starting_index) {
    // Finds the first entry that is not below u. With 0.1, 0.3, 1.0 and u = 0.2 the middle entry
    // 0.3 is large enough and its predecessor 0.1 is smaller, so index 1 is returned. An item of
    // zero probability repeats its predecessor's sum and is passed over.
    while (low <= high) {
        int mid = (low + high) / 2;
        if (a[mid] >= u) {
            // starting_index marks the first entry of the row, which has no predecessor; without
            // this test, a[mid - 1] would read the previous row or lie before the array.
            if (mid == starting_index || u > a[mid - 1])
                return mid;
            high = mid - 1;
        } else
            low = mid + 1;
    }
    // Reached when u is larger than every entry searched; a row ending in 1 rules this out for the
    // full range.
    return -1;
}

// Draws one item from a row of running sums that starts at s and has n entries. The item m,
// expected to be the most likely, is tested first, so most draws need no search when it dominates.
// A wrong guess for m costs time but does not change the distribution.
int Kelvarulator::getRandomItemWithAccumulatedProbMatrixMaxProbFirst(const double *a, int s, int n, int m,
                                                                     GeneratorStream *rstream) {
    double u = random_double(rstream);
    int i = s + m;
    // The interval of the first item starts at 0; a[i - 1] would belong to the preceding row.
    double lower = m == 0 ? 0.0 : a[i - 1];
    int found;
    // A draw inside the interval of m ends here. Otherwise only the entries on the matching side
    // of m are searched: with 4 states and m = 1, that is entries 2 and 3 above or entry 0 below.
    if (u >= lower) {
        if (u <= a[i])
            return m;
        found = binarysearchItemWithAccumulatedProbabilityMatrix(a, u, i + 1, s + n - 1, s);
    } else
        found = binarysearchItemWithAccumulatedProbabilityMatrix(a, u, s, i - 1, s);
    // The search returns an index into the whole matrix; taking off s turns it into a state
    // number.
    return found - s;
}

// Works on plain probabilities and leaves them unchanged, at the cost of a linear scan. If the
// items sum to less than the draw, for example 0.9 against 0.95, the result is -1, which the
// caller has to expect.
int Kelvarulator::getRandomItemWithProbabilityMatrix(const double *matrix, int starting_index, int num_items,
                                                     GeneratorStream *rstream) {
    double u = random_double(rstream);
    double sum = 0;
    for (int i = 0; i < num_items; i++) {
        sum += matrix[starting_index + i];
        if (u <= sum)
            return i;
    }
    return -1;
}

// Draws one weight per state and divides by their sum, so the result adds up to 1. The array must
// hold max_num_states entries.
void Kelvarulator::generateRandomBaseFrequencies(double *base_frequencies) {
    double sum = 0;
    for (int i = 0; i < max_num_states; i++) {
        base_frequencies[i] = random_double();
        sum += base_frequencies[i];
    }
    double inverse = 1.0 / sum;
    for (int i = 0; i < max_num_states; i++)
        base_frequencies[i] *= inverse;
}

// Besides filling the array, this may change the model: where the frequencies are open, it draws
// them and stores them in the model. A second call for such a model can draw again and replace
// them, so later readers should use the model's own getter.
void Kelvarulator::getStateFrequenciesFromModel(double *state_freqs) {
    ModelSubst *model = tree->getModel();
    if (model->isMixture()) {
        model->getStateFrequency(state_freqs, -1);
        return;
    }
    StateFreqType type = model->getFreqType();
    // Frequencies are drawn unless they are user-defined or equal, the data is codon data, or they
    // are empirical in a run that mimics an alignment. In those cases the model's values are read
    // as they are.
    bool fixed = type == FREQ_USER_DEFINED || type == FREQ_EQUAL;
    bool empirical_in_inference = type == FREQ_EMPIRICAL && settings->kelvar_inference_mode;
    if (!fixed && tree->aln->seq_type != PML::SEQ_CODON && !empirical_in_inference) {
        if (tree->aln->seq_type == PML::SEQ_DNA)
            random_frequencies_from_distributions(
                state_freqs, 4, "Generalized_logistic,Exponential_normal,Power_log_normal,Exponential_Weibull");
        else
            generateRandomBaseFrequencies(state_freqs);
        model->setStateFrequency(state_freqs);
        // The decomposition depends on the frequencies; without this step, transition matrices
        // would still follow the old ones.
        model->decomposeRateMatrix();
        return;
    }
    model->getStateFrequency(state_freqs);
}

// With initial_freqs set, open frequencies are drawn and fixed in the model first; without it, the
// model's present ones are used. The first form is meant for the root sequence, the second for
// states added later.
void Kelvarulator::generateRandomSequence(int sequence_length, std::vector<uint16_t> &sequence, bool initial_freqs) {
    // Equal frequencies need no table: each state is drawn as a whole number below max_num_states.
    if (tree->getModel()->getFreqType() == FREQ_EQUAL) {
        sequence.resize(sequence_length);
        for (int i = 0; i < sequence_length; i++)
            sequence[i] = static_cast<uint16_t>(random_int(max_num_states));
        return;
    }
    std::vector<double> state_freqs(max_num_states);
    if (initial_freqs)
        getStateFrequenciesFromModel(state_freqs.data());
    else
        tree->getModel()->getStateFrequency(state_freqs.data());
    // The most frequent state is passed on so that the sampling can test it first; with 0.1, 0.2,
    // 0.3, 0.4 that is position 3.
    int max_prob_pos = 0;
    for (int i = 1; i < max_num_states; i++)
        if (state_freqs[i] > state_freqs[max_prob_pos])
            max_prob_pos = i;
    generateRandomSequenceFromStateFreqs(sequence_length, sequence, state_freqs.data(), max_prob_pos);
}

// state_freqs is overwritten with running sums, so a caller that still needs the frequencies must
// keep a copy. They have to sum to 1 beforehand.
void Kelvarulator::generateRandomSequenceFromStateFreqs(int sequence_length, std::vector<uint16_t> &sequence,
                                                        double *state_freqs, int max_prob_pos) {
    sequence.resize(sequence_length);
    convertProMatrixIntoAccumulatedProMatrix(state_freqs, 1, max_num_states, true);
    for (int i = 0; i < sequence_length; i++)
        sequence[i] = static_cast<uint16_t>(
            getRandomItemWithAccumulatedProbMatrixMaxProbFirst(state_freqs, 0, max_num_states, max_prob_pos, nullptr));
}

// ---------------------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------------------

void Kelvarulator::rootTree(Node *hang_from) {
    // Adds an artificial root leaf beside an existing node, so that the simulation can start from
    // a node that is no taxon. Without hang_from it is attached to the neighbour of the old root.
    Node *old_root = tree->root;
    if (old_root->neighbors.empty())
        return;
    Node *first = hang_from ? hang_from : old_root->neighbors[0]->node;
    Node *root = new Node(tree->leafNum, ROOT_NAME);
    // The root sequence moves to the new root. The old root becomes an ordinary leaf and gets an
    // empty sequence of its own, to be filled when the walk reaches it.
    root->sequence = old_root->sequence;
    old_root->sequence = new Sequence();
    if (first->id == root->id)
        first->id = tree->nodeNum;
    // Both directions are entered, as each node keeps its own neighbour list. The length 0 makes
    // the walk copy the root sequence unchanged to the attachment node.
    root->addNeighbor(first, 0.0, -1);
    first->addNeighbor(root, 0.0, -1);
    tree->leafNum++;
    tree->nodeNum++;
    tree->root = root;
    tree->rooted = true;
}

// Runs one complete simulation. An empty ancestral_sequence means that the root sequence is drawn;
// an empty output_filepath means that nothing is written by the final step and the result stays in
// the tree's nodes.
void Kelvarulator::generatePartitionAlignment(std::vector<uint16_t> ancestral_sequence,
                                              const std::string &output_filepath) {
    Sequence *root_seq = tree->root->sequence;
    root_seq->sequence_chunks.resize(1);
    std::vector<uint16_t> &root_chunk = root_seq->sequence_chunks[0];
    // The node where the user wrote the root is looked up before rootTree changes the tree, and it
    // is used there as the place of attachment.
    Node *root_node = rootBranchesNode();
    std::vector<std::string> root_freqs = rootBranchFrequencies(root_node);
    if (ancestral_sequence.empty()) {
        // This draw is made even when branch frequencies replace its result below, because it also
        // fixes open state frequencies in the model.
        generateRandomSequence(expected_num_sites, root_chunk, true);
        // a branch leaving the root may fix the root frequencies; the last one decides
        for (const std::string &freqs : root_freqs)
            regenerateRootSequenceBranchSpecificModel(freqs, expected_num_sites, root_chunk);
        if (std::find_if(root_freqs.begin(), root_freqs.end(),
                         [&](const std::string &freqs) { return freqs != root_freqs.back(); }) != root_freqs.end())
            outWarning("Branches leaving the root carry different freqs; the root sequence follows the last one, " +
                       root_freqs.back());
    } else {
        if (!root_freqs.empty())
            outWarning("The freqs of the branches leaving the root are not used: the root sequence is given");
        root_chunk = ancestral_sequence;
        // A root sequence that is too short is filled up with random states: 100 given and 210
        // needed draw 110 more. This happens, for example, when +ASC asks for extra positions.
        if (static_cast<int>(root_chunk.size()) < expected_num_sites) {
            std::vector<uint16_t> extra;
            generateRandomSequence(expected_num_sites - static_cast<int>(root_chunk.size()), extra, true);
            root_chunk.insert(root_chunk.end(), extra.begin(), extra.end());
        } else {
            // The values themselves are not used. The call is made for its effect on the model,
            // whose open frequencies would otherwise remain undrawn.
            std::vector<double> scratch(max_num_states);
            getStateFrequenciesFromModel(scratch.data());
        }
    }
    validataSeqLengthCodon();
    // The value 2 for kelvar_rate_heterogeneity turns posterior rates off without asking whether
    // they could be applied.
    apply_pos_rate_heterogeneity = settings->kelvar_rate_heterogeneity != 2 && canApplyPosteriorRateHeterogeneity();
    if (settings->kelvar_inference_mode)
        initSite2PatternID(expected_num_sites);
    // the root sequence drawn from root-branch frequencies belongs where the user wrote the
    // root, which may lie away from the leaf the tree was read with as its root
    if (!tree->rooted)
        rootTree(root_freqs.empty() ? nullptr : root_node);
    // The rates per site are set up after the site patterns above, and before the walk that uses
    // them.
    initVariablesRateHeterogeneity(expected_num_sites, true);
    ModelSubst *model = tree->getModel();
    if (!site_locked_vec.empty()) {
        if (!settings->root_ref_seq_aln.empty())
            outWarning("Update states at the root sequence according to predefined mutations");
        // The update works on a copy, so site_locked_vec keeps its flags for the walk, which tests
        // it for predefined mutations.
        std::vector<bool> unset_sites = site_locked_vec;
        updateRootSeq4PredefinedMut(unset_sites, tree->root, nullptr);
    }
    // Passed to the walk by reference, because insertions lengthen it; expected_num_sites keeps
    // the length at the start.
    int sequence_length = expected_num_sites;
    bool indels = indelsOn();
    computeSwitchingParam(expected_num_sites);
    extractRatesJMatrix(model);
    if (indels) {
        // A repeated call would otherwise lose the previous list. First and latest insertion start
        // as the same empty entry, so the walk always has an entry to tie a leaf to.
        delete first_insertion;
        first_insertion = latest_insertion = new Insertion();
        Sequence *root_sequence = tree->root->sequence;
        if (tree->root->isLeaf())
            root_sequence->insertion_pos = first_insertion;
        const std::vector<uint16_t> &root_states = root_sequence->sequence_chunks[0];
        // Gaps are counted at the root, because every child starts from its parent's count.
        root_sequence->num_gaps = static_cast<int32_t>(
            std::count(root_states.begin(), root_states.end(), static_cast<uint16_t>(STATE_UNKNOWN)));
    }
    bool written = false;
    if (settings->num_threads > 1 && parallelSafe()) {
        // The parallel route reports whether it has already written the output; if so, the writing
        // step at the end is skipped.
        written = simulateSeqsParallel(model, sequence_length, output_filepath);
    } else {
        std::vector<double> trans_matrix(static_cast<size_t>(max_num_states) * max_num_states);
        simulateSeqs(model, trans_matrix.data(), tree->root, tree->root, thread_stream(0), sequence_length);
    }
    // Only after the walk is the final length known, so earlier finished sequences are brought up
    // to it here, before FunDi and the removal of constant sites read them by column.
    if (indels) {
        seq_length_indels = sequence_length;
        updateNewGenomeIndels(sequence_length);
    }
    // The permutation has to precede the removal of constant sites, since its positions count the
    // sites before any are dropped.
    if (!settings->kelvar_fundi_taxa.empty())
        processDelayedFundi(tree->root, tree->root);
    if (length_ratio > 1)
        removeConstantSites();
    // The second path is left empty when there are no indels or the user declined the file without
    // gaps; the writer then opens one file only.
    if (!output_filepath.empty() && !written)
        writeSequencesToFile(output_filepath, indels && !settings->kelvar_no_export_sequence_wo_gaps
                                                  ? unalignedFilePath(output_filepath)
                                                  : std::string());
}

// Walks depth first and finishes each child's sequence before descending. trans_matrix is scratch
// space shared by all branches, and sequence_length is common to the whole walk, so an insertion
// on one branch lengthens what later branches see.
void Kelvarulator::simulateSeqs(ModelSubst *model, double *trans_matrix, Node *node, Node *dad,
                                GeneratorStream *rstream, int &sequence_length) {
    bool indels = indelsOn();
    for (Neighbor *it : node->neighbors) {
        Node *child = it->node;
        if (child == dad)
            continue;
        Sequence *child_seq = child->sequence;
        child_seq->parent_node = node;
        child_seq->depth = node->sequence->depth + 1;
        child_seq->sequence_chunks.resize(1);
        if (indels)
            child_seq->num_gaps = node->sequence->num_gaps;
        // The walk keeps each sequence as a single chunk, so chunk 0 is the whole sequence.
        std::vector<uint16_t> &dad_chunk = node->sequence->sequence_chunks[0];
        std::vector<uint16_t> &child_chunk = child_seq->sequence_chunks[0];
        // Taken before the branch is simulated, because sequence_length can grow during it.
        int segment_length = sequence_length;
        double scaled_length = it->length * settings->kelvar_branch_scale;
        bool mutations = !site_locked_vec.empty();
        bool branch_model = it->attributes.count("model") > 0;
        // Predefined mutations need the event-by-event simulation with the tree's own model.
        // Elsewhere they are dropped for this branch, with one warning for the simulator.
        if (mutations && (!simulatesSubstitutionsByEvents() || branch_model)) {
            if (!warned_mutations_ignored)
                outWarning("Ignore predefined mutations in simulations with either Heterotachy or branch-specific "
                           "models");
            warned_mutations_ignored = true;
            mutations = false;
        }
        // With no time there is no change, so copying gives the result without building a matrix.
        if (it->length == 0) {
            child_chunk = dad_chunk;
        } else if ((scaled_length <= settings->kelvar_simulation_thresh || mutations || subLevelMixture(model)) &&
                   simulatesSubstitutionsByEvents() && !branch_model) {
            // a short branch has few events, cheaper one by one than by a matrix per site;
            // predefined mutations stand for the first events of their branch, and a
            // sub-level mixture draws a class for every single substitution
            child_chunk = dad_chunk;
            // Filled in by the predefined mutations and passed on, so that the event simulation
            // knows how many events of the branch are already spent.
            int num_applied = 0;
            if (mutations)
                handlePreMutations(it, num_applied, 0, static_cast<int>(child_chunk.size()), sequence_length,
                                   child_chunk);
            simulateSeqByGillespie(0, segment_length, model, child_chunk, sequence_length, it, child, SIM_RATE_MATRIX,
                                   rstream, num_applied);
        } else {
            // The matrix routes write by index, so the child must have its full length beforehand.
            child_chunk.resize(dad_chunk.size());
            if (branch_model)
                branchSpecificEvolutionMasterThread(sequence_length, trans_matrix, node, it, rstream);
            else
                simulateASequenceFromBranchAfterInitVariables(0, model, trans_matrix, dad_chunk, child_chunk, child,
                                                              it, rstream, std::string());
            // The matrix route only replaces states; insertions and deletions are then added by
            // the event simulation, which is told by SIM_TRANSITION_MATRIX which route was taken.
            if (indels)
                simulateSeqByGillespie(0, segment_length, model, child_chunk, sequence_length, it, child,
                                       SIM_TRANSITION_MATRIX, rstream);
        }
        if (indels && child->isLeaf()) {
            // Ties the leaf to the insertion that is latest when its branch is done. Entries added
            // later come from branches walked afterwards.
            child_seq->insertion_pos = latest_insertion;
            latest_insertion->phylo_nodes.push_back(child);
        }
        if (child->isLeaf() && model->containDNAerror()) {
            // In a mixture, each class has its own error probability and touches only its own
            // sites; the class -1 stands for all sites.
            if (model->isMixture())
                for (int c = 0; c < model->getNMixtures(); c++)
                    handleDNAerr(0, model->getDNAErrProb(c), child_chunk, rstream, c);
            else
                handleDNAerr(0, model->getDNAErrProb(0), child_chunk, rstream, -1);
        }
        // The child's states must still be there at this point, since its own children are derived
        // from them. The matrix may be overwritten below, as this branch has finished with it.
        simulateSeqs(model, trans_matrix, child, node, rstream, sequence_length);
        // an internal sequence is no longer needed once its subtree is done
        if (!child->isLeaf() && !settings->kelvar_write_internal_sequences)
            std::vector<uint16_t>().swap(child_chunk);
    }
}

void Kelvarulator::simulateASequenceFromBranchAfterInitVariables(int, ModelSubst *model, double *trans_matrix,
                                                                 std::vector<uint16_t> &dad_chunk,
                                                                 std::vector<uint16_t> &node_chunk, Node *,
                                                                 Neighbor *it, GeneratorStream *rstream,
                                                                 const std::string &) {
    // The length is scaled by the global branch scale and the partition's rate: 0.1 with a scale
    // of 2 and a rate of 1.5 gives 0.3.
    double time = settings->kelvar_branch_scale * partition_rate * it->length;
    model->computeTransMatrix(time, trans_matrix, 0, -1);
    // The matrix is turned into running sums once per branch, after which each site costs only a
    // draw.
    convertProMatrixIntoAccumulatedProMatrix(trans_matrix, max_num_states, max_num_states, true);
    size_t n = node_chunk.size();
    for (size_t i = 0; i < n; i++) {
        uint16_t parent = dad_chunk[i];
        // A gap has no row in the matrix, so it is passed on unchanged; using it as a row number
        // would read past the end.
        if (parent == static_cast<uint16_t>(STATE_UNKNOWN)) {
            node_chunk[i] = parent;
            continue;
        }
        // Row parent starts at parent * max_num_states, which is entry 8 for state 2 of DNA. The
        // parent state is also the first guess, because staying unchanged is the likeliest outcome
        // on all but long branches.
        node_chunk[i] = static_cast<uint16_t>(getRandomItemWithAccumulatedProbMatrixMaxProbFirst(
            trans_matrix, parent * max_num_states, max_num_states, parent, rstream));
    }
}

// ---------------------------------------------------------------------------------------
// Branch-specific models
// ---------------------------------------------------------------------------------------

void Kelvarulator::simulateASequenceFromBranch(ModelSubst *model, int sequence_length, double *trans_matrix,
                                               Node *node, Neighbor *it, GeneratorStream *rstream,
                                               const std::string &lengths) {
    // Prepares the rates per site for this simulator's own model, then evolves the chunks in turn.
    // Both must use the same sequence_length, as the chunks index into the per-site data.
    initVariablesRateHeterogeneity(sequence_length, false);
    Node *child = it->node;
    std::vector<std::vector<uint16_t>> &dad_chunks = node->sequence->sequence_chunks;
    std::vector<std::vector<uint16_t>> &child_chunks = child->sequence->sequence_chunks;
    child_chunks.resize(dad_chunks.size());
    int segment_start = 0;
    for (size_t k = 0; k < dad_chunks.size(); k++) {
        child_chunks[k].resize(dad_chunks[k].size());
        simulateASequenceFromBranchAfterInitVariables(segment_start, model, trans_matrix, dad_chunks[k],
                                                      child_chunks[k], child, it, rstream, lengths);
        // Advances by the states of the chunk, so the next one starts at its own position: chunks
        // of 500 and 300 states start at 0 and 500.
        segment_start += static_cast<int>(dad_chunks[k].size());
    }
}

void Kelvarulator::branchSpecificEvolutionMasterThread(int sequence_length, double *trans_matrix, Node *node,
                                                       Neighbor *it, GeneratorStream *rstream) {
    // Inside a tree attribute the parameters are separated by slashes, as commas separate the
    // attributes themselves; "GTR{1/2/3}" becomes "GTR{1,2,3}", the form the model reader takes.
    std::string model_name = it->attributes["model"];
    std::replace(model_name.begin(), model_name.end(), '/', ',');
    // the branch's own tree and model; the alignment is shared and keeps its model name
    std::unique_ptr<MorvaneTree> branch_tree(new MorvaneTree());
    // The copy gives the branch a tree of its own, so its model does not replace the one of the
    // main tree.
    branch_tree->copyPhyloTree(tree);
    branch_tree->setParams(tree_params);
    // initializeModel writes the branch model's name into the shared alignment, so the old name is
    // saved here and put back right after.
    std::string kept_model_name = tree->aln->model_name;
    initializeModel(branch_tree.get(), model_name);
    tree->aln->model_name = kept_model_name;
    // a heterotachous model needs one length per category, which the branch alone names
    std::string lengths;
    if (branch_tree->getRate() && branch_tree->getRate()->isHeterotachy()) {
        auto found = it->attributes.find("lengths");
        if (found != it->attributes.end())
            lengths = found->second;
        if (lengths.empty())
            outError("To use Heterotachy model, please specify multiple lengths for the current branch by "
                     "[&model=...,lengths=<length_0>/.../<length_n>]");
    }
    // The branch tree is declared before the simulators that point to it, so on return it is
    // destroyed after them. The number of states is passed explicitly, which keeps the branch from
    // deriving its length from the settings.
    std::unique_ptr<Kelvarulator> branch_simulator(
        new Kelvarulator(*settings, tree_params, branch_tree.get(), expected_num_sites, partition_rate));
    {
        // Called for its effect on the branch model, whose open frequencies get drawn; the array
        // is scratch. It runs before the variant is created and the model is used.
        std::vector<double> freqs(max_num_states);
        branch_simulator->getStateFrequenciesFromModel(freqs.data());
    }
    checkBaseFrequenciesDNAModels(branch_tree.get(), model_name, settings->partition_file != nullptr);
    // A null result means that the plain simulator fits the rate model. A variant is made from
    // branch_simulator, which therefore stays alive beside it.
    std::unique_ptr<Kelvarulator> variant(createRateVariant(branch_simulator.get()));
    Kelvarulator *simulator = variant ? variant.get() : branch_simulator.get();
    ModelSubst *branch_model = branch_tree->getModel();
    std::cout << "Simulating a sequence with branch-specific model named " << branch_model->getName() << std::endl;
    branch_model->writeInfo(std::cout);
    simulator->simulateASequenceFromBranch(branch_model, sequence_length, trans_matrix, node, it, rstream, lengths);
}

// Finds the node at which the user wrote the root. It may differ from tree->root, which can be a
// leaf; an empty tree gives nullptr.
Node *Kelvarulator::rootBranchesNode() {
    Node *root = tree->root;
    if (!root || root->neighbors.empty())
        return nullptr;
    Node *top = tree->newick_top;
    // The remembered top node is used only if a walk still reaches it; otherwise the neighbour of
    // the present root takes its place.
    bool found = false;
    if (top)
        walk_subtree(root, nullptr, [&](Node *node, Node *, Neighbor *) { found = found || node == top; });
    return found ? top : root->neighbors[0]->node;
}

// The taxa on the far side of the branch from node to child, for messages.
static std::string side_taxa(Node *child, Node *node) {
    std::string names;
    int count = 0;
    walk_subtree(child, node, [&](Node *leaf, Node *, Neighbor *) {
        if (!leaf->isLeaf() || leaf->name == ROOT_NAME)
            return;
        // Lists at most four taxa: A to F gives "A,B,C,D,...". The dots are added at the fifth
        // leaf only, while the counter runs on.
        if (count < 4)
            names += (count ? "," : "") + leaf->name;
        else if (count == 4)
            names += ",...";
        count++;
    });
    return names;
}

// Collects the freqs of all branches around root_node in neighbour order, which decides the last
// one, whose values win. An empty result means that the model's frequencies are used.
std::vector<std::string> Kelvarulator::rootBranchFrequencies(Node *root_node) {
    std::vector<std::string> found;
    if (!root_node)
        return found;
    for (Neighbor *nei : root_node->neighbors) {
        auto freqs = nei->attributes.find("freqs");
        if (freqs != nei->attributes.end())
            found.push_back(freqs->second);
    }
    walk_subtree(tree->root, nullptr, [&](Node *node, Node *dad, Neighbor *via) {
        // The first node of the walk has no branch leading to it, so via is null there. A branch
        // touching root_node at either end has been read above; freqs on any other branch would
        // have no effect and therefore end the run.
        if (!via || node == root_node || dad == root_node || !via->attributes.count("freqs"))
            return;
        outError("The branch to the taxa " + side_taxa(node, dad) + " carries [&freqs=" +
                 via->attributes.at("freqs") +
                 "], but freqs set the state frequencies of the root sequence and are only read on a branch "
                 "leaving the root. Please move them to a branch leaving the root and try again!");
    });
    return found;
}

// Replaces the whole root sequence by a draw from the given frequencies, such as
// "0.1/0.2/0.3/0.4". One value per state is required, in the order of the state numbers.
void Kelvarulator::regenerateRootSequenceBranchSpecificModel(const std::string &freqs_text, int sequence_length,
                                                             std::vector<uint16_t> &root_seq) {
    std::cout << "Regenerate the root sequence according to user-defined state frequencies." << std::endl;
    std::vector<double> freqs;
    std::stringstream items(freqs_text);
    std::string item;
    while (std::getline(items, item, '/'))
        freqs.push_back(convert_double_with_distribution(item.c_str(), true));
    if (static_cast<int>(freqs.size()) != max_num_states)
        outError("The number of frequencies (" + convertIntToString(static_cast<int>(freqs.size())) +
                 ") is different from the number of states (" + convertIntToString(max_num_states) +
                 "). Please check and try again!");
    double sum = 0;
    int largest = 0;
    for (int i = 0; i < max_num_states; i++) {
        // A NaN or infinite value would spoil the sum, and a negative one would make the running
        // sums fall, which the binary search cannot handle.
        if (!std::isfinite(freqs[i]) || freqs[i] < 0)
            outError("The frequency " + convertDoubleToString(freqs[i]) + " in freqs=" + freqs_text +
                     " is not a non-negative number. Please check and try again!");
        sum += freqs[i];
        if (freqs[i] > freqs[largest])
            largest = i;
    }
    if (sum <= 0)
        outError("The frequencies freqs=" + freqs_text + " sum to 0. Please check and try again!");
    // Small rounding differences pass without a warning. Larger ones are scaled: 1/1/1/1 sums to 4
    // and becomes 0.25 each. The position of the largest value does not change through this.
    if (std::fabs(sum - 1) >= 1e-7) {
        outWarning("Normalizing state frequencies so that sum of them equals to 1.");
        for (double &f : freqs)
            f /= sum;
    }
    generateRandomSequenceFromStateFreqs(sequence_length, root_seq, freqs.data(), largest);
}

// ---------------------------------------------------------------------------------------
// FunDi and sequencing error
// ---------------------------------------------------------------------------------------

void Kelvarulator::selectAndPermuteSites(std::vector<FunDi_Item> &items, double proportion, int num_sites) {
    // Chooses the sites and gives each a new position among the chosen ones, other than its own. A
    // proportion of 0.25 and 1000 sites select 250, while 0.001 selects one and is refused.
    int k = static_cast<int>(std::round(proportion * num_sites));
    // a permutation without fixed points needs two sites, and a proportion of 1 leaves no
    // site outside it
    if (proportion >= 1 || k < 2)
        outError("The FunDi proportion " + convertDoubleToString(proportion) + " of --fundi selects " +
                 convertIntToString(k) + " of " + convertIntToString(num_sites) +
                 " sites; it must select at least two sites and be below 1. Please check and try again!");
    items.clear();
    std::vector<int> chosen;
    // Sites already taken are drawn again, so the chosen ones are distinct. The limit of 1000
    // attempts ends the run instead of letting it loop for long when few sites are free.
    std::vector<bool> taken(num_sites, false);
    for (int i = 0; i < k; i++) {
        int site = -1;
        for (int attempt = 0; attempt < 1000 && site < 0; attempt++) {
            int draw = random_int(num_sites);
            if (!taken[draw])
                site = draw;
        }
        if (site < 0)
            outError("Failed to select random sites for permutations (of FunDi model) after 1000 attempts");
        taken[site] = true;
        chosen.push_back(site);
    }
    // The pool holds the positions not yet given away. The loop stops before the last site, so the
    // pool has at least two entries at every draw and one of them differs from the site itself.
    std::vector<int> pool = chosen;
    for (int i = 0; i + 1 < k; i++) {
        int index = -1;
        for (int attempt = 0; attempt < 1000 && index < 0; attempt++) {
            int draw = random_int(static_cast<int>(pool.size()));
            if (pool[draw] != chosen[i])
                index = draw;
        }
        if (index < 0)
            outError("Failed to select a positions to permute the selected sites (of FunDi model) after 1000 attempts");
        items.push_back({chosen[i], pool[index]});
        pool.erase(pool.begin() + index);
    }
    int last = chosen[k - 1];
    // The last site may be left with its own position. It then swaps targets with the first item:
    // for 5, 9, 12 with 5 to 9 and 9 to 5, site 12 takes 9 and site 5 goes to 12. No site stays in
    // place.
    if (pool[0] == last) {
        items.push_back({last, items[0].new_position});
        items[0].new_position = last;
    } else
        items.push_back({last, pool[0]});
}

// Does nothing for a taxon outside the FunDi list. All states are recorded before any is written,
// because a target is itself a selected site, whose state would otherwise be lost. The use of at
// makes a position beyond the sequence throw.
void Kelvarulator::permuteSelectedSites(const std::vector<FunDi_Item> &items, Node *node) {
    const std::vector<std::string> &taxa = settings->kelvar_fundi_taxa;
    if (std::find(taxa.begin(), taxa.end(), node->name) == taxa.end())
        return;
    std::vector<uint16_t> &states = node->sequence->sequence_chunks[0];
    std::vector<uint16_t> recorded(items.size());
    for (size_t i = 0; i < items.size(); i++)
        recorded[i] = states.at(items[i].selected_site);
    for (size_t i = 0; i < items.size(); i++)
        states.at(items[i].new_position) = recorded[i];
}

// Delayed until the walk is over, so the permutation changes the leaves alone and is not
// inherited. The caller passes the root as its own dad, so that no branch is left out.
void Kelvarulator::processDelayedFundi(Node *node, Node *dad) {
    if (node->isLeaf() && node->name != ROOT_NAME)
        permuteSelectedSites(fundi_items, node);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            processDelayedFundi(nei->node, node);
}

// Collects the sites that one error probability applies to. segment_start turns a position in this
// chunk into one in the whole sequence, where the classes are recorded. Without recorded classes,
// all sites qualify.
void Kelvarulator::handleDNAerr(int segment_start, double error_prob, std::vector<uint16_t> &sequence,
                                GeneratorStream *rstream, int mixture_class) {
    std::vector<int> sites;
    bool all = mixture_class < 0 || site_specific_model_index.empty();
    for (int j = 0; j < static_cast<int>(sequence.size()); j++)
        if (all || site_specific_model_index[segment_start + j] == mixture_class)
            sites.push_back(j);
    changeSitesErrorModel(sites, sequence, rstream, error_prob);
}

// Changes a fixed number of sites, not a random one: 1000 sites with an error of 0.01 give exactly
// 10. The list of sites is used up in the process.
void Kelvarulator::changeSitesErrorModel(std::vector<int> &sites, std::vector<uint16_t> &sequence,
                                         GeneratorStream *rstream, double error_prob) {
    int k = static_cast<int>(std::round(sites.size() * error_prob));
    int changed = 0;
    while (changed < k) {
        // Gaps drawn below shorten the list without counting as changes, so it can run short. The
        // check also guarantees that at least one site is left for the draw.
        if (static_cast<int>(sites.size()) < k - changed)
            outError("Cannot select a site for changing state (to simulate Sequencing Error Model). The proportion of "
                     "error seems to be too high. You should try again with a smaller proportion of error!");
        int index = random_int(static_cast<int>(sites.size()), rstream);
        int site = sites[index];
        // Moving the last entry into the free place removes a site in constant time and keeps it
        // from being drawn twice.
        sites[index] = sites.back();
        sites.pop_back();
        uint16_t current = sequence[site];
        if (current == static_cast<uint16_t>(STATE_UNKNOWN))
            continue;
        uint16_t state = current;
        // Draws until the state differs from the present one. With a single state no such draw
        // exists, and the loop would not end.
        if (max_num_states > 1)
            while (state == current)
                state = static_cast<uint16_t>(random_int(max_num_states, rstream));
        sequence[site] = state;
        changed++;
    }
}

// ---------------------------------------------------------------------------------------
// Ascertainment correction: only variable sites
// ---------------------------------------------------------------------------------------

void Kelvarulator::estimateLengthRatio() {
    // Tells how many times more positions to simulate so that enough variable ones remain under
    // +ASC. Without +ASC the ratio stays 1. A ratio given by the user is taken as it is; otherwise
    // it follows from the probability of a constant site.
    length_ratio = 1.0;
    inverse_length_ratio = 1.0;
    if (!tree || !tree->getModel() || tree->getSubstName().find("+ASC") == std::string::npos)
        return;
    if (settings->optionGiven("--length-ratio")) {
        length_ratio = settings->kelvar_length_ratio;
    } else {
        double p = constantSiteProbability();
        // A probability that is not usable falls back to 2.1, which is the value the formula gives
        // for 0.5: 1 / 0.5 + 0.1. The added 0.1 leaves a margin, since the number of variable
        // sites varies by chance.
        if (!std::isfinite(p) || p > 1)
            length_ratio = 2.1;
        else if (p == 1)
            // no number of positions would ever give a variable site
            outError("Every site is constant under the model, so no alignment of only variable sites (+ASC) "
                     "can be simulated. Please check the model and the branch lengths and try again!");
        else
            length_ratio = 1 / (1 - p) + 0.1;
    }
    inverse_length_ratio = 1 / length_ratio;
}

// Entry x * n + s becomes the probability that every taxon below node shows state s, given that
// node has state x. This is the pruning recursion over the tree, run for all n constant patterns
// at once.
void Kelvarulator::constantSitePartials(Node *node, Node *dad, ModelSubst *model, int c, int k, double time_scale,
                                        std::vector<double> &partials) {
    int n = max_num_states;
    partials.assign(static_cast<size_t>(n) * n, 1.0);
    // A taxon shows its own state with certainty, hence the identity matrix. The children are
    // handled afterwards in any case, because a tree may have a taxon as its root.
    if (node->isLeaf() && node->name != ROOT_NAME)
        for (int x = 0; x < n; x++)
            for (int s = 0; s < n; s++)
                partials[x * n + s] = x == s ? 1.0 : 0.0;
    // Local to each call, since the recursion fills its own copies before this level has used them
    // up.
    std::vector<double> child, matrix(static_cast<size_t>(n) * n);
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        constantSitePartials(nei->node, node, model, c, k, time_scale, child);
        model->computeTransMatrix(nei->getLength(k) * time_scale, matrix.data(), c, -1);
        for (int x = 0; x < n; x++)
            for (int s = 0; s < n; s++) {
                double sum = 0;
                for (int y = 0; y < n; y++)
                    sum += matrix[x * n + y] * child[y * n + s];
                // The children evolve independently, so their probabilities multiply: two leaves
                // that each keep state x with 0.9 give 0.81.
                partials[x * n + s] *= sum;
            }
    }
}

// Sums the probability of a constant site over all pairs of mixture class and rate category, each
// weighted by its share, and adds the invariable sites. Scales and rates must match those used in
// the walk, or the length ratio misses its target.
double Kelvarulator::constantSiteProbability() {
    ModelSubst *model = tree->getModel();
    RateHeterogeneity *rates = tree->getRate();
    int n = max_num_states;
    bool mixture = model->isMixture();
    bool fused = mixture && model->isFused();
    int m = mixture ? model->getNMixtures() : 1;
    std::string rate_name = tree->getRateName();
    double p_invar = rates ? rates->getPInvar() : 0.0;
    // A proportion that is not a number would carry through the whole sum, so it counts as none.
    if (std::isnan(p_invar))
        p_invar = 0;
    // (weight, rate, length category) of the variable-site categories, as the walk draws them
    struct Category {
        double weight, rate;
        int index;
    };
    std::vector<Category> categories;
    // Under "+I" alone, the variable sites speed up to keep the mean rate at 1: a proportion of
    // 0.2 gives weight 0.8 and rate 1.25. With a proportion of 1 the rate is set to 0 to avoid
    // dividing by zero, and the zero weight drops the category below.
    if (rate_name.empty() || !rates)
        categories.push_back({1.0, 1.0, 0});
    else if (rate_name == "+I" && !mixture)
        categories.push_back({1 - p_invar, p_invar < 1 ? 1 / (1 - p_invar) : 0.0, 0});
    else
        for (int k = 0; k < rates->getNDiscreteRate(); k++)
            categories.push_back({rates->getProp(k), rates->getNRate() == 1 ? 1.0 : rates->getRate(k), k});
    if (rate_name.empty())
        p_invar = 0;
    double scale = settings->kelvar_branch_scale * partition_rate;
    std::vector<double> partials, freqs(n);
    double total = 0;
    for (int c = 0; c < m; c++) {
        // A component model whose total rate differs from 1 evolves faster or slower than the
        // others, so its time is stretched by that rate.
        double class_scale = 1.0;
        if (mixture) {
            ModelSubst *component = model->getMixtureClass(c);
            auto *markov = dynamic_cast<ModelMarkov *>(component);
            if (markov && std::fabs(markov->total_subst_rate - 1.0) > 1e-6)
                class_scale = markov->total_subst_rate;
        }
        model->getStateFrequency(freqs.data(), c);
        // In a fused mixture, class c belongs to category c and the category's weight already
        // covers both. Four classes with four categories then give 4 terms instead of 16.
        double class_weight = 1.0;
        if (mixture && !fused)
            class_weight = model->getMixtureWeight(c);
        for (const Category &category : categories) {
            if (fused && category.index != c)
                continue;
            if (category.weight <= 0)
                continue;
            constantSitePartials(tree->root, nullptr, model, c, category.index,
                                 scale * class_scale * category.rate, partials);
            double constant = 0;
            // Averages over the state at the root, x, and adds up the constant patterns, s.
            for (int x = 0; x < n; x++)
                for (int s = 0; s < n; s++)
                    constant += freqs[x] * partials[x * n + s];
            total += class_weight * category.weight * constant;
        }
    }
    // an invariable site is constant whatever the tree
    return total + p_invar;
}

// A mask entry holds the single state seen so far at a site, the unknown code while only gaps were
// seen, or -1 once two different states have occurred. count is the number of variable sites; the
// caller starts it at -1 to say that no leaf has been visited.
void Kelvarulator::createVariantStateMask(std::vector<int16_t> &mask, int &count, Node *node, Node *dad) {
    // Every site is checked at every leaf, even after enough variable sites are found: a scan
    // that stopped early would miss the sites that differ only at the leaves not yet visited,
    // and the kept sites would no longer follow the model conditioned on variability.
    if (node->isLeaf() && node->name != ROOT_NAME) {
        const std::vector<uint16_t> &states = node->sequence->sequence_chunks[0];
        // The first leaf supplies the starting states, so nothing is variable yet and the count
        // begins at 0.
        if (count == -1) {
            mask.assign(states.begin(), states.end());
            count = 0;
        } else {
            int16_t unknown = STATE_UNKNOWN;
            size_t end = std::min(states.size(), mask.size());
            for (size_t i = 0; i < end; i++) {
                int16_t state = static_cast<int16_t>(states[i]);
                // A variable site stays variable, and a gap says nothing about variation. The
                // states A, gap, A, C make the site variable only at C.
                if (mask[i] == -1 || mask[i] == state || state == unknown)
                    continue;
                // The first real state after gaps becomes the one to compare with; it does not
                // count as a difference.
                if (mask[i] == unknown) {
                    mask[i] = state;
                    continue;
                }
                mask[i] = -1;
                count++;
            }
        }
    }
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            createVariantStateMask(mask, count, nei->node, node);
}

// Every leaf is filtered with the same mask and the same limit, so the remaining columns still
// line up. A negative target keeps all variable sites; otherwise the first target ones are kept.
void Kelvarulator::getOnlyVariantSites(const std::vector<int16_t> &mask, Node *node, Node *dad, int target) {
    if (node->isLeaf() && node->name != ROOT_NAME) {
        std::vector<uint16_t> &states = node->sequence->sequence_chunks[0];
        std::vector<uint16_t> kept;
        kept.reserve(target > 0 ? target : mask.size());
        size_t end = std::min(states.size(), mask.size());
        for (size_t i = 0; i < end && (target < 0 || static_cast<int>(kept.size()) < target); i++)
            if (mask[i] == -1)
                kept.push_back(states[i]);
        states.swap(kept);
    }
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            getOnlyVariantSites(mask, nei->node, node, target);
}

void Kelvarulator::removeConstantSites() {
    // Undoes the enlargement made in setUp: 2100 sites with a ratio of 2.1 return to 1000.
    int target = static_cast<int>(std::round(expected_num_sites * inverse_length_ratio));
    std::vector<int16_t> mask;
    int count = -1;
    createVariantStateMask(mask, count, tree->root, tree->root);
    // Checked before any sequence is changed.
    if (count < target)
        outError("Unfortunately, after removing constant sites, the number of variant sites is less than the "
                 "expected sequence length. Please use --length-ratio <LENGTH_RATIO> to generate more abundant "
                 "sites and try again. The current <LENGTH_RATIO> is " +
                 convertDoubleToString(length_ratio));
    bool indels = settings->kelvar_insertion_ratio + settings->kelvar_deletion_ratio > 0;
    // With indels the alignment length is not fixed in advance, so all variable sites are kept and
    // their number becomes the column count that the writer uses.
    if (indels)
        seq_length_indels = count;
    auto start = std::chrono::steady_clock::now();
    getOnlyVariantSites(mask, tree->root, tree->root, indels ? -1 : target);
    std::cout << " - Time spent on copying only variant sites: " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << std::endl;
}

// ---------------------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------------------

void Kelvarulator::initializeStateMapping(int sites_per_state, Alignment *aln, std::vector<std::string> &mapping) {
    // The table is indexed by state and includes the unknown state, so every state up to that code
    // can be written by a plain lookup.
    mapping.resize(aln->STATE_UNKNOWN + 1);
    for (int s = 0; s <= aln->STATE_UNKNOWN; s++)
        mapping[s] = aln->convertStateBackStr(static_cast<PML::StateType>(s));
    // An unknown codon must take three characters like any other, or the columns after it would
    // shift.
    if (sites_per_state == 3)
        mapping[aln->STATE_UNKNOWN] = "---";
}

// A node without a name is written by its id. For a width of 6, "Cat" becomes "Cat" and three
// blanks in PHYLIP; in FASTA it gets ">" in front, and the last blank turns into the line break.
// The width must be at least 1.
std::string Kelvarulator::exportPreOutputString(Node *node, int output_format, int width) {
    std::string name = node->name.empty() ? convertIntToString(node->id) : node->name;
    name.resize(width, ' ');
    if (output_format == IN_FASTA) {
        name.back() = '\n';
        name = ">" + name;
    }
    return name;
}

// The order of the walk becomes the order of the records in the output.
void Kelvarulator::collectLeaves(Node *node, Node *dad, std::vector<Node *> &leaves) {
    if (node->isLeaf() && node->name != ROOT_NAME)
        leaves.push_back(node);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            collectLeaves(nei->node, node, leaves);
}

// An inner node is included only if it has a sequence chunk; the writer reads chunk 0 and would
// otherwise go past the end of an empty list.
void Kelvarulator::collectWrittenNodes(Node *node, Node *dad, std::vector<Node *> &nodes) {
    bool holds_sequence = node->sequence && !node->sequence->sequence_chunks.empty();
    if (node->name != ROOT_NAME && (node->isLeaf() || holds_sequence))
        nodes.push_back(node);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            collectWrittenNodes(nei->node, node, nodes);
}

// Derives the name of the file without gaps: "out.phy.gz" becomes "out.unaligned.fa.gz". The
// compression suffix has to go first, since it hides the format suffix. A name without these
// suffixes is only extended.
std::string Kelvarulator::unalignedFilePath(const std::string &output_filepath) const {
    std::string name = output_filepath;
    auto strip = [&name](const std::string &suffix) {
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            name.resize(name.size() - suffix.size());
    };
    if (settings->do_compression)
        strip(".gz");
    strip(settings->aln_output_format == IN_FASTA ? ".fa" : ".phy");
    return name + ".unaligned.fa" + (settings->do_compression ? ".gz" : "");
}

// Writes the aligned sequences and, if a second path is given, the same sequences without gaps.
// Both go through side files, which get their final names only after everything has been written
// and closed.
void Kelvarulator::writeSequencesToFile(const std::string &output_filepath, const std::string &unaligned_filepath) {
    std::vector<Node *> leaves;
    // --write-all: every node in walk order, each written as the walk reaches it, named as in
    // the tree written with internal names (by id where they have no name)
    if (settings->kelvar_write_internal_sequences)
        collectWrittenNodes(tree->root, nullptr, leaves);
    else
        collectLeaves(tree->root, nullptr, leaves);
    std::vector<std::string> mapping;
    initializeStateMapping(num_sites_per_state, tree->aln, mapping);
    int format = settings->aln_output_format == IN_FASTA ? IN_FASTA : IN_PHYLIP;
    // States are converted to characters here, so 333 codons give 999 columns. Without indels, the
    // number of sites before the enlargement for +ASC is restored, which equals the target of
    // removeConstantSites.
    int columns = (indelsOn() ? seq_length_indels
                              : static_cast<int>(std::round(expected_num_sites * inverse_length_ratio))) *
                  num_sites_per_state;

    // written under side names and renamed, so that no partial file ever has a final name
    struct Output {
        std::string path, partial;
        std::unique_ptr<std::ostream> stream;
    };
    bool compress = settings->do_compression;
    auto open = [compress](const std::string &path) {
        Output output{path, begin_side_file(path, path + ".writing"), nullptr};
        if (compress)
            output.stream.reset(new ogzstream(output.partial.c_str()));
        else
            output.stream.reset(new std::ofstream(output.partial.c_str()));
        return output;
    };
    auto close = [](Output &output) {
        // The state is read before closing as well as after, because buffered data may fail to
        // reach the disk only at the close.
        bool ok = static_cast<bool>(*output.stream);
        if (auto *gz = dynamic_cast<ogzstream *>(output.stream.get())) {
            gz->close();
            ok = ok && !gz->bad();
        } else {
            auto *file = static_cast<std::ofstream *>(output.stream.get());
            file->close();
            ok = ok && !file->fail();
        }
        return ok;
    };
    std::vector<Output> outputs;
    outputs.push_back(open(output_filepath));
    if (!unaligned_filepath.empty())
        outputs.push_back(open(unaligned_filepath));
    // All outputs are given up together. The streams are reset first, so that the files are closed
    // before they are dropped.
    auto fail = [&outputs](const std::string &path) {
        for (Output &output : outputs) {
            output.stream.reset();
            drop_side_file(output.partial);
        }
        outError("Cannot write to file " + path);
    };
    for (Output &output : outputs)
        if (!*output.stream)
            fail(output.path);
    std::ostream &out = *outputs[0].stream;
    if (format == IN_PHYLIP)
        out << leaves.size() << " " << columns << "\n";
    std::string line, characters;
    for (Node *leaf : leaves) {
        const std::vector<uint16_t> &states = leaf->sequence->sequence_chunks[0];
        characters.clear();
        for (uint16_t state : states)
            characters += mapping[state];
        // Gaps of the input alignment are laid over the characters before the second file is
        // derived, so both files agree for this taxon. A taxon without an entry is written as
        // simulated.
        auto input = input_msa.find(leaf->name);
        if (input != input_msa.end())
            exportSequenceWithGaps(0, input->second, characters);
        line = exportPreOutputString(leaf, format, max_length_taxa_name) + characters + '\n';
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        if (outputs.size() > 1) {
            // the sequence loses every gap character; a name keeps its own
            std::string stripped = characters;
            stripped.erase(std::remove(stripped.begin(), stripped.end(), '-'), stripped.end());
            std::string record = ">" + (leaf->name.empty() ? convertIntToString(leaf->id) : leaf->name) + "\n" +
                                 stripped + '\n';
            outputs[1].stream->write(record.data(), static_cast<std::streamsize>(record.size()));
        }
    }
    // All files are closed before the first is renamed, so a failed write in one of them leaves
    // neither under its final name.
    for (Output &output : outputs)
        if (!close(output))
            fail(output.path);
    for (Output &output : outputs)
        if (!finish_side_file(output.partial, output.path))
            fail(output.path);
}
