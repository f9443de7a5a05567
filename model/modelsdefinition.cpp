/*
 * Gathers model definitions by running NEXUS readers over one shared block: the built-in mixture
 * text, the built-in protein text, then the user's file if given. readModelsDefinition calls
 * readModelDefinitions for this work and adds the console messages around it. The block is
 * allocated here and passes to the caller, who can release it through ModelsBlockDeleter.
 */
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"

#include <iostream>
#include <sstream>

#include "model/builtinmodels.h"
#include "nclextra/myreader.h"
#include "nclextra/mytoken.h"
#include "utils/params.h"
#include "utils/tools.h"

// ModelProtein::init compares this with an entry's definition text, so a placeholder entry must
// hold exactly these words.
const char MODEL_NOT_INCLUDED[] = "not included";

namespace {

// NCL's reader without its progress notes.
class QuietReader : public NxsReader {
public:
    void statusMessage(const std::string &msg) const override {}
};

// Reads one built-in text into the block; a broken text is an internal error.
void read_builtin_text(ModelsBlock *models_block, const char *text, bool mixture) {
    try {
        std::istringstream in(text);
        // The flag picks only the assertion message; both texts are parsed alike.
        if (mixture)
            ASSERT(in && "predefined mixture models not initialized");
        else
            ASSERT(in && "predefined protein models not initialized");
        QuietReader reader;
        reader.Add(models_block);
        MyToken token(in);
        reader.Execute(token);
    } catch (...) {
        if (mixture)
            ASSERT(0 && "predefined mixture models not initialized");
        else
            ASSERT(0 && "predefined protein models not initialized");
    }
}

} // namespace

// The included block header makes the type complete here, so delete runs its destructor.
void ModelsBlockDeleter::operator()(ModelsBlock *block) const { delete block; }

ModelsBlock *readModelDefinitions(const char *user_file, bool builtin) {
    ModelsBlock *models_block = new ModelsBlock;
    if (builtin) {
        read_builtin_text(models_block, BUILTIN_MIXTURE_MODELS, true);
        read_builtin_text(models_block, BUILTIN_PROTEIN_MODELS, false);
    }
    if (user_file) {
        MyReader nexus(user_file);
        nexus.Add(models_block);
        MyToken token(nexus.inf);
        nexus.Execute(token);
    }
    return models_block;
}

ModelsBlock *readModelsDefinition(Params &params) {
    if (params.model_def_file)
        std::cout << "Reading model definition file " << params.model_def_file << " ... ";
    ModelsBlock *models_block = readModelDefinitions(params.model_def_file, true);
    if (params.model_def_file) {
        int num_models = 0, num_freqs = 0;
        // The conditional yields the chosen counter itself, so ++ raises that one. Built-in
        // entries are counted along with the user's.
        for (auto &entry : *models_block)
            (entry.second.isFrequency() ? num_freqs : num_models)++;
        std::cout << num_models << " models and " << num_freqs << " frequency vectors loaded" << std::endl;
    }
    return models_block;
}
