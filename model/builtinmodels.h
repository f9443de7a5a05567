// The program's built-in model definitions: NEXUS models-block texts generated from the
// model data files by scripts/generate_model_data.py.
#ifndef MORVANE_MODEL_BUILTINMODELS_H
#define MORVANE_MODEL_BUILTINMODELS_H

// The built-in protein models: 190 exchangeabilities in lower-triangle order and 20 state
// frequencies each.
extern const char BUILTIN_PROTEIN_MODELS[];

// The built-in mixture class matrices, mixtures, profile mixtures and profile frequency
// vectors.
extern const char BUILTIN_MIXTURE_MODELS[];

// Built-in protein models known by name whose numbers this build does not include.
extern const char *const MISSING_PROTEIN_MODELS[];
extern const int NUM_MISSING_PROTEIN_MODELS;

#endif
