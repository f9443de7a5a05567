/*
 * Builds codon substitution rates as a base rate per codon pair times powers of omega, kappa and
 * kappa2, chosen by flags that classify the pair. The constructor computes the flags first, then
 * init picks the model by name and fills base_rates, from single-nucleotide changes or from an
 * empirical table. decomposeRateMatrix rebuilds rates from base_rates before the base class
 * decomposes them. Code that changes a ratio or a frequency, as optimisation and checkpoint
 * restore do, must therefore decompose again and then tell the tree.
 */
#include "model/modelcodon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "alignment/alignment.h"
#include "tree/phylotree.h"
#include "utils/distributions.h"
#include "utils/gzstream.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// The position of a letter here is its row and column in the cost matrix, and also the order in
// which that matrix is printed.
const char AMINO_ACIDS[] = "ARNDCQEGHILKMFPSTWYV";

// Bounds of kappa, kappa2 and every other ratio variable.
const double MIN_RATIO = 0.001;
const double MAX_RATIO = 50.0;

// The mechanistic codon models by name.
struct Mechanistic {
    // The second slot is an alias or null, so a search over the names has to skip null entries.
    const char *names[2];
    // True selects initMG94, which multiplies nucleotide frequencies into the base rates; false
    // selects initGY94.
    bool mg;
    CodonKappaStyle style;
    // Holds kappa at 1 and makes a kappa value given by the user an error.
    bool fix_kappa;
};
const Mechanistic MECHANISTIC_MODELS[] = {
    {{"MG", nullptr}, true, CK_ONE_KAPPA, true},
    {{"MGK", nullptr}, true, CK_ONE_KAPPA, false},
    {{"MG1KTS", "MGKAP2"}, true, CK_ONE_KAPPA_TS, false},
    {{"MG1KTV", "MGKAP3"}, true, CK_ONE_KAPPA_TV, false},
    {{"MG2K", "MGKAP4"}, true, CK_TWO_KAPPA, false},
    {{"GY", nullptr}, false, CK_ONE_KAPPA, false},
    {{"GY0K", "GYKAP1"}, false, CK_ONE_KAPPA, true},
    {{"GY1KTS", "GYKAP2"}, false, CK_ONE_KAPPA_TS, false},
    {{"GY1KTV", "GYKAP3"}, false, CK_ONE_KAPPA_TV, false},
    {{"GY2K", "GYKAP4"}, false, CK_TWO_KAPPA, false},
};

// The empirical codon models by name.
const char *const EMPIRICAL_MODELS[] = {"ECM", "KOSI07", "ECMK07", "ECMREST", "SCHN05", "ECMS05"};
// The empirical models among them whose numbers are not included in this build.
const char *const NUMBERS_MISSING_MODELS[] = {"SCHN05", "ECMS05"};

// Two nucleotide codes (A 0, C 1, G 2, T 3) differ by a transition (A-G or C-T).
bool is_transition(int a, int b) { return std::abs(a - b) == 2; }

std::string upper_case(std::string text) {
    // toupper is undefined for negative values, so the cast keeps bytes above 127 valid where char
    // is signed.
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Counts the set flags among three neighbouring bits, one per codon position, so the result lies
// in 0 to 3. With first_bit 8 it tests 8, 16 and 32. This relies on the 1NT, 2NT and 3NT flags of
// a kind being successive powers of two.
int count_bits(int attr, int first_bit) {
    int count = 0;
    for (int bit = first_bit; bit <= first_bit * 4; bit *= 2)
        if (attr & bit)
            count++;
    return count;
}

// The number at the start of a bound item ("<0.999" or ">1.001"), through the plain reader.
double read_bound(const std::string &item) { return convert_double(item.c_str() + 1); }

} // namespace

ModelCodon::ModelCodon(const char *model_name, std::string model_params, StateFreqType freq,
                       std::string freq_params, PhyloTree *tree)
    : ModelMarkov(tree, true) {
    // Full rate storage and the field defaults.
    symmetric_rates = false;
    const int n = num_states;
    // Three codon positions times four nucleotides: the frequency of nucleotide x at position p
    // (from 0) is at index 4p + x.
    pos_nt_freq = new double[12];
    omega = 1.0;
    omega_lower = 0.001;
    omega_upper = 50.0;
    omega_fixed = false;
    kappa_style = CK_ONE_KAPPA;
    kappa = 1.0;
    kappa_fixed = false;
    kappa2 = 1.0;
    kappa2_fixed = true;
    freq_mode = 1;
    // The array of the base class is replaced by a full n x n one, because the rate of i to j can
    // differ from that of j to i once target frequencies are multiplied in.
    delete[] rates;
    rates = new double[n * n]();
    base_rates = new double[n * n]();
    // Null makes computeRateAttributes allocate the array.
    pair_attr = nullptr;
    // Must come before init, which reads the pair flags to set the base rates.
    computeRateAttributes();
    init(model_name, model_params, freq, freq_params);
    const Params &params = settings();
    // num_params is known only after init, so the test for free parameters has to stand here.
    if (params.kelvar && !params.kelvar_inference_mode && model_params.empty() && num_params > 0)
        outWarning("Without Inference Mode, we strongly recommend users to specify model parameters for more "
                   "accuracy simulations. Users could use <Model_Name>{<param_0>/.../<param_n>} to specify the "
                   "model parameters. For the model " +
                   std::string(model_name) + ", users should provide " + convertIntToString(num_params) +
                   " params (see User Manuals).");
}

ModelCodon::~ModelCodon() {
    delete[] pair_attr;
    delete[] base_rates;
    delete[] pos_nt_freq;
    pair_attr = nullptr;
    base_rates = nullptr;
    pos_nt_freq = nullptr;
}

// Translates a model state into its codon code 0 to 63, which is 16 times the first nucleotide
// plus 4 times the second plus the third. ATG is 0 * 16 + 3 * 4 + 2 = 14.
int ModelCodon::codonOf(int state) const { return static_cast<int>(phylo_tree->aln->codon_table[state]); }

