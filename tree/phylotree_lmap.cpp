// Likelihood mapping on the likelihood tree: the clusters read from the user's file, every
// quartet's three topologies evaluated under the fitted model on a tree of its own, the counts
// per area, corner and sequence, the drawings and the report section.
#include <omp.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "alignment/superalignment.h"
#include "nclextra/msetsblock.h"
#include "nclextra/myreader.h"
#include "nclextra/mytoken.h"
#include "tree/likelihoodmapping.h"
#include "tree/partitions/phylosupertree.h"
#include "tree/phylotree.h"
#include "utils/outputfile.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

const int kParsimonyVariablePatterns = 8; // the variant-pattern order of the parsimony code

// The sequences quartets are drawn from: the tree's leaves without the "__root__" leaf of a
// rooted tree (non-reversible models), which stands for no sequence.
size_t mapped_sequences(const PhyloTree &tree) { return tree.leafNum - (tree.rooted ? 1 : 0); }

// A null out_prefix must not reach the std::string constructor, which has undefined behaviour on a
// null pointer. Without a prefix the output names are the bare suffixes, such as ".lmap.svg".
std::string output_prefix(const Params &params) { return params.out_prefix ? params.out_prefix : ""; }

} // namespace

// ------------------------------------------------------------------ clusters

void PhyloTree::readLikelihoodMappingGroups(char *file, QuartetGroups &groups) {
    // Fills groups from the file in two stages: the sets are first parsed into a MSetsBlock, then
    // each set's names are turned into alignment indexes. Both input formats end in the same
    // block, so the checks and the numbering below exist once. Names missing from the alignment
    // give a warning and are dropped; the run goes on.
    std::cout << std::endl << "Reading likelihood mapping cluster file " << file << "..." << std::endl;
    MSetsBlock sets;
    const InputType kind = detectInputFile(file);
    // The NEXUS reader fills sets only because the block is registered with Add before Execute
    // runs. The other accepted format is recognised as IN_NEWICK and goes through readGroupNewick.
    if (kind == IN_NEXUS) {
        MyReader nexus(file);
        nexus.Add(&sets);
        MyToken token(nexus.inf);
        nexus.Execute(token);
    } else if (kind == IN_NEWICK) {
        readGroupNewick(file, &sets);
    } else {
        outError("Unknown cluster file format, please use NEXUS or RAxML-style format");
    }
    const int nsets = sets.getNSets();
    if (nsets == 0)
        outError("No cluster found");
    const char *too_many = "Only up to 4 Likelihood Mapping clusters allowed, plus one 'ignored' cluster!";
    // A first check on the number of sets. Five sets are acceptable only if one of them is the
    // ignored one, and that is tested in the loop, where a fifth ordinary set meets clusters == 4.
    if (nsets > 5)
        outError(too_many);
    std::cout << "(The leading numbers represent the order from the master alignment.)" << std::endl << std::endl;
    int clusters = 0;
    // Ordinary sets take slots 0 to 3 in file order, while the ignored set goes to slot 4 and uses
    // up no cluster number. With sets A, ignored, B the slots are 0, 4 and 1, and B is reported as
    // cluster 2.
    for (int s = 0; s < nsets; s++) {
        TaxaSetName *set = sets.getSet(s);
        // Just these two spellings mark the ignored set; a name such as "Ignored" is taken as an
        // ordinary cluster.
        const bool ignored = set->name == "ignored" || set->name == "IGNORED";
        int slot = 4;
        if (ignored) {
            std::cout << "Cluster \"" << set->name << "\" lists " << set->taxlist.size()
                      << " sequences to be ignored:" << std::endl;
        } else {
            if (clusters == 4)
                outError(too_many);
            slot = clusters++;
            std::cout << "Cluster " << slot + 1 << " \"" << set->name << "\" lists " << set->taxlist.size()
                      << " sequences: " << std::endl;
        }
        groups.clusterNames[slot] = set->name;
        // Sized for the whole name list, then filled from the front with the names that are found.
        // If 5 names are listed and 2 are unknown, entries 0 to 2 hold ids and the last two stay
        // 0, which is also a valid sequence id. Readers must therefore stop at clusterSizes[slot]
        // and not use the vector's size.
        groups.clusterMembers[slot].assign(set->taxlist.size(), 0);
        int found = 0;
        for (const std::string &name : set->taxlist) {
            const int id = aln->getSeqID(name);
            if (id < 0) {
                std::cout << "WARNING: " << (ignored ? "unknown sequence name \"" : "sequence name \"") << name
                          << "\"! Will be ignored." << std::endl;
                continue;
            }
            // The stored id is the 0-based alignment index; the printed number is one higher, as
            // in the report.
            groups.clusterMembers[slot][found++] = id;
            std::cout << "  " << id + 1 << ". " << name << std::endl;
        }
        if (ignored && found < static_cast<int>(set->taxlist.size()))
            std::cout << "WARNING: ignored cluster did contain unknown sequence names!" << std::endl;
        groups.clusterSizes[slot] = found;
        std::cout << std::endl;
    }
    // The ignored set is left out of this count, so slot 4 can be filled while clusterCount is 2.
    groups.clusterCount = clusters;
}

