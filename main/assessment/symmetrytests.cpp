// Matched-pair tests of symmetry, marginal symmetry and internal symmetry over all pairs of
// sequences of each partition: the table of results, permutation p-values from data sets with
// the characters shuffled among the sequences, the per-pair statistics, and the removal of the
// partitions that fail (or pass) a chosen test.
#include <omp.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "alignment/symtest.h"
#include "main/phyloanalysis.h"
#include "utils/morvaneerror.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

// Each vector holds nparts results per data set, at entry k * nparts + part, with k = 0 for the
// input. The three are indexed alike, so one index means the same partition and data set in all of
// them.
struct SymTestResults {
    std::vector<SymTestResult> sym, marsym, intsym;
};

void write_symstat_header(std::ostream &out, const std::string &name) {
    out << "# Statistic values for matched-pair tests of symmetry" << std::endl
        << "# This file can be read in MS Excel or in R with command:" << std::endl
        << "#    dat=read.csv('" << name << "',comment.char='#')" << std::endl
        << "# Columns are comma-separated with following meanings:" << std::endl
        << "#    ID:     Partition ID" << std::endl
        << "#    Seq1:   ID of sequence 1 within partition" << std::endl
        << "#    Seq1:   ID of sequence 2 within partition" << std::endl
        << "#    Sym:    Statistic for test of symmetry" << std::endl
        << "#    SymChi: Chi-square p-value for test of symmetry" << std::endl
        << "#    Mar:    Statistic for test of marginal symmetry" << std::endl
        << "#    MarChi: Chi-square p-value for marginal test of symmetry" << std::endl
        << "#    Int:    Statistic for test of internal symmetry" << std::endl
        << "#    MarChi: Chi-square p-value for internal test of symmetry" << std::endl
        << "ID,Seq1,Seq2,Sym,SymChi,Mar,MarChi,Int,IntChi" << std::endl;
}

// The order of the fields must follow the column line that ends write_symstat_header.
void write_symstat_rows(std::ostream &out, const std::vector<SymTestStat> &stats) {
    for (const SymTestStat &s : stats)
        out << s.part << "," << s.seq1 << "," << s.seq2 << "," << s.chi2_sym << "," << s.pval_sym << ","
            << s.chi2_marsym << "," << s.pval_marsym << "," << s.chi2_intsym << "," << s.pval_intsym << std::endl;
}

// Tests the input (k = 0) and the permuted data sets; with `stat_out` the per-pair
// statistics of every data set are written there as they come.
void run_data_sets(Alignment *alignment, Params &params, size_t nparts, SymTestResults &res,
                   std::ostream *stat_out) {
    // symtest_shuffle counts the input as well, so a value of 1 means no permuted set at all.
    const int nsets = params.symtest_shuffle;
    for (int k = 0; k < nsets; k++) {
        std::vector<SymTestStat> stats;
        std::vector<SymTestStat> *stats_ptr = stat_out ? &stats : nullptr;
        if (k == 0) {
            alignment->doSymTest(0, res.sym, res.marsym, res.intsym, nullptr, stats_ptr);
        } else {
            GeneratorStream *rstream = nullptr;
            // Each permuted set has a seed of its own that depends on k alone, not on how many
            // sets are run.
            init_random(params.ran_seed + k + 1, false, &rstream);
            alignment->doSymTest(k * nparts, res.sym, res.marsym, res.intsym, rstream, stats_ptr);
            finish_random(rstream);
        }
        // Reports only where the finished share is a whole multiple of ten percent: 1000 sets
        // report after 100, 200 and so on, while 7 sets report only 100% at the end.
        if ((10 * (k + 1)) % nsets == 0)
            std::cout << " " << 100 * (k + 1) / nsets << "%" << std::flush;
        if (stat_out)
            write_symstat_rows(*stat_out, stats);
    }
}

// The share of data sets, the input included, whose largest pair statistic reaches the
// input's: never below 1/N.
void compute_permutation_pvalues(std::vector<SymTestResult> &results, size_t nparts, int nsets) {
    // The input meets itself at k = 0 and so counts once. With 100 data sets, 4 of the permuted
    // ones reaching the input's maximum, the p-value is (1 + 4) / 100 = 0.05. Only the first
    // nparts entries, those of the input, receive one.
    for (size_t part = 0; part < nparts; part++) {
        int reached = 0;
        for (int k = 0; k < nsets; k++)
            if (results[k * nparts + part].max_stat >= results[part].max_stat)
                reached++;
        results[part].pvalue_perm = static_cast<double>(reached) / nsets;
    }
}

