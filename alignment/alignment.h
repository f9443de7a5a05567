// The in-memory multiple sequence alignment, kept column-compressed: every distinct column
// is one Pattern with the number of sites that hold it, and site_to_pattern keeps the input
// column order. Every analysis iterates over patterns weighted by their frequency.
//
// State codes: 0 .. num_states - 1 are definite states; codes from num_states up to
// STATE_UNKNOWN are ambiguity codes of the sequence type (DNA: 3 plus the base mask A 1,
// C 2, G 4, T 8; protein: 20 B, 21 Z, 22 J); STATE_UNKNOWN is a gap or missing entry (18 for
// DNA, 23 for protein, num_states for the other types); 127 marks an invalid character while
// reading and never stays in a finished alignment.
#ifndef MORVANE_ALIGNMENT_ALIGNMENT_H
#define MORVANE_ALIGNMENT_ALIGNMENT_H

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "alignment/alignmentsettings.h"
#include "alignment/charset.h"
#include "alignment/pattern.h"
#include "alignment/tipstates.h"
#include "phylo-yaml/statespace.h"
#include "utils/statefreqtype.h"
#include "utils/tools.h"

// The symbol strings of the built-in data types: state i is the i-th symbol.
extern const char symbols_protein[];
extern const char symbols_dna[];
extern const char symbols_rna[];
extern const char symbols_morph[];

// The code of a character that no table maps.
const PML::StateType STATE_INVALID = 127;

// One bit per definite state.
typedef std::bitset<256> StateBitset;

// hashPattern and PatternLookup: alignment/pattern.h.

// The kind of a file from its first two non-blank characters: NEXUS, Newick tree, FASTA,
// PHYLIP, CLUSTAL, allele counts, MSF or other. Stops the run when the file does not exist
// ("File not found ") or cannot be read ("Cannot read file ").
InputType detectInputFile(const char *input_file);

// Number of morphological states of raw sequences: from the largest letter or digit, a digit
// d gives d + 1, a letter A .. V its position in symbols_morph + 1; 0 otherwise.
int getMorphStates(const std::vector<std::string> &sequences);

// Appends the residues of one text line to a sequence: blanks skipped, letters and digits
// upper-cased, gap symbols kept, "(...)" and "{...}" groups as one "?". Throws the message
// text (std::string) for any other character or an unclosed group.
void processSeq(std::string &sequence, std::string &line, int line_num);

class Alignment;

// Reads one item of a site list: a, a-b, a-b\s or a-. (the dot form gives upper = a - 1);
// end_pos is left after the item and the blanks that follow it. Throws the message text
// (std::string) when a number is missing.
void convert_range(const char *str, int &lower, int &upper, int &step_size, const char *&end_pos);

// Appends the 0-based sites of a site list (items separated by one comma or one blank,
// 1-based and inclusive) to site_id. Codon mode (the flag, or a codon alignment) reads
// nucleotide positions of codon sites. The limit is the alignment's site count or max_id
// when larger; ignore_upper_bound switches off its test. Every error ends the run.
void extractSiteID(Alignment *aln, const char *spec, std::vector<int> &site_id, bool seq_codon = false,
                   int max_id = 0, bool ignore_upper_bound = false);

class NxsCharactersBlock;
class NxsDataBlock;

// Number of states of a STANDARD matrix of an NCL characters block: the largest single-state
// symbol met, a digit d counting d + 1 and an upper-case letter L counting L - 'A' + 11. A
// lower-case single state is fatal.
int getDataBlockMorphStates(NxsCharactersBlock *data_block);

class Alignment : public std::vector<Pattern>, public CharSet, public PML::StateSpace {
public:
    // The partitions this partition was joined from (merged partitions), each with its own
    // name, sites, file and type texts; empty otherwise.
    std::vector<CharSet> scheme_members;

    // The settings this alignment reads, taken from the program's settings record when the
    // alignment is made; tests and callers may change them before the work that reads them.
    AlignmentSettings settings;