// genetic_code is indexed by codon code, not by state, hence the step through codonOf.
char ModelCodon::aminoAcidOf(int state) const { return phylo_tree->aln->genetic_code[codonOf(state)]; }

// ---------------------------------------------------------------------------------------
// Pair attributes
// ---------------------------------------------------------------------------------------

void ModelCodon::computeRateAttributes() {
    // Describes each ordered pair of states by flags: synonymous or not, the kind of change at
    // each position, and either CA_TRANSITION or CA_TRANSVERSION for a single change or
    // CA_MULTI_NT for several. The rate methods look only at these flags, not at the nucleotides.
    Alignment *aln = phylo_tree->aln;
    const int n = num_states;
    // Allocated on the first call only; a later call overwrites the same array.
    if (!pair_attr)
        pair_attr = new int[n * n]();
    for (int i = 0; i < n; i++) {
        int *row = pair_attr + i * n;
        if (aln->isStopCodon(i)) {
            std::fill(row, row + n, CA_STOP_CODON);
            continue;
        }
        const int codon_i = codonOf(i);
        // The three base-4 digits of the code, first position first: 14 gives 0, 3, 2.
        const int nt1[3] = {codon_i / 16, (codon_i % 16) / 4, codon_i % 4};
        for (int j = 0; j < n; j++) {
            // The diagonal gets the stop flag too, so init gives it a base rate of 0 like a pair
            // with a stop codon.
            if (j == i || aln->isStopCodon(j)) {
                row[j] = CA_STOP_CODON;
                continue;
            }
            const int codon_j = codonOf(j);
            const int nt2[3] = {codon_j / 16, (codon_j % 16) / 4, codon_j % 4};
            int attr = aminoAcidOf(i) == aminoAcidOf(j) ? CA_SYNONYMOUS : CA_NONSYNONYMOUS;
            // changes counts differences at position 1 and transversions at position 2;
            // transitions is raised by position 1 alone, since a transition at position 2 leaves
            // the loop body early.
            int changes = 0, transitions = 0;
            // Position 1.
            if (nt1[0] != nt2[0]) {
                changes++;
                if (is_transition(nt1[0], nt2[0])) {
                    attr |= CA_TRANSITION_1NT;
                    transitions++;
                } else {
                    attr |= CA_TRANSVERSION_1NT;
                }
            }
            // Position 2: a transition decides the rest at once.
            if (nt1[1] != nt2[1]) {
                if (is_transition(nt1[1], nt2[1])) {
                    attr |= CA_TRANSITION_2NT;
                    // With position 3 equal, the pair is a single transition unless position 1
                    // differs too. AAA to AGA gets CA_TRANSITION_2NT and CA_TRANSITION; CAA to AGA
                    // gets CA_MULTI_NT instead of the latter.
                    if (nt1[2] == nt2[2])
                        attr |= (nt1[0] != nt2[0]) ? CA_MULTI_NT : CA_TRANSITION;
                    else
                        attr |= (is_transition(nt1[2], nt2[2]) ? CA_TRANSITION_3NT : CA_TRANSVERSION_3NT) |
                                CA_MULTI_NT;
                    row[j] = attr;
                    continue;
                }
                attr |= CA_TRANSVERSION_2NT;
                changes++;
            }
            // Position 3.
            if (nt1[2] == nt2[2]) {
                // Two different codons that agree at position 3 have one or two changes by now.
                // With exactly one, transitions tells whether it was a transition at position 1 or
                // a transversion at position 1 or 2.
                if (changes >= 2)
                    attr |= CA_MULTI_NT;
                else
                    attr |= transitions == 1 ? CA_TRANSITION : CA_TRANSVERSION;
            } else if (is_transition(nt1[2], nt2[2])) {
                // changes is 0 when position 3 is the only difference. AAA to AAG thus gets
                // CA_TRANSITION_3NT and CA_TRANSITION, while CAA to AAG gets CA_TRANSITION_3NT and
                // CA_MULTI_NT.
                attr |= CA_TRANSITION_3NT | (changes == 0 ? CA_TRANSITION : CA_MULTI_NT);
            } else {
                attr |= CA_TRANSVERSION_3NT | (changes == 0 ? CA_TRANSVERSION : CA_MULTI_NT);
            }
            row[j] = attr;
        }
    }
    if (verbose_mode >= VB_MAX)
        printAminoAcidCostMatrix();
}

