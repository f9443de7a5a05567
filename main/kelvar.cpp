// The driver of the sequence simulator: prepares the simulator for the given tree and model,
// prints the parameters and writes every requested alignment.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <memory>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <omp.h>

#include "alignment/alignment.h"
#include "alignment/superalignment.h"
#include "main/commands.h"
#include "main/phyloanalysis.h"
#include "main/kelvar.h"
#include "main/phylotesting_names.h"
#include "model/modelmixture.h"
#include "model/modelsubst.h"
#include "simulator/kelvarsettings.h"
#include "simulator/kelvarulator.h"
#include "simulator/kelvarulatorheterogeneity.h"
#include "simulator/kelvarulatorinvar.h"
#include "simulator/predefinedmutations.h"
#include "model/rateheterogeneity.h"
#include "tree/plain/mexttree.h"
#include "tree/search/morvanetree.h"
#include "tree/partitions/phylosupertree.h"
#include "utils/random.h"
#include "utils/checkpoint.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

double user_cpu_seconds() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1000000.0;
}

void showParameters(const KelvarSettings &settings, bool partitioned) {
    std::cout << " - Tree filepath: " << (settings.user_file ? settings.user_file : "") << std::endl;
    std::cout << " - Length of output sequences: " << settings.kelvar_sequence_length << std::endl;
    if (!settings.model_name.empty())
        std::cout << " - Model: " << (partitioned ? std::string("Partition model") : settings.model_name) << std::endl;
    std::cout << " - Number of output datasets: " << settings.kelvar_dataset_num << std::endl;
}

// The root sequence named by --root-seq, as state codes of the reference alignment aln. Its
// length becomes the simulated length (true is returned when that changed it); gaps and
// ambiguous characters become random states.
bool readAncestralSequence(KelvarSettings &settings, Alignment *aln, std::vector<uint16_t> &root_seq) {
    std::string type_text = settings.sequence_type ? settings.sequence_type : Alignment::getSeqTypeStr(aln->seq_type);
    std::vector<std::string> sequences;
    std::vector<std::string> names;
    {
        Alignment scratch;
        int nseq = 0, nsite = 0;
        scratch.extractSequences(settings.root_ref_seq_aln.c_str(), type_text.c_str(), sequences, nseq, nsite);
        names = scratch.getSeqNames();
    }
    std::string sequence;
    for (size_t i = 0; i < names.size() && i < sequences.size(); i++)
        if (names[i] == settings.root_ref_seq_name) {
            sequence = sequences[i];
            break;
        }
    if (sequence.empty())
        outError("Sequence name could not be found in the input alignment file.");
    bool changed = false;
    if (static_cast<int>(sequence.length()) != settings.kelvar_sequence_length) {
        settings.kelvar_sequence_length = static_cast<int>(sequence.length());
        outWarning("Sequence length is now set equally to the length of ancestral sequence.");
        changed = true;
    }
    int num_states = aln->getMaxNumStates();
    bool codon = aln->seq_type == PML::SEQ_CODON;
    int positions = codon ? settings.kelvar_sequence_length / 3 : settings.kelvar_sequence_length;
    root_seq.resize(positions);
    if (codon) {
        std::ostringstream errors;
        int num_error = 0;
        for (int i = 0; i < positions; i++)
            root_seq[i] = static_cast<uint16_t>(aln->getCodonStateTypeFromSites(
                aln->convertState(sequence[3 * i], PML::SEQ_DNA), aln->convertState(sequence[3 * i + 1], PML::SEQ_DNA),
                aln->convertState(sequence[3 * i + 2], PML::SEQ_DNA), settings.root_ref_seq_name, 3 * i, errors,
                num_error));
        if (num_error > 0)
            outError(errors.str());
    } else {
        for (int i = 0; i < positions; i++) {
            PML::StateType state = aln->convertState(sequence[i]);
            // a character that is no state, gap or ambiguity code of the data type means the
            // file holds another kind of data: drawing states for it would hide that
            if (state == 127)
                outError("Invalid character '" + std::string(1, sequence[i]) + "' at site " +
                         convertIntToString(i + 1) + " of the ancestral sequence " + settings.root_ref_seq_name);
            root_seq[i] = state >= static_cast<PML::StateType>(num_states) ? static_cast<uint16_t>(random_int(num_states))
                                                                           : static_cast<uint16_t>(state);
        }
    }
    outWarning("Using an ancestral sequence with base frequencies that are not compatible with the specification "
               "of the model may lead to unexpected results.");
    return changed;
}

void retrieveAncestralSequenceFromInputFile(Kelvarulator *simulator, std::vector<uint16_t> &root_seq) {
    if (readAncestralSequence(*simulator->settings, simulator->tree->aln, root_seq))
        simulator->refreshExpectedNumSites();
}

