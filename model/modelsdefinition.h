// The models block every model factory consults: the built-in model definitions and the
// user's definition file (-mdef). In this build the built-in texts are the protein models;
// the mixture components and profile mixtures come with the model factory.
#ifndef MORVANE_MODEL_MODELSDEFINITION_H
#define MORVANE_MODEL_MODELSDEFINITION_H

#include "nclextra/modelsblock.h"

class Params;

// A new models block, owned by the caller, holding the built-in definitions and, when
// params.model_def_file is set, the user's. A file that cannot be opened or is not valid
// NEXUS ends the run.
ModelsBlock *readModelsDefinition(Params &params);

#endif
