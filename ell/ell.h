// The embedded likelihood library: plain records and free functions that keep their own copy
// of an alignment, its partitions and an unrooted binary tree. In ordinary runs the tree search
// uses it for one thing, randomised stepwise-addition parsimony start trees.
//
// Conventions of the library: records with public fields, functions prefixed "ell" that take
// the instance and the partition list, constants prefixed ELL_. A refused request returns 0 or
// null with a small reason code in errno; internal inconsistencies stop on an assertion that
// names the library file, the line, the routine and the condition. Memory comes from the system
// allocator and is freed explicitly.
#ifndef ELL_ELL_H
#define ELL_ELL_H

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------

#define ELL_BINARY_DATA 0
#define ELL_DNA_DATA 1
#define ELL_AA_DATA 2
#define ELL_SECONDARY_DATA 3
#define ELL_SECONDARY_DATA_6 4
#define ELL_SECONDARY_DATA_7 5
#define ELL_GENERIC_32 6
#define ELL_GENERIC_64 7
#define ELL_MIN_MODEL -1
#define ELL_MAX_MODEL 8

#define ELL_CAT 0
#define ELL_GAMMA 1

#define ELL_NUM_BRANCHES 16
#define ELL_BRANCH_VALUE_MIN 1.0E-15
#define ELL_BRANCH_VALUE_MAX 0.999999
#define ELL_BRANCH_VALUE_DEFAULT 0.9
#define ELL_NO_BRANCHES -1
#define ELL_LOGL_UNSET -1.0E300

#define ELL_FORMAT_PHYLIP 1
#define ELL_FORMAT_FASTA 2

// Partitions a partition list can hold (one branch-value slot each).
#define ELL_MAX_PARTITIONS ELL_NUM_BRANCHES