// The sequences of the mimicked alignment by name, whose gaps the output copies; empty when
// no gaps are to be copied.
std::map<std::string, std::string> loadInputMSA(Kelvarulator *simulator) {
    const KelvarSettings &settings = *simulator->settings;
    std::map<std::string, std::string> msa;
    if (settings.kelvar_inference_mode &&
        (simulator->tree->getSubstName().find("+ASC") != std::string::npos || simulator->tree->isSuperTree() ||
         settings.kelvar_insertion_ratio + settings.kelvar_deletion_ratio > 0)) {
        outWarning("Kelvar will not copy gaps from the input alignment into the output alignments in simulations "
                   "with Indels/Partitions/+ASC models.");
        return msa;
    }
    if (!settings.aln_file || settings.kelvar_no_copy_gaps)
        return msa;
    // allele counts (PoMo) have no sequence text whose gaps could be copied
    if (detectInputFile(settings.aln_file) == IN_COUNTS)
        return msa;
    Alignment *aln = simulator->tree->aln;
    std::string type_text = settings.sequence_type ? settings.sequence_type : Alignment::getSeqTypeStr(aln->seq_type);
    std::vector<std::string> sequences, names;
    {
        Alignment scratch;
        int nseq = 0, nsite = 0;
        scratch.extractSequences(settings.aln_file, type_text.c_str(), sequences, nseq, nsite);
        names = scratch.getSeqNames();
    }
    long output_characters = static_cast<long>(simulator->num_sites_per_state) *
                             std::lround(simulator->expected_num_sites * simulator->inverse_length_ratio);
    if (!sequences.empty() && static_cast<long>(sequences[0].length()) != output_characters)
        outWarning("The sequence length of the input alignment is unequal to that of that simulated sequences. Thus, "
                   "only gaps in the first MIN(input_sequence_length, simulated_sequence_length) sites are copied.");
    for (size_t i = 0; i < names.size() && i < sequences.size(); i++)
        msa.insert(std::make_pair(names[i], sequences[i]));
    return msa;
}

// The ordinary analysis of the input alignment; its model and tree are the ones simulated.
void inferInputParameters(Params &params, Checkpoint *checkpoint, MorvaneTree *&tree, Alignment *&alignment) {
    // without a given model the analysis selects one
    if (!commandLineHasOption(params.command_line, "-m") || params.model_name == "TEST" || params.model_name == "OX")
        params.model_name.clear();
    // the fit must give a tree to simulate on, which a mixture of trees is not
    check_analysis_settings(params);
    runPhyloAnalysis(params, checkpoint, tree, alignment);
    if (!tree || !tree->getModel() || !tree->aln)
        outError("The analysis of the input alignment gave no tree and model to simulate from");
    params.model_name = tree->getModelNameParams(true);
    if (!params.user_file) {
        static std::string tree_file;
        tree_file = params.out_prefix ? std::string(params.out_prefix) + ".treefile"
                                      : std::string(params.aln_file) + ".treefile";
        params.user_file = &tree_file[0];
    }
    if (commandLineHasOption(params.command_line, "--length"))
        return;
    params.kelvar_sequence_length = tree->aln->getNSite() * (tree->aln->seq_type == PML::SEQ_CODON ? 3 : 1);
}

// Newick with branch lengths and no trailing line break, written whole or not at all.
void writeNewickFile(MorvaneTree *tree, const std::string &file) {
    write_output_file(file, [tree](std::ostream &out) { tree->printTree(out, WT_BR_LEN); });
}

} // namespace