// The conditions on symtest and symtest_shuffle also decide the column names in
// write_symtest_table, so a change here needs the same change there.
void write_column_notes(std::ostream &out, const char *prefix, const char *test_words, const char *binomial_words,
                        const Params &params) {
    out << "#    " << prefix << "Sig:  Number of significant sequence pairs by " << test_words << std::endl
        << "#    " << prefix << "Non:  Number of non-significant sequence pairs by " << test_words << std::endl;
    if (params.symtest == 1)
        out << "#    " << prefix << "Bi:   P-value for binomial " << binomial_words << std::endl;
    else
        out << "#    " << prefix << "Pval: P-value for maximum " << test_words << std::endl;
    if (params.symtest_shuffle > 1)
        out << "#    " << prefix << "Max:  Maximum of pair statistics by " << test_words << std::endl
            << "#    " << prefix << "Perm: P-value for permutation " << test_words << std::endl;
}

void write_symtest_table(const std::string &name, Alignment *alignment, Params &params, size_t nparts,
                         SymTestResults &res) {
    const bool permuted = params.symtest_shuffle > 1;
    // every process tests the same data; one writes
    if (MPIHelper::getInstance().isMaster())
        write_output_file(name, [&](std::ostream &out) {
            out << "# Matched-pair tests of symmetry" << std::endl
                << "# This file can be read in MS Excel or in R with command:" << std::endl
                << "#    dat=read.csv('" << name << "',comment.char='#')" << std::endl
                << "# Columns are comma-separated with following meanings:" << std::endl
                << "#    Name:    Partition name" << std::endl;
            write_column_notes(out, "Sym", "test of symmetry", "test of symmetry", params);
            write_column_notes(out, "Mar", "test of marginal symmetry", "test of marginal symmetry", params);
            // the internal test's binomial note names the test of symmetry, as the file always did
            write_column_notes(out, "Int", "test of internal symmetry", "test of symmetry", params);
            const std::string pcol = params.symtest == 1 ? "Bi" : "Pval";
            // Builds the column names of one test: with symtest 1 and permutations, Sym gives
            // SymSig,SymNon,SymBi,SymMax,SymPerm.
            auto group = [&](const std::string &p) {
                std::string g = p + "Sig," + p + "Non," + p + pcol;
                if (permuted)
                    g += "," + p + "Max," + p + "Perm";
                return g;
            };
            out << "Name," << group("Sym") << "," << group("Mar") << "," << group("Int") << std::endl;
            // Null for a single alignment, whose one row carries the alignment's own name.
            SuperAlignment *super = alignment->isSuperAlignment() ? static_cast<SuperAlignment *>(alignment) : nullptr;
            for (size_t part = 0; part < nparts; part++)
                out << (super ? super->partitions[part]->name : alignment->name) << "," << res.sym[part] << ","
                    << res.marsym[part] << "," << res.intsym[part] << std::endl;
            // The permuted sets follow the input, labelled by partition index instead of name:
            // with 3 partitions, entry 7 is partition 1 of data set 2. Without permutations the
            // condition ends the loop at once.
            for (size_t i = nparts; permuted && i < res.sym.size(); i++) {
                // Permutation p-values are computed for the input only, so -1.0 marks them as
                // absent in these rows.
                res.sym[i].pvalue_perm = res.marsym[i].pvalue_perm = res.intsym[i].pvalue_perm = -1.0;
                out << i % nparts << "," << res.sym[i] << "," << res.marsym[i] << "," << res.intsym[i] << std::endl;
            }
        });
    // Done on every process, not just the writing one. getSymTestID later turns indices into
    // partition numbers, so the entries of the permuted sets must be gone by then.
    res.sym.resize(nparts);
    res.marsym.resize(nparts);
    res.intsym.resize(nparts);
}

// The partitions left after the removal, written in the run's alignment format.
void write_kept_partitions(SuperAlignment *super, Params &params) {
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    // The word describes what is left: removing the bad partitions leaves the good ones.
    const std::string word = params.symtest_remove == 1 ? ".good" : ".bad";
    const InputType format = static_cast<InputType>(params.aln_output_format);
    // NEXUS output is a single file. Any other format gives an alignment file, named .phy whatever
    // the format, and a separate partition file that is passed the alignment's file name.
    if (format == IN_NEXUS) {
        const std::string name = prefix + word + ".nex";
        super->printAlignment(IN_NEXUS, name.c_str());
        return;
    }
    const std::string aln_name = prefix + word + ".phy";
    super->printAlignment(format, aln_name.c_str());
    super->printPartition((prefix + word + ".nex").c_str(), aln_name.c_str());
}