// ------------------------------------------------------------------ quartets

namespace {

// Writes topology k as an unrooted tree with three branches at its top node. The positions index
// the four sequences of the sub-alignment, not the whole alignment: positions 0,1,2,3 give
// "(s0,s1,(s2,s3));", the split s0,s1 against s2,s3. The string has no branch lengths.
std::string quartet_newick(Alignment &sub, int k) {
    const int *pos = kQuartetTopology[k];
    return "(" + sub.getSeqName(pos[0]) + "," + sub.getSeqName(pos[1]) + ",(" + sub.getSeqName(pos[2]) + "," +
           sub.getSeqName(pos[3]) + "));";
}

// The settings every quartet tree takes from the run's tree; each quartet runs on one thread
// of the loop over quartets.
void adopt_run_settings(PhyloTree &quartet_tree, PhyloTree &tree) {
    // A quartet tree must have its alignment and topology before this call, and it gets its model
    // afterwards, ahead of fit_quartet. One thread per tree keeps the parallelism in the loop over
    // quartets, which already occupies the run's threads.
    quartet_tree.setParams(tree.params);
    quartet_tree.newton_branch_opt = tree.newton_branch_opt;
    quartet_tree.setLikelihoodKernel(tree.kernel_level);
    quartet_tree.setNumThreads(1);
}

// Returns the log-likelihood after branch length optimisation. The order matters: the likelihood
// buffers are set up first, and the lengths, absent from the quartet's Newick string, are dealt
// with by wrapperFixNegativeBranch before the optimiser starts from them. The model parameters are
// not fitted here; they are those of the run.
double fit_quartet(PhyloTree &quartet_tree) {
    quartet_tree.initializeAllPartialLh();
    quartet_tree.wrapperFixNegativeBranch(true);
    return quartet_tree.optimizeAllBranches(10, 0.1, 100);
}

// The three log-likelihoods of one quartet on trees of its own that borrow the fitted model.
void evaluate_plain_quartet(PhyloTree &tree, const std::vector<int> &ids, QuartetInfo &quartet) {
    std::vector<int> seq_ids(ids);
    // Declared outside the loop over topologies because the three trees share it and hold a plain
    // pointer to it. Each quartet tree is destroyed at the end of its iteration, before the
    // sub-alignment.
    std::unique_ptr<Alignment> sub(new Alignment);
    std::vector<int> kept;
    sub->extractSubAlignment(tree.aln, seq_ids, 0, 3, &kept);
    // Nothing usable was extracted, so no tree is built. Three equal values favour no topology,
    // and the quartet still goes through classification and is counted like the others.
    if (kept.empty()) {
        quartet.lh[0] = quartet.lh[1] = quartet.lh[2] = -1.0;
        return;
    }
    // Built once here, before the first tree, so that the three topologies work on the same
    // pattern order.
    if (sub->ordered_pattern.empty())
        sub->orderPatternByNumChars(kParsimonyVariablePatterns);
    for (int k = 0; k < 3; k++) {
        std::unique_ptr<PhyloTree> quartet_tree(new PhyloTree(sub.get()));
        std::istringstream in(quartet_newick(*sub, k));
        bool rooted = false;
        quartet_tree->readTree(in, rooted);
        quartet_tree->setAlignment(sub.get());
        // rooted at its first sequence: the run's outgroup need not be in the quartet
        quartet_tree->root = quartet_tree->findNodeName(sub->getSeqName(0));
        adopt_run_settings(*quartet_tree, tree);
        quartet_tree->setModelFactory(tree.getModelFactory());
        quartet.lh[k] = fit_quartet(*quartet_tree);
        // the model objects are the run's: detach them before the quartet tree goes
        quartet_tree->setModelFactory(nullptr);
    }
}

// Partitioned data: the quartet's partitions are those with at least three of its four
// sequences, each fitted under the model of the run's partition it comes from.
void evaluate_partitioned_quartet(PhyloSuperTree &tree, const std::vector<int> &ids, QuartetInfo &quartet) {
    std::vector<int> seq_ids(ids);
    std::unique_ptr<SuperAlignment> sub(new SuperAlignment);
    std::vector<int> kept;
    // After this call kept lists, for each partition of the sub-alignment, its index in the run's
    // tree. If partitions 0 and 2 of three remain, kept is {0, 2}, and partition 1 of the quartet
    // takes its record and model from partition 2 of the run. The later steps all depend on this
    // mapping.
    sub->extractSubAlignment(tree.aln, seq_ids, 0, 3, &kept);
    if (kept.empty()) {
        quartet.lh[0] = quartet.lh[1] = quartet.lh[2] = -1.0;
        return;
    }
    for (Alignment *part : sub->partitions)
        if (part->ordered_pattern.empty())
            part->orderPatternByNumChars(kParsimonyVariablePatterns);
    for (int k = 0; k < 3; k++) {
        // The steps below have a fixed order: partition records first, then the full quartet
        // topology and its alignment, then mapTrees, which needs them to build the partition
        // trees, and last the settings and models.
        std::unique_ptr<PhyloSuperTree> quartet_tree(new PhyloSuperTree(sub.get(), &tree));
        // partition n of the quartet is the run's partition kept[n]: its record goes with it
        for (size_t n = 0; n < kept.size(); n++)
            quartet_tree->part_records[n] = tree.part_records[kept[n]];
        // The loop above writes by index, so the constructor must already have provided at least
        // kept.size() records. The resize leaves exactly one for each partition of the quartet.
        quartet_tree->part_records.resize(kept.size());
        std::istringstream in(quartet_newick(*sub, k));
        bool rooted = false;
        // The explicit PhyloTree:: qualifier selects the base class version, here and for
        // setAlignment, so that these calls act on the whole quartet tree; the partition trees
        // come from mapTrees.
        quartet_tree->PhyloTree::readTree(in, rooted);
        quartet_tree->PhyloTree::setAlignment(sub.get());
        // every partition tree is the quartet restricted to the partition's sequences
        quartet_tree->mapTrees();
        quartet_tree->root = quartet_tree->findNodeName(sub->getSeqName(0));
        adopt_run_settings(*quartet_tree, tree);
        // The base class call sets the factory of the joint tree alone. The loop after it gives
        // each partition tree the factory of the run's partition it came from, through kept.
        quartet_tree->PhyloTree::setModelFactory(tree.getModelFactory());
        for (size_t n = 0; n < kept.size(); n++)
            quartet_tree->at(n)->setModelFactory(tree.at(kept[n])->getModelFactory());
        quartet.lh[k] = fit_quartet(*quartet_tree);
        quartet_tree->setModelFactory(nullptr);
    }
}

// Dispatches on the kind of tree. The downcast relies on isSuperTree being true only for a
// PhyloSuperTree. Both branches leave their result in quartet.lh, which classifyQuartet needs
// next.
void evaluate_quartet(PhyloTree &tree, QuartetInfo &quartet) {
    std::vector<int> ids(quartet.seqIDs, quartet.seqIDs + 4);
    if (tree.isSuperTree())
        evaluate_partitioned_quartet(static_cast<PhyloSuperTree &>(tree), ids, quartet);
    else
        evaluate_plain_quartet(tree, ids, quartet);
}

// Prints a dot per 100, a gap per 1000 and the number per 5000. The argument is the loop index
// plus one, not a tally of finished quartets, so with several threads the marks can come out of
// order.
void print_progress(int64_t count) {
    if (count % 100 != 0)
        return;
    std::cout << ".";
    if (count % 1000 == 0)
        std::cout << " ";
    if (count % 5000 == 0)
        std::cout << " : " << count << std::endl;
    std::cout.flush();
}

} // namespace

