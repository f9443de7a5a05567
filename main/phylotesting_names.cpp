// Model-name tables of model selection and the functions that build name lists from them.
#include "main/phylotesting_names.h"
#include "main/selection/phylotesting.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iostream>
#include <set>

#include "alignment/alignment.h"
#include "model/builtinmodels.h"
#include "model/modelcodon.h"
#include "model/modeldna.h"
#include "model/modelprotein.h"
#include "utils/commandline.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// Holds the tables of model names and turns them, with the user's options, into the candidate
// lists of model selection: substitution names, frequency suffixes and rate suffixes.
// getModelSubst passes a model set to the helper for the data type, which appends names; it then
// upper-cases what was added and has mixRevNonrev test it. In a set text, a leading "+" puts the
// user's names before the table's, while a plain list replaces the table. detectSeqType searches
// the same tables the other way, from a name to its data type, so a changed table affects both
// directions.
template <size_t N>
constexpr int count_of(const char *const (&)[N]) {
    return static_cast<int>(N);
}

} // namespace

// ------------------------------------------------------------------ substitution tables
// The order of every table is the order in which candidates are generated and tested.

const char *dna_model_names[] = {"JC",   "F81",   "K80",  "HKY",   "TNe",  "TN",    "K81",  "K81u",
                                 "TPM2", "TPM2u", "TPM3", "TPM3u", "TIMe", "TIM",   "TIM2e", "TIM2",
                                 "TIM3e", "TIM3", "TVMe", "TVM",   "SYM",  "GTR"};
// Taken from the initialiser, so a name added to the table needs no second edit here.
const int dna_model_count = count_of(dna_model_names);

