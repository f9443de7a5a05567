// A partitioned alignment: one alignment per partition over the union of their taxa.
//
// As an Alignment it does not hold the concatenated characters: its sequences are the union of
// all partitions' taxa and its sites are the partitions themselves, one two-state site per
// partition telling which taxa the partition holds (1 present, 0 absent). The characters stay
// in the partition alignments; taxa_index maps each taxon of the union to its row in every
// partition. Code written for one alignment (names, patterns, resampling, distances) can take
// it through the virtual operations.
#ifndef MORVANE_ALIGNMENT_SUPERALIGNMENT_H
#define MORVANE_ALIGNMENT_SUPERALIGNMENT_H

#include <ostream>
#include <set>
#include <map>
#include <string>
#include <vector>

#include "alignment/alignment.h"

class Params;

// Writing several data types as one alignment works only in the combined PHYLIP matrix.
extern const char MIXED_TYPES_OUTPUT_MESSAGE[];

// A new alignment owned by the caller. A directory, or a name holding ",", is read as one
// alignment per file and concatenated; files of different data types stop the run. Anything
// else is one alignment file.
Alignment *createAlignment(std::string aln_file, const char *sequence_type, InputType intype,
                           std::string model_name);

// The data-type keyword that a model name implies ("DNA", "AA", "BIN", "MORPH", "CODON"; empty
// when the name tells none). A NEXUS partition without a data type takes it from its model's
// name; the names belong to model selection, which stands above the alignments, so whoever
// reads a partition definition hands this in.
using DataTypeOfModel = std::string (*)(const std::string &model_name);

class SuperAlignment : public Alignment {
public:
    SuperAlignment() = default;
    // Reads the partition definition named by the run options and prepares the analysis
    // (missing-data line, thread strategy).
    SuperAlignment(Params &params, DataTypeOfModel type_of_model);
    // Takes the partitions over and builds the union and the presence patterns.
    explicit SuperAlignment(const std::vector<Alignment *> &parts);
    ~SuperAlignment() override;
    SuperAlignment(const SuperAlignment &) = delete;
    SuperAlignment &operator=(const SuperAlignment &) = delete;

    // ---- reading the partition definition ----
    // Chooses the reader by the form of the definition, checks names, subsamples and prints
    // the partition table.
    void readFromParams(Params &params, DataTypeOfModel type_of_model);
    void readPartitionRaxml(Params &params);
    void readPartitionNexus(Params &params, DataTypeOfModel type_of_model);
    // The type the partition table shows for a partition: its type text, or its data's type
    // where the text is missing or contradicts the data.
    static std::string partitionTypeLabel(const Alignment &part);
    void readPartitionDir(std::string directory, const char *sequence_type, InputType &intype,
                          bool remove_empty_seq);
    void readPartitionList(std::string file_list, const char *sequence_type, InputType &intype,
                           bool remove_empty_seq);
    // What each partition of the definition named by the run options names, read from the
    // definition alone: no alignment is read. A field is empty where the partition names none
    // of its own (it then takes -m or -s).
    struct PartitionSource {
        std::string model_name, alignment_file;
    };
    static std::vector<PartitionSource> readPartitionSources(const Params &params);
    // The file a character set reads its data from: the file before its colon, or without a
    // main alignment (outside a simulation) the whole value after its type ("gene.phy",
    // "DNA, gene.phy"), which then names no sites.
    static void takeSourceFile(CharSet &set, bool main_alignment, bool simulation);

    // ---- the taxon union and the presence patterns ----
    // Builds the union (the given names first, then by first appearance) and taxa_index, then
    // the presence patterns.
    virtual void init(std::vector<std::string> *names = nullptr);
    using Alignment::buildPattern;
    virtual void buildPattern();
    // Recomputes the column of taxa_index of a partition whose alignment was replaced.
    void linkSubAlignment(int part);
    void removePartitions(std::set<int> &removed_id);
    // The listed partitions end to end as one new alignment (owned by the caller).
    Alignment *concatenateAlignments(std::set<int> &ids);
    // A plain alignment when all partitions share data type and genetic code, otherwise a new
    // partitioned alignment with one partition per group; owned by the caller.
    Alignment *concatenateAlignments();
    // Partition ids grouped by (data type, genetic code), groups in order of first appearance.
    std::vector<std::set<int>> groupPartitionsByDataType() const;
    // The whole alignment as one PHYLIP matrix; "?" where a partition lacks a taxon.
    void printCombinedAlignment(std::ostream &out, bool print_taxid = false);
    void countConstSite() override;
    // Fraction of taxon-site cells that no partition holds.
    double computeMissingData();