    // An empty alignment of unknown type.
    Alignment();
    // Reads an alignment file of any supported kind (plain or gzip) into a finished
    // alignment; the detected kind is stored in intype. Every read error ends the run.
    Alignment(const char *filename, const char *sequence_type, InputType &intype, const std::string &model);
    // A finished alignment from an NCL DATA block the caller has read (the DATA block of a
    // NEXUS partition file), named "Noname", with the sequence-type text (may be null) and the
    // model name. Fewer than 3 sequences are fatal.
    Alignment(NxsDataBlock *data_block, char *sequence_type, std::string model);
    virtual ~Alignment();

    Alignment(const Alignment &) = delete;
    Alignment &operator=(const Alignment &) = delete;

    // ---------------------------------------------------------------------------------
    // Classification and the table of virtual operations
    // ---------------------------------------------------------------------------------

    // Sets flags, const_state, distinct_count and state_counts of a pattern.
    virtual void computeConst(Pattern &pat);
    virtual PML::StateType convertState(char state, PML::SeqType seq_type);
    // Writes the alignment to a stream in the layout (PHYLIP, FASTA or NEXUS); file_name is
    // only for the report.
    virtual void printAlignment(InputType format, std::ostream &out, const char *file_name, bool append = false,
                                const char *aln_site_list = nullptr, int exclude_sites = 0,
                                const char *ref_seq_name = nullptr);
    virtual void getSitePatternIndex(std::vector<int> &pattern_index);
    virtual void getPatternFreq(std::vector<int> &freq);
    virtual void getPatternFreq(int *freq);
    // Reports absent and rare states; returns the number of absent states.
    virtual int checkAbsentStates(std::string data_name);
    // Warns about sequences made only of gaps; with stop set, ends the run when there are.
    virtual void checkGappySeq(bool force_error = true);
    virtual bool isSuperAlignment() { return false; }
    // Adds to support[0], [1] and [2] the sites grouping the rows of the quartet as 01|23,
    // 02|13 and 03|12: informative patterns whose four states are definite and pair up.
    virtual void computeQuartetSupports(std::vector<int> &quartet, std::vector<int64_t> &support);
    // Empirical state frequencies by expectation-maximisation over the ambiguity sets.
    virtual void computeStateFreq(double *state_freq, size_t num_unknown_states = 0);
    // Fills the constant, invariant and informative site statistics.
    virtual void countConstSite();
    virtual int getMaxNumStates() const { return num_states; }

    // ---------------------------------------------------------------------------------
    // Accessors
    // ---------------------------------------------------------------------------------

    int getNSeq() const { return static_cast<int>(seq_names.size()); }
    int getNPattern() const { return static_cast<int>(size()); }
    // Applies the expected site count to the site map first when it is set.
    int getNSite();
    void setExpectedNumSites(int n) { expected_site_count = n; }
    std::string &getSeqName(int i);
    std::vector<std::string> &getSeqNames() { return seq_names; }
    // Index of the first sequence with exactly that name, or -1.
    int getSeqID(const std::string &seq_name) const;
    int getMaxSeqNameLength() const;
    // Appends a name; an empty name is ignored.
    void addSeqName(const std::string &seq_name);
    // True when the sequence holds STATE_UNKNOWN in every pattern.
    bool isGapOnlySeq(int seq_id);
    // The tip states in the kernels' layout (alignment/tipstates.h), built from the patterns on
    // first use and rebuilt after the patterns or the kernel padding change. Call it from one
    // thread, before the kernels that read it start.
    const TipStates &getTipStates();

    // ---------------------------------------------------------------------------------
    // Sequence types and state coding
    // ---------------------------------------------------------------------------------

