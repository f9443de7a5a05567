// The general continuous-time Markov substitution model on num_states states, parent of every
// concrete model. It holds the rates, is reversible (exchangeabilities of the upper triangle
// combined with the state frequencies) or not (a full rate matrix), keeps the eigen
// decomposition that the likelihood kernels read, and optimises its rate and frequency
// parameters against the likelihood of its tree.
//
// Rate layout. Reversible: the n(n-1)/2 exchangeabilities of the pairs (i, j), i < j, row by
// row ((0,1), (0,2), ..., (n-2,n-1); for DNA A-C, A-G, A-T, C-G, C-T, G-T), Q[i][j] =
// rates(i,j) * freq[j] before normalisation. Non-reversible: the n(n-1) off-diagonal entries
// of Q row by row, diagonal skipped.
//
// Optimiser vectors are 1-based: positions 1 .. num_params hold the free rates (all but the
// last, which is the reference), frequency parameters follow.
#ifndef MORVANE_MODEL_MODELMARKOV_H
#define MORVANE_MODEL_MODELMARKOV_H

#include <complex>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "model/modelsubst.h"
#include "utils/eigendecomposition.h"

class Params;

// While it lives, the model files read on this thread are named by the partition: each of
// their refusals names the partition with the file.
class ModelFilePartition {
public:
    explicit ModelFilePartition(const std::string &partition_name);
    ~ModelFilePartition();
    ModelFilePartition(const ModelFilePartition &) = delete;
    ModelFilePartition &operator=(const ModelFilePartition &) = delete;

private:
    std::string outer;
};

class ModelMarkov : public ModelSubst, public EigenDecomposition {
public:
    // A model on the state count of the tree's alignment, reversible or not; adapt_tree lets
    // the kind change convert the tree between rooted and unrooted.
    ModelMarkov(PhyloTree *tree, bool reversible = true, bool adapt_tree = true);

    // ---- operations of the substitution-model interface -----------------------------

    virtual int getNDim() override;
    virtual double targetFunk(double x[]) override;
    virtual int getNDimFreq() override;
    // name (with the values given in braces that the model keeps) followed by the short
    // frequency suffix.
    virtual std::string getName() override;
    // name, the rates in braces unless fixed, then the frequency part.
    virtual std::string getNameParams(bool show_fixed_params = false) override;
    virtual bool isReversible() override { return reversible_flag; }
    virtual int getNumRateEntries() override {
        return reversible_flag ? num_states * (num_states - 1) / 2 : num_states * (num_states - 1);
    }
    virtual void setNParams(int nparams) override { num_params = nparams; }
    virtual int getNParams() override { return num_params; }
    // P(time); selected_row -1 asks for all rows, another value for that row only (honoured
    // by the default evaluation path).
    virtual void computeTransMatrix(double time, double *trans_matrix, int mixture = 0,
                                    int selected_row = -1) override;
    using ModelSubst::computeTrans;
    virtual double computeTrans(double time, int state1, int state2) override;
    // Reversible models only.
    virtual double computeTrans(double time, int state1, int state2, double &derv1, double &derv2) override;
    virtual void getRateMatrix(double *rate_mat) override;
    // The normalised rate matrix Q.
    virtual void getQMatrix(double *q_mat, int mixture = 0) override;
    // The frequencies scaled to sum 1.
    virtual void getStateFrequency(double *state_freq, int mixture = 0) override;
    virtual void setStateFrequency(double *state_freq) override;
    virtual StateFreqType getFreqType() override { return freq_type; }
    virtual void setTree(PhyloTree *tree) override { phylo_tree = tree; }
    virtual void computeTransDerv(double time, double *trans_matrix, double *trans_derv1, double *trans_derv2,
                                  int mixture = 0) override;
    virtual void decomposeRateMatrix() override;
    virtual double optimizeParameters(double gradient_epsilon) override;
    // A rate above 99, or an estimated frequency strictly between 0 and 2e-4.
    virtual bool isUnstableParameters() override;
    virtual void writeInfo(std::ostream &out) override;
    virtual double *getEigenvalues() const override { return eigenvalues; }
    virtual double *getEigenvectors() const override { return eigenvectors; }
    virtual double *getInverseEigenvectors() const override { return inv_eigenvectors; }
    virtual double *getInverseEigenvectorsTransposed() const override { return inv_eigenvectors_transposed; }
    virtual uint64_t getMemoryRequired() override;
    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    virtual ~ModelMarkov();
    virtual void setVariables(double *variables) override;
    virtual bool getVariables(double *variables) override;

    // ---- operations added by the general model --------------------------------------

