// The twenty-state model of amino-acid data. Its exchangeabilities and frequencies come from
// a named matrix of the models block (the built-in empirical matrices and the user's), from
// the general models "GTR20" (189 free exchangeabilities) and "NONREV" (379 free rates), from
// 189 or 379 numbers given inline, or from a model parameter file. States in the order
// A R N D C Q E G H I L K M F P S T W Y V.
#ifndef MORVANE_MODEL_MODELPROTEIN_H
#define MORVANE_MODEL_MODELPROTEIN_H

#include <istream>
#include <string>

#include "model/modelmarkov.h"

class ModelsBlock;

// Multiplies the rates by 10 over their largest value, which becomes 10.
void rescaleRates(double *rates, int nrates);

class ModelProtein : public ModelMarkov {
public:
    // As for the DNA model, plus the models block the name is looked up in (not owned).
    ModelProtein(const char *model_name, std::string model_params, StateFreqType freq, std::string freq_params,
                 PhyloTree *tree, ModelsBlock *models_block);

    // name and the frequency part; exchangeabilities are not written, but a full string
    // (show_fixed_params) of NONREV carries its rates.
    virtual std::string getNameParams(bool show_fixed_params = false) override;
    // B (20) stands for N or D, Z (21) for Q or E, J (22) for I or L.
    virtual void computeTipLikelihood(unsigned state, double *state_lk) override;
    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    // Whether the name (any case) is a built-in protein model whose numbers this build does
    // not include: such a model is known by name but cannot be fitted.
    static bool builtinNumbersMissing(const std::string &name);
    virtual ~ModelProtein();
    using ModelMarkov::init;
    virtual void init(const char *model_name, std::string model_params, StateFreqType freq,
                      std::string freq_params) override;
    using ModelMarkov::readRates;
    // Reversible: the 190 exchangeabilities as the lower triangle, row by row; non-reversible:
    // the full 20 x 20 matrix with its diagonal. Throws a message text.
    virtual void readRates(std::istream &in) override;
    // Lower-triangle files end with the state names and a reference, left unread.
    bool readsNotesAfterParameters() const override { return true; }

    ModelsBlock *models_block;

private:
    // The overfitting warnings of GTR20 and NONREV, unless models are linked across partitions.
    void warnGeneralModel(const std::string &model, int num_rates);
    // Reads the definition of a models-block entry (for GTR20 and NONREV start values).
    void readInitialModel(const std::string &definition, bool adapt_tree);
    // Start values of GTR20 and NONREV from --init-model (a block entry or a parameter file).
    void readInitModelOption(const char *init_model);
    // 189 or 379 values written inline after a name.
    void readInlineRates(const std::string &upper_name, std::string model_params);
};

#endif