    // The type of a keyword: BIN, NT/DNA, AA/PROT/NT2AA..., NUM/MORPH, TINA/MULTI, CODON...
    static PML::SeqType getSeqType(const char *sequence_type);
    // "DNA", "PROT", "BIN", "MORPH", "CODON"; empty for the other types.
    static std::string getSeqTypeStr(PML::SeqType sequence_type);
    // The same keywords with "AA" for protein, as partition definitions and model names label it.
    static std::string getSeqTypeLabel(PML::SeqType sequence_type);
    // The most likely type of raw sequences: DNA, protein, binary, morphological or unknown.
    PML::SeqType detectSequenceType(const std::vector<std::string> &sequences);
    // Sets STATE_UNKNOWN from the sequence type.
    void computeUnknownState();
    // Fills a 256-entry map from input byte to state code for the type.
    void buildStateMap(char *char_to_state, PML::SeqType seq_type);
    PML::StateType convertState(char state) { return convertState(state, seq_type); }
    // One output character of a state code.
    char convertStateBack(PML::StateType state);
    // Output text of a state (three letters for a codon).
    std::string convertStateBackStr(PML::StateType state);
    // Installs the genetic code of an NCBI table number (empty text: table 1) and numbers the
    // sense codons as states.
    void initCodon(const char *gene_code_id);
    bool isStandardGeneticCode();
    int getNumNonstopCodons();
    bool isStopCodon(int state) { return false; }
    // The codon state of a nucleotide triple; writes stop-codon and invalid-character
    // reports to err and counts them in num_error.
    PML::StateType getCodonStateTypeFromSites(PML::StateType state1, PML::StateType state2,
                                               PML::StateType state3, const std::string &sequence_name,
                                               int site, std::ostream &err, int &num_error);

    // ---------------------------------------------------------------------------------
    // Readers
    // ---------------------------------------------------------------------------------

    bool readPhylip(const char *filename, const char *sequence_type);
    bool readPhylipSequential(const char *filename, const char *sequence_type);
    bool readFasta(const char *filename, const char *sequence_type);
    bool readClustal(const char *filename, const char *sequence_type);
    bool readMSF(const char *filename, const char *sequence_type);
    // Reads a NEXUS alignment file into this empty alignment.
    bool readNexus(const char *filename);
    // Fills names, type, states and patterns from an NCL characters block (a DATA block is
    // one); every problem is fatal.
    void extractDataBlock(NxsCharactersBlock *data_block);
    // Reads an allele-counts file (PoMo data).
    bool readCountsFormat(const char *filename, const char *sequence_type);

    // The grammars of the line-oriented formats: fill the raw sequences and seq_names.
    void doReadPhylip(const char *filename, const char *sequence_type, std::vector<std::string> &sequences,
                      int &nseq, int &nsite);
    void doReadPhylipSequential(const char *filename, const char *sequence_type,
                                std::vector<std::string> &sequences, int &nseq, int &nsite);
    void doReadFasta(const char *filename, const char *sequence_type, std::vector<std::string> &sequences,
                     int &nseq, int &nsite);
    void doReadClustal(const char *filename, const char *sequence_type, std::vector<std::string> &sequences,
                       int &nseq, int &nsite);
    void doReadMSF(const char *filename, const char *sequence_type, std::vector<std::string> &sequences,
                   int &nseq, int &nsite);
    // The raw sequences of a PHYLIP, FASTA, CLUSTAL or MSF file, without building patterns.
    void extractSequences(const char *filename, const char *sequence_type, std::vector<std::string> &sequences,
                          int &nseq, int &nsite);
    // Renames illegal names, refuses duplicates and runs the composition test.
    void checkSeqName();

    // ---------------------------------------------------------------------------------
    // Site patterns
    // ---------------------------------------------------------------------------------

    // Codes raw sequences and builds the patterns; throws the message text on any problem.
    bool buildPattern(std::vector<std::string> &sequences, const char *sequence_type, int nseq, int nsite);
    // Adds the column of one site without classifying it; returns whether a new pattern was
    // appended; gaps_only tells whether every entry is STATE_UNKNOWN.
    bool addPatternLazy(Pattern &pat, int site, int freq, bool &gaps_only);
    // addPatternLazy, then computeConst on a new pattern; returns the all-unknown flag.
    bool addPattern(Pattern &pat, int site, int freq = 1);
    // computeConst on every pattern from first to the end, in parallel.
    void updatePatterns(size_t first);