// Stops on a failed internal invariant of the library file `file` (for example "ell/utils").
#define ELL_ASSERT(file, condition) \
    ((condition) ? (void)0 : ell_assertion_failed(#condition, __func__, file, __LINE__))
[[noreturn]] void ell_assertion_failed(const char *condition, const char *routine, const char *file, int line);

// ---------------------------------------------------------------------------------------
// Per-data-type size table and state bit tables
// ---------------------------------------------------------------------------------------

struct partitionLengths {
    int leftLength;
    int rightLength;
    int eignLength;
    int evLength;
    int eiLength;
    int substRatesLength;
    int frequenciesLength;
    int tipVectorLength;
    int symmetryVectorLength;
    int frequencyGroupingLength;
    int nonGTR;
    int optimizeBaseFrequencies;
    int undetermined;
    const char *inverseMeaning;
    int states;
    int smoothFrequencies;
    const unsigned int *bitVector;
};

extern const partitionLengths pLengths[ELL_MAX_MODEL];
extern const unsigned int bitVectorIdentity[256];
extern const unsigned int bitVectorAA[23];
extern const unsigned int bitVectorSecondary[256];
extern const unsigned int bitVector32[33];
extern const unsigned int mask32[32];

// ---------------------------------------------------------------------------------------
// Tree records
// ---------------------------------------------------------------------------------------

struct branchInfo {
    int support;
};

// The links, number and flags that the tree walks read come first, in one cache line of a
// record wherever it starts, ahead of the branch values.
struct noderec {
    noderec *next;
    noderec *back;
    int number;
    char x;
    char xPars;
    char xBips;
    unsigned int splitHash;
    int support;
    branchInfo *bInf;
    double branchValue[ELL_NUM_BRANCHES];
};
typedef noderec *nodeptr;

// ---------------------------------------------------------------------------------------
// Stack (last in, first out; items are not owned)
// ---------------------------------------------------------------------------------------

struct ellStackItem {
    void *item;
    ellStackItem *next;
};
typedef ellStackItem *ellStack;

int ellStackPush(ellStack *stack, void *item);
void *ellStackPop(ellStack *stack);
int ellStackSize(ellStack *stack);
void ellStackClear(ellStack *stack);

// ---------------------------------------------------------------------------------------
// Hash table
// ---------------------------------------------------------------------------------------

struct ellHashItem {
    void *data;
    char *key;
    ellHashItem *next;
};

struct ellHashTable {
    unsigned int size;
    ellHashItem **table;
    unsigned int entries;
};

ellHashTable *ellHashInit(unsigned int n);
unsigned int ellHashString(const char *s, unsigned int size);
int ellHashAdd(ellHashTable *hTable, unsigned int hash, const char *s, void *item);
int ellHashSearch(ellHashTable *hTable, const char *s, void **item);
void ellHashDestroy(ellHashTable **hTable, void (*cbDealloc)(void *));

// ---------------------------------------------------------------------------------------
// Queue (first in, first out)
// ---------------------------------------------------------------------------------------

struct ellQueueItem {
    void *data;
    ellQueueItem *next;
};

struct ellQueueStruct {
    ellQueueItem *head;
    ellQueueItem *tail;
};
typedef ellQueueStruct *ellQueue;

int ellQueueInit(ellQueue *q);
int ellQueueSize(ellQueue q);
int ellQueueAppend(ellQueue q, void *item);
int ellQueueRemove(ellQueue q, void **item);

// ---------------------------------------------------------------------------------------
// Traversal descriptor (only the part the construction code fills)
// ---------------------------------------------------------------------------------------

struct traversalEntry {
    int tipCase;
    int pNumber;
    int qNumber;
    int rNumber;
    double qz[ELL_NUM_BRANCHES];
    double rz[ELL_NUM_BRANCHES];
    int slot_p;
    int slot_q;
    int slot_r;
};

struct traversalDescriptor {
    traversalEntry *ti;
    int count;
    int functionType;
    int traversalHasChanged;
    int *executeModel;
    double *parameterValues;
};

// ---------------------------------------------------------------------------------------
// Instance
// ---------------------------------------------------------------------------------------

struct ellInstanceAttributes {
    int rateHetModel;
    int fastScaling;
    int saveMemory;
    int recomputation;
    long long seed;
    int threadCount;
};

struct ellInstance {
    int *parsimonyTraversal;
    void *rvec;
    float vectorRecomFraction;
    int recomputation;
    int fastScaling;
    int saveMemory;
    long long seed;
    double *perSiteLikelihoods;
    double *patternRates;
    double *patternRatesStored;
    int *rateCategory;
    int *siteWeights;
    int constrained;
    int threadID;
    int threadCount;
    unsigned char *y_ptr;
    ellHashTable *nameHash;
    char **tipNames;
    traversalDescriptor *td;
    int maxCategories;
    unsigned char **tipSequences;
    int originalCrunchedLength;
    double fracchange;
    double baseFracchange;
    int rateHetModel;
    double likelihood;
    nodeptr *nodep;
    noderec *nodeStorage;
    nodeptr start;
    int mxtips;
    int ntips;
    int nextnode;
    int rooted;
    char **nameList;
    char *treeText;
    char *treeText2;
    char *treeText3;
    int treeStringLength;
    unsigned int bestParsimony;
    unsigned int *parsimonyScore;
    nodeptr removeNode;
    nodeptr insertNode;
    int gammaMedian;
    ellStack moveHistory;
    double searchEpsilon;
    int *constraintVector;
    // Search counters of the library's own SPR search; zeroed when a tree is laid out.
    int itCount;
    int numberOfBranches;
    // Likelihood mode (zero in an instance that only builds parsimony trees).
    int multiStateKind;
    int secondaryModel;
    int rateCategoryInvocations;
    // The number of CAT categories a rate-category fit may keep (at most maxCategories).
    int requestedCategories;
    int assignPartitionsToThreads;
    int *partitionConvergedFlags;
    double rateCatLowerSpacing;
    double rateCatUpperSpacing;
    // Branch smoothing: per partition, no branch moved in this pass / smoothed already.
    int partitionSmoothedFlags[ELL_NUM_BRANCHES];
    // Automatic protein choice: 0 likelihood, 1 BIC, 2 AIC, 3 AICc.
    int proteinModelCriterion;
    // Ancestral state probabilities of the last request: every partition's sites in order,
    // each with its partition's states.
    double *ancestralProbs;
    // Newton-Raphson state per branch slot.
    int curvatureOK[ELL_NUM_BRANCHES];
    double trialLogBranchValue[ELL_NUM_BRANCHES];
    // Taxa carry group numbers in constraintVector (saved with a topology, as for constrained).
    int grouped;
    // SPR search state: the loss cutoff, the likelihoods of the pass and of the pruned subtree
    // being tried, and the branch values of the last and of the best insertion.
    double cutoffThreshold;
    double cutoffLossSum;
    long long cutoffLossCount;
    long long cutoffCycles;
    double rearrangeStartLikelihood;
    double rearrangeBestLikelihood;
    int useSearchConvergence;
    int halveCutoff;
    int useCutoff;
    double nodeBestLikelihood;
    double joinedBranchZ[ELL_NUM_BRANCHES];
    double bestJoinedBranchZ[ELL_NUM_BRANCHES];
    double bestInsertZR[ELL_NUM_BRANCHES];
    double bestInsertZQ[ELL_NUM_BRANCHES];
    double bestInsertZS[ELL_NUM_BRANCHES];
    double insertZS[ELL_NUM_BRANCHES];
    double insertZQ[ELL_NUM_BRANCHES];
    double insertZR[ELL_NUM_BRANCHES];
    int insertionSmoothing;
    int bestRadius;
    int maxRearrangeRadius;
    int radiusStep;
    int initialRadius;
    int initialRadiusSet;
    int permuteNodeOrder;
};

// Per-partition record. Only the fields that the construction, loading and parsimony code
// fill are here; the likelihood buffers belong to the library's likelihood mode.
struct PartitionData {
    int dataType;
    int states;
    int maxTipStates;
    char *partitionName;
    int lower;
    int upper;
    int width;
    int *wgt;
    double *empiricalFrequencies;
    int numberOfCategories;
    int protModels;
    int autoProtModels;
    int protUseEmpiricalFreqs;
    int nonGTR;
    int optimizeBaseFrequencies;
    int optimizeAlphaParameter;
    int optimizeSubstitutionRates;
    int ascBias;
    int parsimonyLength;
    unsigned int *parsVect;
    int executeModel;
    double fracchange;
    double partitionContribution;
    double partitionWeight;

    // Likelihood mode: the model, the vectors and the thread share of the partition (all
    // null or zero until the worker set-up allocates them).
    int ownerThread;
    double partitionLH;
    double baseFracchange;
    double alpha;
    double gammaRates[4];
    double lg4x_weights[4];
    double lg4x_weightExponents[4];
    // The best weights of the four-matrix free-rate model found so far in a rate fit and the
    // partition's log-likelihood with them.
    double lg4x_weightsBest[4];
    double lg4x_weightExponentsBest[4];
    double lg4x_weightLikelihood;
    double *perSiteRates;
    int *siteCategory;
    double *substRates;
    double *frequencies;
    double *freqExponents;
    double *EIGN;
    double *EV;
    double *EI;
    double *left;
    double *right;
    double *tipVector;
    double *lg4SubstRates[4];
    double *lg4Frequencies[4];
    double *lg4EigenValues[4];
    double *lg4EigenVectors[4];
    double *lg4InverseEigenVectors[4];
    double *lg4TipTable[4];
    int *symmetryVector;
    int *frequencyGrouping;
    double **xVector;
    unsigned char **yVector;
    unsigned int *globalScaler;
    int **expVector;
    size_t *expSpaceVector;
    size_t *xSpaceVector;
    int gapVectorLength;
    unsigned int *gapVector;
    double *gapColumn;
    double *sumBuffer;
    double *perSiteLikelihoods;
    double *ancestralBuffer;
    int ascOffset;
    int *ascExpVector;
    double *ascSumBuffer;
    double *ascVector;
    double ascExpFactors[64];
    // The ascertainment term of the last evaluation (thread 0 only): a per-partition term that
    // no column's value carries.
    double ascCorrection;
};

struct linkageList;

struct partitionList {
    PartitionData **partitionData;
    int numberOfPartitions;
    int perGeneBranchLengths;
    int dirty;
    linkageList *alphaList;
    linkageList *rateList;
    linkageList *freqList;
};

// ---------------------------------------------------------------------------------------
// Alignment data
// ---------------------------------------------------------------------------------------

struct ellAlignmentData {
    int seqCount;
    int seqLength;
    int initialLength;
    char **seqNames;
    unsigned char **seqRows;
    int *columnWeights;
};

// ---------------------------------------------------------------------------------------
// Partition definitions
// ---------------------------------------------------------------------------------------

struct partitionRange {
    int start;
    int end;
    int stride;
};

struct partitionSpec {
    char *partitionName;
    char *partitionModel;
    int protModels;
    int protUseEmpiricalFreqs;
    int dataType;
    int ascBias;
    int optimizeBaseFrequencies;
    ellQueue ranges;
};

// ---------------------------------------------------------------------------------------
// Newick trees
// ---------------------------------------------------------------------------------------

struct newickNode {
    int depth;
    char *name;
    char *branch;
    int leaf;
    int rank;
};

struct ellNewickTree {
    int nodes;
    int tips;
    ellStack tree;
};

// ---------------------------------------------------------------------------------------
// Lexer (one per thread, not reentrant)
// ---------------------------------------------------------------------------------------

#define ELL_SYMBOL_LF 1
#define ELL_SYMBOL_CR 2
#define ELL_SYMBOL_LFCR 4
#define ELL_SYMBOL_DIGIT 8
#define ELL_SYMBOL_CHAR 16
#define ELL_SYMBOL_SPACE 32
#define ELL_SYMBOL_TAB 64
#define ELL_SYMBOL_EOF 128
#define ELL_SYMBOL_UNKNOWN 256
#define ELL_SYMBOL_DOT 512
#define ELL_SYMBOL_COLON 1024
#define ELL_SYMBOL_OPENPAR 2048
#define ELL_SYMBOL_CLOSEPAR 4096
#define ELL_SYMBOL_COMMA 8192
#define ELL_SYMBOL_SEMICOLON 16384
#define ELL_SYMBOL_EQUAL 32768
#define ELL_SYMBOL_DASH 65536
#define ELL_SYMBOL_SLASH 131072
#define ELL_SYMBOL_PLUS 262144

#define ELL_TOKEN_NUMBER 1
#define ELL_TOKEN_STRING 2
#define ELL_TOKEN_EOF 4
#define ELL_TOKEN_WHITESPACE 8
#define ELL_TOKEN_NEWLINE 16
#define ELL_TOKEN_UNKNOWN 32
#define ELL_TOKEN_COLON 64
#define ELL_TOKEN_OPENPAR 128
#define ELL_TOKEN_CLOSEPAR 256
#define ELL_TOKEN_FLOAT 512
#define ELL_TOKEN_COMMA 1024
#define ELL_TOKEN_SEMICOLON 2048
#define ELL_TOKEN_EQUAL 4096
#define ELL_TOKEN_DASH 8192
#define ELL_TOKEN_SLASH 16384

struct lexToken {
    int tokenType;
    const char *lexeme;
    long len;
};

void init_lexan(const char *text, long n);
int get_next_symbol();
int get_token(lexToken *token);
void lex_table_amend_phylip();
void lex_table_amend_fasta();
void lex_table_restore();
// The class of a byte as the lexer reads it (bytes of 128 and above are ELL_SYMBOL_UNKNOWN).
int ell_symbol_class(unsigned char c);
// Reads past whitespace tokens, and newline tokens too when asked.
void ell_skip_tokens(lexToken *token, bool newlines);
// The value of an integer token.
int ell_token_to_int(const lexToken *token);

// ---------------------------------------------------------------------------------------
// Library operations
// ---------------------------------------------------------------------------------------

// utils: instance, records and small tree operations
ellInstance *ellCreateInstance(ellInstanceAttributes *attr);
void ellTreeInitDefaults(ellInstance *tr, int tips);
void ellDestroyInstance(ellInstance *tr);
// Frees what ellTreeInitDefaults laid out (taxa names, name table, node records, text buffers).
void ell_free_tree_records(ellInstance *tr);
void ellClearRearrangeHistory(ellInstance *tr);
double randum(long long *seed);
bool isTip(int number, int maxTips);
nodeptr getxnode(nodeptr p);
nodeptr ellGetOrientedNodePointer(ellInstance *tr, nodeptr p);
void hookup(nodeptr p, nodeptr q, double *z, int numBranches);
void hookupFull(nodeptr p, nodeptr q, double *z);
void hookupDefault(nodeptr p, nodeptr q);
// A branch value clamped to [ELL_BRANCH_VALUE_MIN, ELL_BRANCH_VALUE_MAX].
double ell_clamp_branch_value(double z);
double ellGetBranchLength(ellInstance *tr, nodeptr p, int partitionId);
void ellSetBranchLength(ellInstance *tr, nodeptr p, int partitionId, double bl);
void updateAllBranchLengths(ellInstance *tr, double old_fracchange, double new_fracchange);
nodeptr ellGetRandomSubtree(ellInstance *tr);
nodeptr *ellGetInnerBranchEndPoints(ellInstance *tr);
nodeptr findAnyTip(nodeptr p, int numsp);
int countTips(nodeptr p, int numsp);
void storeExecuteMaskInTraversalDescriptor(ellInstance *tr, partitionList *pr);
void storeValuesInTraversalDescriptor(ellInstance *tr, partitionList *pr, double *value);
int virtual_width(int n);
double gettime();
int gettimeSrand();
int whitechar(int ch);
char *my_strndup(const char *s, size_t n);
char *rax_malloc_string_copy(const char *src);
char *ellReadFile(const char *filename, long *n);

// alignment: parsing, output and merging of identical columns
ellAlignmentData *ellInitAlignmentData(int sequenceCount, int sequenceLength);
void ellAlignmentDataDestroy(ellAlignmentData *alignmentData);
ellAlignmentData *ellParsePHYLIPString(const char *rawdata, long filesize);
ellAlignmentData *ellParseAlignmentFile(int fileFormat, const char *filename);
void ellAlignmentDataDumpConsole(ellAlignmentData *alignmentData);
int ellAlignmentDataDumpFile(ellAlignmentData *alignmentData, int fileFormat, const char *filename);
void ellAlignmentRemoveDups(ellAlignmentData *alignmentData, partitionList *pr);
int *ellssort1main(char **x, int n);

// newick: parsing and checks
ellNewickTree *ellNewickParseString(const char *newick);
ellNewickTree *ellNewickParseFile(const char *filename);
void ellNewickParseDestroy(ellNewickTree **t);
int ellValidateNewick(ellNewickTree *t);
int ellNewickUnroot(ellNewickTree *t);

// partition: definitions, validation and commit
ellQueue ellPartitionParseString(const char *p);
ellQueue ellPartitionParse(const char *filename);
void ellPartitionDump(ellQueue partitions);
int ellPartitionsValidate(ellQueue parts, ellAlignmentData *alignmentData);
partitionList *ellPartitionsCommit(ellQueue parts, ellAlignmentData *alignmentData);
void ellQueuePartitionsDestroy(ellQueue *q);
// Frees one partition record with every buffer it holds.
void ellPartitionDataFree(PartitionData *partition);

// treeIO and randomTree: tree set-up and Newick output
void ellTreeInitTopologyForAlignment(ellInstance *tr, ellAlignmentData *alignmentData);
void ellTreeInitTopologyNewick(ellInstance *tr, ellNewickTree *nt, int useDefaultz);
void ellTreeInitTopologyRandom(ellInstance *tr, int tips, char **nameList);
void ellMakeRandomTree(ellInstance *tr);
void makePermutation(int *perm, int n, ellInstance *tr);
int randomInt(int n, ellInstance *tr);
// The first tree of a build: start = the smallest of tips perm[1..3], those three tips joined by
// inner node n+1 (its next to perm[1], its next.next to perm[2]); returns that inner record.
nodeptr ell_join_first_three_tips(ellInstance *tr, const int *perm);
char *ellTreeToNewick(char *treestr, ellInstance *tr, partitionList *pr, nodeptr p, bool printBranchLengths,
                      bool printNames, bool printLikelihood, bool rellTree, bool finalPrint, int perGene,
                      bool branchLabelSupport, bool printSHSupport);
// As ellTreeToNewick, but tips written without names give taxon ids from 0 and the text ends
// with ";" (no line feed).
char *ellTree2StringREC(char *treestr, ellInstance *tr, partitionList *pr, nodeptr p, bool printBranchLengths,
                        bool printNames, bool printLikelihood, bool rellTree, bool finalPrint, int perGene,
                        bool branchLabelSupport, bool printSHSupport);
double getBranchLength(ellInstance *tr, partitionList *pr, int perGene, nodeptr p);
void resetBranches(ellInstance *tr);

// loading: the alignment into an instance, state codes, frequencies
int ellLoadAlignment(ellInstance *tr, ellAlignmentData *alignmentData, partitionList *partitions);
void ellBaseSubstitute(ellInstance *tr, partitionList *partitions);
const partitionLengths *getPartitionLengths(PartitionData *p);
const unsigned int *getBitVector(int dataType);
int getUndetermined(int dataType);
int discreteRateCategories(int rateHetModel);
double **ellBaseFrequenciesInstance(ellInstance *tr, partitionList *partitions);
double **ellBaseFrequenciesAlignment(ellAlignmentData *alignmentData, partitionList *partitions);
void ellEmpiricalFrequenciesDestroy(double ***empiricalFrequencies, int models);
void ellPartitionsDestroy(ellInstance *tr, partitionList **partitions);
// The state code of a character for a data type (binary, DNA or protein); a character
// without a code is the type's undetermined code.
unsigned char ell_state_code(int dataType, unsigned char character);

// parsimony: randomised stepwise-addition parsimony trees
void ellComputeRandomizedStepwiseAdditionParsimonyTree(ellInstance *tr, partitionList *partitions, int sprDist);
void allocateParsimonyDataStructures(ellInstance *tr, partitionList *pr);
// Whether the calling thread's last layout of parsimony vectors chose the 256-bit kernels
// (the run's kernel level is AVX or above) over the 64-bit word kernels.
bool ellParsimonyVectorKernels();
void ellMakeParsimonyTreeFast(ellInstance *tr, partitionList *pr, int sprDist);
void ellFreeParsimonyDataStructures(ellInstance *tr, partitionList *pr);
unsigned int bitcount_32_bit(unsigned int i);
// Whether a column of a partition counts for parsimony (two codes below the undetermined code,
// one of them at least twice).
bool isInformative(ellInstance *tr, int dataType, int site);
// Parsimony score of the branch between p and p->back; with full every inner vector is
// recomputed towards that branch, otherwise vectors already facing it are reused.
unsigned int evaluateParsimony(ellInstance *tr, partitionList *pr, nodeptr p, bool full);

// ---------------------------------------------------------------------------------------
// Likelihood mode
// ---------------------------------------------------------------------------------------

#define ELL_ALPHA_MIN 0.02
#define ELL_ALPHA_MAX 1000.0
#define ELL_RATE_MIN 0.0000001
#define ELL_RATE_MAX 1000000.0
#define ELL_AA_SCALE 10.0
#define ELL_AA_SCALE_PLUS_EPSILON 10.001
#define ELL_ZERO_EIGENVALUE (-1.0e-8)
#define ELL_TIP_VECTOR_MAX 0.999999999
#define ELL_LOG_BRANCH_VALUE_MIN (-34.538776394910684)
#define ELL_SCALE_THRESHOLD 8.636168555094445e-78
#define ELL_SCALE_FACTOR 1.157920892373162e77
#define ELL_LOG_SCALE_THRESHOLD (-177.445678223346)

#define ELL_TIP_TIP 0
#define ELL_TIP_INNER 1
#define ELL_INNER_INNER 2

// Protein-model codes (indices into protModels).
#define ELL_DAYHOFF 0
#define ELL_WAG 4
#define ELL_NUM_PROT_MODELS 22
#define ELL_AUTO 18
#define ELL_LG4M 19
#define ELL_LG4X 20
#define ELL_GTR 21

// Jobs of the worker pool.
#define ELL_THREAD_NEWVIEW 0
#define ELL_THREAD_EVALUATE 1
#define ELL_THREAD_MAKENEWZ 2
#define ELL_THREAD_MAKENEWZ_FIRST 3
#define ELL_THREAD_RATE_CATS 4
#define ELL_THREAD_COPY_RATE_CATS 5
#define ELL_THREAD_COPY_INIT_MODEL 6
#define ELL_THREAD_INIT_PARTITION 7
#define ELL_THREAD_OPT_ALPHA 8
#define ELL_THREAD_OPT_RATE 9
#define ELL_THREAD_OPT_LG4X 10
#define ELL_THREAD_COPY_ALPHA 11
#define ELL_THREAD_COPY_RATES 12
#define ELL_THREAD_COPY_LG4X 13
#define ELL_THREAD_PER_SITE_LIKELIHOODS 14
#define ELL_THREAD_NEWVIEW_ANCESTRAL 15
#define ELL_THREAD_GATHER_ANCESTRAL 16
#define ELL_THREAD_EXIT_GRACEFULLY 17
#define ELL_THREAD_EVALUATE_PER_SITE_LIKES 18

extern const char *protModels[ELL_NUM_PROT_MODELS];

struct linkageGroup {
    int valid;
    int partitions;
    int *members;
};

struct linkageList {
    int groupCount;
    linkageGroup *ld;
};

// gamma: discrete Gamma rates and the special functions behind them
double LnGamma(double alpha);
double IncompleteGamma(double x, double alpha, double ln_gamma_alpha);
double PointNormal(double prob);
double PointChi2(double prob, double v);
void ellMakeGammaCats(double alfa, double *gammaRates, int K, int useMedian);

// models: protein matrices, eigen systems and the model of every partition
void initProtMat(double *f, int proteinMatrix, double *ext_initialRates, int lg4_index);
void putWAG(double *ext_initialRates);
void initGeneric(int n, const unsigned int *valueVector, int valueVectorLength, double *fracchange,
                 double *ext_EIGN, double *EV, double *EI, double *frequencies, double *ext_initialRates,
                 double *tipVector);
void initRateMatrix(ellInstance *tr, partitionList *pr);
void ellInitReversibleGTR(ellInstance *tr, partitionList *pr, int model);
void initModel(ellInstance *tr, double **empiricalFrequencies, partitionList *pr);
bool ell_is_lg4(const PartitionData *p);

// Model settings and start-up
linkageList *initLinkageList(int *linkList, partitionList *pr);
void ellFreeLinkageList(linkageList *ll);
int ellInitModel(ellInstance *tr, partitionList *pr);
void ellSetFixedAlpha(double alpha, int model, partitionList *pr, ellInstance *tr);
double ellGetAlpha(partitionList *pr, int pid);
void ellGetGammaRates(partitionList *pr, int pid, double *outBuffer);
void ellSetFixedBaseFrequencies(double *f, int length, int model, partitionList *pr, ellInstance *tr);
void ellGetBaseFrequencies(partitionList *pr, int model, double *outBuffer);
void ellSetSubstitutionMatrix(double *q, int length, int model, partitionList *pr, ellInstance *tr);
void ellGetSubstitutionMatrix(partitionList *pr, int model, double *outBuffer);
void ellSetFixedSubstitutionMatrix(double *q, int length, int model, partitionList *pr, ellInstance *tr);
int ellSetOptimizeBaseFrequencies(int model, partitionList *pr, ellInstance *tr);
int ellSetSubstitutionRateMatrixSymmetries(char *string, partitionList *pr, int model);
// The normalised 4x4 rate matrix of a DNA partition, row by row (its rates are scaled to end
// with 1 on the way); false for other data.
int ellGetInstRateMatrix(partitionList *pr, int model, double *outBuffer);
linkageList *initLinkageListString(char *linkageString, partitionList *pr);
int ellLinkAlphaParameters(char *string, partitionList *pr);
int ellLinkFrequencies(char *string, partitionList *pr);
int ellLinkRates(char *string, partitionList *pr);

// threads: the worker pool and the column shares
void ellStartPthreads(ellInstance *tr, partitionList *pr);
void ellStopPthreads(ellInstance *tr);
void ellMasterBarrier(ellInstance *tr, partitionList *pr, int jobType);
const char *getJobName(int type);
void branchLength_parallelReduce(ellInstance *tr, double *dlnLdlz, double *d2lnLdlz2, int numBranches);
int ell_thread_owns_column(ellInstance *tr, partitionList *pr, int model, int column, int threadNumber);
void initializePartitionData(ellInstance *localTree, partitionList *localPartitions);

// likelihood: traversal, kernels, evaluation
void buildChildMatrices(double lz1, double lz2, const double *rptr, const double *EI, const double *EIGN,
                        int numberOfCategories, double *left, double *right, int saveMem, int maxCat, int states);
int ellGetTransitionMatrix(ellInstance *tr, partitionList *pr, nodeptr p, int model, int rate, double *outBuffer);
void computeTraversal(ellInstance *tr, nodeptr p, bool partialTraversal, int numBranches);
void ellUpdatePartials(ellInstance *tr, partitionList *pr, nodeptr p, bool masked);
void ellNewviewIterative(ellInstance *tr, partitionList *pr, int startIndex);
void ellEvaluateLikelihood(ellInstance *tr, partitionList *pr, nodeptr p, bool fullTraversal,
                           bool getPerSiteLikelihoods);
void ellEvaluateIterative(ellInstance *tr, partitionList *pr, bool getPerSiteLikelihoods);
// The log-likelihood without the ascertainment terms: what the per-column values add up to.
double ell_column_likelihood_sum(const ellInstance *tr, const partitionList *pr);
// recompute: vector slots when only a fraction of the inner vectors is kept
#define ELL_SLOT_EMPTY (-2)
#define ELL_NODE_UNPINNED (-3)
#define ELL_MIN_RECOM_FRACTION 0.1f
#define ELL_MAX_RECOM_FRACTION 1.0f

struct recompVectorsInfo {
    int numVectors;
    int *iVector;
    int *iNode;
    int *stlen;
    int *unpinnable;
    int slotsExhausted;
};

void allocRecompVectorsInfo(ellInstance *tr);
void freeRecompVectorsInfo(ellInstance *tr);
int getxVector(recompVectorsInfo *rvec, int nodenum, int *slot, int mxtips);
int needsRecomp(int recompute, recompVectorsInfo *rvec, nodeptr p, int mxtips);
void protectNode(recompVectorsInfo *rvec, int nodenum, int mxtips);
void unpinNode(recompVectorsInfo *rvec, int nodenum, int mxtips);
void computeTraversalInfoStlen(nodeptr p, int maxTips, recompVectorsInfo *rvec, int *count);
void computeFullTraversalInfoStlen(nodeptr p, int maxTips, recompVectorsInfo *rvec);

// ancestral: state probabilities from an inner node's vector
void newviewAncestralIterative(ellInstance *tr, partitionList *pr);
void ell_gather_ancestral(ellInstance *master, ellInstance *tr, partitionList *pr, int tid);
void ellUpdatePartialsAncestral(ellInstance *tr, partitionList *pr, nodeptr p);
void ellGetAncestralState(ellInstance *tr, partitionList *pr, nodeptr p, double *outProbs, char *outSequence);
void printAncestralState(nodeptr p, bool printStates, bool printProbs, ellInstance *tr, partitionList *pr);
int ellGetCLV(ellInstance *tr, partitionList *pr, nodeptr p, int partition, double *outProbs);
// Post-order from p: every inner node's ancestral states are computed and printed.
void computeAllAncestralVectors(nodeptr p, ellInstance *tr, partitionList *pr);
// smoothing: Newton-Raphson passes over all branches
void update(ellInstance *tr, partitionList *pr, nodeptr p);
void smooth(ellInstance *tr, partitionList *pr, nodeptr p);
void smoothTree(ellInstance *tr, partitionList *pr, int maxtimes);
bool localSmooth(ellInstance *tr, partitionList *pr, nodeptr p, int maxtimes);
void ellOptimizeBranchLengths(ellInstance *tr, partitionList *pr, int maxSmoothIterations);
void smoothRegion(ellInstance *tr, partitionList *pr, nodeptr p, int region);
bool regionalSmooth(ellInstance *tr, partitionList *pr, nodeptr p, int maxtimes, int region);
int initrav(ellInstance *tr, partitionList *pr, nodeptr p);

// nni: nearest-neighbour interchanges and the library's NNI search
struct nniCandidate {
    ellInstance *instance;
    nodeptr node;
    int nniType;
    double zNew[ELL_NUM_BRANCHES];
    double zOld[ELL_NUM_BRANCHES];
    double likelihood;
    double gain;
};
int ellTopologyPerformNNI(ellInstance *tr, nodeptr p, int swap);
double evaluateNNIMove(ellInstance *tr, partitionList *pr, nodeptr p, int swap);
nniCandidate getBestNNIForBran(ellInstance *tr, partitionList *pr, nodeptr p, double curLH);
int ellNniSearch(ellInstance *tr, partitionList *pr, int estimateModel);

// spr: pruning and regrafting subtrees within a radius
nodeptr removeNodeBIG(ellInstance *tr, partitionList *pr, nodeptr p, int numBranches);
nodeptr removeNodeRestoreBIG(ellInstance *tr, partitionList *pr, nodeptr p);
int insertBIG(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q);
int insertRestoreBIG(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q);
int testInsertBIG(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q);
void addTraverseBIG(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q, int mintrav, int maxtrav);
int rearrangeBIG(ellInstance *tr, partitionList *pr, nodeptr p, int mintrav, int maxtrav);
int testInsertRestoreBIG(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q);
void restoreTreeFast(ellInstance *tr, partitionList *pr);

struct bestTreeList;

// The SPR search: a radius-finding phase, fast cycles over the 20 best trees, slow cycles with
// branch re-estimation at every insertion.
struct candidateNodeEntry {
    double likelihood;
    nodeptr node;
};

struct candidateNodeList {
    candidateNodeEntry *list;
    int capacity;
    int valid;
};

void treeOptimizeRapid(ellInstance *tr, partitionList *pr, int mintrav, int maxtrav, bestTreeList *bt,
                       candidateNodeList *iList);
int ellSprSearchAlgorithm(ellInstance *tr, partitionList *pr, int estimateModel);

// rearrangement lists: the best moves around a node, committed one at a time and rolled back
#define ELL_REARRANGE_SPR 0
#define ELL_REARRANGE_TBR 1
#define ELL_REARRANGE_NNI 2

struct sprMove {
    nodeptr prunedNode;
    nodeptr receivingNode;
    double joinedZ[ELL_NUM_BRANCHES];
};

struct nniMove {
    nodeptr originNode;
    int swapType;
};

struct rearrangementInfo {
    int rearrangeType;
    double likelihood;
    union {
        sprMove SPR;
        nniMove NNI;
    };
};

struct rearrangementList {
    int maxEntries;
    int entryCount;
    rearrangementInfo *rearr;
};

struct nniRollback {
    nodeptr origin;
    int swapType;
};

// The four value arrays live in the record's own allocation, right after it.
struct sprRollback {
    double *zp;
    double *zpn;
    double *zpnn;
    double *zqr;
    nodeptr pn;
    nodeptr pnn;
    nodeptr r;
    nodeptr prunedRecord;
    nodeptr q;
};

struct rollbackRecord {
    int rearrangeType;
    union {
        nniRollback NNI;
        sprRollback SPR;
    };
};

void testNNIMoves(ellInstance *tr, partitionList *pr, nodeptr p, rearrangementList *bestList);
void storeRearrangement(rearrangementList *bestList, rearrangementInfo *rearr);
int testInsertIntoList(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q, rearrangementList *bestList);
void traverseInsertIntoList(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q, int mintrav, int maxtrav,
                            rearrangementList *bestList);
int testSPRMoves(ellInstance *tr, partitionList *pr, nodeptr p, int mintrav, int maxtrav,
                 rearrangementList *bestList);
void traverseNNIMoves(ellInstance *tr, partitionList *pr, nodeptr p, int mintrav, int maxtrav,
                      rearrangementList *bestList);
rearrangementList *ellCreateRearrangeList(int max);
void ellDestroyRearrangeList(rearrangementList **bestList);
void ellRearrangeSearch(ellInstance *tr, partitionList *pr, int rearrangeType, nodeptr p, int mintrav, int maxtrav,
                        rearrangementList *bestList);
void ellRearrangeCommit(ellInstance *tr, partitionList *pr, rearrangementInfo *rearr, int saveRollbackInfo);
int ellRearrangeRollback(ellInstance *tr, partitionList *pr);

// topologies: saved trees to go back to, the k best distinct trees, inner-node order
struct savedBranch {
    double branchValue[ELL_NUM_BRANCHES];
    nodeptr p;
    nodeptr q;
    int pGroup;
    int qGroup;
};

struct savedTopology {
    savedBranch *branches;
    int start;
    double likelihood;
};

struct topologyList {
    int max;
    savedTopology **slots;
};

// One branch of a snapshot in canonical order; q is p's back. Children of an inner q form a
// list ordered by the smallest tip number below them (indices into the links, 0 for none).
struct link {
    double branchValue[ELL_NUM_BRANCHES];
    nodeptr p;
    nodeptr q;
    int *minTip;
    int firstChild;
    int nextSibling;
};

struct topology {
    double likelihood;
    struct link *links;
    nodeptr start;
    int linkCount;
    int ntips;
    int nextnode;
    int scoreRank;
    int topologyRank;
};

// The keepCount best distinct topologies, by score (highest first; entry 0 is the scratch
// snapshot) and by topology. Set allocatedCount to 0 before the first initBestTree.
struct bestTreeList {
    double bestLikelihood;
    double worstLikelihood;
    topology *startTopology;
    topology **byScore;
    topology **byTopology;
    int keepCount;
    int validCount;
    int allocatedCount;
    int treeCount;
    int improvedFlag;
};

void initTL(topologyList *rl, ellInstance *tr, int n);
void freeTL(topologyList *rl);
void resetTL(topologyList *rl);
void saveTL(topologyList *rl, ellInstance *tr, int index);
void restoreTL(topologyList *rl, ellInstance *tr, int n, int numBranches);
topology *setupTopol(int maxtips);
void freeTopol(topology *tpl);
void saveTree(ellInstance *tr, topology *tpl, int numBranches);
int restoreTree(topology *tpl, ellInstance *tr, partitionList *pr);
// Negative or zero when a orders before or equals b (canonical start tip, then the link trees).
int ell_compare_topologies(const topology *a, const topology *b);
int initBestTree(bestTreeList *bt, int newkeep, int numsp);
void resetBestTree(bestTreeList *bt);
void freeBestTree(bestTreeList *bt);
int saveBestTree(bestTreeList *bt, ellInstance *tr, int numBranches);
int recallBestTree(bestTreeList *bt, int rank, ellInstance *tr, partitionList *pr);
void nodeRectifier(ellInstance *tr);

// bipartitions: the splits of the last two trees of a search and their distance
struct bipartitionEntry {
    unsigned int *bitVector;
    unsigned int *treeVector;
    unsigned int *supportVector;
    int bipNumber;
    int bipNumber2;
    unsigned int supportFromTreeset[2];
};

unsigned int **initBitVector(int mxtips, unsigned int *vectorLength);
void freeBitVectors(unsigned int **bitVectors, int n);
void newviewBipartitions(unsigned int **bitVectors, nodeptr p, int numsp, unsigned int vectorLength, int processID);
void bitVectorInitravSpecial(unsigned int **bitVectors, nodeptr p, int numsp, unsigned int vectorLength,
                             ellHashTable *h, int treeNumber, int function, branchInfo *bInf, int *countBranches,
                             int treeVectorLength, bool traverseOnly, bool computeWRF, int processID);
void cleanupHashTable(ellHashTable *h, int state);
double convergenceCriterion(ellHashTable *h, int mxtips);
// Frees a bipartition entry with its owned arrays (the callback for ellHashDestroy).
void ell_free_bipartition_entry(void *entry);

// modelopt: model parameters fitted to the tree
int ellOptimizeModelParameters(ellInstance *tr, partitionList *pr, double likelihoodEpsilon);
void modOpt(ellInstance *tr, partitionList *pr, double likelihoodEpsilon);
// Per-site rates and then at most maxCategoriesAllowed CAT categories fitted to the tree (the
// tree's start must be a tip); a fit that loses is undone.
void optimizeRateCategories(ellInstance *tr, partitionList *pr, int maxCategoriesAllowed);
// One thread's share of the per-site rate search (the sites it owns): the rates into
// patternRates and patternRatesStored, the sites' values into lhs (by global column).
void optRateCatPthreads(ellInstance *tr, partitionList *pr, double lowerSpacing, double upperSpacing, double *lhs,
                        int n, int tid);
// Normalises the category rates to a weighted mean of 1 (with scale) and hands them to the
// threads.
void updatePerSiteRates(ellInstance *tr, partitionList *pr, bool scaleRates);
// The best of the fixed protein matrices, with its own or the data's frequencies, for every
// partition whose matrix is chosen automatically; a choice that loses is undone.
void autoProtein(ellInstance *tr, partitionList *pr);
// Raises every one of the 20 values below 0.001 to 0.001, taking the difference from the others.
void smoothFrequencies(double *frequencies);

// newton: Newton-Raphson on the branch values of the branch between p and q
void makenewzGeneric(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q, double *z0, int maxiter,
                     double *result, bool mask);
void makenewzIterative(ellInstance *tr, partitionList *pr);
void execCore(ellInstance *tr, partitionList *pr, double *dlnLdlz, double *d2lnLdlz2);
void perSiteLogLikelihoods(ellInstance *tr, partitionList *pr, double *logLikelihoods);
void perSiteLogLikelihoodsPthreads(ellInstance *tr, partitionList *pr, double *lhs, int n, int tid);
double evaluatePartialGeneric(ellInstance *tr, partitionList *pr, int i, int model, double ki);
void ascertainmentBiasSequence(unsigned char tip[32], int numStates);
void fillDiagonalTable(double z, int states, int rows, const double *rates, const double *eigenvalues,
                       double *table);
// The log of a branch value as the likelihood code reads it (values at or below the smallest
// branch value are taken as that value).
double ell_log_branch_value(double z);

#endif
