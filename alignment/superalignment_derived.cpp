// The partitioned alignment's answers to the questions an ordinary alignment answers: pattern
// views laid end to end over the partitions, resampling of partitions and of their sites,
// sub-alignments on a subset of taxa, identical taxa, distances, divergence counts, symmetry
// tests, the parsimony order and writing itself out.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "alignment/symtest.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

// The texts that name a derived alignment's origin.
void copy_charset_texts(CharSet &to, const CharSet &from) {
    // Copies descriptive texts alone; taxa, partitions and patterns are left to the calling
    // method.
    to.name = from.name;
    to.sites = from.sites;
    to.model_name = from.model_name;
    to.alignment_file = from.alignment_file;
    to.seq_type_name = from.seq_type_name;
}

} // namespace

// The partitions are treated as independent, so their likelihoods multiply and the logarithms add
// up.
double SuperAlignment::computeUnconstrainedLogL() {
    double logl = 0.0;
    for (Alignment *aln : partitions)
        logl += aln->computeUnconstrainedLogL();
    return logl;
}

// Each partition is shuffled on its own, so no site moves to another partition. The taxon index
// and the presence patterns are not rebuilt.
void SuperAlignment::shuffleAlignment() {
    for (Alignment *aln : partitions)
        aln->shuffleAlignment();
}

// The caller's name is ignored; each partition is reported under its number counted from 1.
int SuperAlignment::checkAbsentStates(std::string) {
    int absent = 0;
    for (size_t part = 0; part < partitions.size(); part++)
        absent += partitions[part]->checkAbsentStates("partition " + convertIntToString(static_cast<int>(part) + 1));
    return absent;
}

// Appends to pattern_index without clearing it. A site with local pattern 2 in a partition at
// offset 5 is entered as 7, the same numbering that getPatternFreq uses.
void SuperAlignment::getSitePatternIndex(std::vector<int> &pattern_index) {
    const std::vector<size_t> offsets = patternOffsets();
    for (size_t part = 0; part < partitions.size(); part++)
        for (int ptn : partitions[part]->site_to_pattern)
            pattern_index.push_back(ptn + static_cast<int>(offsets[part]));
}

void SuperAlignment::getPatternFreq(std::vector<int> &freq) {
    freq.clear();
    for (Alignment *aln : partitions)
        for (const Pattern &pat : *aln)
            freq.push_back(pat.frequency);
}

// The buffer must hold the total pattern count of all partitions; each partition writes its own
// stretch, starting at its offset.
void SuperAlignment::getPatternFreq(int *freq) {
    const std::vector<size_t> offsets = patternOffsets();
    for (size_t part = 0; part < partitions.size(); part++)
        partitions[part]->getPatternFreq(freq + offsets[part]);
}

// ------------------------------------------------------------------ resampling