namespace {

const char *dna_model_names_old[] = {"JC",  "F81", "K80",  "HKY", "TNe",  "TN",  "K81",
                                     "K81u", "TIMe", "TIM", "TVMe", "TVM", "SYM", "GTR"};
const char *dna_model_names_rax[] = {"GTR"};
const char *dna_model_names_mrbayes[] = {"JC", "F81", "K80", "HKY", "SYM", "GTR"};
const char *dna_model_names_beast1[] = {"HKY", "TN", "GTR"};
const char *dna_model_names_beast2[] = {"JC", "HKY", "TN", "GTR"};
const char *dna_model_names_modelomatic[] = {"JC", "F81", "K80", "HKY", "GTR"};
// mixRevNonrev takes this table as the list of non-reversible DNA names. Of the six full-symmetry
// names below, 6.7a, 9.20b and 12.12 also stand here, while 1.1, 3.3a and 4.4a do not.
const char *dna_model_names_nonrev[] = {"3.3b",  "4.5a",  "4.5b",  "5.6a",  "5.6b", "5.7a",  "5.7b",  "5.7c",
                                        "5.11a", "5.11b", "5.11c", "5.16",  "6.6",  "6.7a",  "6.7b",  "6.8a",
                                        "6.8b",  "6.17a", "6.17b", "8.8",   "8.10a", "8.10b", "8.16", "8.17",
                                        "8.18",  "9.20a", "9.20b", "10.12", "10.34", "12.12"};
// These names carry no RY, WS or MK prefix and are not repeated in the three prefixed tables, so
// they are appended once however many of those tables follow.
const char *dna_model_names_lie_markov_fullsym[] = {"1.1", "3.3a", "4.4a", "6.7a", "9.20b", "12.12"};
const char *dna_model_names_lie_markov_ry[] = {
    "RY2.2b", "RY3.3b", "RY3.3c", "RY3.4",  "RY4.4b",  "RY4.5a",  "RY4.5b",  "RY5.6a",  "RY5.6b", "RY5.7a", "RY5.7b",
    "RY5.7c", "RY5.11a", "RY5.11b", "RY5.11c", "RY5.16", "RY6.6", "RY6.7b", "RY6.8a", "RY6.8b", "RY6.17a", "RY6.17b",
    "RY8.8",  "RY8.10a", "RY8.10b", "RY8.16",  "RY8.17", "RY8.18", "RY9.20a", "RY10.12", "RY10.34"};
const char *dna_model_names_lie_markov_ws[] = {
    "WS2.2b", "WS3.3b", "WS3.3c", "WS3.4",  "WS4.4b",  "WS4.5a",  "WS4.5b",  "WS5.6a",  "WS5.6b", "WS5.7a", "WS5.7b",
    "WS5.7c", "WS5.11a", "WS5.11b", "WS5.11c", "WS5.16", "WS6.6", "WS6.7b", "WS6.8a", "WS6.8b", "WS6.17a", "WS6.17b",
    "WS8.8",  "WS8.10a", "WS8.10b", "WS8.16",  "WS8.17", "WS8.18", "WS9.20a", "WS10.12", "WS10.34"};
const char *dna_model_names_lie_markov_mk[] = {
    "MK2.2b", "MK3.3b", "MK3.3c", "MK3.4",  "MK4.4b",  "MK4.5a",  "MK4.5b",  "MK5.6a",  "MK5.6b", "MK5.7a", "MK5.7b",
    "MK5.7c", "MK5.11a", "MK5.11b", "MK5.11c", "MK5.16", "MK6.6", "MK6.7b", "MK6.8a", "MK6.8b", "MK6.17a", "MK6.17b",
    "MK8.8",  "MK8.10a", "MK8.10b", "MK8.16",  "MK8.17", "MK8.18", "MK9.20a", "MK10.12", "MK10.34"};
// Mixes unprefixed names with WS ones and is complete in itself, so it is appended without the
// full-symmetry table.
const char *dna_model_names_lie_markov_strsym[] = {"1.1",    "WS2.2b", "3.3a",   "WS3.3b", "WS3.3c", "WS3.4",
                                                   "WS4.4b", "WS4.5a", "WS4.5b", "WS5.6a", "WS6.6"};

const char *aa_model_names[] = {"LG",     "WAG",   "JTT",   "Q.pfam", "Q.bird", "Q.mammal", "Q.insect",
                                "Q.plant", "Q.yeast", "JTTDCMut", "DCMut", "VT", "PMB",     "Blosum62",
                                "Dayhoff", "mtREV", "mtART", "mtZOA", "mtMet", "mtVer",    "mtInv",
                                "mtMAM",  "FLAVI", "HIVb",  "HIVw",   "FLU",   "rtREV",    "cpREV"};
const char *aa_model_names_phyml[] = {"LG",      "WAG",   "JTT",   "DCMut", "VT",   "Blosum62", "Dayhoff",
                                      "mtREV",   "mtART", "mtMAM", "HIVb",  "HIVw", "rtREV",    "cpREV"};
const char *aa_model_names_rax[] = {"LG",    "WAG",   "JTT",   "JTTDCMut", "DCMut", "VT",   "PMB",   "Blosum62",
                                    "Dayhoff", "mtREV", "mtART", "mtZOA", "mtMAM", "HIVb", "HIVw", "FLU",
                                    "rtREV", "cpREV"};
const char *aa_model_names_mrbayes[] = {"WAG", "JTT", "VT", "Blosum62", "Dayhoff", "mtREV", "mtMAM", "rtREV", "cpREV"};
const char *aa_model_names_beast1[] = {"LG", "WAG", "JTT", "Blosum62", "Dayhoff", "mtREV", "cpREV", "FLU"};
const char *aa_model_names_beast2[] = {"LG",    "WAG",   "JTT",  "DCMut", "VT",   "Blosum62", "Dayhoff", "mtREV",
                                       "mtART", "mtMAM", "HIVb", "HIVw",  "FLU",  "rtREV",    "cpREV"};
const char *aa_model_names_modelomatic[] = {"LG",    "WAG",   "JTT",   "VT",   "Blosum62", "Dayhoff", "mtART",
                                            "mtMAM", "mtREV", "HIVb",  "HIVw", "rtREV",    "cpREV"};
const char *aa_model_names_nonrev[] = {"NQ.bird", "NQ.insect", "NQ.mammal", "NQ.pfam", "NQ.plant", "NQ.yeast"};
// Serves only to recognise protein names in detectSeqType; no candidate list is built from it.
const char *aa_mixture_model_names[] = {"C10", "C20", "C30", "C40", "C50",    "C60",  "EX2", "EX3",
                                        "EHO", "UL2", "UL3", "EX_EHO", "LG4M", "LG4X", "CF4"};
// This and the next three tables are filters for -msub: protein_model_subst keeps a name only if
// the chosen table has it too, and adds nothing from them.
const char *aa_model_names_nuclear[] = {"LG", "WAG", "JTT", "Q.pfam", "JTTDCMut", "DCMut", "VT", "PMB", "Blosum62",
                                        "Dayhoff"};
const char *aa_model_names_mitochondrial[] = {"mtREV", "mtART", "mtZOA", "mtMet", "mtVer", "mtInv", "mtMAM"};
const char *aa_model_names_chloroplast[] = {"cpREV"};
const char *aa_model_names_viral[] = {"HIVb", "HIVw", "FLU", "rtREV", "FLAVI"};

const char *bin_model_names[] = {"GTR2", "JC2"};
const char *morph_model_names[] = {"MK"};
const char *codon_model_names[] = {"GY", "MGK", "MG", "KOSI07", "SCHN05"};
// Runs parallel to codon_model_names, index for index. A 1 marks a model that is a candidate only
// under the standard genetic code, here KOSI07 and SCHN05, so a new codon model needs an entry in
// both arrays at the same position.
const short std_genetic_code[] = {0, 0, 0, 1, 1};
const char *codon_model_names_modelomatic[] = {"GY"};

// ------------------------------------------------------------------ frequency tables

const char *dna_freq_names[] = {"FQ", "F"};
const char *dna_freq_names_full[] = {"FQ", "F", "FO"};
// The empty entry stands for no suffix, that is, the model with its own frequencies.
const char *aa_freq_names[] = {"", "+F"};
const char *aa_freq_names_full[] = {"", "+F", "+FQ", "+FO", "C10", "C20", "C30", "C40", "C50", "C60"};
const char *aa_freq_names_complete[] = {"", "+F", "C10", "C20", "C30", "C40", "C50", "C60"};
const char *codon_freq_names[] = {"+F3X4", "+F1X4", "+F", ""};

// Expands to two arguments, the table and its length. It works only on real arrays: a pointer does
// not match count_of and fails to compile.
#define TABLE(name) name, count_of(name)


// Compares in the tables' own spelling, so it is for names that have not been upper-cased yet.
bool in_table(const std::string &name, const char *const *table, int count) {
    for (int i = 0; i < count; i++)
        if (name == table[i])
            return true;
    return false;
}

// Upper-cases only the table's side, so the caller must pass a name already in upper case: "TNE"
// finds "TNe", but "TNe" finds nothing.
bool in_upper_table(const std::string &name, const char *const *table, int count) {
    for (int i = 0; i < count; i++)
        if (name == upper_case(table[i]))
            return true;
    return false;
}


// The Lie-Markov names that the -m value asks for beside the DNA table.
void append_lie_markov_by_model(const std::string &model_name, StrVector &names) {
    // The order of the tests matters. "+LM" is part of the other four keywords, so it has to come
    // last; tested first, it would turn "+LMRY" into a request for every table.
    if (contains(model_name, "+LMRY")) {
        appendCString(TABLE(dna_model_names_lie_markov_fullsym), names);
        appendCString(TABLE(dna_model_names_lie_markov_ry), names);
    } else if (contains(model_name, "+LMWS")) {
        appendCString(TABLE(dna_model_names_lie_markov_fullsym), names);
        appendCString(TABLE(dna_model_names_lie_markov_ws), names);
    } else if (contains(model_name, "+LMMK")) {
        appendCString(TABLE(dna_model_names_lie_markov_fullsym), names);
        appendCString(TABLE(dna_model_names_lie_markov_mk), names);
    } else if (contains(model_name, "+LMSS")) {
        appendCString(TABLE(dna_model_names_lie_markov_strsym), names);
    } else if (contains(model_name, "+LM")) {
        appendCString(TABLE(dna_model_names_lie_markov_fullsym), names);
        appendCString(TABLE(dna_model_names_lie_markov_ry), names);
        appendCString(TABLE(dna_model_names_lie_markov_ws), names);
        appendCString(TABLE(dna_model_names_lie_markov_mk), names);
    }
}

// DNA (and PoMo) names of a model set; lie_markov counts the names at the end that come from
// the Lie-Markov lists.
void dna_model_subst(const std::string &model_name, const std::string &set, StrVector &names, size_t &lie_markov) {
    const size_t before = names.size();
    bool from_lie_markov = false;
    if (set.empty()) {
        appendCString(TABLE(dna_model_names), names);
    } else if (set == "segmerle" || set == "phyml") {
        appendCString(TABLE(dna_model_names_old), names);
    } else if (set == "raxml") {
        appendCString(TABLE(dna_model_names_rax), names);
    } else if (set == "mrbayes") {
        appendCString(TABLE(dna_model_names_mrbayes), names);
    } else if (set == "beast1") {
        appendCString(TABLE(dna_model_names_beast1), names);
    } else if (set == "beast2") {
        appendCString(TABLE(dna_model_names_beast2), names);
    } else if (set == "modelomatic") {
        appendCString(TABLE(dna_model_names_modelomatic), names);
    } else if (set == "liemarkov") {
        // Gives 99 names: 6 with full symmetry and 31 from each of the three prefixed tables.
        appendCString(TABLE(dna_model_names_lie_markov_fullsym), names);
        appendCString(TABLE(dna_model_names_lie_markov_ry), names);
        appendCString(TABLE(dna_model_names_lie_markov_ws), names);
        appendCString(TABLE(dna_model_names_lie_markov_mk), names);
        from_lie_markov = true;
    } else if (set == "liemarkovry" || set == "liemarkovws" || set == "liemarkovmk") {
        appendCString(TABLE(dna_model_names_lie_markov_fullsym), names);
        if (set == "liemarkovry")
            appendCString(TABLE(dna_model_names_lie_markov_ry), names);
        else if (set == "liemarkovws")
            appendCString(TABLE(dna_model_names_lie_markov_ws), names);
        else
            appendCString(TABLE(dna_model_names_lie_markov_mk), names);
        from_lie_markov = true;
    } else if (set == "strandsymmetric") {
        appendCString(TABLE(dna_model_names_lie_markov_strsym), names);
        from_lie_markov = true;
    } else if (set == "non-reversible") {
        // These names are not counted as Lie-Markov ones, so they do go through mixRevNonrev,
        // which ends the run unless non-reversible models were switched on.
        appendCString(TABLE(dna_model_names_nonrev), names);
    } else if (set[0] == '+') {
        // The empty set was dealt with in the first branch, so reading set[0] above is valid. The
        // user's names come before the table's.
        StrVector items = split_model_list(set.substr(1));
        names.insert(names.end(), items.begin(), items.end());
        appendCString(TABLE(dna_model_names), names);
    } else {
        StrVector items = split_model_list(set);
        // A plain list is tested in table order, not as typed: "GTR,JC" becomes JC, GTR. Names the
        // table lacks follow in the order given.
        reorderModelNames(items, TABLE(dna_model_names));
        names.insert(names.end(), items.begin(), items.end());
    }
    // Counts the names of a Lie-Markov set first and those added through the model name
    // afterwards. Both kinds end up at the tail of the list, which lets getModelSubst cut them off
    // by number. Set "beast2" with "+LMSS" gives 4 table names and then 11 others, and lie_markov
    // becomes 11.
    lie_markov = from_lie_markov ? names.size() - before : 0;
    const size_t table_end = names.size();
    append_lie_markov_by_model(model_name, names);
    lie_markov += names.size() - table_end;
}

// Says once a run for each kind of model ("protein", "codon") which table models are left out
// of the candidates for want of their numbers, so that a selection without them is not taken
// for one among all of them.
void note_models_left_out(const std::string &kind, const StrVector &left_out) {
    static std::set<std::string> noted;
    // insert reports false in second when the kind is already in the set, which is what limits the
    // note to one per kind. An empty list returns before the insert and so does not use up the
    // note.
    if (left_out.empty() || !noted.insert(kind).second)
        return;
    std::string list;
    for (const std::string &name : left_out)
        list += (list.empty() ? "" : ", ") + name;
    const bool one = left_out.size() == 1;
    std::cout << "NOTE: The numbers of the built-in " << kind << " model" << (one ? " " : "s ") << list
              << " are" << " not included in this build; " << (one ? "it is" : "they are")
              << " left out of the candidate models" << std::endl;
}

// A table's model without its numbers would stop the run: the names from `first` on, all
// taken from a table, keep only those this build can fit (a model the user names still gets
// its message), and the left-out ones are noted.
void drop_models_without_numbers(const std::string &kind, bool (*missing)(const std::string &), size_t first,
                                 StrVector &names) {
    // The partition is stable, so the names that stay keep their testing order and the ones left
    // out are listed in table order. Entries before first are not looked at.
    const auto left_out = std::stable_partition(names.begin() + first, names.end(),
                                                [&](const std::string &name) { return !missing(name); });
    // The note has to come before the erase, because it reads the left-out names from the tail
    // that the erase removes.
    note_models_left_out(kind, StrVector(left_out, names.end()));
    names.erase(left_out, names.end());
}

void protein_model_subst(const std::string &set, const char *model_subset, StrVector &names) {
    // where the table's names start: after the user's own names of a "+" list, which keep
    // their message
    size_t first = names.size();
    // True only for a plain list of names. The keywords repeated here must match the branches
    // below: a new keyword added only there would count as a user's list, and its table names
    // would skip the check for missing numbers.
    const bool user_list = !set.empty() && set[0] != '+' &&
                           !(set == "segmerle" || set == "phyml" || set == "raxml" || set == "mrbayes" ||
                             set == "beast1" || set == "beast2" || set == "modelomatic" || set == "non-reversible");
    if (set.empty())
        appendCString(TABLE(aa_model_names), names);
    else if (set == "segmerle" || set == "phyml")
        appendCString(TABLE(aa_model_names_phyml), names);
    else if (set == "raxml")
        appendCString(TABLE(aa_model_names_rax), names);
    else if (set == "mrbayes")
        appendCString(TABLE(aa_model_names_mrbayes), names);
    else if (set == "beast1")
        appendCString(TABLE(aa_model_names_beast1), names);
    else if (set == "beast2")
        appendCString(TABLE(aa_model_names_beast2), names);
    else if (set == "modelomatic")
        appendCString(TABLE(aa_model_names_modelomatic), names);
    else if (set == "non-reversible")
        appendCString(TABLE(aa_model_names_nonrev), names);
    else if (set[0] == '+') {
        StrVector items = split_model_list(set.substr(1));
        names.insert(names.end(), items.begin(), items.end());
        // Moves the start past the user's own names, so that only the table's names can be
        // dropped.
        first = names.size();
        appendCString(TABLE(aa_model_names), names);
    } else {
        StrVector items = split_model_list(set);
        names.insert(names.end(), items.begin(), items.end());
    }
    if (!user_list)
        drop_models_without_numbers("protein", ModelProtein::builtinNumbersMissing, first, names);
    // Without -msub the list is complete as it stands.
    if (!model_subset)
        return;
    const std::string source(model_subset);
    const char *const *table;
    int count;
    // Only the first three letters count, so "nuc" and "nuclear" choose the same table. The
    // comparison is in lower case.
    if (source.compare(0, 3, "nuc") == 0) {
        table = aa_model_names_nuclear;
        count = count_of(aa_model_names_nuclear);
    } else if (source.compare(0, 3, "mit") == 0) {
        table = aa_model_names_mitochondrial;
        count = count_of(aa_model_names_mitochondrial);
    } else if (source.compare(0, 3, "chl") == 0) {
        table = aa_model_names_chloroplast;
        count = count_of(aa_model_names_chloroplast);
    } else if (source.compare(0, 3, "vir") == 0) {
        table = aa_model_names_viral;
        count = count_of(aa_model_names_viral);
    } else {
        outError("Wrong -msub option");
        // table and count have no value on this path, so the function must not go on to the
        // filter.
        return;
    }
    // Matches in the tables' spelling, so this must run before getModelSubst turns the names to
    // upper case. With set "phyml" and subset "chl", cpREV is the only name that stays.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string &name) { return !in_table(name, table, count); }),
                names.end());
}