    // ---------------------------------------------------------------------------------
    // State counts and frequencies
    // ---------------------------------------------------------------------------------

    // 1.0 for every definite state a code stands for.
    void getAppearance(PML::StateType state, double *state_app);
    void getAppearance(PML::StateType state, StateBitset &state_app);
    // Counts every code over all sites into STATE_UNKNOWN + 1 entries; the unknown slot
    // starts at num_unknown_states.
    void countStates(size_t *state_count, size_t num_unknown_states);
    void countStatesForSites(size_t start_pattern, size_t end_pattern, size_t *state_count);
    void convertCountToFreq(size_t *state_count, double *state_freq);
    // Raises frequencies below the minimum unless zero frequencies are kept.
    void convfreq(double *stateFrqArr);
    void computeAbsoluteStateFreq(unsigned int *abs_state_freq);
    void countStatePerSequence(unsigned *count_per_sequence);
    void computeStateFreqPerSequence(double *freq_per_sequence);
    int countProperChar(int seq_id);
    void computeCodonFreq(StateFreqType freq, double *state_freq, double *ntfreq, std::string freq_params = "");

    // ---------------------------------------------------------------------------------
    // PoMo states and site-specific frequencies
    // ---------------------------------------------------------------------------------

    // The nearest PoMo state of a registered count combination; other codes unchanged.
    PML::StateType convertPomoState(int state);
    // Reads per-site state frequencies; returns whether the patterns were regrouped.
    bool readSiteStateFreq(const char *site_freq_file);
    // A new copy of a site-frequency row of num_states entries; a null row (the model's own
    // frequencies) stays null.
    double *copySiteFreqRow(const double *row) const;
    // Rebuilds the patterns so that no pattern spans two groups (group_of_site: one group
    // number per site, from 0 to groups - 1).
    void regroupSitePattern(int groups, std::vector<int> &group_of_site);

    // ---------------------------------------------------------------------------------
    // Writers
    // ---------------------------------------------------------------------------------

    // Writes the alignment to a file (appending when asked) and reports it.
    void printAlignment(InputType format, const char *file_name, bool append = false,
                        const char *aln_site_list = nullptr, int exclude_sites = 0,
                        const char *ref_seq_name = nullptr);
    void printPhylip(std::ostream &out, bool append = false, const char *aln_site_list = nullptr,
                     int exclude_sites = 0, const char *ref_seq_name = nullptr);
    void printFasta(std::ostream &out, bool append = false, const char *aln_site_list = nullptr,
                    int exclude_sites = 0, const char *ref_seq_name = nullptr);
    void printNexus(std::ostream &out, bool append = false, const char *aln_site_list = nullptr,
                    int exclude_sites = 0, const char *ref_seq_name = nullptr);
    // Fills kept_sites (one 0/1 entry per site) from a site position list and the exclusion
    // mask (1 gappy, 2 invariant, 4 uninformative); returns the number of kept sites.
    int buildRetainingSites(const char *aln_site_list, std::vector<int> &kept_sites, int exclude_sites,
                            const char *ref_seq_name);
    // Turns residue bounds of a reference sequence into site bounds.
    void getSiteFromResidue(int seq_id, int &residue_left, int &residue_right);

    // ---------------------------------------------------------------------------------
    // Fields
    // ---------------------------------------------------------------------------------