// Settles the clusters and the number of quartets, fills in the sequence ids of all quartets, and
// only then evaluates them in parallel. It writes the defaults it picks back into groups and into
// the run's parameters, where reportLikelihoodMapping reads them later.
void PhyloTree::computeQuartetLikelihoods(std::vector<QuartetInfo> &quartets, QuartetGroups &groups) {
    const int sequences = static_cast<int>(mapped_sequences(*this));
    if (sequences < 4)
        outError("Tree must have 4 or more taxa with unique sequences!");
    // A count of 0 means that no clusters were given: all mapped sequences form one cluster, with
    // ids 0 to sequences - 1. The other sizes are cleared because this structure may still hold
    // values from an earlier call. This must come before the unique quartets are counted from the
    // cluster sizes.
    if (groups.clusterCount == 0) {
        groups.clusterMembers[0].clear();
        for (int i = 0; i < sequences; i++)
            groups.clusterMembers[0].push_back(i);
        groups.clusterSizes[0] = sequences;
        for (int c = 1; c < 5; c++)
            groups.clusterSizes[c] = 0;
        groups.clusterCount = 1;
    }
    groups.uniqueQuarts = likelihoodMappingUniqueQuartets(groups);
    Params &settings = *params;
    // 0 asks for all quartets, and a larger request than exists is cut down. With 15 unique
    // quartets, requests of 0 and 20 both become 15 and lead to full enumeration, while 10 stays
    // 10 and leads to sampling.
    if (settings.lmap_num_quartets == 0)
        settings.lmap_num_quartets = groups.uniqueQuarts;
    if (settings.lmap_num_quartets > groups.uniqueQuarts) {
        std::cout << "INFO: Number of quartets is reduced to all unique quartets " << groups.uniqueQuarts << std::endl;
        settings.lmap_num_quartets = groups.uniqueQuarts;
    }
    const int64_t n = settings.lmap_num_quartets;
    std::cout << "Computing " << n << " quartet likelihoods (one dot represents 100 quartets)." << std::endl;
    // Integer division rounds down: 100000 quartets give 7200000 / 1048576, shown as 6 MB and 0
    // GB.
    std::cout << "NOTE: " << n * 72 / 1048576 << " MB RAM (" << n * 72 / 1073741824 << " GB) is required."
              << std::endl
              << std::endl;
    quartets.assign(static_cast<size_t>(n), QuartetInfo());
    // Enumeration gives each unique quartet once. Sampling draws with replacement, as the report
    // says, so the same quartet can appear more than once and is then evaluated and counted again.
    if (n == groups.uniqueQuarts) {
        enumerateLikelihoodMappingQuartets(groups, quartets);
    } else {
        // drawn before the loop from one stream of the run's seed: the sample does not depend
        // on the number of threads
        GeneratorStream *rstream = nullptr;
        init_random(settings.ran_seed, false, &rstream);
        for (QuartetInfo &quartet : quartets)
            sampleLikelihoodMappingQuartet(groups, quartet, rstream);
        finish_random(rstream);
    }
    // A thread count that is not set, zero or negative, falls back to one thread, since
    // num_threads needs a positive value.
    const int threads = num_threads > 0 ? num_threads : 1;
#pragma omp parallel for schedule(guided, 1) num_threads(threads)
    // Each iteration stores its results only in its own element of quartets, and the vector is not
    // resized in the loop. Results therefore stay in index order whatever thread finishes first.
    // Classification must follow evaluation because it works on the values in lh.
    for (int64_t q = 0; q < n; q++) {
        evaluate_quartet(*this, quartets[q]);
        classifyQuartet(quartets[q]);
        print_progress(q + 1);
    }
    // When n is a multiple of 5000, print_progress has already printed that number, so only a
    // blank line is added.
    if (n % 5000 != 0)
        std::cout << ". : " << n << std::endl << std::endl;
    else
        std::cout << std::endl;
}