    // Switches the kind; going non-reversible keeps the process of a reversible model.
    virtual void setReversible(bool reversible, bool adapt_tree = true);
    // Parses a model name and its parameter texts: done by each concrete model.
    virtual void init(const char *model_name, std::string model_params, StateFreqType freq,
                      std::string freq_params) {}
    // A parameter stream's rate part: "equalrate", the exchangeabilities, or for a
    // non-reversible model the full matrix with its diagonal. Throws a message text.
    virtual void readRates(std::istream &in);
    // True when a parameter file may end with words of its own after the numbers (the state
    // names and the reference that published lower-triangle matrix files carry); a file of
    // exchangeabilities and frequencies ends with its last frequency.
    virtual bool readsNotesAfterParameters() const { return false; }
    // A rate list separated by "," or "/"; fixes the rates. Bad input is fatal.
    virtual void readRates(std::string str);
    // Given rates of a model text (model_text, e.g. "UNREST{...}", names them in the message):
    // a negative one, or one that is not a number of at most MAX_GIVEN_RELATIVE_RATE (NaN
    // included), is a fatal error, as GTR's given rates are.
    static void checkGivenRates(const std::vector<double> &values, const std::string &model_text);
    // A model name that no model of the data type knows: read as a model parameter file, or,
    // when there is no such file, the fatal error that it is neither.
    void readParametersOfUnknownName(const char *model_name, bool adapt_tree);
    // n frequencies from a parameter stream. Throws a message text.
    virtual void readStateFreq(std::istream &in);
    // A frequency list separated by ",", " " or "/". Bad input is fatal.
    virtual void readStateFreq(std::string str);
    // P(time) of a non-reversible model: from the complex eigen decomposition when usable,
    // else by the matrix exponential. Time is not scaled by total_subst_rate.
    virtual void computeTransMatrixNonrev(double time, double *trans_matrix, int mixture = 0);
    virtual void setRateMatrix(double *rate_mat);
    // Rates and (reversible) frequencies from a full n x n rate matrix.
    virtual void setFullRateMatrix(double *rate_mat, double *freq);
    // New frequencies; a non-reversible model rescales its rates to keep its process.
    virtual void adaptStateFrequency(double *freq);
    virtual void setBounds(double *lower_bound, double *upper_bound, bool *bound_check);
    // Tab-separated parameter values; written by the concrete models.
    virtual void writeParameters(std::ostream &out) {}
    // Decomposition of a non-reversible rate matrix; may throw "Empty Q matrix".
    virtual void decomposeRateMatrixNonrev();
    virtual int get_num_states_total() { return num_states; }
    // Points the four real eigen arrays elsewhere (the joint block of a model set).
    virtual void update_eigen_pointers(double *eval, double *evec, double *inv_evec, double *inv_evec_t);
    // Must be replaced by a subclass that calls it.
    virtual void setRates();
    // Releases every array.
    virtual void freeMem();

    // ---- other operations -----------------------------------------------------------

    // Frequencies for the type, decomposition, and a report at high verbosity.
    void init(StateFreqType type);
    // Stores the type and fills state_freq for it.
    void init_state_freq(StateFreqType type);
    // true: frequencies scaled to sum 1; false: scaled so that the last one is 0.1.
    void scaleStateFreq(bool sum_one);
    void setEigenvalues(double *eval) { eigenvalues = eval; }
    void setEigenvectors(double *evec) { eigenvectors = evec; }
    void setInverseEigenvectors(double *inv_evec) { inv_eigenvectors = inv_evec; }
    void setInverseEigenvectorsTransposed(double *inv_evec_t) { inv_eigenvectors_transposed = inv_evec_t; }
    // Reads a model parameter file: the kind from the sign of its first number, then rates
    // and frequencies, and no number after them; reports. Bad input is fatal, and every such
    // error names the file.
    void readParameters(const char *file_name, bool adapt_tree = true);
    // The same from a text.
    void readParametersString(std::string &model_str, bool adapt_tree = true);
    // Appends the frequency part of the model string.
    void getNameParamsFreq(std::ostream &retname);
    // One labelled block of DNA rates.
    void report_rates(std::ostream &out, std::string title, double *r);
    // One labelled block of frequencies (state_freq when none is given).
    void report_state_freqs(std::ostream &out, double *custom_state_freq = nullptr);
    // The decomposition by the program's own symmetric solver.
    void decomposeRateMatrixRev();

    // Whether the unrestricted or a Lie-Markov model accepts the name.
    static bool validModelName(std::string model_name);
    // A new unrestricted or Lie-Markov model for the name, owned by the caller; none (with a
    // message on the error stream) when neither accepts it.
    static ModelMarkov *getModelByName(std::string model_name, PhyloTree *tree, std::string model_params,
                                       StateFreqType freq_type, std::string freq_params);

    // ---- dense matrix helpers -------------------------------------------------------

