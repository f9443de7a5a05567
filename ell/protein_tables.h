// The library's built-in protein matrices (generated into protein_tables.cpp from the model
// data files): the lower triangle of each exchangeability matrix in row order (1,0), (2,0),
// (2,1), ... and its 20 frequencies, for model codes 0 to 17, and the two four-matrix sets.
#ifndef ELL_PROTEIN_TABLES_H
#define ELL_PROTEIN_TABLES_H

#define ELL_NUM_PROTEIN_TABLES 18

extern const double ellProteinRates[ELL_NUM_PROTEIN_TABLES][190];
extern const double ellProteinFrequencies[ELL_NUM_PROTEIN_TABLES][20];
extern const double ellLG4MRates[4 * 190];
extern const double ellLG4MFrequencies[4 * 20];
extern const double ellLG4XRates[4 * 190];
extern const double ellLG4XFrequencies[4 * 20];

#endif