void codon_model_subst(const std::string &set, bool standard_code, StrVector &names) {
    auto append_codon_names = [&]() {
        // Recorded when the lambda runs, not when it is defined, so user names already in the list
        // lie before it and are not dropped.
        const size_t first = names.size();
        // Under another genetic code the flagged models are passed over, which leaves GY, MGK and
        // MG before the check for missing numbers.
        for (int i = 0; i < count_of(codon_model_names); i++)
            if (standard_code || !std_genetic_code[i])
                names.push_back(codon_model_names[i]);
        drop_models_without_numbers("codon", ModelCodon::builtinNumbersMissing, first, names);
    };
    if (set == "modelomatic") {
        appendCString(TABLE(codon_model_names_modelomatic), names);
    } else if (!set.empty() && set[0] == '+') {
        StrVector items = split_model_list(set.substr(1));
        names.insert(names.end(), items.begin(), items.end());
        append_codon_names();
    } else if (!set.empty()) {
        StrVector items = split_model_list(set);
        names.insert(names.end(), items.begin(), items.end());
    } else {
        append_codon_names();
    }
}

// Binary and morphological data share this form: an empty set gives the table, "+" the user's
// names and then the table, and a plain list only the user's names. There are no named sets here,
// so a text such as "raxml" is taken for a model name.
void small_model_subst(const std::string &set, const char *const *table, int count, StrVector &names) {
    if (set.empty()) {
        appendCString(table, count, names);
    } else if (set[0] == '+') {
        StrVector items = split_model_list(set.substr(1));
        names.insert(names.end(), items.begin(), items.end());
        appendCString(table, count, names);
    } else {
        StrVector items = split_model_list(set);
        names.insert(names.end(), items.begin(), items.end());
    }
}

} // namespace

