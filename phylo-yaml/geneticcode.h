// The built-in genetic codes, one per translation-table number of the standard NCBI
// numbering. Entry k of a table is the one-letter amino acid of codon k, where
// k = 16 x first base + 4 x second base + third base with A 0, C 1, G 2, T 3 (entry 0 is
// AAA, 14 is ATG, 63 is TTT); "*" marks a stop codon. Start codons are not represented.
#ifndef MORVANE_PHYLO_YAML_GENETICCODE_H
#define MORVANE_PHYLO_YAML_GENETICCODE_H

// The table of a translation-table number (1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16,
// 21, 22, 23, 24, 25), or null for any other number.
const char *getGeneticCode(int table_number);

// The table numbers that have a table, in increasing order, and their count.
extern const int GENETIC_CODE_NUMBERS[];
extern const int GENETIC_CODE_COUNT;

#endif