void SuperAlignment::createBootstrapAlignment(Alignment *aln, std::vector<int> *pattern_freq, const char *spec) {
    // Fills this object, which must still be without partitions, from a partitioned source. GENE
    // draws whole partitions, GENESITE draws partitions and then sites within each draw, and a
    // null spec redraws sites while keeping the partitions. pattern_freq is laid out by the
    // source's patterns, not the replicate's, so it stays comparable between replicates.
    ASSERT(aln->isSuperAlignment());
    ASSERT(partitions.empty());
    SuperAlignment *source = static_cast<SuperAlignment *>(aln);
    copy_charset_texts(*this, *source);
    const int nparts = static_cast<int>(source->partitions.size());
    // pattern_freq: how often each pattern of the source, laid out partition after partition,
    // was drawn into the replicate
    size_t total_patterns = 0;
    const std::vector<size_t> offsets = source->patternOffsets(&total_patterns);
    if (pattern_freq)
        pattern_freq->assign(total_patterns, 0);

    if (spec && (std::string(spec) == "GENE" || std::string(spec) == "GENESITE")) {
        const bool with_sites = std::string(spec) == "GENESITE";
        std::vector<int> draws;
        // draws[part] is how often the partition was drawn; 0 leaves it out of the replicate.
        random_resampling(nparts, settings.jackknife_prop, draws);
        for (int part = 0; part < nparts; part++) {
            Alignment *original = source->partitions[part];
            if (with_sites) {
                // A partition drawn twice becomes two partitions, "name.0" and "name.1", each with
                // its own site sample. Their counts are added up in the one stretch that belongs
                // to the original.
                for (int d = 0; d < draws[part]; d++) {
                    Alignment *replicate = new Alignment;
                    std::vector<int> freq;
                    replicate->createBootstrapAlignment(original, pattern_freq ? &freq : nullptr, nullptr);
                    replicate->name = original->name + "." + convertIntToString(d);
                    // freq stays empty when the caller passed no pattern_freq, so the null pointer
                    // is not touched.
                    for (size_t ptn = 0; ptn < freq.size(); ptn++)
                        (*pattern_freq)[offsets[part] + ptn] += freq[ptn];
                    partitions.push_back(replicate);
                }
                continue;
            }
            const int count = draws[part];
            // Recorded before the skip below, so an undrawn partition has zeros. Three draws of a
            // pattern with frequency 4 give 12.
            if (pattern_freq)
                for (int ptn = 0; ptn < original->getNPattern(); ptn++)
                    (*pattern_freq)[offsets[part] + ptn] = count * original->at(ptn).frequency;
            if (count == 0)
                continue;
            Alignment *copy = new Alignment;
            copy->copyAlignment(original);
            // Repeated whole draws become one longer partition. Frequencies and the site list must
            // grow by the same factor, since concatenateAlignments asserts that a pattern's
            // frequency equals its number of sites. The list is saved first because a vector must
            // not be inserted into itself while it grows.
            if (count >= 2) {
                for (Pattern &pat : *copy)
                    pat.frequency *= count;
                const std::vector<int> one_copy = copy->site_to_pattern;
                for (int c = 1; c < count; c++)
                    copy->site_to_pattern.insert(copy->site_to_pattern.end(), one_copy.begin(), one_copy.end());
                copy->countConstSite();
            }
            partitions.push_back(copy);
        }
        // Undrawn partitions may take taxa with them, so the union is built anew from the drawn
        // ones. Its taxon order can differ from the source's.
        init();
        return;
    }
    if (spec)
        outError("Wrong -bsam, either -bsam GENE or -bsam GENESITE");

    // site resampling within each partition: partitions keep their size and taxa
    seq_names = source->seq_names;
    for (int part = 0; part < nparts; part++) {
        Alignment *replicate = new Alignment;
        std::vector<int> freq;
        replicate->createBootstrapAlignment(source->partitions[part], pattern_freq ? &freq : nullptr, nullptr);
        if (pattern_freq)
            std::copy(freq.begin(), freq.end(), pattern_freq->begin() + offsets[part]);
        partitions.push_back(replicate);
    }
    // The source's index is reused because the replicates keep their taxa. It must be in place
    // before buildPattern(), which reads it.
    taxa_index = source->taxa_index;
    buildPattern();
}

// Leaves this alignment as it is and reports only the drawn frequencies. The pointer overload
// needs a buffer of the full size, so the total is taken from patternOffsets first.
void SuperAlignment::createBootstrapAlignment(std::vector<int> &pattern_freq, const char *spec) {
    pattern_freq.clear();
    size_t total = 0;
    patternOffsets(&total);
    std::vector<int> freq(total, 0);
    createBootstrapAlignment(freq.data(), spec, nullptr);
    pattern_freq.insert(pattern_freq.end(), freq.begin(), freq.end());
}