    // Variable patterns in parsimony order, and the remaining parsimony lower bound per block
    // of 32 of its sites.
    std::vector<Pattern> ordered_pattern;
    unsigned int *parsimony_lower_bound = nullptr;
    PML::SeqType seq_type = PML::SEQ_UNKNOWN;
    int STATE_UNKNOWN = 126;
    double const_site_fraction = 0.0;
    double invariant_site_fraction = 0.0;
    int informative_site_count = 0;
    int variant_site_count = 0;
    int parsimony_site_count = 0;
    // Codon state of each of the 64 codons (127 for a stop codon), and the codon index of
    // each codon state.
    char *codon_to_state = nullptr;
    char *codon_table = nullptr;
    // One of the built-in 64-letter tables (not owned); null unless codons are in use.
    const char *genetic_code = nullptr;
    int pomo_virtual_pop_size = 0;
    int pomo_sampling_method = 0;
    std::vector<uint32_t> pomo_sampled_states;
    std::unordered_map<uint32_t, int> pomo_state_index;
    std::vector<int> site_freq_index;
    std::vector<double *> site_state_freq;
    std::vector<std::string> seq_names;
    int expected_site_count = -1;
    std::vector<int> site_to_pattern;
    PatternLookup pattern_lookup{static_cast<const std::vector<Pattern> &>(*this)};
    // Nucleotide frequencies kept by computeCodonFreq from one call to the next.
    double *kept_nt_freq = nullptr;

private:
    TipStates tip_states;

protected:
    typedef void (Alignment::*SequenceReader)(const char *, const char *, std::vector<std::string> &, int &, int &);
    // Runs one of the grammars (with reader_keyword), then buildPattern (with sequence_type).
    bool readSequencesAndBuild(SequenceReader reader, const char *filename, const char *reader_keyword,
                               const char *sequence_type);
    // Releases the codon tables.
    void clearCodonTables();
    // The composition test of checkSeqName.
    void testSequenceComposition();
    // Codes every character (a DNA and a protein map in translation mode, else one map of the
    // final type) and merges the sites into patterns; throws the collected invalid characters.
    void codeSites(std::vector<std::string> &sequences, int nseq, int nsite, bool nt2aa);

    // ---- derived alignments, distances, statistics and tests ----
public:
    // Derived alignments fill this default-constructed alignment from a source and leave the
    // source unchanged. They take over the source's names, character-set texts, state
    // coding and genetic code and add their patterns site by site, so that their pattern
    // order is the order of first occurrence along their own sites.

    // The selected sequences (in selection order) at the sites where at least
    // min_true_char of them hold something other than the unknown state. min_taxa is not
    // used by a plain alignment; 0 is appended to kept_partitions when it is given.
    virtual void extractSubAlignment(Alignment *aln, std::vector<int> &seq_id, int min_true_char,
                                     int min_taxa = 0, std::vector<int> *kept_partitions = nullptr);
    // All sites of the listed patterns, pattern by pattern.
    void extractPatterns(Alignment *aln, std::vector<int> &ptn_id);
    // Each source pattern repeated as often as its count says.
    void extractPatternFreqs(Alignment *aln, std::vector<int> &ptn_freq);
    // The listed sites (0-based), in list order.
    void extractSites(Alignment *aln, std::vector<int> &site_id);
    // The sites of a site list ("1-10,21-30", "1-10\3", "5-.", ...); with num_codon the
    // positions are nucleotide positions of codon sites.
    void extractSites(Alignment *aln, const char *spec, bool num_codon = false);
    // A full copy; the source names go in front of any names this alignment holds.
    void copyAlignment(Alignment *aln);
    // Appends the sites of another alignment with the same sequences, matched by name.
    void concatenateAlignment(Alignment *aln);
    // The source with the unknown state wherever the mask alignment holds it.
    void createGapMaskedAlignment(Alignment *masked_aln, Alignment *aln);
    // Each source pattern repeated as its count says (the counts add up to the site count).
    void buildFromPatternFreq(Alignment &aln, std::vector<int> new_pattern_freqs);

