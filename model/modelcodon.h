// The codon substitution model over the sense codons of the alignment's genetic code: a
// reversible Markov model whose rate for each ordered pair of codons is a base rate times the
// non-synonymous/synonymous ratio omega and one or two transition/transversion ratios.
// Base rates are 1 between codons that differ at one position (the mechanistic families MG
// and GY) or the exchangeabilities of an empirical codon model text; a name such as
// KOSI07_GY2K lets omega and kappa act on empirical exchangeabilities.
//
// The rate array is the full num_states x num_states matrix indexed [from][to] (not one
// triangle). Optimiser vectors are 1-based: the free ones of omega, kappa, kappa2 in this
// order, then the frequencies of the first num_states - 1 states when they are estimated.
#ifndef MORVANE_MODEL_MODELCODON_H
#define MORVANE_MODEL_MODELCODON_H

#include <istream>
#include <ostream>
#include <string>

#include "model/modelmarkov.h"

// How kappa and kappa2 enter the rates.
enum CodonKappaStyle {
    // kappa only for pairs that differ by exactly one transition
    CK_ONE_KAPPA = 0,
    // kappa to the power of the number of codon positions with a transition
    CK_ONE_KAPPA_TS = 1,
    // kappa to the power of the number of codon positions with a transversion
    CK_ONE_KAPPA_TV = 2,
    // kappa to the number of transitions times kappa2 to the number of transversions
    CK_TWO_KAPPA = 3
};

// Attribute bits of an ordered pair of codon states.
enum CodonPairAttribute {
    CA_STOP_CODON = 1,        // the same state, or a stop codon: no other bit then
    CA_MULTI_NT = 2,          // the codons differ at more than one position
    CA_SYNONYMOUS = 4,        // both code the same amino acid
    CA_NONSYNONYMOUS = 8,
    CA_TRANSVERSION = 16,     // one position differs, by a transversion
    CA_TRANSITION = 32,       // one position differs, by a transition
    CA_TRANSVERSION_1NT = 64, // transversion at codon position 1 (128, 256: positions 2, 3)
    CA_TRANSVERSION_2NT = 128,
    CA_TRANSVERSION_3NT = 256,
    CA_TRANSITION_1NT = 512, // transition at codon position 1 (1024, 2048: positions 2, 3)
    CA_TRANSITION_2NT = 1024,
    CA_TRANSITION_3NT = 2048
};

// The built-in empirical codon model texts (exchangeabilities, frequencies, codon list),
// built at program start from their two stored pieces.
extern const std::string model_ECMrest;
extern const std::string model_ECMunrest;

class ModelCodon : public ModelMarkov {
public:
    // model_params: the text inside the braces of the model string (may be empty);
    // freq_params: the frequency parameter text. Builds the model completely.
    ModelCodon(const char *model_name, std::string model_params, StateFreqType freq, std::string freq_params,
               PhyloTree *tree);

    // Whether the name (any case) is one of the built-in mechanistic or empirical codon models.
    static bool isCodonModelName(const std::string &name);
    // Whether the name (any case) is a built-in empirical codon model whose numbers this build
    // does not include: such a model is known by name but cannot be fitted.
    static bool builtinNumbersMissing(const std::string &name);
    virtual ~ModelCodon();

    // The name, then in braces omega, kappa where the model has one, kappa2 for the style
    // with two ratios, then the frequency part: a string that parses back to this model.
    virtual std::string getNameParams(bool show_fixed_params = false) override;
    virtual int getNumRateEntries() override { return num_states * num_states; }
    // Rebuilds the rate array from base rates, omega and kappa, then decomposes.
    virtual void decomposeRateMatrix() override;
    // Returns the log-likelihood (0 when nothing is free); never ends below its start.
    virtual double optimizeParameters(double gradient_epsilon) override;
    virtual void writeInfo(std::ostream &out) override;
    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    virtual void setVariables(double *variables) override;
    // True when any value changed.
    virtual bool getVariables(double *variables) override;
    virtual void init(const char *model_name, std::string model_params, StateFreqType freq,
                      std::string freq_params) override;
    virtual void setBounds(double *lower_bound, double *upper_bound, bool *bound_check) override;

    // Sets up one named model; returns user-defined for empirical models, F3X4 for the MG
    // family and empirical for the GY family.
    StateFreqType initCodon(const char *model_name, StateFreqType freq, bool reset_params, std::string freq_params);
    StateFreqType initMG94(bool fix_kappa, StateFreqType freq, CodonKappaStyle kappa_style, std::string freq_params);
    StateFreqType initGY94(bool fix_kappa, CodonKappaStyle kappa_style);

    // Fills pair_attr.
    void computeRateAttributes();
    // Multiplies the base rates by the target nucleotide's frequency at each position where
    // the two codons differ (MG family).
    void combineRateNTFreq();
    // Rebuilds the rate array from base_rates, omega, kappa and kappa2 (style kappa_style).
    void computeCodonRateMatrix();
    void computeCodonRateMatrix_1KAPPA();
    void computeCodonRateMatrix_1KAPPATS();
    void computeCodonRateMatrix_1KAPPATV();
    void computeCodonRateMatrix_2KAPPA();
    // The ratio of non-synonymous to synonymous flux of the current rate array, scaled by
    // 21/79.
    double computeEmpiricalOmega();

    // Reads a codon model text (exchangeabilities, frequencies, codon list). Problems in the
    // first two blocks are thrown as a message text, the others are fatal.
    void readCodonModel(std::istream &in, bool reset_params);
    // The same from a text; a thrown message becomes a fatal error.
    void readCodonModel(const std::string &text, bool reset_params);
    void readCodonModelFile(const char *file_name, bool reset_params);

    // Nucleotide frequencies by codon position: A, C, G, T at position 1, then 2, then 3.
    double *pos_nt_freq;
    double omega;
    double omega_lower;
    double omega_upper;
    bool omega_fixed;
    CodonKappaStyle kappa_style;
    double kappa;
    bool kappa_fixed;
    double kappa2;
    bool kappa2_fixed;
    // 1: codon frequencies applied by the rate matrix (GY, empirical); 0: target-nucleotide
    // frequencies folded into the base rates (MG).
    int freq_mode;
    // num_states^2 attribute bits, [from][to].
    int *pair_attr;
    // num_states^2 rates before omega and kappa, [from][to].
    double *base_rates;

private:
    // The codon index (16 first + 4 second + third) and amino-acid letter of a state.
    int codonOf(int state) const;
    char aminoAcidOf(int state) const;
    // Parses the omega / kappa / kappa2 items of the parameter text; clears what it used.
    void readCodonParameters(std::string &model_params, const std::string &model_name);
    // The cost matrix between amino acids by the number of nucleotide changes (verbose).
    void printAminoAcidCostMatrix();
    // Counts the free ones of omega, kappa and kappa2 into num_params.
    void countFreeParameters();

    // Which of omega, kappa and kappa2 the named model has at all (a value in braces can set
    // it); decided before the parameter text is read.
    bool omega_settable = true;
    bool kappa_settable = true;
    bool kappa2_settable = false;
};

#endif
