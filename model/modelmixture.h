// Creation of one substitution model from one model name, and the finders of the suffixes of
// model strings that the model factory, model selection, the pipeline and the tree search use.
#ifndef MORVANE_MODEL_MODELMIXTURE_H
#define MORVANE_MODEL_MODELMIXTURE_H

#include <string>

#include "model/statefreq.h"

class ModelSubst;
class ModelsBlock;
class PhyloTree;

// A new substitution model (owned by the caller) for model_str on the alignment of `tree`:
// the models-block definition or braced parameters after the name, "+FQ" / "+F{...}" inside a
// braced name, the sequencing-error suffix "+E" and the PoMo markers; the class comes from
// the name or the alignment's sequence type. Every failure ends the run.
ModelSubst *createModel(std::string model_str, ModelsBlock *models_block, StateFreqType freq_type,
                        std::string freq_params, PhyloTree *tree);

// Position of the first occurrence of a, or of b, that is not followed by a letter (the
// character two places on), whichever is smaller; npos when neither occurs.
std::string::size_type findSubStr(const std::string &str, const std::string &a, const std::string &b);
// "+P" / "*P": polymorphism-aware model.
std::string::size_type posPOMO(const std::string &str);
// "+R" / "*R": FreeRate.
std::string::size_type posRateFree(const std::string &str);
// "+H" / "*H": heterotachy.
std::string::size_type posRateHeterotachy(std::string str);
// The '}' that closes the brace open at pos, counting nested braces; npos when none.
std::string::size_type findCloseBracket(const std::string &str, std::string::size_type pos);

#endif