// Builds no alignment: it writes how often each pattern was drawn to pattern_freq, which must hold
// the total of patternOffsets. Here the spec is compared by its beginning, and GENESITE also
// begins with GENE, so the longer word is tested inside the branch.
void SuperAlignment::createBootstrapAlignment(int *pattern_freq, const char *spec, GeneratorStream *rstream) {
    size_t total = 0;
    const std::vector<size_t> offsets = patternOffsets(&total);
    const int nparts = static_cast<int>(partitions.size());
    if (spec && std::string(spec).compare(0, 4, "GENE") == 0) {
        const bool with_sites = std::string(spec).compare(0, 8, "GENESITE") == 0;
        // The counts below are added up over the draws, so the buffer must start at zero.
        std::fill(pattern_freq, pattern_freq + total, 0);
        std::vector<int> draws;
        random_resampling(nparts, settings.jackknife_prop, draws, rstream);
        for (int part = 0; part < nparts; part++) {
            Alignment *aln = partitions[part];
            int *freq = pattern_freq + offsets[part];
            for (int d = 0; d < draws[part]; d++) {
                if (!with_sites) {
                    for (int ptn = 0; ptn < aln->getNPattern(); ptn++)
                        freq[ptn] += aln->at(ptn).frequency;
                    continue;
                }
                // The sites are drawn afresh for each draw of the partition. With site_to_pattern
                // {0,1,0} and site draws {2,0,1}, pattern 0 gains 3 and pattern 1 gains nothing.
                const int nsite = aln->getNSite();
                std::vector<int> site_draws;
                random_resampling(nsite, settings.jackknife_prop, site_draws, rstream);
                for (int site = 0; site < nsite; site++)
                    freq[aln->site_to_pattern[site]] += site_draws[site];
            }
        }
        return;
    }
    // Only a SCALE= spec is handed down to the partitions; otherwise they receive null. They are
    // served in order, drawing from the one stream one after another.
    const bool scaled = spec && std::string(spec).compare(0, 6, "SCALE=") == 0;
    for (int part = 0; part < nparts; part++)
        partitions[part]->createBootstrapAlignment(pattern_freq + offsets[part], scaled ? spec : nullptr, rstream);
}

// ------------------------------------------------------------------ sub-alignments and identical taxa

void SuperAlignment::extractSubAlignment(Alignment *aln, std::vector<int> &seq_id, int, int min_taxa,
                                         std::vector<int> *kept_partitions) {
    // Rebuilds this object from the taxa in seq_id, in that order. The source must be a different
    // object, because this one's names and partitions are discarded before the source is read. The
    // unnamed character minimum is not used; min_taxa decides which partitions stay.
    ASSERT(aln->isSuperAlignment());
    SuperAlignment *source = static_cast<SuperAlignment *>(aln);
    copy_charset_texts(*this, *source);
    const size_t source_parts = source->partitions.size();
    seq_names.clear();
    for (int id : seq_id) {
        ASSERT(id >= 0 && id < source->getNSeq());
        seq_names.push_back(source->getSeqName(id));
    }
    taxa_index.assign(seq_names.size(), std::vector<int>(source_parts, -1));
    for (Alignment *old : partitions)
        delete old;
    partitions.clear();
    for (size_t part = 0; part < source_parts; part++) {
        std::vector<int> rows;
        for (int id : seq_id)
            if (source->taxa_index[id][part] >= 0)
                rows.push_back(source->taxa_index[id][part]);
        // With min_taxa 0 each partition is kept, even one left without taxa, so the partition ids
        // stay as in the source. With min_taxa 3, a partition holding two of the chosen taxa is
        // dropped and later ones move up.
        if (!((rows.empty() && min_taxa == 0) || static_cast<int>(rows.size()) >= min_taxa))
            continue;
        Alignment *cut = new Alignment;
        cut->extractSubAlignment(source->partitions[part], rows, 0);
        partitions.push_back(cut);
        // Rows in the cut partition are numbered anew, so the source's index no longer fits and
        // the column is matched by name. This relies on seq_names and the table having been set up
        // above.
        linkSubAlignment(static_cast<int>(partitions.size()) - 1);
        // Records source ids: if partition 1 of 0, 1, 2 is dropped, the list receives 0 and 2.
        if (kept_partitions)
            kept_partitions->push_back(static_cast<int>(part));
    }
    // The table was sized for all source partitions; the unused columns at the end are cut off so
    // that its width equals the partition count again.
    if (partitions.size() < source_parts)
        for (auto &row : taxa_index)
            row.resize(partitions.size());
    buildPattern();
}