// Gives the name under which a model with a frequency suffix is tested, so that two spellings of
// one model become one candidate. HKY with "+FQ" becomes the equal-frequency model of the same
// rate type, the table's K80, and K80 with "+F" becomes HKY with "+F". If the name already ends in
// a frequency part, the function calls itself with that part in place of freq.
std::string dnaCandidateSubst(const std::string &name, const std::string &freq) {
    // an item with its own frequency part (-mset HKY+FQ) is the model that part makes of it
    // (K2P), whatever frequencies the list adds: one row, not a second fit under another name
    for (const std::string own : {"+FQ", "+FO", "+F"})
        if (name.size() > own.size() && name.compare(name.size() - own.size(), own.size(), own) == 0)
            return dnaCandidateSubst(name.substr(0, name.size() - own.size()), own);
    std::string full_name, rate_type;
    StateFreqType def_freq = FREQ_UNKNOWN;
    // no suffix: the named model with its own frequencies
    if (freq.empty() || getDNAModelInfo(name, full_name, rate_type, def_freq).empty())
        return name + freq;
    // Only equal against not equal matters in the search. When the suffix agrees with the model's
    // default, the name just gets its suffix: JC with "+FQ" stays "JC+FQ".
    const bool equal = freq == "+FQ";
    if (equal == (def_freq == FREQ_EQUAL))
        return name + freq;
    // the table's model with the same exchangeabilities and the other default frequencies
    for (const char *other : dna_model_names) {
        // Fresh variables for each table entry, because the name, rate type and frequencies of the
        // model asked about are still needed for the comparison.
        std::string other_full, other_rate_type;
        StateFreqType other_freq = FREQ_UNKNOWN;
        const std::string canonical = getDNAModelInfo(other, other_full, other_rate_type, other_freq);
        // Two models are counterparts when their rate types are equal and their default
        // frequencies are of the wanted kind. An equal-frequency counterpart already implies "+FQ"
        // and drops it; otherwise the suffix stays, because "+F" and "+FO" are different ways to
        // obtain the frequencies.
        if (other_rate_type == rate_type && (other_freq == FREQ_EQUAL) == equal)
            return equal ? canonical : canonical + freq;
    }
    // The table has no counterpart, so the suffix is kept on the name as given.
    return name + freq;
}

