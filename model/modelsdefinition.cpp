#include "model/modelsdefinition.h"

#include <iostream>
#include <sstream>

#include "model/builtinmodels.h"
#include "nclextra/myreader.h"
#include "nclextra/mytoken.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// NCL's reader without its progress notes.
class QuietReader : public NxsReader {
public:
    void statusMessage(const std::string &msg) const override {}
};

// Reads one built-in text into the block; a broken text is an internal error.
void read_builtin_text(ModelsBlock *models_block, const char *text) {
    try {
        std::istringstream in(text);
        ASSERT(in && "predefined protein models not initialized");
        QuietReader reader;
        reader.Add(models_block);
        MyToken token(in);
        reader.Execute(token);
    } catch (...) {
        ASSERT(0 && "predefined protein models not initialized");
    }
}

} // namespace

ModelsBlock *readModelsDefinition(Params &params) {
    ModelsBlock *models_block = new ModelsBlock;
    read_builtin_text(models_block, BUILTIN_PROTEIN_MODELS);
    if (params.model_def_file) {
        std::cout << "Reading model definition file " << params.model_def_file << " ... ";
        MyReader nexus(params.model_def_file);
        nexus.Add(models_block);
        MyToken token(nexus.inf);
        nexus.Execute(token);
        int num_models = 0, num_freqs = 0;
        for (auto &entry : *models_block)
            (entry.second.isFrequency() ? num_freqs : num_models)++;
        std::cout << num_models << " models and " << num_freqs << " frequency vectors loaded" << std::endl;
    }
    return models_block;
}