// Returns this same object when nothing was removed, otherwise a new one owned by the caller, so
// compare the pointers before deleting either. removed_seqs and target_seqs grow in parallel:
// entry i of the second is the kept taxon that stands for entry i of the first.
Alignment *SuperAlignment::removeIdenticalSeq(std::string not_remove, bool keep_two,
                                              std::vector<std::string> &removed_seqs,
                                              std::vector<std::string> &target_seqs) {
    const int nseq = getNSeq();
    const int nparts = static_cast<int>(partitions.size());
    const bool notes = settings.suppress_duplicate_sequence_warnings == 0.0;

    double start = omp_get_wtime();
    // One hash per taxon spares most full comparisons. Each loop pass writes just its own element,
    // so the threads need no lock.
    std::vector<size_t> hashes(nseq, 0);
#pragma omp parallel for schedule(static)
    for (int seq = 0; seq < nseq; seq++) {
        size_t hash = 0;
        for (int part = 0; part < nparts; part++) {
            const int row = taxa_index[seq][part];
            // Presence goes into the hash as well, so that lacking a partition counts as a
            // difference.
            adjustHash(row >= 0, hash);
            if (row < 0)
                continue;
            for (const Pattern &pat : *partitions[part])
                adjustHash(pat[row], hash);
        }
        hashes[seq] = hash;
    }
    if (verbose_mode >= VB_MED)
        std::cout << "Hashing sequences took " << omp_get_wtime() - start << " wall-clock seconds" << std::endl;

    // identical: present in the same partitions with the same states there
    auto identical = [&](int a, int b) {
        // Comparing patterns covers the sites, since sites with one pattern have the same states;
        // frequencies do not matter. A partition both taxa lack says nothing against them, while
        // one that a single taxon lacks makes them differ.
        for (int part = 0; part < nparts; part++) {
            const int row_a = taxa_index[a][part], row_b = taxa_index[b][part];
            if (row_a < 0 && row_b < 0)
                continue;
            if (row_a < 0 || row_b < 0)
                return false;
            for (const Pattern &pat : *partitions[part])
                if (pat[row_a] != pat[row_b])
                    return false;
        }
        return true;
    };

    start = omp_get_wtime();
    // checked marks taxa already assigned to a group of identical ones, including copies that were
    // kept, so that they do not start a group of their own. removed marks those that will be left
    // out.
    std::vector<int> checked(nseq, 0);
    std::vector<bool> removed(nseq, false);
    int removed_count = 0;
    for (int a = 0; a < nseq; a++) {
        if (checked[a])
            continue;
        bool first_copy = true;
        for (int b = a + 1; b < nseq; b++) {
            // Different hashes settle that two taxa differ; equal hashes may be a coincidence and
            // need the full comparison. not_remove is protected only as the later of the two,
            // which is enough because the earlier one is the one that stays.
            if (seq_names[b] == not_remove || removed[b] || hashes[a] != hashes[b] || !identical(a, b))
                continue;
            // Keeps at least three taxa: of five identical ones, two go, and at removed_count 2
            // the test 5 < 5 fails. With keep_two the first copy also stays: for A, B, C, D
            // identical among ten taxa, B is kept while C and D are removed with A as their
            // target.
            if (removed_count + 3 < nseq && !(keep_two && first_copy)) {
                removed_seqs.push_back(seq_names[b]);
                target_seqs.push_back(seq_names[a]);
                removed[b] = true;
                removed_count++;
            } else if (notes) {
                std::cout << "NOTE: " << seq_names[b] << " is identical to " << seq_names[a]
                          << " but kept for subsequent analysis" << std::endl;
            }
            checked[b] = 1;
            first_copy = false;
        }
        checked[a] = 1;
    }
    if (verbose_mode >= VB_MED)
        std::cout << "Checking for identical sequences took " << omp_get_wtime() - start << " wall-clock seconds"
                  << std::endl;
    if (removed_count == 0)
        return this;
    // True when removal stopped at the limit of three remaining taxa.
    if (removed_count + 3 >= nseq)
        outWarning("Your alignment contains too many identical sequences!");
    std::vector<int> kept;
    for (int seq = 0; seq < nseq; seq++)
        if (!removed[seq])
            kept.push_back(seq);
    SuperAlignment *result = new SuperAlignment;
    // A minimum of 0 keeps partitions that lost taxa, so partition ids mean the same in the
    // result.
    result->extractSubAlignment(this, kept, 0, 0, nullptr);
    return result;
}

// ------------------------------------------------------------------ distances and tests

double SuperAlignment::computeObsDist(int seq1, int seq2) {
    // Pools the counts over the partitions that hold both taxa, so longer partitions weigh more.
    // States at or above num_states, such as the unknown state, are left out of both counts. With
    // 200 sites compared and 30 different the result is 0.15; with nothing to compare it is 9.0, a
    // marker outside the range of a fraction.
    int64_t compared = 0, different = 0;
    for (size_t part = 0; part < partitions.size(); part++) {
        const int row1 = taxa_index[seq1][part], row2 = taxa_index[seq2][part];
        if (row1 < 0 || row2 < 0)
            continue;
        Alignment *aln = partitions[part];
        const PML::StateType nstates = static_cast<PML::StateType>(aln->num_states);
        for (const Pattern &pat : *aln) {
            if (pat[row1] >= nstates || pat[row2] >= nstates)
                continue;
            compared += pat.frequency;
            if (pat[row1] != pat[row2])
                different += pat.frequency;
        }
    }
    return compared == 0 ? 9.0 : static_cast<double>(different) / compared;
}