    // Resampling. spec is the -bsam text: null (plain bootstrap, or jackknife when a
    // jackknife proportion is set), "GENE,L1,L2,...", "GENESITE,L1,L2,...", a block list
    // "L1,S1,L2,S2,..." or, for the frequency-only forms, "SCALE=x".
    // This alignment becomes a resample of aln, drawn from the global stream;
    // pattern_freq, when given, receives how often each source pattern was drawn.
    virtual void createBootstrapAlignment(Alignment *aln, std::vector<int> *pattern_freq = nullptr,
                                          const char *spec = nullptr);
    // Only the pattern counts of a resample of this alignment (global stream).
    virtual void createBootstrapAlignment(std::vector<int> &pattern_freq, const char *spec = nullptr);
    // The same into an array of one int per pattern, drawn from rstream (null: global).
    virtual void createBootstrapAlignment(int *pattern_freq, const char *spec = nullptr,
                                          struct GeneratorStream *rstream = nullptr);
    // Permutes the site map (Fisher-Yates from the last site, global stream).
    virtual void shuffleAlignment();

    // Data-type conversions under a genetic code (an NCBI table number as text).
    // Fills this alignment with the codons (or, with nt2aa, the amino acids) of a DNA source.
    void convertToCodonOrAA(Alignment *aln, const char *gene_code_id, bool nt2aa = false);
    // New alignments owned by the caller.
    Alignment *convertCodonToAA();
    Alignment *convertCodonToDNA();
    // Every ambiguous or unknown DNA entry replaced by a random compatible nucleotide.
    Alignment *replaceAmbiguousChars();
    // Without patterns of more than 70% unknown entries; the remaining unknown entries take
    // the most common state of their pattern.
    Alignment *removeAndFillUpGappySites();

    // Identical and gap-only sequences. Both removals return this alignment when nothing is
    // removed, else a new alignment owned by the caller. removed_seqs[k] is identical to
    // target_seqs[k], which stays; not_remove is never removed; at least 3 sequences stay.
    virtual Alignment *removeIdenticalSeq(std::string not_remove, bool keep_two,
                                          std::vector<std::string> &removed_seqs,
                                          std::vector<std::string> &target_seqs);
    Alignment *removeGappySeq();
    // Prints the groups of identical sequences; returns how many sequences equal an earlier one.
    int checkIdenticalSeq();
    // Folds a state code or a flag into a running sequence hash.
    void adjustHash(PML::StateType v, size_t &seed) const;
    void adjustHash(bool v, size_t &seed) const;

    // Parsimony order of the patterns: pat_type 4 keeps the informative patterns, any other
    // value the variable ones; fills ordered_pattern, parsimony_lower_bound and
    // parsimony_site_count.
    virtual void orderPatternByNumChars(int pat_type);
    // Appends the patterns that an ascertainment-bias correction (ASCType of
    // alignment/ascertainment.h) treats as unobservable.
    void getUnobservedConstPatterns(int asc_type, std::vector<Pattern> &unobserved_ptns);
    // The number of columns of nseq entries over num_states states in which at most one state
    // occurs more than once: the length of the +ASC_INF list, counted without building it
    // (as a real number: it outgrows every integer type for many states and sequences).
    static double countUninformativePatterns(int num_states, int nseq);
    // Appends every column with one entry per state of singleton at distinct positions (the
    // positions listed so far first) and repeat everywhere else.
    void generateUninfPatterns(PML::StateType repeat, std::vector<PML::StateType> &singleton,
                               std::vector<int> &seq_pos, std::vector<Pattern> &unobserved_ptns);
    // Appends constant sites: one comma-separated count per state (-fconst).
    void addConstPatterns(const char *freq_const_patterns);
    // Makes every site its own pattern.
    void ungroupSitePattern();

    // Observed distances. The site count of the constant patterns must be up to date, and
    // an expected site count must have been applied (getNSite) before threads share these.
    // Proportion of differing sites among those where both hold definite states; 9.0
    // when there is none.
    virtual double computeObsDist(int seq1, int seq2);
    // Jukes-Cantor distance for num_states states, 9.0 when undefined.
    virtual double computeDist(int seq1, int seq2);
    double computeJCDist(int seq1, int seq2);
    double computeJCDistanceFromObservedDistance(double obs_dist) const;
    // num_states x num_states state-pair counts within columns and per-state counts.
    virtual void computeDivergenceMatrix(double *pair_freq, double *state_freq, bool normalize = true);
    // The distance-matrix file: the count, then one row per sequence (name, distances).
    void printDist(std::ostream &out, double *dist_mat);
    void printDist(const char *file_name, double *dist_mat);
    // Reads a matrix in the alignment's sequence order and checks it; returns the longest
    // distance. The stream form throws the message text; the file form makes it fatal.
    double readDist(std::istream &in, double *dist_mat);
    double readDist(const char *file_name, double *dist_mat);