// The order is the sort order that getRateHet gives to its result: the plain model first, "+I+R"
// last.
const char *rate_options[] = {"", "+I", "+ASC", "+G", "+I+G", "+ASC+G", "+R", "+ASC+R", "+I+R"};
const int rate_option_count = count_of(rate_options);

// ------------------------------------------------------------------ names of data types

const char *getSeqTypeName(PML::SeqType seq_type) {
    switch (seq_type) {
    case PML::SEQ_DNA:
        return "DNA";
    case PML::SEQ_PROTEIN:
        return "protein";
    case PML::SEQ_BINARY:
        return "binary";
    case PML::SEQ_MORPH:
        return "morphological";
    case PML::SEQ_MULTISTATE:
        return "MultiState";
    case PML::SEQ_CODON:
        return "codon";
    case PML::SEQ_POMO:
        return "PoMo";
    default:
        return "unknown";
    }
}

std::string convertSeqTypeToSeqTypeName(PML::SeqType seq_type) {
    return Alignment::getSeqTypeLabel(seq_type);
}

// The single candidate for the model set "1". nonrev changes the choice for DNA and protein data
// only; the other types ignore it.
std::string getUsualModelSubst(PML::SeqType seq_type, bool nonrev) {
    switch (seq_type) {
    case PML::SEQ_DNA:
        return nonrev ? "12.12" : "GTR";
    case PML::SEQ_PROTEIN:
        return nonrev ? "NQ.pfam" : "LG";
    case PML::SEQ_BINARY:
        return "GTR2";
    case PML::SEQ_MORPH:
        return "MK";
    case PML::SEQ_CODON:
        return "GY+F3X4";
    case PML::SEQ_POMO:
        return "GTR+P";
    default:
        // multi-state and unrecognised data have no usual model: candidates for them must be
        // named by the user
        return "";
    }
}

// ------------------------------------------------------------------ list helpers

bool same_name_ignoring_case(const std::string &a, const char *b) { return upper_case(a) == upper_case(b); }

StrVector split_model_list(const std::string &text) {
    // a comma inside braces belongs to the item's values ("R2{0.3,0.5,0.7,1.5}")
    StrVector items(1);
    // Commas split only at depth 0, so "R2{0.3,0.5},GTR" gives two items. A "}" without its "{" is
    // not counted, as a negative depth would stop later commas from splitting. The list starts
    // with one empty item, so the result is never an empty vector, and two commas in a row leave
    // an empty item between them.
    int depth = 0;
    for (char c : text) {
        if (c == ',' && depth == 0) {
            items.emplace_back();
            continue;
        }
        if (c == '{')
            depth++;
        else if (c == '}' && depth > 0)
            depth--;
        items.back() += c;
    }
    return items;
}