// Corrects the observed distance for repeated changes with the equal-rates formula, taking the
// state count from the first partition. For four states z is 4/3, so 0.3 gives x = 0.6 and a
// distance of about 0.383. From 0.75 on x is not positive and the logarithm has no use, so 9.0 is
// returned; the 9.0 of computeObsDist ends there too.
double SuperAlignment::computeDist(int seq1, int seq2) {
    if (partitions.empty())
        return 0.0;
    const double obs = computeObsDist(seq1, seq2);
    const double n = partitions[0]->num_states;
    const double z = n / (n - 1.0);
    const double x = 1.0 - z * obs;
    return x <= 0.0 ? 9.0 : -std::log(x) / z;
}

// pair_freq must hold n * n values and state_freq n values, where n is the common state count.
// Both are overwritten, except that without partitions they are left untouched.
void SuperAlignment::computeDivergenceMatrix(double *pair_freq, double *state_freq, bool normalize) {
    if (partitions.empty())
        return;
    const int n = partitions[0]->num_states;
    for (Alignment *aln : partitions)
        if (aln->num_states != n)
            outError("Divergence counts need partitions with the same number of states, but partition " +
                     partitions[0]->name + " has " + convertIntToString(n) + " and partition " + aln->name +
                     " has " + convertIntToString(aln->num_states));
    std::fill(pair_freq, pair_freq + n * n, 0.0);
    std::fill(state_freq, state_freq + n, 0.0);
    std::vector<double> part_pairs(n * n), part_states(n);
    for (Alignment *aln : partitions) {
        // Raw counts are requested from the partitions, because adding up normalized tables would
        // give a short partition the same weight as a long one.
        aln->computeDivergenceMatrix(part_pairs.data(), part_states.data(), false);
        for (int i = 0; i < n * n; i++)
            pair_freq[i] += part_pairs[i];
        for (int i = 0; i < n; i++)
            state_freq[i] += part_states[i];
    }
    if (!normalize || n == 0)
        return;
    double sum = 0.0;
    for (int i = 0; i < n; i++)
        sum += state_freq[i];
    for (int i = 0; i < n; i++)
        state_freq[i] /= sum;
    // Each row is scaled to sum to 1: counts 8, 1, 1, 0 become 0.8, 0.1, 0.1, 0.
    for (int i = 0; i < n; i++) {
        double row = 0.0;
        for (int j = 0; j < n; j++)
            row += pair_freq[i * n + j];
        for (int j = 0; j < n; j++)
            pair_freq[i * n + j] /= row;
    }
}

void SuperAlignment::doSymTest(size_t result_index, std::vector<SymTestResult> &sym,
                               std::vector<SymTestResult> &marsym, std::vector<SymTestResult> &intsym,
                               GeneratorStream *rstream, std::vector<SymTestStat> *stats) {
    // Partition p is tested under result index result_index + p, so one call covers as many
    // consecutive indexes as there are partitions.
    const int nparts = static_cast<int>(partitions.size());
    std::vector<std::vector<SymTestStat>> part_stats(nparts);
    auto test_partition = [&](int part) {
        partitions[part]->doSymTest(result_index + part, sym, marsym, intsym, rstream,
                                    stats ? &part_stats[part] : nullptr);
        // A partition does not know its own id, so it is entered here. Without a stats argument
        // the list is empty and the loop does nothing.
        for (SymTestStat &stat : part_stats[part])
            stat.part = part;
    };
    // The tests draw from the given stream (permutations) or, to break ties between equally
    // divergent pairs, from the program's global stream: one stream cannot serve several
    // threads, and drawing in partition order keeps the results independent of the threads.
    for (int part = 0; part < nparts; part++)
        test_partition(part);
    if (stats)
        for (auto &list : part_stats)
            stats->insert(stats->end(), list.begin(), list.end());
}