    // Statistics of the site patterns.
    // Sum over patterns of f ln(f / N).
    virtual double computeUnconstrainedLogL();
    // Log multinomial probability of one count per pattern under the pattern frequencies.
    double multinomialProb(std::vector<int> &pattern_freq);
    // The same for the counts expected from per-pattern log-likelihoods.
    void multinomialProb(std::vector<double> logLL, double &prob);
    void multinomialProb(double *logLL, double &prob);
    // The same for this alignment's counts under the pattern frequencies of refAlign.
    void multinomialProb(Alignment &refAlign, double &prob);
    // Upper-tail probability of the chi-square distribution.
    double chi2prob(int deg, double chi2);
    // 26 pair, composition, transition and transversion shares of two DNA sequences.
    std::vector<float> computeSummaryStats(int seq1_idx, int seq2_idx);

    // Side files describing the alignment.
    void printSiteInfoHeader(std::ostream &out, const char *file_name, bool partition = false);
    // One row per site; part_id is written first when it is not negative.
    void printSiteInfo(std::ostream &out, int part_id);
    virtual void printSiteInfo(const char *file_name);
    void printSiteGaps(const char *file_name);
    // The reference of a mutation list: per position the first character (other than a
    // gap) that half of the sequences hold, else the most common one.
    std::string generateRef(std::vector<std::string> &sequences);
    // One record: character, tab, position + 1 and, when length is not -1, tab and length.
    void outputMutation(std::ostream &out, char state, int pos, int length = -1);
    void extractMutations(std::vector<std::string> &sequences, std::vector<std::string> &names,
                          std::string ref_sequence, std::ostream &out);
    // Turns the alignment file aln_name + ".fa" or ".phy" into the mutation list
    // aln_name + ".ferrow".
    void extractFerrowFile(const std::string &aln_name, InputType format);

    // Matched-pair tests of symmetry, marginal symmetry and internal symmetry over all
    // pairs of sequences (alignment/symtest.h). The three results go to index
    // result_index of their vectors; with rstream the entries of every site are first
    // permuted across the sequences; stats receives one record per pair.
    virtual void doSymTest(size_t result_index, std::vector<struct SymTestResult> &sym,
                           std::vector<struct SymTestResult> &marsym, std::vector<struct SymTestResult> &intsym,
                           struct GeneratorStream *rstream = nullptr,
                           std::vector<struct SymTestStat> *stats = nullptr);

protected:
    // Lowers the global verbosity to at most 1 for its lifetime.
    class QuietVerbosity {
    public:
        QuietVerbosity() : saved(verbose_mode) {
            if (verbose_mode > 1)
                verbose_mode = 1;
        }
        ~QuietVerbosity() { verbose_mode = saved; }
        QuietVerbosity(const QuietVerbosity &) = delete;
        QuietVerbosity &operator=(const QuietVerbosity &) = delete;

    private:
        int saved;
    };
    // Takes over the character-set texts, the state coding and the genetic code (with
    // copies of the codon arrays for codon data) of a source, and empties the patterns and
    // the lookup; the site map gets num_sites entries of -1. Names are left to the caller.
    void copyDerivationHeader(Alignment *aln, size_t num_sites);
    // Counts expected from per-pattern log-likelihoods: exp(logLL - max) scaled to
    // num_sites and rounded in pattern order with the remainder carried along.
    static void computeExpectedCounts(const double *log_lh, size_t num_patterns, int num_sites,
                                      std::vector<int> &counts);
    // ---- end of derived alignments ----
};

#endif