void copyCString(const char *const *table, int count, StrVector &names, bool upper) {
    // This is the difference from appendCString, which keeps what the list already holds.
    names.clear();
    appendCString(table, count, names, upper);
}

void appendCString(const char *const *table, int count, StrVector &names, bool upper) {
    for (int i = 0; i < count; i++)
        names.push_back(upper ? upper_case(table[i]) : std::string(table[i]));
}

void reorderModelNames(StrVector &names, const char *const *table, int count) {
    // Pairs of sort key and old position; the names themselves are moved only after the sort.
    std::vector<std::pair<int, size_t>> keys;
    int unlisted = 0;
    for (size_t i = 0; i < names.size(); i++) {
        int key = -1;
        for (int j = 0; j < count; j++)
            if (names[i] == table[j]) {
                key = j;
                break;
            }
        // Names outside the table get keys above every table index, rising in input order. With
        // the 22 DNA names, the list X, GTR, JC gets the keys 23, 21 and 0 and becomes JC, GTR, X.
        if (key < 0)
            key = count + 1 + unlisted++;
        keys.emplace_back(key, i);
    }
    // Repeated names share a key; the stable sort keeps them, and keeps their order. Nothing is
    // removed as a duplicate.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::pair<int, size_t> &a, const std::pair<int, size_t> &b) { return a.first < b.first; });
    StrVector sorted;
    for (const auto &key : keys)
        sorted.push_back(names[key.second]);
    names.swap(sorted);
}

// ------------------------------------------------------------------ substitution names

void getModelSubst(PML::SeqType seq_type, bool standard_code, const std::string &model_name, std::string model_set,
                   const char *model_subset, bool nonrev, StrVector &names) {
    // Returns before the upper-casing and the mixing test, since the one name is chosen here to
    // agree with nonrev.
    if (model_set == "1") {
        names.push_back(getUsualModelSubst(seq_type, nonrev));
        return;
    }
    // These words ask for the default table, which the helpers select by an empty set. They are
    // cleared before the switch because a helper would otherwise read them as model names.
    if (same_name_ignoring_case(model_set, "ALL") || same_name_ignoring_case(model_set, "AUTO") ||
        same_name_ignoring_case(model_set, "reversible"))
        model_set.clear();
    // The caller's list may already hold names. Only those from this index on are upper-cased and
    // tested.
    const size_t first = names.size();
    // names taken from the Lie-Markov lists stay out of the mixing test: their non-reversible
    // members are the full-symmetry models that the reversible list shares no name with
    size_t lie_markov = 0;
    switch (seq_type) {
    case PML::SEQ_DNA:
    case PML::SEQ_POMO:
        dna_model_subst(model_name, model_set, names, lie_markov);
        break;
    case PML::SEQ_PROTEIN:
        protein_model_subst(model_set, model_subset, names);
        break;
    case PML::SEQ_BINARY:
        small_model_subst(model_set, TABLE(bin_model_names), names);
        break;
    case PML::SEQ_MORPH:
        small_model_subst(model_set, TABLE(morph_model_names), names);
        break;
    case PML::SEQ_CODON:
        codon_model_subst(model_set, standard_code, names);
        break;
    default:
        // Other data types have no table, so nothing is added, even if the user gave a set.
        return;
    }
    // Must come before the test below, because mixRevNonrev looks names up in upper case.
    for (size_t i = first; i < names.size(); i++)
        names[i] = upper_case(names[i]);
    // Leaves out the last lie_markov names. This is correct only because the DNA helper puts them
    // at the end; a name appended after them would shift the cut.
    StrVector tested(names.begin() + first, names.end() - lie_markov);
    if (mixRevNonrev(tested, seq_type, nonrev))
        outError("The input models cannot contain reversible and non-reversible models");
}

bool mixRevNonrev(StrVector names, PML::SeqType seq_type, bool nonrev) {
    const char *const *reversible;
    const char *const *nonreversible;
    int reversible_count, nonreversible_count;
    if (seq_type == PML::SEQ_DNA || seq_type == PML::SEQ_POMO) {
        reversible = dna_model_names;
        reversible_count = count_of(dna_model_names);
        nonreversible = dna_model_names_nonrev;
        nonreversible_count = count_of(dna_model_names_nonrev);
    } else if (seq_type == PML::SEQ_PROTEIN) {
        reversible = aa_model_names;
        reversible_count = count_of(aa_model_names);
        nonreversible = aa_model_names_nonrev;
        nonreversible_count = count_of(aa_model_names_nonrev);
    } else {
        // The other data types have no table of non-reversible names, so there is nothing to mix.
        return false;
    }
    bool has_reversible = false, has_nonreversible = false;
    for (const std::string &name : names) {
        if (in_upper_table(name, reversible, reversible_count))
            has_reversible = true;
        if (in_upper_table(name, nonreversible, nonreversible_count))
            has_nonreversible = true;
    }
    // Checked before the mixing result, so a list made up only of non-reversible names also ends
    // the run if the option is off.
    if (has_nonreversible && !nonrev) {
        MODEL_SELECTION_LOCK
        outError("Add an option '--nonrev-model' when using non-reversible models in Ostrel.");
    }
    // True only when both kinds are present; names found in neither table do not count.
    return has_reversible && has_nonreversible;
}