// Runs the whole mapping: read or reset the clusters, compute the quartets, sum up their areas and
// corners, then write the optional table and the two drawings. The results stay in the tree's
// members, from which reportLikelihoodMapping later prints its section.
void PhyloTree::doLikelihoodMapping() {
    Params &settings = *params;
    if (settings.lmap_cluster_file) {
        readLikelihoodMappingGroups(settings.lmap_cluster_file, LMGroups);
    } else {
        // Tells computeQuartetLikelihoods to build the single default cluster, and discards a
        // count left by an earlier run.
        LMGroups.clusterCount = 0;
        const int64_t nseq = aln->getNSeq();
        // Up to 10 sequences the recommendation is all quartets, n choose 4: 10 sequences give
        // 5040 / 24 = 210. Above that it is 25 per sequence, so 11 give 275. The warning skips a
        // setting of 0, which means all quartets.
        const int64_t recommended = nseq <= 10 ? nseq * (nseq - 1) * (nseq - 2) * (nseq - 3) / 24 : 25 * nseq;
        if (settings.lmap_num_quartets > 0 && settings.lmap_num_quartets < recommended)
            outWarning("Number of quartets is recommended to be at least " + convertInt64ToString(recommended) +
                       " s.t. each sequence is sampled sufficiently");
    }
    // The counters are members of the tree and are only incremented below, so a second mapping
    // would add to the first without this reset.
    for (int &count : lmapAreaCounts)
        count = 0;
    for (int &count : lmapCornerCounts)
        count = 0;
    const size_t sequences = mapped_sequences(*this);
    // One row per sequence, indexed by sequence id, and a last row for the totals.
    // reportLikelihoodMapping uses this exact size to tell whether a mapping was made.
    lmapSeqInfo.assign(sequences + 1, SeqQuartetInfo());
    computeQuartetLikelihoods(lmapQuartets, LMGroups);
    SeqQuartetInfo &totals = lmapSeqInfo[sequences];
    for (const QuartetInfo &quartet : lmapQuartets) {
        // In the counts array of a row, entries 0 to 6 are the seven areas and entries 7 to 9 the
        // three corners. Each quartet adds one to an area and one to a corner, so both groups sum
        // to the same number of quartets.
        lmapAreaCounts[quartet.area]++;
        lmapCornerCounts[quartet.corner]++;
        totals.counts[quartet.area]++;
        totals.counts[7 + quartet.corner]++;
        // A quartet counts once in the totals row but in the rows of all four of its sequences.
        // With 6 sequences and all 15 quartets, each sequence row adds up to 10, and the six rows
        // together to 60, not 15.
        for (int id : quartet.seqIDs) {
            lmapSeqInfo[id].counts[quartet.area]++;
            lmapSeqInfo[id].counts[7 + quartet.corner]++;
        }
    }
    const std::string prefix = output_prefix(settings);
    if (settings.print_lmap_quartet_lh) {
        const std::string name = prefix + ".lmap.quartetlh";
        // Ids, areas and corners are 0-based in memory and written from 1, to agree with the
        // numbers in the report and the plots.
        write_output_file(name, [&](std::ostream &out) {
            out << "SeqIDs\tlh1\tlh2\tlh3\tweight1\tweight2\tweight3\tarea\tcorner" << std::endl;
            for (const QuartetInfo &q : lmapQuartets)
                out << "(" << q.seqIDs[0] + 1 << "," << q.seqIDs[1] + 1 << "," << q.seqIDs[2] + 1 << ","
                    << q.seqIDs[3] + 1 << ")\t" << q.lh[0] << "\t" << q.lh[1] << "\t" << q.lh[2] << "\t"
                    << q.weight[0] << "\t" << q.weight[1] << "\t" << q.weight[2] << "\t" << q.area + 1 << "\t"
                    << q.corner + 1 << std::endl;
        });
        std::cout << "likelihood mapping results written to " << name << std::endl;
    }
    const long nquartets = static_cast<long>(lmapQuartets.size());
    // the two drawings differ only in their language
    using InitPlot = void (*)(std::ostream &, const QuartetGroups &);
    using DotPlot = void (*)(std::ostream &, const QuartetInfo &);
    using FinishPlot = void (*)(std::ostream &, const std::vector<SeqQuartetInfo> &, int, long);
    // Both formats go through the same sequence: init opens the drawing, one dot follows per
    // quartet, and finish closes it with the counts. The callback needs the per-sequence counts to
    // be complete, so plots are written after the summing loop.
    auto write_plot = [&](const char *suffix, const char *kind, InitPlot init, DotPlot dot, FinishPlot finish) {
        const std::string name = prefix + suffix;
        write_output_file(name, [&](std::ostream &out) {
            init(out, LMGroups);
            for (const QuartetInfo &q : lmapQuartets)
                dot(out, q);
            finish(out, lmapSeqInfo, static_cast<int>(sequences), nquartets);
        });
        std::cout << "likelihood mapping plot (" << kind << ") written to " << name << std::endl;
    };
    write_plot(".lmap.svg", "SVG", initsvg, likelihoodMappingSvgDot, finishsvg);
    write_plot(".lmap.eps", "EPS", initeps, likelihoodMappingEpsDot, finisheps);
}