std::string unrootedTreeFileName(const std::string &tree_file) {
    // only the file-name component is cut, so a dot in a directory name never moves the
    // output into another directory
    size_t slash = tree_file.find_last_of('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = tree_file.find_last_of('.');
    std::string kept = dot == std::string::npos || dot < base ? tree_file.substr(0, base) : tree_file.substr(0, dot + 1);
    return kept + "unrooted.treefile";
}

void unrootTree(Kelvarulator *simulator) {
    const KelvarSettings &settings = *simulator->settings;
    MorvaneTree *tree = simulator->tree;
    std::string file = unrootedTreeFileName(settings.user_file ? settings.user_file : "");
    if (tree->rooted) {
        std::cout << "Unrooting the input tree" << std::endl;
        tree->forceConvertingToUnrooted();
        std::cout << "Outputting the unrooted tree to " << file << std::endl;
    } else {
        outWarning("The input tree is unrooted, thus, not needing to unroot it.");
    }
    writeNewickFile(tree, file);
}

void updateInternalNodeName(Node *node, Node *dad) {
    if (!node->isLeaf() && node->name.empty())
        node->name = convertIntToString(node->id);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            updateInternalNodeName(nei->node, node);
}

void outputTreeWithInternalNames(Kelvarulator *simulator) {
    MorvaneTree *tree = simulator->tree;
    updateInternalNodeName(tree->root, nullptr);
    std::string file = simulator->settings->kelvar_output_filename + ".full.treefile";
    writeNewickFile(tree, file);
    std::cout << "A tree (with internal node names) has been outputted to " << file << std::endl;
}

namespace {

// Reads the mutation file onto the tree and locks every site a mutation names.
void setUpPredefinedMutations(Kelvarulator *simulator, KelvarSettings &settings) {
    if (settings.kelvar_insertion_ratio + settings.kelvar_deletion_ratio > 0 || settings.partition_file) {
        outWarning("Ignore predefined mutations in the input tree since it is not supported in simulations with "
                   "Indels or Partition models.");
        settings.include_pre_mutations = false;
        return;
    }
    MorvaneTree *tree = simulator->tree;
    std::cout << "Predefined mutations detected" << std::endl;
    if (!settings.mutation_file.empty()) {
        auto entries = readMutations(settings.mutation_file);
        if (!entries.empty())
            addMutations2Tree(entries, tree);
    }
    std::vector<bool> mask(simulator->expected_num_sites, false);
    getLockedSites(tree->root, nullptr, mask, tree->aln, settings.site_starting_index);
    simulator->site_locked_vec = mask;
}

// Internal sequences cannot be written beside partitions (each partition has a tree of its
// own), beside +ASC (the leaves keep only their variable sites, the internal nodes all) or
// with FunDi on several threads: the run goes on with the leaves only.
void dropInternalSequencesWhereUnavailable(KelvarSettings &settings, bool partitioned, bool ascertainment,
                                           int threads) {
    if (!settings.kelvar_write_internal_sequences ||
        !(ascertainment || partitioned || (!settings.kelvar_fundi_taxa.empty() && threads != 1)))
        return;
    outWarning("Could not write out the internal sequences when using partition, ASC models, or FunDi model with "
               "multithreading. Only sequences at tips will be written to the output file.");
    settings.kelvar_write_internal_sequences = false;
}

// params is the program's record, which the trees and models of the simulation read.
void generateMultipleAlignmentsFromSingleTree(Kelvarulator *simulator, KelvarSettings &settings, Params &params) {
    MPIHelper &mpi = MPIHelper::getInstance();
    int processes = mpi.getNumProcesses();
    if (settings.kelvar_dataset_num < processes)
        outError("You are employing more MPI processes (" + convertIntToString(processes) +
                 ") than the number of alignments (" + convertIntToString(settings.kelvar_dataset_num) +
                 "). Please reduce the number of MPI processes to save the computational resources and try again!");
    // threads share the sites of one alignment; AUTO keeps one
    int threads = settings.num_threads > 1 ? settings.num_threads : 1;
    if (settings.kelvar_insertion_ratio + settings.kelvar_deletion_ratio > 0 && settings.num_threads != 1) {
        outWarning("OpenMP has not yet been supported in simulations with Indels. Kelvar is now using a single "
                   "thread for this simulation.");
        // the trees' likelihood code checks the thread setting as well
        params.num_threads = settings.num_threads = 1;
        threads = 1;
    }
    if (processes == 1)
        std::cout << " - Number of threads: " << threads << std::endl;
    else {
        std::cout << " - Number of threads per MPI process: " << threads << std::endl;
        std::cout << " - Number of threads for MPI processes: " << threads * processes << std::endl;
    }
    // FERROW lists each sequence's differences from a reference, which needs the whole
    // alignment: it is simulated as PHYLIP and converted once written
    bool ferrow = settings.aln_output_format == IN_FERROW;
    bool ascertainment = simulator->tree->getSubstName().find("+ASC") != std::string::npos;
    if (settings.do_compression && ferrow) {
        outWarning("Compression is not supported when outputting FERROW format. Kelvar will output file in normal "
                   "format.");
        settings.do_compression = false;
    }
    if (threads != 1 && settings.no_merge) {
        if (settings.kelvar_openmp_alg == 1) {
            if (simulator->tree->isSuperTree() || !settings.kelvar_fundi_taxa.empty() || ascertainment || ferrow) {
                outWarning("Cannot skip merging sequence chunks in simulations with FunDi, Partitions, +ASC models, "
                           "or when outputting alignment in FERROW format. Kelvar will concatenate sequence chunks "
                           "from intermediate files into a single output file.");
                settings.no_merge = false;
            }
        } else {
            outWarning("Ignore --no-merge option as it is only appliable for Kelvar-OpenMP-EM algorithm.");
        }
    }
    dropInternalSequencesWhereUnavailable(settings, simulator->tree->isSuperTree(), ascertainment, threads);
    if (settings.kelvar_single_output) {
        // every alignment goes to its own file
        settings.kelvar_single_output = false;
        if (settings.kelvar_dataset_num > 1) {
            if (settings.kelvar_openmp_alg == 1 && settings.no_merge)
                outWarning("Ignore --single-output option since it is not supported if using with --no-merge "
                           "option.");
            else if (ferrow)
                outWarning("Ignore --single-output option since it is not supported when outputting FERROW format.");
            else
                outWarning("Ignore --single-output option since it is not supported in Morvane version with MPI. "
                           "Alignments will be outputted in separated files.");
        }
    }
    // the models' side files follow the output format as well
    if (ferrow)
        params.aln_output_format = settings.aln_output_format = IN_PHYLIP;
    InputType format = settings.aln_output_format == IN_FASTA ? IN_FASTA : IN_PHYLIP;
    std::vector<uint16_t> root;
    if (!settings.root_ref_seq_name.empty())
        retrieveAncestralSequenceFromInputFile(simulator, root);
    if (settings.include_pre_mutations)
        setUpPredefinedMutations(simulator, settings);
    for (int i = mpi.getProcessID(); i < settings.kelvar_dataset_num; i += processes) {
        std::string name = settings.kelvar_output_filename;
        if (settings.kelvar_dataset_num > 1)
            name += "_" + convertIntToString(i + 1);
        std::string file = getOutputNameWithExt(format, name);
        if (settings.do_compression)
            file += ".gz";
        generatePartitionAlignmentFromSingleSimulator(simulator, root, file);
        if (ferrow) {
            Alignment converter;
            converter.seq_type = simulator->tree->aln->seq_type;
            converter.extractFerrowFile(name, IN_PHYLIP);
            remove_output_file(file);
            file = getOutputNameWithExt(IN_FERROW, name);
            std::cout << "An alignment written to " << file << std::endl;
        } else if (settings.no_merge && !std::ifstream(file.c_str()).good()) {
            // the threads' files were kept apart: name those instead of a file that is not there
            int pieces = 0;
            while (std::ifstream(simulator->threadFilePath(file, pieces).c_str()).good())
                pieces++;
            std::cout << "An alignment has been written to files: " << simulator->threadFilePath(file, 0) << " - "
                      << simulator->threadFilePath(file, std::max(pieces, 1) - 1) << std::endl
                      << std::endl;
            if (settings.delete_output)
                for (int t = 0; t < pieces; t++)
                    remove_output_file(simulator->threadFilePath(file, t));
        } else
            std::cout << "An alignment written to " << file << std::endl;
        if (settings.kelvar_insertion_ratio + settings.kelvar_deletion_ratio > 0 &&
            !settings.kelvar_no_export_sequence_wo_gaps)
            std::cout << "Unaligned sequences written to " << simulator->unalignedFilePath(file) << std::endl;
        // runs that only need the side outputs (or the run time) keep no alignment
        if (settings.delete_output)
            remove_output_file(file);
    }
    // internal nodes get names so that the written internal sequences can be placed in it
    if (settings.kelvar_write_internal_sequences)
        outputTreeWithInternalNames(simulator);
}

// ---- partitions: each partition is simulated on its own tree with its own model, and the
// partitions of one sequence type are joined at their site positions into one alignment

void collectLeafNodes(Node *node, Node *dad, std::vector<Node *> &leaves) {
    if (node->isLeaf() && node->name != ROOT_NAME)
        leaves.push_back(node);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            collectLeafNodes(nei->node, node, leaves);
}

double totalTreeLength(Node *node, Node *dad) {
    double sum = 0;
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            sum += nei->length + totalTreeLength(nei->node, node);
    return sum;
}

// Rows by taxon name, written whole or not at all.
void writeJoinedAlignment(const std::string &file, const std::vector<std::string> &names,
                          const std::map<std::string, std::string> &rows, InputType format) {
    size_t width = 10;
    for (const std::string &name : names)
        width = std::max(width, name.length() + 1);
    write_output_file(file, [&](std::ostream &out) {
        if (format == IN_PHYLIP)
            out << names.size() << " " << (names.empty() ? 0 : rows.at(names[0]).size()) << "\n";
        for (const std::string &name : names) {
            if (format == IN_FASTA)
                out << ">" << name << "\n";
            else
                out << name << std::string(width - name.length(), ' ');
            out << rows.at(name) << "\n";
        }
    });
}

// One partition of a partitioned simulation: its tree (with its model), its columns in the
// joined output and the definition that names its file and sequence type. A borrowed tree is
// a copy made for the simulation that shares the fitted tree's model (see borrowFittedTree).
struct SimulatedPartition {
    MorvaneTree *tree = nullptr;
    Alignment *definition = nullptr;
    std::vector<int> sites;
    int sites_per_state = 1;
    double rate = 1.0;
    bool borrowed = false;
};

// The columns of a partition from its site list; a codon partition lists nucleotide columns,
// three per simulated codon. A partition without a site list (or "*") covers its own sites
// from the first column. bound is the last column that a range open to the end reaches.
void partitionColumns(SimulatedPartition &part, int bound) {
    Alignment *partition = part.definition;
    part.sites_per_state = part.tree->aln->seq_type == PML::SEQ_CODON ? 3 : 1;
    std::string text = partition->sites;
    int own_columns = partition->getNSite() * part.sites_per_state;
    if ((text.empty() || text == "*") && own_columns > 0)
        text = "1-" + convertIntToString(own_columns);
    // read as plain columns: the codon reading of the partition's own alignment would count
    // codons
    Alignment columns;
    extractSiteID(&columns, text.c_str(), part.sites, false, std::max(bound, own_columns), true);
    if (part.sites.empty())
        outError("Empty position range for partition ", partition->name);
    if (part.sites.size() % part.sites_per_state != 0)
        outError("Sequence length of Codon must be divisible by 3. Please check & try again!");
}

void simulateAndWritePartitions(KelvarSettings &settings, Params &params, std::vector<SimulatedPartition> &parts,
                                const std::vector<std::string> &row_order);

// FunDi, root sequences and internal sequences with partitions: internal sequences are
// dropped with a warning; the other two work per partition.
void settlePartitionOptions(KelvarSettings &settings) {
    dropInternalSequencesWhereUnavailable(settings, true, false, 1);
}

// The leaf names below node in walk order (depth first, children in neighbour order).
std::vector<std::string> leafNamesInWalkOrder(Node *node) {
    std::vector<Node *> leaves;
    collectLeafNodes(node, nullptr, leaves);
    std::vector<std::string> names;
    for (Node *leaf : leaves)
        names.push_back(leaf->name);
    return names;
}

// The rows of a partitioned simulation: the leaves of the first tree (of the tree file, or the
// first fitted partition tree) in walk order, where a taxon that only a later partition tree has
// is grafted into that tree as the sister of its second taxon (by number), on branches of
// length 0, and so written next to it.
std::vector<std::string> combinedRowOrder(MorvaneTree &combined, const std::vector<SimulatedPartition> &parts) {
    std::vector<std::string> super_taxa_names;
    combined.getTaxaName(super_taxa_names);
    super_taxa_names.erase(std::remove(super_taxa_names.begin(), super_taxa_names.end(), std::string(ROOT_NAME)),
                           super_taxa_names.end());
    int next_id = combined.nodeNum;
    for (size_t i = 1; i < parts.size(); i++) {
        std::vector<std::string> names;
        parts[i].tree->getTaxaName(names);
        for (const std::string &name : names) {
            if (name == ROOT_NAME || super_taxa_names.empty() ||
                std::find(super_taxa_names.begin(), super_taxa_names.end(), name) != super_taxa_names.end())
                continue;
            Node *sister = combined.findLeafName(super_taxa_names[super_taxa_names.size() > 1 ? 1 : 0]);
            if (sister && !sister->neighbors.empty()) {
                Node *neighbour = sister->neighbors[0]->node;
                Node *inner = new Node(next_id++);
                Node *leaf = new Node(next_id++, name.c_str());
                sister->updateNeighbor(neighbour, inner, 0.0);
                neighbour->updateNeighbor(sister, inner, 0.0);
                inner->addNeighbor(neighbour, 0.0);
                inner->addNeighbor(sister, 0.0);
                inner->addNeighbor(leaf, 0.0);
                leaf->addNeighbor(inner, 0.0);
            }
            super_taxa_names.push_back(name);
        }
    }
    return leafNamesInWalkOrder(combined.root);
}

// A partition tree of shared branch lengths (-q, -p) is a plain likelihood tree; the
// simulator works on a copy of its topology and lengths that shares the fitted model, the
// alignment and the pattern likelihoods. Its lengths already carry the partition's rate.
MorvaneTree *borrowFittedTree(Params &params, PhyloTree *fitted) {
    MorvaneTree *copy = new MorvaneTree();
    copy->copyPhyloTree(fitted);
    copy->setParams(&params);
    copy->setModelFactory(fitted->getModelFactory());
    copy->setModel(fitted->getModel());
    copy->setRate(fitted->getRate());
    copy->borrowPatternCategoryBuffer(fitted);
    return copy;
}

// Deletes the copy without what it shares with the fitted tree.
void releaseBorrowedTree(MorvaneTree *copy) {
    copy->setModelFactory(nullptr);
    copy->returnPatternCategoryBuffer();
    delete copy;
}

// Mimicking a partitioned alignment: every partition is simulated on its fitted tree with its
// fitted model, at its own columns.
void simulateInferredPartitions(KelvarSettings &settings, Params &params, MorvaneTree *inferred) {
    settlePartitionOptions(settings);
    outWarning("Kelvar will not copy gaps from the input alignment into the output alignments in simulations with "
               "Indels/Partitions/+ASC models.");
    auto *super_tree = dynamic_cast<PhyloSuperTree *>(inferred);
    auto *super_aln = dynamic_cast<SuperAlignment *>(inferred->aln);
    if (!super_tree || !super_aln || super_aln->partitions.size() != super_tree->size())
        outError("The analysis of the partitioned alignment gave no partition trees to simulate from");
    std::vector<SimulatedPartition> parts(super_tree->size());
    int bound = 0;
    for (size_t i = 0; i < parts.size(); i++)
        bound += super_aln->partitions[i]->getNSite() *
                 (super_aln->partitions[i]->seq_type == PML::SEQ_CODON ? 3 : 1);
    int length = 0;
    for (size_t i = 0; i < parts.size(); i++) {
        SimulatedPartition &part = parts[i];
        PhyloTree *fitted = super_tree->at(i);
        part.tree = dynamic_cast<MorvaneTree *>(fitted);
        if (!part.tree) {
            part.tree = borrowFittedTree(params, fitted);
            part.borrowed = true;
        }
        part.definition = super_aln->partitions[i];
        partitionColumns(part, bound);
        if (static_cast<int>(part.sites.size()) != part.definition->getNSite() * part.sites_per_state)
            outError("The site list of partition " + part.definition->name + " does not match its " +
                     convertIntToString(part.definition->getNSite()) + " sites");
        length += static_cast<int>(part.sites.size());
    }
    if (!settings.optionGiven("--length"))
        settings.kelvar_sequence_length = length;
    std::vector<std::string> row_order;
    if (super_tree->isSuperTreeUnlinked()) {
        // separate topologies leave no tree of the whole data: the rows are those of the first
        // partition tree with the other partitions' taxa grafted on, as from a tree file
        MorvaneTree combined;
        combined.copyTree(parts[0].tree);
        row_order = combinedRowOrder(combined, parts);
    } else {
        row_order = leafNamesInWalkOrder(super_tree->root);
    }
    simulateAndWritePartitions(settings, params, parts, row_order);
    for (SimulatedPartition &part : parts)
        if (part.borrowed)
            releaseBorrowedTree(part.tree);
}

void simulatePartitions(KelvarSettings &settings, Params &params) {
    if (!settings.user_file)
        outError("Please supply a tree file by -t <TREE_FILEPATH>");
    settlePartitionOptions(settings);
    // separate branch lengths or separate topologies: partition i reads tree line i
    bool own_trees = settings.partition_type == PARTITION_EDGE_UNLINKED ||
                     settings.partition_type == PARTITION_TOPOLOGY_UNLINKED;
    SuperAlignment super(params, detectSeqTypeName);
    // reading the partitions lowers the thread count to the number of partitions
    settings.num_threads = params.num_threads;
    int num_parts = static_cast<int>(super.partitions.size());
    std::vector<SimulatedPartition> parts(num_parts);
    double inverse_tree_length = 1;
    if (settings.partition_type == PARTITION_EDGE_PROPORTIONAL) {
        MorvaneTree whole;
        bool is_rooted = false;
        whole.readTree(settings.user_file, is_rooted);
        inverse_tree_length = 1 / totalTreeLength(whole.root, nullptr);
    }
    double rate_sum = 0, site_sum = 0;
    if (own_trees)
        std::cout << " Loading partition trees one by one. Each tree should be specified in a single line in the input "
                     "tree file."
                  << std::endl;
    for (int i = 0; i < num_parts; i++) {
        Alignment *partition = super.partitions[i];
        SimulatedPartition &part = parts[i];
        part.tree = Kelvarulator::loadPartitionTree(settings, &params, own_trees ? i : 0, partition);
        part.definition = partition;
        partitionColumns(part, 0);
        if (settings.partition_type == PARTITION_EDGE_PROPORTIONAL) {
            if (!(partition->tree_length > 0))
                outError("Please specify tree length for each partition in the input NEXUS file.");
            part.rate = partition->tree_length * inverse_tree_length;
            rate_sum += part.sites.size() * part.rate;
            site_sum += part.sites.size();
        }
    }
    if (settings.partition_type == PARTITION_EDGE_PROPORTIONAL) {
        double factor = site_sum / rate_sum;
        if (factor > 1.0001 || factor < 0.9999) {
            outWarning("Partitions' rates are normalized so that sum of (partition_rate*partition_sequence_length) of "
                       "all partitions is 1.");
            for (SimulatedPartition &part : parts)
                part.rate *= factor;
        }
    }
    MorvaneTree combined;
    bool is_rooted = false;
    combined.readTree(settings.user_file, is_rooted);
    simulateAndWritePartitions(settings, params, parts, combinedRowOrder(combined, parts));
    for (SimulatedPartition &part : parts) {
        delete part.tree->aln;
        delete part.tree;
    }
}

// The root sequence over all partitions' columns (all of one sequence type), or empty.
std::vector<uint16_t> readPartitionedAncestralSequence(KelvarSettings &settings,
                                                       const std::vector<SimulatedPartition> &parts,
                                                       int columns) {
    std::vector<uint16_t> root;
    if (settings.root_ref_seq_name.empty())
        return root;
    Alignment *reference = parts[0].tree->aln;
    for (const SimulatedPartition &part : parts)
        if (part.tree->aln->seq_type != reference->seq_type)
            outError("To load ancestral sequence from a file, all partitions must use the same sequence_type.");
    readAncestralSequence(settings, reference, root);
    if (static_cast<int>(root.size()) != columns / parts[0].sites_per_state)
        outError("The length of the ancestral sequence must be equal to the total length of all partitions");
    return root;
}

// The states of the root sequence at a partition's own positions, in order.
std::vector<uint16_t> partitionRootSequence(const std::vector<uint16_t> &root, const SimulatedPartition &part) {
    std::vector<uint16_t> states;
    if (root.empty())
        return states;
    for (size_t k = 0; k * part.sites_per_state < part.sites.size(); k++)
        states.push_back(root[part.sites[k * part.sites_per_state] / part.sites_per_state]);
    return states;
}

void simulateAndWritePartitions(KelvarSettings &settings, Params &params, std::vector<SimulatedPartition> &parts,
                                const std::vector<std::string> &row_order) {
    int num_parts = static_cast<int>(parts.size());
    int length = 0, total_columns = 0;
    for (SimulatedPartition &part : parts) {
        length += static_cast<int>(part.sites.size());
        for (int site : part.sites)
            total_columns = std::max(total_columns, site + 1);
    }
    if (length != settings.kelvar_sequence_length) {
        settings.kelvar_sequence_length = length;
        outWarning("The sequence_length is now set equally to the total length of all partitions");
    }
    std::cout << " - Tree filepath: " << settings.user_file << std::endl
              << " - Length of output sequences: " << settings.kelvar_sequence_length << std::endl
              << " - Model: Partition model" << std::endl
              << " - Number of output datasets: " << settings.kelvar_dataset_num << std::endl;
    std::vector<uint16_t> root = readPartitionedAncestralSequence(settings, parts, total_columns);
    if (settings.num_threads > 1)
        outWarning("Partitions are simulated on a single thread in this build");
    int threads = settings.num_threads;
    // the trees' likelihood code checks the thread setting as well
    params.num_threads = settings.num_threads = 1;

    // groups: the partitions of one sequence type (and number of states)
    std::vector<int> group_of(num_parts, -1);
    std::vector<std::vector<int>> groups;
    for (int i = 0; i < num_parts; i++) {
        if (group_of[i] >= 0)
            continue;
        group_of[i] = static_cast<int>(groups.size());
        groups.push_back({i});
        for (int j = i + 1; j < num_parts; j++)
            if (group_of[j] < 0 && parts[j].tree->aln->seq_type == parts[i].tree->aln->seq_type &&
                parts[j].tree->aln->num_states == parts[i].tree->aln->num_states &&
                parts[j].definition->alignment_file == parts[i].definition->alignment_file) {
                group_of[j] = group_of[i];
                groups.back().push_back(j);
            }
    }
    std::vector<std::string> suffixes(groups.size());
    for (size_t g = 0; g < groups.size() && groups.size() > 1; g++) {
        Alignment *first = parts[groups[g][0]].tree->aln;
        // the type as the partition definitions name it
        std::string type = parts[groups[g][0]].definition->seq_type_name;
        if (type.empty())
            type = Alignment::getSeqTypeStr(first->seq_type);
        if (first->seq_type == PML::SEQ_MORPH)
            type += convertIntToString(first->num_states);
        suffixes[g] = "_" + type;
    }
    // groups of the same type from different files would share a name
    for (size_t g = 0; g < groups.size(); g++)
        for (size_t h = 0; h < g; h++)
            if (suffixes[h] == suffixes[g])
                suffixes[g] += "_" + convertIntToString(static_cast<int>(g) + 1);

    InputType format = settings.aln_output_format == IN_FASTA ? IN_FASTA : IN_PHYLIP;
    bool indels = settings.kelvar_insertion_ratio + settings.kelvar_deletion_ratio > 0;
    MPIHelper &mpi = MPIHelper::getInstance();
    for (int a = mpi.getProcessID(); a < settings.kelvar_dataset_num; a += mpi.getNumProcesses()) {
        std::string name = settings.kelvar_output_filename;
        if (settings.kelvar_dataset_num > 1)
            name += "_" + convertIntToString(a + 1);
        std::vector<std::map<std::string, std::vector<uint16_t>>> states(num_parts);
        for (int i = 0; i < num_parts; i++) {
            int num_states = static_cast<int>(parts[i].sites.size()) / parts[i].sites_per_state;
            Kelvarulator *simulator = new Kelvarulator(settings, &params, parts[i].tree, num_states, parts[i].rate);
            if (settings.kelvar_inference_mode && settings.kelvar_rate_heterogeneity != 2 &&
                simulator->canApplyPosteriorRateHeterogeneity())
                simulator->extractPatternPosteriorRates();
            std::vector<uint16_t> part_root = partitionRootSequence(root, parts[i]);
            generatePartitionAlignmentFromSingleSimulator(simulator, part_root, "");
            std::vector<Node *> leaves;
            collectLeafNodes(simulator->tree->root, nullptr, leaves);
            for (Node *leaf : leaves)
                states[i][leaf->name] = leaf->sequence->sequence_chunks[0];
            delete simulator;
        }
        for (size_t g = 0; g < groups.size(); g++) {
            int columns = 0;
            // every taxon of the combined tree has a row, unknown where its partitions lack it;
            // a taxon of no combined tree still keeps its states, after the others
            std::vector<std::string> names = row_order;
            for (int i : groups[g]) {
                for (int site : parts[i].sites)
                    columns = std::max(columns, site + 1);
                for (auto &leaf : states[i])
                    if (std::find(names.begin(), names.end(), leaf.first) == names.end())
                        names.push_back(leaf.first);
            }
            Alignment *first = parts[groups[g][0]].tree->aln;
            int per_state = parts[groups[g][0]].sites_per_state;
            std::vector<std::string> mapping;
            Kelvarulator::initializeStateMapping(per_state, first, mapping);
            // Insertions lengthen a partition: the sites beyond its own count follow its last
            // column, so every later column moves right by as many.
            std::map<int, int> widened_after;
            if (indels) {
                std::cout << std::endl << "Actual sequence length of partitions (due to Indels):" << std::endl;
                for (int i : groups[g]) {
                    size_t own = parts[i].sites.size() / per_state, actual = 0;
                    for (auto &leaf : states[i])
                        actual = std::max(actual, leaf.second.size());
                    std::cout << parts[i].definition->name << ": " << actual * per_state << std::endl;
                    if (actual > own)
                        widened_after[*std::max_element(parts[i].sites.begin(), parts[i].sites.end())] = i;
                }
            }
            // taxa are joined at once, each into its own row; the simulated states are only read
            std::vector<std::string> joined(names.size());
#pragma omp parallel for num_threads(std::max(1, threads)) schedule(static)
            for (size_t t = 0; t < names.size(); t++) {
                const std::string &taxon = names[t];
                std::string row(columns, mapping[first->STATE_UNKNOWN][0]);
                for (int i : groups[g]) {
                    auto found = states[i].find(taxon);
                    if (found == states[i].end())
                        continue;
                    const std::vector<int> &sites = parts[i].sites;
                    for (size_t k = 0; k < found->second.size() && (k + 1) * per_state <= sites.size(); k++) {
                        const std::string &text = mapping[found->second[k]];
                        for (int c = 0; c < per_state; c++)
                            row[sites[k * per_state + c]] = text[c];
                    }
                }
                if (!widened_after.empty()) {
                    std::string widened;
                    for (int column = 0; column < columns; column++) {
                        widened += row[column];
                        auto extra = widened_after.find(column);
                        if (extra == widened_after.end())
                            continue;
                        const SimulatedPartition &part = parts[extra->second];
                        size_t own = part.sites.size() / per_state, actual = 0;
                        for (auto &leaf : states[extra->second])
                            actual = std::max(actual, leaf.second.size());
                        auto found = states[extra->second].find(taxon);
                        for (size_t k = own; k < actual; k++)
                            widened += found == states[extra->second].end() || k >= found->second.size()
                                           ? mapping[first->STATE_UNKNOWN].substr(0, per_state)
                                           : mapping[found->second[k]].substr(0, per_state);
                    }
                    row.swap(widened);
                }
                joined[t].swap(row);
            }
            std::map<std::string, std::string> rows;
            for (size_t t = 0; t < names.size(); t++)
                rows[names[t]].swap(joined[t]);
            std::string file = getOutputNameWithExt(format, name + suffixes[g]);
            writeJoinedAlignment(file, names, rows, format);
            std::cout << "An alignment written to " << file << std::endl;
            if (settings.delete_output)
                remove_output_file(file);
        }
    }
    params.num_threads = settings.num_threads = threads;
}

// The simulator owns neither its tree nor the tree's alignment shell.
void deleteSimulator(Kelvarulator *simulator) {
    MorvaneTree *tree = simulator->tree;
    Alignment *aln = tree->aln;
    delete simulator;
    delete tree;
    delete aln;
}

void executeSimulation(Params &params, MorvaneTree *inferred_tree) {
    std::cout << "[Alignment Simulator] Executing" << std::endl;
    // the simulation reads its settings from here on; params is only handed to the trees and
    // models it builds
    KelvarSettings settings = KelvarSettings::fromParams(params);
    // the posterior options need an input alignment
    if (!settings.kelvar_inference_mode && settings.kelvar_rate_heterogeneity != 2) {
        settings.kelvar_rate_heterogeneity = 2;
        if (settings.optionGiven("--rate-heterogeneity"))
            outWarning("Skipping --rate-heterogeneity option as it can only be used if users supply an input "
                       "alignment.");
    }
    if (!settings.kelvar_inference_mode && settings.kelvar_stationarity_heterogeneity != 2) {
        settings.kelvar_stationarity_heterogeneity = 2;
        if (settings.optionGiven("--state-freqs"))
            outWarning("Skipping --state-freqs option as it can only be used if users supply an input alignment.");
    }
    if (settings.partition_file &&
        (!settings.kelvar_inference_mode || (inferred_tree && inferred_tree->isSuperTree()))) {
        if (settings.kelvar_inference_mode)
            simulateInferredPartitions(settings, params, inferred_tree);
        else
            simulatePartitions(settings, params);
        if (!(settings.suppress_output_flags & 1))
            std::cout << "Screen log file: " << settings.out_prefix << ".log" << std::endl;
        std::cout << "[Alignment Simulator] Done" << std::endl;
        return;
    }
    Kelvarulator *simulator = settings.kelvar_inference_mode && inferred_tree
                                  ? new Kelvarulator(settings, &params, inferred_tree, -1, 1.0)
                                  : new Kelvarulator(settings, &params, -1, 1.0);
    // posterior rates come from the fitted tree as it is, before the simulation roots it
    if (settings.kelvar_inference_mode && settings.kelvar_rate_heterogeneity != 2 &&
        simulator->canApplyPosteriorRateHeterogeneity())
        simulator->extractPatternPosteriorRates();
    if (settings.kelvar_only_unroot_tree) {
        unrootTree(simulator);
        deleteSimulator(simulator);
        return;
    }
    showParameters(settings, simulator->tree->isSuperTree());
    simulator->input_msa = loadInputMSA(simulator);
    generateMultipleAlignmentsFromSingleTree(simulator, settings, params);
    if (!(settings.suppress_output_flags & 1))
        std::cout << "Screen log file: " << settings.out_prefix << ".log" << std::endl;
    deleteSimulator(simulator);
    std::cout << "[Alignment Simulator] Done" << std::endl;
}

// The simulator draws sequences of states, not allele counts: PoMo data or a PoMo model would
// give an alignment of "POMO" states that no reader of the program takes back. Refused before
// any analysis of the input or any random tree is made.
void refuse_pomo_simulation(const std::string &model_name, const char *aln_file) {
    const bool pomo_model = posPOMO(model_name) != std::string::npos;
    const bool counts_input = aln_file && detectInputFile(aln_file) == IN_COUNTS;
    if (pomo_model || counts_input)
        outError("Sorry! SEQ_POMO is currently not supported\n"
                 "--kelvar simulates states, not the allele counts of PoMo data or of a +P model");
}

// -m and -s, and the model and alignment each partition names. A partition's file that is not
// a regular file is left to the reader, which names the fault.
void refuse_pomo_simulation(const Params &params) {
    refuse_pomo_simulation(params.model_name, params.aln_file);
    if (!params.partition_file)
        return;
    for (const SuperAlignment::PartitionSource &part : SuperAlignment::readPartitionSources(params)) {
        const bool readable = !part.alignment_file.empty() && isFile(part.alignment_file.c_str());
        refuse_pomo_simulation(part.model_name, readable ? part.alignment_file.c_str() : nullptr);
    }
}

} // namespace

void generatePartitionAlignmentFromSingleSimulator(Kelvarulator *&simulator, std::vector<uint16_t> &root,
                                                   const std::string &output_filepath) {
    std::unique_ptr<Kelvarulator> variant(createRateVariant(simulator));
    (variant ? variant.get() : simulator)->generatePartitionAlignment(root, output_filepath);
}

void runKelvar(Params &params, Checkpoint *checkpoint) {
    refuse_pomo_simulation(params);
    MPIHelper &mpi = MPIHelper::getInstance();
    // the times cover the simulation of every process
    mpi.barrier();
    double start_real = omp_get_wtime();
    double start_cpu = user_cpu_seconds();
    params.kelvar_inference_mode = params.aln_file != nullptr;
    if (params.tree_gen != TREE_GEN_NONE && mpi.isMaster()) {
        if (!params.kelvar_num_taxa_list.empty())
            params.sub_size = params.kelvar_num_taxa_list[random_int(
                static_cast<int>(params.kelvar_num_taxa_list.size()))];
        else if (params.kelvar_num_taxa_uniform_start > 3)
            params.sub_size = params.kelvar_num_taxa_uniform_start +
                              random_int(params.kelvar_num_taxa_uniform_end - params.kelvar_num_taxa_uniform_start + 1);
        generateRandomTree(params);
        // the simulation reads the tree just written
        params.start_tree = 2;
        params.tree_gen = TREE_GEN_NONE;
    }
    // every process reads the tree the master may just have written
    mpi.barrier();
    MorvaneTree *inferred_tree = nullptr;
    if (params.kelvar_inference_mode) {
        Alignment *alignment = nullptr;
        inferInputParameters(params, checkpoint, inferred_tree, alignment);
        if (params.include_pre_mutations) {
            outWarning("Ignore predefined mutations in the input tree since it is not supported in simulations to "
                       "mimick an input alignment.");
            params.include_pre_mutations = false;
        }
    }
    executeSimulation(params, inferred_tree);
    mpi.barrier();
    double cpu = user_cpu_seconds() - start_cpu;
    double real = omp_get_wtime() - start_real;
    std::cout << std::fixed << "Simulation CPU time: " << cpu << " sec (" << convert_time(cpu) << ")" << std::endl
              << "Simulation wall-clock time: " << real << " sec (" << convert_time(real) << ")" << std::endl
              << std::endl;
    std::cout.unsetf(std::ios::floatfield);
}
