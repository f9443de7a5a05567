// The models block every model factory consults: the built-in model definitions (protein
// matrices, mixture components, mixtures and profile frequency vectors) and the user's
// definition file (-mdef).
#ifndef MORVANE_MODEL_MODELSDEFINITION_H
#define MORVANE_MODEL_MODELSDEFINITION_H

// The block's own header brings the whole NEXUS library; a holder that only passes the block
// on does without it (ModelsBlockDeleter below).
class ModelsBlock;
class Params;

// Definition text of a built-in model known by name whose numbers this build does not carry.
extern const char MODEL_NOT_INCLUDED[];

// A new models block, owned by the caller, holding the built-in definitions and, when
// params.model_def_file is set, the user's. A file that cannot be opened or is not valid
// NEXUS ends the run.
ModelsBlock *readModelsDefinition(Params &params);

// The same without a word on the console: the built-in definitions (with `builtin`) and those
// of the file `user_file` (when not null), for a look at what the run will read.
ModelsBlock *readModelDefinitions(const char *user_file, bool builtin);

// Deletes a block where its type is incomplete: std::unique_ptr<ModelsBlock, ModelsBlockDeleter>.
struct ModelsBlockDeleter {
    void operator()(ModelsBlock *block) const;
};

#endif
