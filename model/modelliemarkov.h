// The 38 Lie-Markov DNA models: non-reversible four-state models whose twelve off-diagonal
// rates are the constant vector plus a weighted sum of fixed basis vectors. A name is a
// number such as "3.3b" or "12.12", optionally prefixed by the pairing it respects ("RY"
// purines/pyrimidines, the default; "WS" weak/strong; "MK" amino/keto); "StrSym" is the
// strand-symmetric WS6.6.
#ifndef MORVANE_MODEL_MODELLIEMARKOV_H
#define MORVANE_MODEL_MODELLIEMARKOV_H

#include <ostream>
#include <string>

#include "model/modelmarkov.h"

class ModelLieMarkov : public ModelMarkov {
public:
    // model_params: the weights in braces ("," or "/" separated); freq_params: user
    // frequencies in the parametrisation of the model's default frequency form.
    ModelLieMarkov(std::string model_name, PhyloTree *tree, std::string model_params, StateFreqType freq_type,
                   std::string freq_params);
    virtual ~ModelLieMarkov();

    // ---- name tables --------------------------------------------------------------------

    // Table row (-1 when none) and symmetry (0 RY, 1 WS, 2 MK, 3 none) of a name.
    static void parseModelName(std::string model_name, int &model_num, int &symmetry);
    static bool validModelName(std::string model_name);
    // Canonical name, full name, row, symmetry and default frequency form; empty names and -1
    // for a name not in the table ("2.2a" names also print a hint on the error stream).
    static void getLieMarkovModelInfo(std::string model_name, std::string &name, std::string &full_name,
                                      int &model_num, int &symmetry, StateFreqType &def_freq);

    // ---- operations of the general model ------------------------------------------------

    virtual bool restartParameters(double guess[], int ndim, double lower[], double upper[], bool bound_check[],
                                   int iteration) override;
    // The name, with "+FU" for user-defined frequencies.
    virtual std::string getName() override;
    // The name, the weights in braces, and user frequencies as "+F{...}" in the model's own
    // parametrisation: a model string that builds the same model again.
    virtual std::string getNameParams(bool show_fixed_params = false) override;
    virtual bool isReversible() override { return false; }
    virtual bool isLieMarkov() override { return true; }
    virtual void writeInfo(std::ostream &out) override;
    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    virtual int getNDim() override;
    virtual void setVariables(double *variables) override;
    virtual bool getVariables(double *variables) override;
    virtual void setBounds(double *lower_bound, double *upper_bound, bool *bound_check) override;
    virtual void setRates() override;
    void init(const char *model_name, std::string model_params, StateFreqType freq,
              std::string freq_params) override;

    // ---- own operations -----------------------------------------------------------------

    void setBasis();
    // User frequencies in the parametrisation of the form; the type becomes user-defined.
    void readFreqs(StateFreqType form, std::string text);
    // state_freq from one value (x) or two (x, y) of a tied form.
    void mappingFreqs(StateFreqType form, const double *values);
    // Random root frequencies for a simulation without an alignment.
    void initStateFreqsKelvar(StateFreqType form);

    static const int NUM_RATES = 12;
    static const int NUM_LM_MODELS = 38;
    // Bound of the weights: |weight| < MAX_WEIGHT.
    static constexpr double MAX_WEIGHT = 0.98;

    double *model_parameters;
    double **basis;
    int symmetry;
    int model_num;

protected:
    // The user frequencies in the model's own parametrisation (for getNameParams).
    std::string userFrequencyText() const;
    StateFreqType default_freq;
};

#endif