// Prints the fewest nucleotide changes between amino acids: first the minimum over their codon
// pairs, then shortest paths through other amino acids.
void ModelCodon::printAminoAcidCostMatrix() {
    const int n = num_states;
    // The start value 10 is above the 3 changes that a direct codon pair can need, so it stands
    // for a pair not yet seen.
    int cost[20][20];
    for (int a = 0; a < 20; a++)
        for (int b = 0; b < 20; b++)
            cost[a][b] = 10;
    // strchr also finds the terminating null of the string, so a null letter is turned into -1 by
    // its own test.
    auto index_of = [](char aa) {
        const char *p = std::strchr(AMINO_ACIDS, aa);
        return (p && aa) ? static_cast<int>(p - AMINO_ACIDS) : -1;
    };
    Alignment *aln = phylo_tree->aln;
    for (int i = 0; i < n; i++) {
        if (aln->isStopCodon(i))
            continue;
        for (int j = 0; j < n; j++) {
            if (j == i || aln->isStopCodon(j))
                continue;
            const int aa1 = index_of(aminoAcidOf(i)), aa2 = index_of(aminoAcidOf(j));
            ASSERT(aa1 >= 0 && aa1 < 20 && aa2 >= 0 && aa2 < 20);
            const int ci = codonOf(i), cj = codonOf(j);
            int differ = 0;
            // div runs through 16, 4 and 1 and so isolates one nucleotide at a time. Codes 14 and
            // 12 differ only in the last digit, 2 against 0, and give 1.
            for (int pos = 0, div = 16; pos < 3; pos++, div /= 4)
                if ((ci / div) % 4 != (cj / div) % 4)
                    differ++;
            cost[aa1][aa2] = std::min(cost[aa1][aa2], differ);
            cost[aa2][aa1] = std::min(cost[aa2][aa1], differ);
        }
    }
    // Floyd-Warshall shortest paths: the intermediate amino acid k must be the outermost loop, or
    // some longer chains would be missed.
    for (int k = 0; k < 20; k++)
        for (int a = 0; a < 20; a++)
            for (int b = 0; b < 20; b++)
                cost[a][b] = std::min(cost[a][b], cost[a][k] + cost[k][b]);
    std::cout << "cost matrix by number of nt changes for TNT use" << std::endl;
    std::cout << "smatrix =1 (aa_nt_changes)";
    for (int a = 0; a < 20; a++)
        for (int b = a + 1; b < 20; b++)
            std::cout << " " << AMINO_ACIDS[a] << "/" << AMINO_ACIDS[b] << " " << cost[a][b];
    std::cout << ";" << std::endl;
    std::cout << "20" << std::endl;
    // The diagonal is printed as 0 explicitly, because its stored cost comes from different codons
    // of one amino acid and is not 0.
    for (int a = 0; a < 20; a++) {
        for (int b = 0; b < 20; b++)
            std::cout << (a == b ? 0 : cost[a][b]) << " ";
        std::cout << std::endl;
    }
}

// ---------------------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------------------

void ModelCodon::countFreeParameters() {
    // Must be called again after a fixed flag changes: setVariables and getVariables assert that
    // this count matches the ratios they copy.
    num_params = (omega_fixed ? 0 : 1) + (kappa_fixed ? 0 : 1) + (kappa2_fixed ? 0 : 1);
}

// The order of steps matters. Base rates are reset, the named model replaces or scales them, the
// user's ratios are applied, the free ratios are counted, and the frequency type is settled last
// for the base class.
void ModelCodon::init(const char *model_name, std::string model_params, StateFreqType freq,
                      std::string freq_params) {
    const int n = num_states;
    // Position frequencies and single-position base rates.
    std::fill(pos_nt_freq, pos_nt_freq + 12, 0.25);
    Alignment *aln = phylo_tree->aln;
    // A pair that differs in one nucleotide starts with 1. Pairs with several changes, with a stop
    // codon or on the diagonal start with 0 and stay at 0 unless an empirical table replaces the
    // base rates.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            base_rates[i * n + j] =
                (aln->isStopCodon(i) || (pair_attr[i * n + j] & (CA_STOP_CODON | CA_MULTI_NT))) ? 0.0 : 1.0;

    // initMG94 turns this on if it is chosen below.
    freqs_in_rates = false;
    name = full_name = model_name;
    const std::string name_text = model_name;
    user_frequencies = !freq_params.empty();

    // The named model, or an empirical and a mechanistic one joined by '_'.
    StateFreqType def_freq;
    // The first '_' splits the name: KOSI07_GY2K takes its exchangeabilities from KOSI07 and its
    // omega and two kappas from GY2K.
    const std::string::size_type join = name_text.find('_');
    if (join == std::string::npos) {
        // reset_params is true here, so an empirical model on its own has all three ratios fixed
        // at 1.
        def_freq = initCodon(model_name, freq, true, freq_params);
        // User-defined without values falls back to the model's own type, and so does MG,
        // whose frequencies are those of the nucleotides; codon frequencies the user gave a
        // GY model are kept (replacing them by counts would silently ignore them).
        if (freq == FREQ_USER_DEFINED && def_freq != FREQ_USER_DEFINED && (freq_params.empty() || freq_mode == 0))
            freq = def_freq;
    } else {
        const std::string empirical = name_text.substr(0, join), mechanistic = name_text.substr(join + 1);
        // The returned type doubles as a test of the kind of model: FREQ_USER_DEFINED comes back
        // only for an empirical model or a model file. This part has to run first because it
        // overwrites the base rates that an MG part then scales.
        if (initCodon(empirical.c_str(), freq, false, freq_params) != FREQ_USER_DEFINED)
            outError("Invalid model " + name_text + ": first component must be an empirical model");
        def_freq = initCodon(mechanistic.c_str(), freq, false, freq_params);
        if (def_freq == FREQ_USER_DEFINED)
            outError("Invalid model " + name_text + ": second component must be a mechanistic model");
        // With a GY part the default is to keep the frequencies that the empirical part has read.
        // With an MG part it stays FREQ_F3X4.
        if (freq_mode == 1)
            def_freq = FREQ_USER_DEFINED;
    }
    // Recorded before the user's values are read, which may fix a ratio. getNameParams can then
    // still print a ratio that was given by value.
    omega_settable = !omega_fixed;
    kappa_settable = !kappa_fixed;
    kappa2_settable = !kappa2_fixed;

    // Takes the items it understands out of model_params, so that only what is left reaches
    // readRates below.
    readCodonParameters(model_params, name_text);
    countFreeParameters();

    // For the three position-based types freq_params is not a list of state frequencies; it is
    // handed to computeCodonFreq instead.
    if (!freq_params.empty() && freq != FREQ_F1X4 && freq != FREQ_F3X4 && freq != FREQ_F3X4C)
        readStateFreq(freq_params);
    if (!model_params.empty())
        readRates(model_params);

    // The default is FREQ_EMPIRICAL for GY, FREQ_F3X4 for MG and FREQ_USER_DEFINED for an
    // empirical model.
    if (freq == FREQ_UNKNOWN)
        freq = def_freq;
    if (freq == FREQ_F1X4 || freq == FREQ_F3X4 || freq == FREQ_F3X4C)
        aln->computeCodonFreq(freq, state_freq, pos_nt_freq, freq_params);
    ModelMarkov::init(freq);
}