// ------------------------------------------------------------------ parsimony order and output

void SuperAlignment::orderPatternByNumChars(int pat_type) {
    // Relies on countConstSite having set the site counts. Type 4 takes the informative sites,
    // other types the variant ones.
    parsimony_site_count = pat_type == 4 ? informative_site_count : variant_site_count;
    delete[] parsimony_lower_bound;
    // One word per 32 sites, rounded up, plus one more: 70 sites give 101 / 32 + 1 = 4. With no
    // sites there is still one word. The trailing parentheses set the array to zero.
    const size_t bounds = static_cast<size_t>(parsimony_site_count + 31) / 32 + 1;
    parsimony_lower_bound = new unsigned int[bounds]();
    ordered_pattern.clear();
    const bool separate_topologies = settings.partition_type == PARTITION_TOPOLOGY_UNLINKED;
    const int nseq = getNSeq();
    for (size_t part = 0; part < partitions.size(); part++) {
        Alignment *aln = partitions[part];
        aln->orderPatternByNumChars(pat_type);
        // With unlinked topologies each partition still orders its own patterns, but the combined
        // list stays empty.
        if (separate_topologies)
            continue;
        const PML::StateType unknown = static_cast<PML::StateType>(aln->STATE_UNKNOWN);
        for (const Pattern &pat : aln->ordered_pattern) {
            // Starts from a copy so that the pattern's other data, such as its frequency, come
            // along. The states are then rewritten from partition rows to union taxa, with the
            // partition's unknown state for taxa it lacks; patterns of partitions with different
            // taxa thus get the same length.
            Pattern wide = pat;
            wide.resize(nseq);
            for (int taxon = 0; taxon < nseq; taxon++) {
                const int row = taxa_index[taxon][part];
                wide[taxon] = row < 0 ? unknown : pat[row];
            }
            ordered_pattern.push_back(std::move(wide));
        }
    }
}

// The genetic code is compared as a pointer, not by its text: two partitions share a group when
// both point to the same code. A plain search through the keys keeps the groups in order of first
// appearance, which a sorted map would not. Without partitions the result is empty.
std::vector<std::set<int>> SuperAlignment::groupPartitionsByDataType() const {
    std::vector<std::set<int>> groups;
    std::vector<std::pair<PML::SeqType, const char *>> keys;
    for (size_t part = 0; part < partitions.size(); part++) {
        std::pair<PML::SeqType, const char *> key(partitions[part]->seq_type, partitions[part]->genetic_code);
        size_t g = 0;
        while (g < keys.size() && keys[g] != key)
            g++;
        if (g == keys.size()) {
            keys.push_back(key);
            groups.emplace_back();
        }
        groups[g].insert(static_cast<int>(part));
    }
    return groups;
}

void SuperAlignment::printAlignment(InputType format, std::ostream &out, const char *file_name, bool append,
                                    const char *aln_site_list, int exclude_sites, const char *ref_seq_name) {
    if (groupPartitionsByDataType().size() > 1) {
        if (format != IN_PHYLIP)
            outError(MIXED_TYPES_OUTPUT_MESSAGE);
        // partition after partition, as the scheme written beside it counts the sites
        printCombinedAlignment(out);
        return;
    }
    // With one group the overload returns a plain alignment, which is only needed for the writing
    // and is freed before the partition block is appended. For NEXUS that block goes to the same
    // stream, after the matrix whose sites it refers to.
    std::unique_ptr<Alignment> joined(concatenateAlignments());
    joined->printAlignment(format, out, file_name, append, aln_site_list, exclude_sites, ref_seq_name);
    joined.reset();
    if (format == IN_NEXUS)
        printPartition(out, nullptr, true);
}

void SuperAlignment::printSubAlignments(Params &params) {
    // The output name wins over the prefix, and with neither the base is empty. Base "out" and
    // partition "gene1" give "out.gene1"; partitions of equal name would share one file, so names
    // need to be distinct.
    const std::string base = params.aln_output ? params.aln_output : (params.out_prefix ? params.out_prefix : "");
    const InputType format = static_cast<InputType>(params.aln_output_format);
    for (Alignment *aln : partitions) {
        const std::string file = base + "." + aln->name;
        aln->printAlignment(format, file.c_str(), false, nullptr, params.aln_nogaps ? 1 : 0, nullptr);
    }
}
