// The model of multi-state morphological data (up to 32 states): "MK" (all rates equal),
// "ORDERED" (only neighbouring states exchange), "GTR" or "GTRX" (all rates free), or a model
// parameter file whose rates are the lower triangle of the exchangeability matrix.
#ifndef MORVANE_MODEL_MODELMORPHOLOGY_H
#define MORVANE_MODEL_MODELMORPHOLOGY_H

#include <istream>
#include <string>

#include "model/modelmarkov.h"

class ModelMorphology : public ModelMarkov {
public:
    // model_params (rates in braces after the name) are not used.
    ModelMorphology(const char *model_name, std::string model_params, StateFreqType freq, std::string freq_params,
                    PhyloTree *tree);

    virtual int getNDim() override;
    virtual std::string getName() override;
    virtual std::string getNameParams(bool show_fixed_params = false) override;
    virtual void writeInfo(std::ostream &out) override;
    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    virtual ~ModelMorphology();
    using ModelMarkov::init;
    virtual void init(const char *model_name, std::string model_params, StateFreqType freq,
                      std::string freq_params) override;
    // Whether `name` is a morphological model; init reads any other name as a file of
    // parameters.
    static bool knowsName(const std::string &name);
    using ModelMarkov::readRates;
    // All rate entries as the lower triangle without diagonal, row by row. Throws a message
    // text.
    virtual void readRates(std::istream &in) override;
    // Lower-triangle files end with the state names and a reference, left unread.
    bool readsNotesAfterParameters() const override { return true; }
    virtual void writeParameters(std::ostream &out) override;
};

#endif