// Acts only on a partitioned alignment, and only for symtest_remove 1 (drop the partitions below
// the cut-off) or 2 (drop the others). The removal changes the alignment in place on every
// process, so that all go on with the same partitions, while the master alone writes the files.
void remove_partitions(Alignment *alignment, Params &params, SymTestResults &res) {
    if (!alignment->isSuperAlignment() || (params.symtest_remove != 1 && params.symtest_remove != 2))
        return;
    // symtest_type 0 selects symmetry, 1 marginal symmetry and any other value internal symmetry.
    std::vector<SymTestResult> &chosen =
        params.symtest_type == 0 ? res.sym : (params.symtest_type == 1 ? res.marsym : res.intsym);
    std::set<int> ids;
    getSymTestID(chosen, ids, params.symtest_remove == 1);
    if (ids.empty())
        return;
    SuperAlignment *super = static_cast<SuperAlignment *>(alignment);
    std::cout << "Removing " << ids.size() << (params.symtest_remove == 1 ? " bad" : " good")
              << " partitions (pvalue cutoff = " << params.symtest_pcutoff << ")..." << std::endl;
    if (ids.size() >= super->partitions.size())
        outError("Can't remove all partitions");
    super->removePartitions(ids);
    if (MPIHelper::getInstance().isMaster())
        write_kept_partitions(super, params);
}

} // namespace

// Each result carries the test mode and cut-off it was computed under.
void getSymTestID(std::vector<SymTestResult> &results, std::set<int> &ids, bool bad) {
    // Collects the indices on one side of the cut-off. With a cut-off of 0.05 and bad set, a
    // p-value of 0.03 is collected and 0.05 is not, since the comparison is strict; with bad unset
    // it is the other way round.
    for (size_t i = 0; i < results.size(); i++) {
        const SymTestResult &res = results[i];
        // A result of any other mode is collected under neither setting, so its partition is kept.
        if (res.symtest != 1 && res.symtest != 2)
            continue;
        if ((res.chosenPvalue() < res.symtest_pcutoff) == bad)
            ids.insert(static_cast<int>(i));
    }
}

// Tests the input and the permuted sets, derives the permutation p-values, writes the table and
// then removes partitions. Each step relies on the one before: the table prints the permutation
// p-values, and it also cuts the results down to the input's entries, which the removal needs.
void doSymTest(Alignment *alignment, Params &params) {
    const double start = omp_get_wtime();
    std::cout << "Performing matched-pair tests of symmetry...";
    const size_t nparts =
        alignment->isSuperAlignment() ? static_cast<SuperAlignment *>(alignment)->partitions.size() : 1;
    const int nsets = params.symtest_shuffle;
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    const std::string stat_name = prefix + ".symstat.csv";
    SymTestResults res;
    // The table reads the first nparts entries in any case, so nsets must be at least 1.
    res.sym.resize(nparts * nsets);
    res.marsym.resize(nparts * nsets);
    res.intsym.resize(nparts * nsets);
    // All processes run the tests, but only the master collects and writes the per-pair
    // statistics.
    const bool write_stats = params.symtest_stat && MPIHelper::getInstance().isMaster();
    if (write_stats) {
        // The tests run inside the writer's callback, so the rows go out set by set and
        // run_data_sets keeps the statistics of just one data set at a time.
        write_output_file(stat_name, [&](std::ostream &out) {
            write_symstat_header(out, stat_name);
            run_data_sets(alignment, params, nparts, res, &out);
        });
    } else {
        run_data_sets(alignment, params, nparts, res, nullptr);
    }
    if (nsets > 1) {
        compute_permutation_pvalues(res.sym, nparts, nsets);
        compute_permutation_pvalues(res.marsym, nparts, nsets);
        compute_permutation_pvalues(res.intsym, nparts, nsets);
    }
    const std::string table_name = prefix + ".symtest.csv";
    write_symtest_table(table_name, alignment, params, nparts, res);
    std::cout << " " << omp_get_wtime() - start << " seconds" << std::endl;
    if (write_stats)
        std::cout << "SymTest statistics written to " << stat_name << std::endl;
    std::cout << "SymTest results written to " << table_name << std::endl;
    // Has to follow the table, which finds partition names by position; an earlier removal would
    // pair the results with the wrong names.
    remove_partitions(alignment, params, res);
    // This mode leaves by exception instead of returning, so both output files and the removal
    // must be finished before this point.
    if (params.symtest_only)
        throw MorvaneError::finished();
}