// ------------------------------------------------------------------ frequency suffixes

void getStateFreqs(PML::SeqType seq_type, const char *freq_set, StrVector &names) {
    // Unlike getModelSubst, this replaces the caller's list.
    names.clear();
    if (freq_set) {
        const std::string set = upper_case(freq_set);
        if (set == "FULL") {
            if (seq_type == PML::SEQ_DNA)
                copyCString(TABLE(dna_freq_names_full), names);
            else if (seq_type == PML::SEQ_PROTEIN)
                copyCString(TABLE(aa_freq_names_full), names);
            else
                outError("The option -mfreq FULL cannot be applied to this data type");
        } else if (set == "COMPLETE") {
            // For DNA this is the same table as FULL. For protein it leaves out "+FQ" and "+FO".
            if (seq_type == PML::SEQ_DNA)
                copyCString(TABLE(dna_freq_names_full), names);
            else if (seq_type == PML::SEQ_PROTEIN)
                copyCString(TABLE(aa_freq_names_complete), names);
            else
                outError("The option -mfreq COMPLETE cannot be applied to this data type");
        } else {
            names = split_model_list(set);
        }
    }
    // Only a null freq_set leads here, because split_model_list returns at least one item. Data
    // types without a default table leave with an empty list.
    if (names.empty()) {
        if (seq_type == PML::SEQ_DNA)
            copyCString(TABLE(dna_freq_names), names);
        else if (seq_type == PML::SEQ_PROTEIN)
            copyCString(TABLE(aa_freq_names), names);
        else if (seq_type == PML::SEQ_CODON)
            copyCString(TABLE(codon_freq_names), names);
        else
            return;
    }
    // Brings user entries and table entries to one form: "fq" and "FQ" become "+FQ", and "C10"
    // becomes "+C10". An empty entry must stay empty, since a lone "+" would no longer mean the
    // model's own frequencies.
    for (std::string &name : names) {
        name = upper_case(name);
        if (!name.empty() && name[0] != '+')
            name = "+" + name;
    }
    // Moves "+FO" to the end for DNA: F, FO, FQ ends as +F, +FQ, +FO. Every occurrence is removed
    // and one is put back, so repeats collapse. This works only after the loop above has added the
    // plus signs.
    if (seq_type == PML::SEQ_DNA) {
        const size_t before = names.size();
        names.erase(std::remove(names.begin(), names.end(), std::string("+FO")), names.end());
        if (names.size() != before)
            names.push_back("+FO");
    }
}

// ------------------------------------------------------------------ rate suffixes

void getRateHet(PML::SeqType seq_type, const std::string &model_name, double invariant_fraction,
                const std::string &rate_set, StrVector &names) {
    // An empty model name counts as extended too.
    const bool extended = contains(model_name, "NEW") || starts_with(model_name, "OX") || model_name.empty();
    const bool ascertainment = contains(model_name, "ASC");
    const bool single = rate_set == "1";
    const bool with_asc_types =
        seq_type == PML::SEQ_DNA || seq_type == PML::SEQ_BINARY || seq_type == PML::SEQ_MORPH;
    // Opens the sets that include "+R". A rate set of "1" closes them again, since it asks for one
    // suffix and not a range.
    const bool wide = extended && !single;
    StrVector base;
    if (seq_type == PML::SEQ_POMO) {
        // PoMo has these two choices whatever the other options say, a rate set of "1" included.
        base = {"", "+G"};
    } else if (invariant_fraction == 0.0) {
        // Without invariant sites no set offers "+I", and "+ASC" may be tried. The tests run from
        // special to general: a model name with ASC forces "+ASC" into every choice, while DNA,
        // binary and morphological data otherwise get it as an alternative.
        if (wide && ascertainment)
            base = {"+ASC", "+ASC+G", "+ASC+R"};
        else if (wide && with_asc_types)
            base = {"", "+ASC", "+G", "+ASC+G", "+R", "+ASC+R"};
        else if (wide)
            base = {"", "+G", "+R"};
        else if (ascertainment)
            base = {"+ASC", "+ASC+G"};
        else if (with_asc_types && single)
            base = {"+ASC+G"};
        else if (with_asc_types)
            base = {"", "+ASC", "+G", "+ASC+G"};
        else if (single)
            base = {"+G"};
        else
            base = {"", "+G"};
    } else if (invariant_fraction >= 1.0) {
        // With nothing but invariant sites there is no rate variation to choose between, so only
        // the plain model remains.
        base = {""};
    } else if (wide && ascertainment) {
        // From here on the fraction lies between 0 and 1. The sets with "+ASC" still leave out
        // "+I", because the ascertainment correction is meant for data without constant sites.
        base = {"+ASC", "+ASC+G", "+ASC+R"};
    } else if (wide) {
        // For example, an empty model name and a fraction of 0.3 give these six, unless the rate
        // set is "1".
        base = {"", "+I", "+G", "+I+G", "+R", "+I+R"};
    } else if (ascertainment) {
        base = {"+ASC", "+ASC+G"};
    } else if (single) {
        base = {"+I+G"};
    } else {
        base = {"", "+I", "+G", "+I+G"};
    }
    if (rate_set.empty() || single || same_name_ignoring_case(rate_set, "ALL") || same_name_ignoring_case(rate_set, "AUTO")) {
        // The default set is added to what the list holds, whereas a user's list in the other
        // branch replaces it.
        names.insert(names.end(), base.begin(), base.end());
    } else {
        names = split_model_list(rate_set);
        for (std::string &name : names)
            name = upper_case(name);
        // "ALL" in first place stands for the default set, and the rest of the user's list adds to
        // it. Elsewhere in the list it gets no such treatment and becomes "+ALL".
        if (!names.empty() && names[0] == "ALL") {
            names.erase(names.begin());
            names.insert(names.begin(), base.begin(), base.end());
        }
        for (std::string &name : names) {
            // A leading "*" is kept as written. "E" first becomes "+E" and is then cleared, as the
            // empty suffix is how a model without a rate part is written.
            if (!name.empty() && name[0] != '+' && name[0] != '*')
                name = "+" + name;
            if (name == "+E")
                name.clear();
        }
    }
    // Has to follow the clean-up, because the comparison with rate_options is exact: "+R,+G" is
    // sorted to +G, +R. Suffixes outside the table go last, in the order given.
    reorderModelNames(names, rate_options, rate_option_count);
}