void ModelCodon::readCodonParameters(std::string &model_params, const std::string &model_name) {
    // A text with a space or with more than two commas is no list of up to three ratios, so it is
    // left whole for readRates.
    if (model_params.empty() || model_params.find(' ') != std::string::npos ||
        std::count(model_params.begin(), model_params.end(), ',') > 2)
        return;
    const Params &params = settings();
    // When set, given values are starting points and their ratios stay free; otherwise giving a
    // value fixes the ratio.
    const bool keep_free = params.optimize_from_given_params;
    // One slash anywhere makes the slash the separator. 0.3/2.5 sets omega to 0.3 and kappa to
    // 2.5, as 0.3,2.5 does.
    const char separator = model_params.find('/') != std::string::npos ? '/' : ',';
    // The next item, removed with its separator.
    auto next_item = [&]() {
        // Without a separator pos is npos, so substr returns the whole rest and model_params
        // becomes empty, which ends the reading.
        const std::string::size_type pos = model_params.find(separator);
        std::string item = model_params.substr(0, pos);
        model_params = pos == std::string::npos ? std::string() : model_params.substr(pos + 1);
        return item;
    };

    // Item 1: omega, a value or a bound.
    std::string item = next_item();
    // Omega is fixed here when an empirical model stands alone.
    if (omega_fixed)
        outError("Sorry! Omega is not existed or unable to be set in the model " + model_name);
    // a bound is part of the model as a fixed value is
    given_values_kept = !keep_free || (!item.empty() && (item[0] == '>' || item[0] == '<'));
    // A bound leaves omega free but moves it inside the range if needed. With >1.5 the start value
    // 1 becomes min(1 + 1.5, 50) = 2.5.
    if (!item.empty() && item[0] == '>') {
        omega_lower = read_bound(item);
        if (omega < omega_lower)
            omega = std::min(omega + omega_lower, omega_upper);
    } else if (!item.empty() && item[0] == '<') {
        // With <0.5 the start value 1 becomes max(0.25, 0.001) = 0.25, away from the new upper
        // bound.
        omega_upper = read_bound(item);
        if (omega > omega_upper)
            omega = std::max(0.5 * omega_upper, omega_lower);
    } else {
        omega = convert_double_with_distribution(item.c_str(), true);
        if (omega < 0)
            outError("Omega cannot be negative!");
        omega_fixed = !keep_free;
    }

    // Items 2 and 3: kappa and kappa2, plain values.
    auto read_ratio = [&](const char *label, double &value, bool &fixed) {
        item = next_item();
        // This rejects a kappa for models that hold it at 1, such as MG and GY0K, and a kappa2 for
        // styles with a single kappa.
        if (fixed)
            outError(std::string("Sorry! ") + label + " is not existed or unable to be set in the model " +
                     model_name);
        value = convert_double_with_distribution(item.c_str(), true);
        if (value < 0)
            outError(std::string(label) + " cannot be negative!");
        fixed = !keep_free;
    };
    // Ratios that are not given keep their value and their fixed or free state.
    if (model_params.empty())
        return;
    read_ratio("Kappa", kappa, kappa_fixed);
    if (model_params.empty())
        return;
    read_ratio("Kappa2", kappa2, kappa2_fixed);
    // Reached only if kappa2 was given, so with the two-kappa style. There a pair has at least one
    // transition or transversion, so two zeros would make every rate 0.
    if (kappa + kappa2 == 0)
        outError("Transition rate + transversion rate must be greater than 0!");
}

// Ignores case and compares whole names, so a joined name such as ECM_GY is not recognised here.
bool ModelCodon::isCodonModelName(const std::string &name) {
    const std::string upper = upper_case(name);
    for (const Mechanistic &entry : MECHANISTIC_MODELS)
        for (const char *keyword : entry.names)
            if (keyword && upper == keyword)
                return true;
    for (const char *keyword : EMPIRICAL_MODELS)
        if (upper == keyword)
            return true;
    return false;
}

bool ModelCodon::builtinNumbersMissing(const std::string &name) {
    const std::string upper = upper_case(name);
    for (const char *keyword : NUMBERS_MISSING_MODELS)
        if (upper == keyword)
            return true;
    return false;
}

// Sets up one model component and returns its default frequency type. Mechanistic names are tried
// first, then built-in tables, and any other name is taken as a file. init also uses the result to
// tell the kinds apart.
StateFreqType ModelCodon::initCodon(const char *model_name, StateFreqType freq, bool reset_params,
                                    std::string freq_params) {
    const std::string name_upper = upper_case(model_name);
    for (const Mechanistic &entry : MECHANISTIC_MODELS)
        for (const char *keyword : entry.names)
            if (keyword && name_upper == keyword)
                return entry.mg ? initMG94(entry.fix_kappa, freq, entry.style, freq_params)
                                : initGY94(entry.fix_kappa, entry.style);

    // Empirical models: a built-in text or a file of that name.
    Alignment *aln = phylo_tree->aln;
    // The three names stand for the same built-in table.
    if (name_upper == "ECM" || name_upper == "KOSI07" || name_upper == "ECMK07") {
        if (!aln->isStandardGeneticCode())
            outError("For ECMK07 a standard genetic code must be used");
        readCodonModel(model_ECMunrest, reset_params);
    } else if (name_upper == "ECMREST") {
        if (!aln->isStandardGeneticCode())
            outError("For ECMREST a standard genetic code must be used");
        readCodonModel(model_ECMrest, reset_params);
    } else if (builtinNumbersMissing(name_upper)) {
        if (!aln->isStandardGeneticCode())
            outError("For ECMS05 a standard genetic code must be used");
        outError("The numbers of the built-in codon model " + name_upper + " are not included in this build");
    } else {
        // The file is looked up under the name as given, not under its upper-case form.
        if (!fileExists(model_name))
            outError(std::string(model_name) + " is neither a known model nor a model file");
        readCodonModelFile(model_name, reset_params);
    }
    return FREQ_USER_DEFINED;
}