// ------------------------------------------------------------------ report

namespace {

// Left, the triangle split into three regions; right, the same triangle split into seven areas.
// The corner labels are not part of it: they depend on the number of clusters and are printed
// above and below.
const char *const kTriangleBody[11] = {
    "                /\\                                      /\\           ",
    "               /  \\                                    /  \\          ",
    "              /    \\                                  /  1 \\         ",
    "             /  a1  \\                                / \\  / \\        ",
    "            /\\      /\\                              /   \\/   \\       ",
    "           /  \\    /  \\                            /    /\\    \\      ",
    "          /    \\  /    \\                          / 6  /  \\  4 \\     ",
    "         /      \\/      \\                        /\\   /  7 \\   /\\    ",
    "        /        |       \\                      /  \\ /______\\ /  \\   ",
    "       /   a3    |    a2  \\                    / 3  |    5   |  2 \\  ",
    "      /__________|_________\\                  /_____|________|_____\\ "};

void bad_group_count() {
    outError("Number of Likelihood Mapping groups too high! PLEASE report this to the developers!");
}

// One count with its share of `total` (at least 1): "count (share)".
void count_cell(std::ostream &out, int64_t count, int64_t total, const char *after) {
    // Relies on the caller having set fixed notation with two decimals. A count of 3 out of 8
    // prints as 3 and 37.50. Taking at least 1 as the divisor makes a sequence that is in no
    // quartet show 0.00.
    out << std::setw(7) << count << " (" << std::setw(6) << 100.0 * count / std::max<int64_t>(total, 1) << after;
}

// Prints one line of any of the three tables; the caller chooses the cells. Fixed notation and
// precision stay set on the stream after the call, whereas setw holds for a single value and is
// repeated for each cell.
void table_row(std::ostream &out, const std::string &head, const SeqQuartetInfo &info,
               const std::vector<int64_t> &cells, const std::string &name) {
    out << std::fixed << std::setprecision(2) << std::right << head;
    // The three corners partition the quartets, so their sum is the number of quartets in this
    // row. It serves as the divisor in every table, also in those that show areas.
    const int64_t total = info.counts[7] + info.counts[8] + info.counts[9];
    out << std::setw(9) << total;
    for (size_t i = 0; i < cells.size(); i++)
        count_cell(out, cells[i], total, i + 1 < cells.size() ? ") " : ")  ");
    out << name << std::endl;
}

// A 1-based number in four columns, so index 0 gives three blanks and 1. The totals row passes
// four blanks instead to keep the columns aligned.
std::string row_head(int index) {
    std::ostringstream head;
    head << std::right << std::setw(4) << index + 1;
    return head.str();
}

} // namespace

