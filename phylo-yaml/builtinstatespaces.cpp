/*
 * Assembles one YAML text from the fixed definitions and a codon space for each number in
 * GENETIC_CODE_NUMBERS. The DNA entry must come first, because the codon entries refer to its
 * anchors and a YAML alias can only name an anchor defined earlier in the same document.
 * StateSpace::initStateSpace later loads the whole text and picks an entry by its datatype.
 */
#include "phylo-yaml/builtinstatespaces.h"

#include <string>

#include "phylo-yaml/geneticcode.h"

namespace {

// The DNA definition anchors its lists; the codon spaces are products of them.
const char NON_CODON_SPACES[] = R"(# DNA
- datatype: DNA
  state: &Nucleotide [A, C, G, T]
  missing: &NTmissing [N, "?"]
  gap: &NTgap "-"
  equate:
    U: T
    R: [A, G]
    Y: [C, T]
    W: [A, T]
    S: [G, C]
    M: [A, C]
    K: [G, T]
    B: [C, G, T]
    H: [A, C, T]
    D: [A, G, T]
    V: [A, G, C]
# amino acids
- datatype: AA
  state: [A, R, N, D, C, Q, E, G, H, I, L, K, M, F, P, S, T, W, Y, V]
  missing: [X, "?", "*"]
  gap: "-"
  equate:
    B: [N, D]
    Z: [Q, E]
    J: [I, L]
  frame shift: "!"
# binary
- datatype: BIN
  state: [0, 1]
  missing: "?"
  gap: "-"
# purines and pyrimidines
- datatype: RY
  state: [R, Y]
  missing: [N, "?", W, S, M, K, B, H, D, V]
  gap: "-"
  equate:
    A: R
    C: Y
    G: R
    T: Y
    U: Y
# morphological characters
- datatype: MORPH
  state: [0..9, A..Z]
  missing: "?"
  gap: "-"
)";

// `translate` is pasted in unquoted, so the caller must pass valid YAML: a bracketed list or a
// quoted string.
std::string codon_space(const std::string &comment, const std::string &name, const std::string &translate) {
    return "# " + comment + "\n- datatype: " + name +
           "\n  state: [*Nucleotide, *Nucleotide, *Nucleotide]"
           "\n  missing: [*NTmissing, *NTmissing, *NTmissing]"
           "\n  gap: [*NTgap, *NTgap, *NTgap]"
           "\n  translate: " +
           translate + "\n";
}

std::string build_state_spaces() {
    std::string text = NON_CODON_SPACES;
    // the standard code as a list of letters, its stop codons read as X
    std::string standard = getGeneticCode(1);
    std::string letters = "[";
    // Entry 0 gives "[K" and entry 48 (TAA), a stop, gives ", X". A bare * in a YAML list would
    // start an alias.
    for (size_t i = 0; i < standard.size(); i++)
        letters += std::string(i ? ", " : "") + (standard[i] == '*' ? 'X' : standard[i]);
    letters += "]";
    text += codon_space("codons, standard genetic code", "CODON", letters);
    for (int i = 0; i < GENETIC_CODE_COUNT; i++) {
        int number = GENETIC_CODE_NUMBERS[i];
        // Table 1 has already been written above under the name CODON.
        if (number == 1)
            continue;
        std::string name = "CODON" + std::to_string(number);
        std::string space = codon_space("codons, genetic code " + std::to_string(number), name,
                                        "\"" + std::string(getGeneticCode(number)) + "\"");
        text += space;
        // the vertebrate mitochondrial space is defined twice, identically
        if (number == 2)
            text += space;
    }
    return text;
}

} // namespace

namespace PML {

// Built during static initialisation from tables that are compile-time constants, so it does not
// depend on the order in which source files are initialised.
const std::string builtin_state_spaces = build_state_spaces();

} // namespace PML