    // out[i] = exp(s * x[i]).
    static void calculateExponentOfScalarMultiply(const double *source, int size, double scalar, double *dest);
    static void calculateHadamardProduct(const double *first, const double *second, int size, double *dest);
    static double dotProduct(const double *first, const double *second, int size);
    static void calculateSquareMatrixTranspose(const double *original, int rank, double *transpose);
    // out[i][j] = sum_k a[i][k] b[k] c[j][k], for every row (row -1) or for one row only.
    static void aTimesDiagonalBTimesTransposeOfC(const double *matrixA, const double *rowVectorB,
                                                 const double *matrixCTransposed, int rank, double *dest,
                                                 int row = -1);

    // ---- fields ---------------------------------------------------------------------

    // Reversible rates are the n(n-1)/2 symmetric exchangeabilities (codon models clear it).
    bool symmetric_rates;
    bool reversible_flag;
    // The tree whose likelihood the model serves (not owned).
    PhyloTree *phylo_tree;
    double *rates;
    int num_params;
    // Real decomposition: eigenvalues, right eigenvectors U (column k for eigenvalue k),
    // V = U^-1 and V transposed; all row-major and aligned.
    double *eigenvalues;
    double *eigenvectors;
    double *inv_eigenvectors;
    double *inv_eigenvectors_transposed;
    // Q of a non-reversible model.
    double *full_rate_matrix;
    // Non-reversible decomposition: imaginary parts (real form), complex eigenvalues,
    // eigenvectors and inverse (column-major).
    double *eigenvalues_imag;
    std::complex<double> *complex_eigenvalues;
    std::complex<double> *complex_eigenvectors;
    std::complex<double> *complex_inv_eigenvectors;
    // The complex eigenvectors cannot be inverted: transition matrices come from the matrix
    // exponential until the next decomposition.
    bool eigen_unusable;

    // The model factory hands in the text in braces after the model's name: the name keeps
    // it where the model holds those values fixed (or bounded), since without them the name
    // would build the free model.
    void nameGivenValues(const std::string &text);
    // name, then the kept values in braces ("HKY{5.0}").
    std::string nameWithGivenValues() const;

protected:
    // The frequencies are values given in the model string, not the named model's own
    // (protein and codon models keep both under the user-defined type).
    bool user_frequencies = false;
    // A value given in braces after the name stays fixed or bounds a parameter (the readers
    // of the given values say so; starting values alone leave it false).
    bool given_values_kept = false;
    // The text in braces, as given, of such a model.
    std::string given_values;

    // Unordered values (NaN) count as a difference: a parameter vector with a NaN is new.
    static bool differs(double a, double b) { return !(a == b); }

    // The real eigen arrays, where missing.
    void allocateRealEigenArrays();
    // The complex eigen arrays of a non-reversible process, where missing.
    void allocateComplexEigenArrays();
    // A non-reversible process is rooted: an unrooted tree (with a root node) becomes rooted.
    void rootUnrootedTree();
    // The common end of a concrete model's initialisation: user frequencies and rates, then
    // the frequency type (the model's default when none was asked for or when the default is
    // FREQ_EQUAL) and the general initialisation.
    void initWithDefaultFreq(const std::string &model_params, StateFreqType freq, const std::string &freq_params,
                             StateFreqType def_freq);
    // The warning of the general models with many free rates.
    static void warnOverfitting(const std::string &model, int num_rates);
    // "{v0,v1,...}" in the stream's format.
    static void writeValueList(std::ostream &out, const double *values, int count);
    // One rate token of a parameter stream: a non-negative number or a distribution name.
    // Throws a message text when it is missing or negative.
    double readRateEntry(std::istream &in);
    // A diagonal entry of a full rate matrix: a plain number (may be negative).
    double readDiagonalEntry(std::istream &in);
    // All rate entries as the lower triangle without diagonal, row by row (row r holds the r
    // values of columns 0 .. r-1), each stored at the upper-triangle place of its pair.
    void readLowerTriangleRates(std::istream &in);

    // The settings reached through the tree (the process-wide record when there is none).
    Params &settings() const;
    // The sequence type of the tree's alignment.
    PML::SeqType dataType() const;
    // Whether the tree's alignment is DNA.
    bool isDNA() const { return dataType() == PML::SEQ_DNA; }
    // The frequencies of the library decomposition and of getQMatrix: state_freq, scaled to
    // sum 1 when its sum differs from 1 by more than FREQ_SUM_ROUNDING.
    std::vector<double> decompositionFrequencies() const;
    static constexpr double FREQ_SUM_ROUNDING = 1e-12;
    // P(time) of a non-reversible model from the real-form decomposition.
    void computeTransMatrixRealForm(double time, double *trans_matrix);
};

// The stationary frequencies of a rate matrix Q (n x n, row-major): x Q = 0, sum x = 1,
// solved in the least-squares sense. Returns 0.
int computeStateFreqFromQMatrix(double Q[], double *freq, int n);

#endif