    bool isSuperAlignment() override { return true; }
    // The quartet's counts summed over the partitions holding all four taxa. With support
    // longer than three entries, partition p's counts also go to entries 3p + 3 .. 3p + 5.
    void computeQuartetSupports(std::vector<int> &quartet, std::vector<int64_t> &support) override;
    int getMaxNumStates() const override { return max_state_count; }

    // ---- partition schemes ----
    // The concatenated layout: partitions end to end, codon partitions counted in nucleotides.
    void printPartition(std::ostream &out, const char *aln_file = nullptr, bool append = false);
    void printPartition(const char *file_name, const char *aln_file);
    void printPartitionRaxml(const char *file_name);
    // The scheme as the partitions were defined, with their files and site specifications.
    void printBestPartition(const char *file_name);
    void printBestPartitionRaxml(const char *file_name);
    // The names, sites, files and type texts of the partitions `members` joined into those of
    // `joined`, the partition made of them; the members' own texts are kept in
    // `joined->scheme_members`.
    static void joinPartitionTexts(Alignment *joined, const std::vector<Alignment *> &members);
    // The partitions of charsets grouped by one CHARPARTITION item replaced by their
    // concatenation, named by the sets' names joined with "+".
    void joinGroupedSets(const std::vector<CharSet *> &charsets, const std::map<std::string, int> &partition_of);
    // Whether a partition is written as one charset: it was not joined from partitions, or
    // its members share file and type texts and each names its sites. Otherwise it is written
    // as its members' charsets and one CHARPARTITION item naming them all.
    static bool writtenAsOneCharset(const Alignment *part);
    // The charset lines of a joined partition's members, each with its file, type and sites.
    static std::string memberCharsets(const Alignment *part);
    // The CHARPARTITION names of a partition: its own, or its members' separated by blanks.
    static std::string schemeItemNames(const Alignment *part);
    void printSiteInfo(const char *file_name) override;

    // ---- derived alignments and statistics ----
    double computeUnconstrainedLogL() override;
    void shuffleAlignment() override;
    int checkAbsentStates(std::string data_name) override;
    void getSitePatternIndex(std::vector<int> &pattern_index) override;
    void getPatternFreq(std::vector<int> &freq) override;
    void getPatternFreq(int *freq) override;
    double computeObsDist(int seq1, int seq2) override;
    double computeDist(int seq1, int seq2) override;
    void computeDivergenceMatrix(double *pair_freq, double *state_freq, bool normalize = true) override;
    void doSymTest(size_t result_index, std::vector<SymTestResult> &sym, std::vector<SymTestResult> &marsym,
                   std::vector<SymTestResult> &intsym, GeneratorStream *rstream = nullptr,
                   std::vector<SymTestStat> *stats = nullptr) override;
    void orderPatternByNumChars(int pat_type) override;
    void extractSubAlignment(Alignment *aln, std::vector<int> &seq_id, int min_true_char, int min_taxa = 0,
                             std::vector<int> *kept_partitions = nullptr) override;
    Alignment *removeIdenticalSeq(std::string not_remove, bool keep_two, std::vector<std::string> &removed_seqs,
                                  std::vector<std::string> &target_seqs) override;
    void createBootstrapAlignment(Alignment *aln, std::vector<int> *pattern_freq = nullptr,
                                  const char *spec = nullptr) override;
    void createBootstrapAlignment(std::vector<int> &pattern_freq, const char *spec = nullptr) override;
    void createBootstrapAlignment(int *pattern_freq, const char *spec = nullptr,
                                  GeneratorStream *rstream = nullptr) override;
    using Alignment::printAlignment;
    void printAlignment(InputType format, std::ostream &out, const char *file_name, bool append = false,
                        const char *aln_site_list = nullptr, int exclude_sites = 0,
                        const char *ref_seq_name = nullptr) override;
    // Each partition to its own file: the output alignment name (or prefix), ".", its name.
    void printSubAlignments(Params &params);

    // One alignment per partition, owned; the index is the partition id.
    std::vector<Alignment *> partitions;
    // taxa_index[taxon][partition]: the taxon's row in the partition, or -1 when absent.
    std::vector<std::vector<int>> taxa_index;
    // The largest state count among the partitions, set by countConstSite.
    int max_state_count = 0;

protected:
    // The duplicate-name check, subsampling and partition table of readFromParams.
    void checkPartitionNames();
    void subsamplePartitions(Params &params);
    void printPartitionTable(Params &params);
    // The missing-data line and the thread strategy, after init.
    void reportAfterReading(Params &params);
    // Offset of each partition's patterns in the laid-end-to-end pattern space, and the total.
    std::vector<size_t> patternOffsets(size_t *total = nullptr) const;
};

#endif