StateFreqType ModelCodon::initMG94(bool fix_kappa, StateFreqType freq, CodonKappaStyle style,
                                   std::string freq_params) {
    // The parameters are set as for GY; the frequencies are folded into the base rates.
    initGY94(fix_kappa, style);
    // Must follow initGY94, which sets freq_mode to 1.
    freq_mode = 0;
    switch (freq) {
    // Without a usable type the position frequencies are computed as for F3X4.
    case FREQ_UNKNOWN:
    case FREQ_USER_DEFINED:
        freq = FREQ_F3X4;
        phylo_tree->aln->computeCodonFreq(freq, state_freq, pos_nt_freq, freq_params);
        break;
    case FREQ_EMPIRICAL:
    case FREQ_ESTIMATE:
        outError("Invalid state frequency type for MG model, please use +F1X4 or +F3X4 or +F3X4C");
        break;
    case FREQ_F1X4:
    case FREQ_F3X4:
    case FREQ_F3X4C:
        phylo_tree->aln->computeCodonFreq(freq, state_freq, pos_nt_freq, freq_params);
        break;
    default:
        // Equal frequencies, and the types without a meaning for codons: the position
        // frequencies stay at 0.25.
        break;
    }
    // The rates now contain target frequencies, so computeEmpiricalOmega must not multiply by the
    // target state's frequency again.
    freqs_in_rates = true;
    // Needs the final position frequencies, so it comes after the switch.
    combineRateNTFreq();
    // This is only the default for init; a type such as FREQ_F1X4 that the user asked for is kept
    // there.
    return FREQ_F3X4;
}

// Sets which ratios are free without touching omega's value or the base rates. A table read just
// before as the first part of a joined name therefore survives.
StateFreqType ModelCodon::initGY94(bool fix_kappa, CodonKappaStyle style) {
    omega_fixed = false;
    if (fix_kappa) {
        kappa_fixed = true;
        kappa = 1.0;
    }
    kappa_style = style;
    freq_mode = 1;
    // kappa2 is free only in the two-kappa style; the other styles do not use it in their rates.
    kappa2_fixed = style != CK_TWO_KAPPA;
    return FREQ_EMPIRICAL;
}

// Multiplies the rate of i to j by the frequency of the new nucleotide at each position that
// differs. For AAA to AAG, codes 0 and 2, that is pos_nt_freq[8 + 2] alone. It works in place, so
// base_rates must be filled afresh before each call or the factors would pile up.
void ModelCodon::combineRateNTFreq() {
    const int n = num_states;
    Alignment *aln = phylo_tree->aln;
    for (int i = 0; i < n; i++) {
        if (aln->isStopCodon(i))
            continue;
        const int ci = codonOf(i);
        for (int j = 0; j < n; j++) {
            double &rate = base_rates[i * n + j];
            if (rate == 0.0)
                continue;
            const int cj = codonOf(j);
            if (ci / 16 != cj / 16)
                rate *= pos_nt_freq[cj / 16];
            if ((ci / 4) % 4 != (cj / 4) % 4)
                rate *= pos_nt_freq[4 + (cj / 4) % 4];
            if (ci % 4 != cj % 4)
                rate *= pos_nt_freq[8 + cj % 4];
        }
    }
}

// ---------------------------------------------------------------------------------------
// Rate matrix
// ---------------------------------------------------------------------------------------

void ModelCodon::computeCodonRateMatrix() {
    // Each style copies base_rates into rates before scaling, so repeated calls do not compound
    // the ratios.
    switch (kappa_style) {
    case CK_ONE_KAPPA:
        computeCodonRateMatrix_1KAPPA();
        break;
    case CK_ONE_KAPPA_TS:
        computeCodonRateMatrix_1KAPPATS();
        break;
    case CK_ONE_KAPPA_TV:
        computeCodonRateMatrix_1KAPPATV();
        break;
    case CK_TWO_KAPPA:
        computeCodonRateMatrix_2KAPPA();
        break;
    default:
        break;
    }
}

namespace {

// Multiplies every non-zero rate of a non-stop row by the factor the pair's attribute gives.
template <class Factor>
void scale_sense_rates(double *rates, const int *pair_attr, Alignment *aln, int n, Factor factor) {
    // Zero rates are skipped, so a scaling factor cannot open a change that the base rates
    // exclude.
    for (int i = 0; i < n; i++) {
        if (aln->isStopCodon(i))
            continue;
        for (int j = 0; j < n; j++) {
            double &rate = rates[i * n + j];
            if (rate != 0.0)
                rate *= factor(pair_attr[i * n + j]);
        }
    }
}

} // namespace

void ModelCodon::computeCodonRateMatrix_1KAPPA() {
    const int n = num_states;
    std::memcpy(rates, base_rates, sizeof(double) * n * n);
    // With both ratios at 1 each factor would be 1, so the copy is already the result.
    if (omega == 1.0 && kappa == 1.0)
        return;
    const double omega_kappa = omega * kappa;
    const double kappa_value = kappa, omega_value = omega;
    scale_sense_rates(rates, pair_attr, phylo_tree->aln, n, [=](int attr) {
        // The flag marks a single-nucleotide transition. A pair with several changes, possible
        // with an empirical table, gets no kappa in this style. With omega 0.2 and kappa 3 the
        // factors are 3 and 1 for synonymous pairs, 0.6 and 0.2 for nonsynonymous ones.
        const bool transition = attr & CA_TRANSITION;
        if (attr & CA_SYNONYMOUS)
            return transition ? kappa_value : 1.0;
        if (attr & CA_NONSYNONYMOUS)
            return transition ? omega_kappa : omega_value;
        return 1.0;
    });
}