// ------------------------------------------------------------------ data type of a name

int detectSeqType(const char *model_name, PML::SeqType &seq_type) {
    // Sets seq_type from the tables and returns 2 for a protein name or a codon model tied to the
    // standard genetic code, otherwise 1, which an unknown name gets too. Whole names are
    // compared, so "MK2.2b" is found among the DNA names and not taken for the morphological "MK".
    const std::string name = upper_case(model_name);
    seq_type = PML::SEQ_UNKNOWN;
    bool protein = false;
    if (in_upper_table(name, TABLE(bin_model_names)))
        seq_type = PML::SEQ_BINARY;
    if (in_upper_table(name, TABLE(morph_model_names)))
        seq_type = PML::SEQ_MORPH;
    if (in_upper_table(name, TABLE(dna_model_names)) || in_upper_table(name, TABLE(dna_model_names_nonrev)) ||
        in_upper_table(name, TABLE(dna_model_names_lie_markov_fullsym)) ||
        in_upper_table(name, TABLE(dna_model_names_lie_markov_ry)) ||
        in_upper_table(name, TABLE(dna_model_names_lie_markov_ws)) ||
        in_upper_table(name, TABLE(dna_model_names_lie_markov_mk)) ||
        in_upper_table(name, TABLE(dna_model_names_lie_markov_strsym)))
        seq_type = PML::SEQ_DNA;
    if (in_upper_table(name, TABLE(aa_model_names)) || in_upper_table(name, TABLE(aa_model_names_nonrev)) ||
        in_upper_table(name, TABLE(aa_mixture_model_names))) {
        seq_type = PML::SEQ_PROTEIN;
        protein = true;
    }
    for (int i = 0; i < count_of(codon_model_names); i++) {
        // Codon names are matched by their beginning, so "GY+F3X4" is recognised with its suffix.
        // The first table entry that fits decides, and its flag gives the result: 2 for KOSI07, 1
        // for MGK.
        if (name.compare(0, std::string(codon_model_names[i]).size(), codon_model_names[i]) == 0) {
            seq_type = PML::SEQ_CODON;
            return std_genetic_code[i] || protein ? 2 : 1;
        }
    }
    return protein ? 2 : 1;
}

namespace {

// Names the candidate tables leave out but a partition definition may give: the ordered
// morphological model, the aliases of DNA models (K2P, K3P, TPM1, ...), the empirical codon
// models and every protein model the program defines.
PML::SeqType type_of_other_name(const std::string &upper_name) {
    // Expects the name in upper case. The tests run in a fixed order and the first match decides
    // the type.
    if (upper_name == "ORDERED")
        return PML::SEQ_MORPH;
    std::string full_name, rate_type;
    StateFreqType def_freq;
    if (!getDNAModelInfo(upper_name, full_name, rate_type, def_freq).empty())
        return PML::SEQ_DNA;
    for (const char *prefix : {"ECMK07", "ECMREST", "ECMS05"})
        if (upper_name.compare(0, std::strlen(prefix), prefix) == 0)
            return PML::SEQ_CODON;
    // The key is a whole header line of the model text, with its line breaks and " =", so that a
    // search for LG cannot stop at the longer name LG4M.
    const std::string key = "\nmodel " + upper_name + " =\n";
    if (std::strstr(BUILTIN_PROTEIN_MODELS, key.c_str()) || std::strstr(BUILTIN_MIXTURE_MODELS, key.c_str()))
        return PML::SEQ_PROTEIN;
    // A protein model whose numbers this build lacks is still a protein model, so the data type is
    // known even though the model cannot be fitted.
    if (ModelProtein::builtinNumbersMissing(upper_name))
        return PML::SEQ_PROTEIN;
    return PML::SEQ_UNKNOWN;
}

} // namespace

std::string detectSeqTypeName(const std::string &model_name) {
    PML::SeqType seq_type;
    detectSeqType(model_name.c_str(), seq_type);
    // The wider search runs only if the tables found nothing, so they take precedence. If it fails
    // as well, the label for an unknown type is returned rather than an error.
    if (seq_type == PML::SEQ_UNKNOWN && !model_name.empty())
        seq_type = type_of_other_name(upper_case(model_name));
    return convertSeqTypeToSeqTypeName(seq_type);
}