void PhyloTree::reportLikelihoodMapping(std::ostream &out) {
    // doLikelihoodMapping sizes this vector to one row per sequence plus the totals row. Any other
    // size means there are no counts to index, and the section is left out.
    if (lmapSeqInfo.size() != mapped_sequences(*this) + 1)
        return; // no mapping was made on this tree
    const QuartetGroups &g = LMGroups;
    // This is the number after computeQuartetLikelihoods has adjusted it, never the 0 that stands
    // for all quartets. A value below the unique count thus means that the quartets were sampled.
    const int64_t n = params->lmap_num_quartets;
    out << "LIKELIHOOD MAPPING ANALYSIS" << std::endl << "---------------------------" << std::endl << std::endl;
    out << "Number of quartets: " << n;
    if (n < g.uniqueQuarts)
        out << " (randomly chosen with replacement from " << g.uniqueQuarts << " existing unique quartets)";
    else
        out << " (all unique quartets)";
    out << std::endl << std::endl;
    out << "Quartet trees are based on the selected model of substitution." << std::endl << std::endl;
    auto member_lines = [&](int cluster) {
        for (int i = 0; i < g.clusterSizes[cluster]; i++) {
            const int id = g.clusterMembers[cluster][i];
            out << "  " << id + 1 << ". " << aln->getSeqName(id) << std::endl;
        }
    };
    if (g.clusterCount == 1) {
        out << "Sequences are not grouped in clusters. Using sequences:" << std::endl;
        member_lines(0);
        out << std::endl;
    } else if (g.clusterCount >= 2 && g.clusterCount <= 4) {
        out << "Sequences are grouped into " << g.clusterCount << " clusters." << std::endl << std::endl;
        for (int c = 0; c < g.clusterCount; c++) {
            out << "Cluster " << c + 1 << " \"" << g.clusterNames[c] << "\" lists " << g.clusterSizes[c]
                << " sequences: " << std::endl;
            member_lines(c);
            out << std::endl;
        }
    } else {
        // The range check also protects the label tables below, which are indexed by clusterCount
        // and have usable entries for 1 to 4 only.
        bad_group_count();
    }
    out << "Ordered as in user-given cluster file, numbers according to alignment order." << std::endl
        << "All other sequences have been ignored." << std::endl
        << std::endl;
    out << std::endl << std::endl << "LIKELIHOOD MAPPING STATISTICS" << std::endl << "-----------------------------"
        << std::endl
        << std::endl;
    // The corner labels depend on how the four sequences are spread over the clusters. With two
    // clusters, two come from each, so a top corner of (a,a)-(b,b) separates the clusters and both
    // bottom corners read (a,b)-(a,b).
    const char *tops[5] = {nullptr, "           (a,b)-(c,d)                              (a,b)-(c,d)      ",
                           "           (a,a)-(b,b)                              (a,a)-(b,b)      ",
                           "           (a,b)-(c,c)                              (a,b)-(c,c)      ",
                           "           (a,b)-(c,d)                              (a,b)-(c,d)      "};
    const char *bottoms[5] = {nullptr, "(a,d)-(b,c)            (a,c)-(b,d)      (a,d)-(b,c)            (a,c)-(b,d) ",
                              "(a,b)-(a,b)            (a,b)-(a,b)      (a,b)-(a,b)            (a,b)-(a,b) ",
                              "(a,c)-(b,c)            (a,c)-(b,c)      (a,c)-(b,c)            (a,c)-(b,c) ",
                              "(a,d)-(b,c)            (a,c)-(b,d)      (a,d)-(b,c)            (a,c)-(b,d) "};
    out << tops[g.clusterCount] << std::endl;
    for (const char *line : kTriangleBody)
        out << line << std::endl;
    out << bottoms[g.clusterCount] << std::endl << std::endl;
    out << "Division of the likelihood mapping plots into 3 or 7 areas." << std::endl
        << "On the left the areas show support for one of the different groupings" << std::endl
        << "like (a,b|c,d)." << std::endl
        << "On the right the right quartets falling into the areas 1, 2 and 3 are" << std::endl
        << "informative. Those in the rectangles 4, 5 and 6 are partly informative" << std::endl
        << "and those in the center (7) are not informative." << std::endl
        << std::endl;
    switch (g.clusterCount) {
    case 1: out << "Sequences a,b,c,d are drawn from all included sequences." << std::endl; break;
    case 2:
        out << "Sequences a(2x) and b(2x) are drawn from clusters 1 and 2, respectively, with" << std::endl;
        break;
    case 3:
        out << "Sequences a, b and c(2x) are drawn from clusters 1, 2 and 3, respectively, with" << std::endl;
        break;
    default:
        out << "Sequences a,b,c,d are drawn from clusters 1, 2, 3 and 4, respectively, with" << std::endl;
        break;
    }
    // The cluster test sits in the loop condition, so nothing is listed for a single, unnamed
    // cluster.
    for (int c = 0; g.clusterCount > 1 && c < g.clusterCount; c++)
        out << "Cluster " << c + 1 << ": " << g.clusterNames[c] << std::endl;
    out << std::endl;
    out << "Note, that the corners only make a difference if the sequences are" << std::endl
        << "clustered in groups. Furthermore, while sequences should occur about" << std::endl
        << "equally often in unclustered mappings, in clustered mappings their" << std::endl
        << "occurrence rates depend on the group sizes the quartets are drawn from." << std::endl
        << std::endl;
    out << "For more information about likelihood-mapping refer to" << std::endl
        << "  Strimmer and von Haeseler (1997): likelihood mapping, a way to show the" << std::endl
        << "  phylogenetic content of a sequence alignment;" << std::endl
        << "  Schmidt and von Haeseler (2003): maximum-likelihood analysis of quartets;" << std::endl
        << "  Schmidt and von Haeseler (2009): phylogenetic inference using maximum" << std::endl
        << "  likelihood methods." << std::endl
        << "  The quartet weights here are the posterior weights of the three topologies" << std::endl
        << "  under the model fitted to the whole alignment, with the branch lengths of" << std::endl
        << "  each topology optimised for its quartet; a quartet is drawn at the point" << std::endl
        << "  of its weights in the triangle." << std::endl
        << std::endl
        << std::endl;

    const std::string dashes77(77, '-'), dashes144(144, '-');
    const size_t totals = mapped_sequences(*this);
    // Takes the choice of columns as a function, so that the three tables share one loop. A row's
    // index is at once the alignment index and the row in lmapSeqInfo; the second bound keeps the
    // loop off the totals row.
    auto rows = [&](const std::function<std::vector<int64_t>(const SeqQuartetInfo &)> &cells) {
        for (int i = 0; i < aln->getNSeq() && static_cast<size_t>(i) < totals; i++)
            table_row(out, row_head(i), lmapSeqInfo[i], cells(lmapSeqInfo[i]), aln->getSeqName(i));
    };
    auto totals_row = [&](const std::function<std::vector<int64_t>(const SeqQuartetInfo &)> &cells) {
        table_row(out, "    ", lmapSeqInfo[totals], cells(lmapSeqInfo[totals]), "");
    };
    auto regions = [](const SeqQuartetInfo &s) {
        return std::vector<int64_t>{s.counts[7], s.counts[8], s.counts[9]};
    };
    // The end pointer is exclusive: this copies entries 0 to 6, the areas, and stops before the
    // corners.
    auto areas = [](const SeqQuartetInfo &s) { return std::vector<int64_t>(s.counts, s.counts + 7); };
    // Joins the seven areas into three classes: 1 to 3 resolved, 4 to 6 partly resolved, 7
    // unresolved.
    auto resolution = [](const SeqQuartetInfo &s) {
        return std::vector<int64_t>{s.counts[0] + s.counts[1] + s.counts[2], s.counts[3] + s.counts[4] + s.counts[5],
                                    s.counts[6]};
    };
    out << "Quartet support of regions a1, a2, a3 (mainly for clustered analysis):" << std::endl
        << std::endl
        << "     #quartets    a1 (% a1)        a2 (% a2)        a3 (% a3)    name" << std::endl
        << dashes77 << std::endl;
    rows(regions);
    out << dashes77 << std::endl;
    totals_row(regions);
    out << std::endl << std::endl;
    out << "Quartet support of areas 1-7 (mainly for clustered analysis):" << std::endl
        << std::endl
        << "                   resolved                                           "
           "partly                                             unresolved  name"
        << std::endl
        << "     #quartets     1 (% 1)          2 (% 2)          3 (% 3)          "
           "4 (% 4)          5 (% 5)          6 (% 6)          7 (% 7)"
        << std::endl
        << dashes144 << std::endl;
    rows(areas);
    out << dashes144 << std::endl;
    totals_row(areas);
    out << std::endl << std::endl << std::endl;
    out << "Quartet resolution per sequence (phylogenetic information):" << std::endl
        << std::endl
        << "      #quartets   resolved           partly          unresolved  name" << std::endl
        << dashes77 << std::endl;
    rows(resolution);
    out << dashes77 << std::endl;
    totals_row(resolution);
    const int64_t resolved = lmapAreaCounts[0] + lmapAreaCounts[1] + lmapAreaCounts[2];
    const int64_t partly = lmapAreaCounts[3] + lmapAreaCounts[4] + lmapAreaCounts[5];
    const int64_t unresolved = lmapAreaCounts[6];
    // At least 1, so that an empty mapping prints zeros. With 12 resolved, 2 partly resolved and 1
    // unresolved quartets the shares are 80.00, 13.33 and 6.67 percent; the two decimals come from
    // the format table_row left on the stream.
    const double all = static_cast<double>(std::max<int64_t>(resolved + partly + unresolved, 1));
    out << "Overall quartet resolution:" << std::endl << std::endl;
    out << "Number of fully resolved  quartets (regions 1+2+3): " << resolved << " (=" << 100.0 * resolved / all
        << "%)" << std::endl;
    out << "Number of partly resolved quartets (regions 4+5+6): " << partly << " (=" << 100.0 * partly / all << "%)"
        << std::endl;
    out << "Number of unresolved      quartets (region 7)     : " << unresolved << " (=" << 100.0 * unresolved / all
        << "%)" << std::endl
        << std::endl;
}