namespace {

// Multiplies every non-zero rate of a non-stop row by the synonymous or non-synonymous power
// table entry that `power_index` picks from the pair's attribute.
template <class PowerIndex>
void apply_power_tables(double *rates, const int *pair_attr, Alignment *aln, int n, const double *syn,
                        const double *nonsyn, PowerIndex power_index) {
    // A pair with neither flag, such as one with a stop codon, keeps its rate.
    scale_sense_rates(rates, pair_attr, aln, n, [&](int attr) {
        if (attr & CA_SYNONYMOUS)
            return syn[power_index(attr)];
        if (attr & CA_NONSYNONYMOUS)
            return nonsyn[power_index(attr)];
        return 1.0;
    });
}

// kappa to the power of the number of set bits among first_bit, 2 first_bit, 4 first_bit.
void apply_kappa_powers(double *rates, const double *base_rates, const int *pair_attr, Alignment *aln, int n,
                        double omega, double kappa, int first_bit) {
    std::memcpy(rates, base_rates, sizeof(double) * n * n);
    double syn[4], nonsyn[4];
    // A pair has at most three changes, so powers 0 to 3 suffice. With kappa 2 and omega 0.5 the
    // tables are 1, 2, 4, 8 and 0.5, 1, 2, 4.
    for (int k = 0; k < 4; k++) {
        syn[k] = std::pow(kappa, k);
        nonsyn[k] = omega * syn[k];
    }
    apply_power_tables(rates, pair_attr, aln, n, syn, nonsyn,
                       [first_bit](int attr) { return count_bits(attr, first_bit); });
}

} // namespace

void ModelCodon::computeCodonRateMatrix_1KAPPATS() {
    // Counts transitions over the three positions, so a pair with transitions at positions 1 and 3
    // gets kappa squared, unlike in the one-kappa style.
    apply_kappa_powers(rates, base_rates, pair_attr, phylo_tree->aln, num_states, omega, kappa, CA_TRANSITION_1NT);
}

void ModelCodon::computeCodonRateMatrix_1KAPPATV() {
    // Here kappa is raised to the number of transversions, and transitions leave the rate as it
    // is.
    apply_kappa_powers(rates, base_rates, pair_attr, phylo_tree->aln, num_states, omega, kappa,
                       CA_TRANSVERSION_1NT);
}

void ModelCodon::computeCodonRateMatrix_2KAPPA() {
    const int n = num_states;
    std::memcpy(rates, base_rates, sizeof(double) * n * n);
    // Index 4 t + v for t transitions and v transversions.
    double syn[16], nonsyn[16];
    // With kappa 2 and kappa2 3, one transition and two transversions use index 6, which holds 2 *
    // 9 = 18.
    for (int t = 0; t < 4; t++)
        for (int v = 0; v < 4; v++) {
            syn[4 * t + v] = std::pow(kappa, t) * std::pow(kappa2, v);
            nonsyn[4 * t + v] = omega * syn[4 * t + v];
        }
    apply_power_tables(rates, pair_attr, phylo_tree->aln, n, syn, nonsyn, [](int attr) {
        return 4 * count_bits(attr, CA_TRANSITION_1NT) + count_bits(attr, CA_TRANSVERSION_1NT);
    });
}

void ModelCodon::decomposeRateMatrix() {
    // The base class decomposes what is in rates, so rates must first be rebuilt from the current
    // omega and kappas.
    computeCodonRateMatrix();
    ModelMarkov::decomposeRateMatrix();
}

// Sums the flux, frequency times rate, over nonsynonymous pairs and over the others, and returns
// their ratio times a constant. It reads rates as the last computeCodonRateMatrix left them.
double ModelCodon::computeEmpiricalOmega() {
    const int n = num_states;
    Alignment *aln = phylo_tree->aln;
    double nonsyn = 0.0, syn = 0.0;
    for (int i = 0; i < n; i++) {
        if (aln->isStopCodon(i))
            continue;
        for (int j = 0; j < n; j++) {
            double flux = state_freq[i] * rates[i * n + j];
            // Rates that already hold the target nucleotide frequencies are not weighted by the
            // target state again.
            if (!freqs_in_rates)
                flux *= state_freq[j];
            if (pair_attr[i * n + j] & CA_NONSYNONYMOUS)
                nonsyn += flux;
            else
                syn += flux;
        }
    }
    return nonsyn / syn * 0.26582278481012656;
}

// ---------------------------------------------------------------------------------------
// Names and report
// ---------------------------------------------------------------------------------------

std::string ModelCodon::getNameParams(bool show_fixed_params) {
    std::ostringstream out;
    out << name;
    std::vector<double> values;
    // Values are positional, so a kappa is listed only after an omega, and a kappa2 only after a
    // kappa.
    if (omega_settable) {
        values.push_back(omega);
        if (kappa_settable) {
            values.push_back(kappa);
            if (kappa2_settable)
                values.push_back(kappa2);
        }
    }
    if (!values.empty())
        writeValueList(out, values.data(), static_cast<int>(values.size()));
    // Frequencies the data give again are named by their type; values only where the fit or
    // the user chose them.
    // Frequency values with enough digits for the likelihood to come back.
    out.precision(10);
    switch (freq_type) {
    case FREQ_ESTIMATE:
        out << "+FU";
        writeValueList(out, state_freq, num_states);
        break;
    case FREQ_USER_DEFINED:
        // Frequencies that came with an empirical table add no suffix, since the model name
        // already implies them.
        if (user_frequencies) {
            out << "+FU";
            writeValueList(out, state_freq, num_states);
        }
        break;
    default:
        out << freqTypeString(freq_type, PML::SEQ_CODON, true);
        break;
    }
    return out.str();
}

void ModelCodon::writeInfo(std::ostream &out) {
    // In a joined model omega only multiplies the table's own exchangeabilities, so the ratio is
    // worked out from the resulting rates instead.
    if (name.find('_') != std::string::npos)
        out << "Empirical nonsynonymous/synonymous ratio (omega_E): " << computeEmpiricalOmega() << std::endl;
    else
        out << "Nonsynonymous/synonymous ratio (omega): " << omega << std::endl;
    out << "Transition/transversion ratio (kappa): " << kappa << std::endl;
    if (kappa_style == CK_TWO_KAPPA)
        out << "Transition/transversion ratio 2 (kappa2): " << kappa2 << std::endl;
}

// ---------------------------------------------------------------------------------------
// Optimisation
// ---------------------------------------------------------------------------------------

void ModelCodon::setVariables(double *variables) {
    // The optimiser's arrays start at index 1. The order is omega, kappa, kappa2, free ones only,
    // then frequencies; getVariables and setBounds must keep the same order.
    int j = 1;
    if (!omega_fixed)
        variables[j++] = omega;
    if (!kappa_fixed)
        variables[j++] = kappa;
    if (!kappa2_fixed)
        variables[j++] = kappa2;
    ASSERT(j == num_params + 1);
    const int ndim = getNDim();
    // Dimensions beyond the ratios are state frequencies, copied from the start of state_freq.
    if (ndim > num_params)
        std::memcpy(variables + j, state_freq, (ndim - num_params) * sizeof(double));
}

// Copies the optimiser's point back into the model and reports whether anything differed. It does
// not rebuild the rates; that is left to the caller.
bool ModelCodon::getVariables(double *variables) {
    bool changed = false;
    int j = 1;
    auto take = [&](double &value) {
        // Written as a negated equality so that a NaN counts as a change.
        changed |= !(value == variables[j]);
        value = variables[j++];
    };
    if (!omega_fixed)
        take(omega);
    if (!kappa_fixed)
        take(kappa);
    if (!kappa2_fixed)
        take(kappa2);
    ASSERT(j == num_params + 1);
    const int ndim = getNDim();
    if (ndim > num_params)
        changed |= memcmpcpy(state_freq, variables + j, (ndim - num_params) * sizeof(double));
    return changed;
}

void ModelCodon::setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {
    const int ndim = getNDim();
    for (int i = 1; i <= num_params; i++) {
        lower_bound[i] = MIN_RATIO;
        upper_bound[i] = MAX_RATIO;
        bound_check[i] = false;
    }
    // A free omega is at index 1, so its own bounds replace the general ones there.
    if (!omega_fixed) {
        lower_bound[1] = omega_lower;
        upper_bound[1] = omega_upper;
    }
    const double min_freq = settings().min_state_freq;
    for (int i = num_params + 1; i <= ndim; i++) {
        lower_bound[i] = min_freq;
        upper_bound[i] = 1.0;
        bound_check[i] = false;
    }
}

// Fits the free ratios and frequencies together and returns the log-likelihood, or 0 when there is
// nothing to fit.
double ModelCodon::optimizeParameters(double gradient_epsilon) {
    if (parameters_fixed)
        return 0.0;
    const int ndim = getNDim();
    if (ndim == 0)
        return 0.0;
    if (verbose_mode >= VB_MAX)
        std::cout << "Optimizing " << name << " model parameters..." << std::endl;
    // One element more than the dimensions, as index 0 is unused.
    std::vector<double> variables(ndim + 1), start(ndim + 1), lower(ndim + 1), upper(ndim + 1);
    // A vector of bool has no plain bool array to hand over, hence the separate allocation.
    std::unique_ptr<bool[]> bound_check(new bool[ndim + 1]());
    setVariables(variables.data());
    setBounds(lower.data(), upper.data(), bound_check.get());
    // Kept so that the starting point can be put back if the search ends worse.
    start = variables;
    const double start_score = phylo_tree->evaluateTree();
    const double tolerance = std::max(1e-4, gradient_epsilon);
    double score;
    // The minimisers work on the negative log-likelihood, so the sign is turned. L_BFGS_B takes
    // arrays that start at 0 and so gets the pointers moved on by one.
    if (settings().optimize_alg_freerate.find("BFGS-B") != std::string::npos)
        score = -L_BFGS_B(ndim, variables.data() + 1, lower.data() + 1, upper.data() + 1, tolerance, 5);
    else
        score = -minimizeMultiDimen(variables.data(), ndim, lower.data(), upper.data(), bound_check.get(),
                                    tolerance);
    bool changed = getVariables(variables.data());
    // scaleStateFreq works on the frequencies after they were copied, so the matrix is rebuilt
    // even if getVariables saw no difference.
    if (ndim > num_params) {
        scaleStateFreq(true);
        changed = true;
    }
    if (!changed)
        return score;
    // The order is fixed: new decomposition, then the notice to the tree, then the evaluation.
    // Otherwise the score would not belong to the values just set.
    decomposeRateMatrix();
    phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
    double logl = phylo_tree->evaluateTree();
    // The minimisers keep their best point, but a search that ends worse than where it
    // started must not leave the model there.
    if (logl < start_score) {
        // With a start of -1000.0 and an end of -1000.3 the saved point is written back, and the
        // matrix and the score are computed again.
        getVariables(start.data());
        if (ndim > num_params)
            scaleStateFreq(true);
        decomposeRateMatrix();
        phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
        logl = phylo_tree->evaluateTree();
    }
    return logl;
}

// ---------------------------------------------------------------------------------------
// Checkpoint
// ---------------------------------------------------------------------------------------

void ModelCodon::startCheckpoint() { attachedCheckpoint->startStruct("ModelCodon"); }

// Fixed ratios are written as well. The section is closed before the base class saves its own
// part.
void ModelCodon::saveCheckpoint() {
    startCheckpoint();
    attachedCheckpoint->put("omega", omega);
    attachedCheckpoint->put("kappa", kappa);
    attachedCheckpoint->put("kappa2", kappa2);
    endCheckpoint();
    ModelMarkov::saveCheckpoint();
}

void ModelCodon::restoreCheckpoint() {
    ModelMarkov::restoreCheckpoint();
    // A fixed ratio is part of what the model is (MG's kappa of 1, the 1s of an empirical
    // model, a value given in braces): the checkpoint may hold another model's fit under the
    // same keys, as in model selection, so only the free ratios are read back.
    startCheckpoint();
    if (!omega_fixed)
        attachedCheckpoint->getChecked("omega", omega, 0.0, CKP_MAX_RATE);
    if (!kappa_fixed)
        attachedCheckpoint->getChecked("kappa", kappa, 0.0, CKP_MAX_RATE);
    if (!kappa2_fixed)
        attachedCheckpoint->getChecked("kappa2", kappa2, 0.0, CKP_MAX_RATE);
    endCheckpoint();
    // The values read back reach the rates only through a new decomposition.
    decomposeRateMatrix();
    if (phylo_tree)
        phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
}

// ---------------------------------------------------------------------------------------
// Codon model texts
// ---------------------------------------------------------------------------------------

void ModelCodon::readCodonModel(std::istream &in, bool reset_params) {
    // Reads a table in three parts: exchangeabilities, frequencies and the codons that name the
    // rows. With 61 sense codons that is 61 * 60 / 2 = 1830 numbers, then 61 frequencies and 61
    // triplets. The codon order may differ from that of the model states.
    Alignment *aln = phylo_tree->aln;
    const int n = num_states;
    // The table covers sense codons only, so c can be smaller than the number of states n.
    const int c = aln->getNumNonstopCodons();
    std::vector<double> exchange(static_cast<size_t>(c) * c, 0.0);
    std::string token;

    // Exchangeabilities, strict lower triangle row by row.
    for (int i = 1; i < c; i++) {
        for (int j = 0; j < i; j++) {
            // At the end of the stream >> leaves the string as it was, so without clearing it the
            // previous number would be taken again.
            token.clear();
            in >> token;
            // Thrown as a string; the two callers below catch it and end the run with that
            // message.
            if (token.empty())
                throw std::string("Error in reading codon model from file");
            exchange[i * c + j] = exchange[j * c + i] = convert_double_with_distribution(token.c_str(), false);
            if (verbose_mode >= VB_MAX)
                std::cout << " " << exchange[i * c + j];
        }
        if (verbose_mode >= VB_MAX)
            std::cout << std::endl;
    }

    // Frequencies.
    std::vector<double> freq(c);
    for (int i = 0; i < c; i++) {
        token.clear();
        in >> token;
        if (token.empty())
            throw std::string("Error in reading frequencies for codon models");
        freq[i] = convert_double_with_distribution(token.c_str(), true);
    }

    // The codon list.
    std::vector<int> state_of(c);
    for (int i = 0; i < c; i++) {
        token.clear();
        in >> token;
        if (token.length() != 3)
            outError("Input model has wrong codon format ", token);
        int nt[3];
        for (int k = 0; k < 3; k++) {
            nt[k] = static_cast<int>(aln->convertState(token[k], PML::SEQ_DNA));
            // Codes above 3 are not one of the four plain nucleotides.
            if (nt[k] > 3)
                outError("Wrong codon triplet ", token);
        }
        // The cast keeps table values above 127 from turning negative before the range test.
        const int state = static_cast<unsigned char>(aln->codon_to_state[nt[0] * 16 + nt[1] * 4 + nt[2]]);
        if (state == STATE_INVALID || state >= n)
            outError("Stop codon encountered");
        state_of[i] = state;
        if (verbose_mode >= VB_MAX)
            std::cout << " " << token << " " << state;
    }
    if (verbose_mode >= VB_MAX)
        std::cout << std::endl;

    // Rows and columns follow the codon list.
    const int nrates = n * n;
    // Clears the single-change pattern set by init. The table alone now decides which pairs have a
    // rate, so pairs with several changes can have one too.
    std::fill(rates, rates + nrates, 0.0);
    std::fill(base_rates, base_rates + nrates, 0.0);
    for (int i = 1; i < c; i++)
        for (int j = 0; j < i; j++) {
            const int a = state_of[i], b = state_of[j];
            const int low = std::min(a, b), high = std::max(a, b);
            // Both directions get the same exchangeability, whatever order the list puts the two
            // codons in.
            for (int id : {high * n + low, low * n + high}) {
                ASSERT(id < nrates && id >= 0);
                // base_rates must be set as well, because computeCodonRateMatrix copies it over
                // rates.
                rates[id] = base_rates[id] = exchange[i * c + j];
            }
        }

    // Frequencies as read (corrected for states the list cannot name).
    const double min_freq = settings().min_state_freq;
    // States missing from the list keep the minimum, and the listed ones share the cost equally so
    // that the total is unchanged. With n 64, c 61 and a minimum of 0.0001, each listed state
    // gives up 0.0003 / 61.
    std::fill(state_freq, state_freq + n, min_freq);
    for (int i = 0; i < c; i++)
        state_freq[state_of[i]] = freq[i] - (n - c) * min_freq / c;

    // For a table used alone: with the ratios held at 1 the rates stay as read. In a joined model
    // the mechanistic part decides which ratios are free.
    if (reset_params) {
        omega_fixed = kappa_fixed = kappa2_fixed = true;
        omega = kappa = kappa2 = 1.0;
    }
}

void ModelCodon::readCodonModel(const std::string &text, bool reset_params) {
    std::istringstream in(text);
    try {
        readCodonModel(in, reset_params);
    } catch (const std::string &message) {
        outError(message);
    }
}

void ModelCodon::readCodonModelFile(const char *file_name, bool reset_params) {
    igzstream in(file_name);
    if (!in.is_open())
        outError(file_read_error(file_name));
    try {
        readCodonModel(in, reset_params);
    } catch (const std::string &message) {
        outError(message);
    }
    // A read failure that shows up only after the last token still ends the run.
    if (!finish_reading(in))
        outError(file_read_error(file_name));
}
