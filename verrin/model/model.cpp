/*
 * Builds the substitution rate matrix of a DNA or protein model and, for models that estimate it,
 * refits it from observed changes. Construction sets equal state frequencies first and the matrix
 * second, from constants, starting pseudo-counts or a parsed definition text. Later,
 * extractRefInfo takes frequencies from the reference, updatePesudoCount adds the changes between
 * two region lists, and updateMutationMatEmpirical turns counts and frequencies into a new matrix.
 * The matrix is also held in derived arrays that must be refreshed with it, and mutation_mat_scale
 * keeps the factor that leads back to the unscaled rates.
 */
#include "verrin/model/model.h"

#include <cassert>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "model/builtinmodels.h"
#include "nclextra/modelsblock.h"
#include "nclextra/mytoken.h"
#include "verrin/alignment/alignment.h"
#include "verrin/alignment/seqregions.h"

namespace verrin {

// The program's generated protein definitions serve here too: one copy of the numbers.
const char *builtin_prot_models = BUILTIN_PROTEIN_MODELS;

namespace {

// The definition text of a built-in model whose numbers this build does not carry.
const char NOT_INCLUDED[] = "not included";

// NCL's reader without its progress notes.
class QuietReader : public NxsReader {
public:
    void statusMessage(const std::string &) const override {}
};

// Setting the pointer to null matters as much as the delete: allocate_if_missing and
// countSubstitutions read null as not allocated, and a second release then does nothing.
void release(RealNumType *&array) {
    delete[] array;
    array = nullptr;
}

// The trailing parentheses zero a new array. An existing array keeps its contents and its size is
// not checked, so repeated initialisation neither leaks nor clears it.
void allocate_if_missing(RealNumType *&array, size_t size) {
    if (!array) array = new RealNumType[size]();
}

} // namespace

// Keys are upper case because parseModel folds its input before the lookup. getModelName searches
// the same maps by value, so with two keys for one model it would return the one that sorts first.
const std::map<std::string, ModelBase::SubModel> ModelBase::dna_models_mapping = {
    {"JC", JC}, {"GTR", GTR}, {"UNREST", UNREST}};

// The keys are also the names that ModelAA looks up among the parsed definitions, so they must
// match the spelling used there: Q.PFAM with a dot, although the enumerator is Q_PFAM.
const std::map<std::string, ModelBase::SubModel> ModelBase::aa_models_mapping = {
    {"GTR20", GTR20},       {"NONREV", NONREV},       {"LG", LG},           {"WAG", WAG},
    {"JTT", JTT},           {"Q.PFAM", Q_PFAM},       {"Q.BIRD", Q_BIRD},   {"Q.MAMMAL", Q_MAMMAL},
    {"Q.INSECT", Q_INSECT}, {"Q.PLANT", Q_PLANT},     {"Q.YEAST", Q_YEAST}, {"JTTDCMUT", JTTDCMUT},
    {"DCMUT", DCMUT},       {"VT", VT},               {"PMB", PMB},         {"BLOSUM62", BLOSUM62},
    {"DAYHOFF", DAYHOFF},   {"MTREV", MTREV},         {"MTART", MTART},     {"MTZOA", MTZOA},
    {"MTMET", MTMET},       {"MTVER", MTVER},         {"MTINV", MTINV},     {"MTMAM", MTMAM},
    {"FLAVI", FLAVI},       {"HIVB", HIVB},           {"HIVW", HIVW},       {"FLU", FLU},
    {"RTREV", RTREV},       {"CPREV", CPREV},         {"NQ.PFAM", NQ_PFAM}, {"NQ.BIRD", NQ_BIRD},
    {"NQ.MAMMAL", NQ_MAMMAL}, {"NQ.INSECT", NQ_INSECT}, {"NQ.PLANT", NQ_PLANT}, {"NQ.YEAST", NQ_YEAST}};

ModelBase::ModelBase(SubModel n_sub_model, uint16_t n_num_states)
    : sub_model(n_sub_model), num_states_(n_num_states) {}

ModelBase::~ModelBase() { releaseArrays(); }

void ModelBase::releaseArrays() {
    release(pseu_mutation_count);
    release(root_freqs);
    release(mutation_mat);
    release(root_log_freqs);
    release(diagonal_mut_mat);
    release(transposed_mut_mat);
    release(inverse_root_freqs);
    release(freqi_freqj_qij);
    release(freq_j_transposed_ij);
    delete[] row_index;
    row_index = nullptr;
}

// DEFAULT is compared before case folding, so only that exact spelling selects it. Other names
// match in any case, gtr giving GTR. A name found in neither map yields UNKNOWN instead of an
// error, and the Model constructor then chooses by sequence type.
ModelBase::SubModel ModelBase::parseModel(const std::string &n_model_name) {
    if (n_model_name == "DEFAULT") return DEFAULT;
    std::string name = n_model_name;
    for (char &c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    auto dna = dna_models_mapping.find(name);
    if (dna != dna_models_mapping.end()) return dna->second;
    auto aa = aa_models_mapping.find(name);
    if (aa != aa_models_mapping.end()) return aa->second;
    return UNKNOWN;
}

SeqRegion::SeqType ModelBase::detectSeqType(SubModel n_sub_model) {
    for (const auto &entry : dna_models_mapping)
        if (entry.second == n_sub_model) return SeqRegion::SEQ_DNA;
    for (const auto &entry : aa_models_mapping)
        if (entry.second == n_sub_model) return SeqRegion::SEQ_PROTEIN;
    return SeqRegion::SEQ_UNKNOWN;
}

// The caller owns the returned block; ModelAA keeps it in model_block and deletes it. The stream,
// reader and token are local, so the whole text is parsed before the block is handed out.
ModelsBlock *ModelBase::readModelsDefinition(const char *model_text) {
    ModelsBlock *models_block = new ModelsBlock;
    try {
        std::istringstream in(model_text);
        assert(in && "stringstream is OK");
        QuietReader reader;
        reader.Add(models_block);
        MyToken token(in);
        reader.Execute(token);
    } catch (...) {
        assert(0 && "predefined protein models not initialized");
    }
    return models_block;
}

std::string ModelBase::getModelName() const {
    for (const auto &entry : dna_models_mapping)
        if (entry.second == sub_model) return entry.first;
    for (const auto &entry : aa_models_mapping)
        if (entry.second == sub_model) return entry.first;
    return "";
}

SeqRegion::SeqType ModelBase::getSeqType() const {
    if (num_states_ == 4) return SeqRegion::SEQ_DNA;
    if (num_states_ == 20) return SeqRegion::SEQ_PROTEIN;
    return SeqRegion::SEQ_UNKNOWN;
}

// Frequencies are replaced only while the parameters are not fixed. The matrix is not touched
// here: it still reflects the old frequencies until updateMutationMatEmpirical runs.
void ModelBase::extractRefInfo(const Alignment *aln) {
    assert(aln);
    if (fixed_params) return;
    allocate_if_missing(root_freqs, num_states_);
    allocate_if_missing(root_log_freqs, num_states_);
    allocate_if_missing(inverse_root_freqs, num_states_);
    extractRootFreqs(aln);
}

void ModelBase::extractRootFreqs(const Alignment *aln) {
    assert(aln);
    const size_t seq_length = aln->ref_seq.size();
    if (seq_length == 0) throw std::logic_error("The reference genome is empty!");
    std::vector<size_t> counts(num_states_, 0);
    for (StateType state : aln->ref_seq)
        if (state < num_states_) ++counts[state];
    for (StateType i = 0; i < num_states_; ++i) {
        // A state absent from the reference is refused because its inverse and logarithm would be
        // infinite. For a state seen 4 times in a reference of 10 the three values are 0.4, 2.5
        // and about -0.916.
        if (counts[i] == 0)
            throw std::logic_error(std::string("Root frequency of state ") +
                                   Alignment::convertState2Char(i, getSeqType()) + " is zero!");
        root_freqs[i] = static_cast<RealNumType>(counts[i]) / seq_length;
        inverse_root_freqs[i] = 1.0 / root_freqs[i];
        root_log_freqs[i] = std::log(root_freqs[i]);
    }
}

void ModelBase::init() {
    initEqualStateFreqs();
    initMutationMat();
}

void ModelBase::initEqualStateFreqs() {
    allocate_if_missing(root_freqs, num_states_);
    allocate_if_missing(root_log_freqs, num_states_);
    allocate_if_missing(inverse_root_freqs, num_states_);
    for (StateType i = 0; i < num_states_; ++i) {
        root_freqs[i] = 1.0 / num_states_;
        root_log_freqs[i] = std::log(1.0 / num_states_);
        inverse_root_freqs[i] = num_states_;
    }
}

// Can be called again: what is already allocated stays as it is. pseu_mutation_count is left out
// on purpose of its meaning: it stays null for a model that has no counts, and countSubstitutions
// then returns at once.
void ModelBase::initPointers() {
    const size_t n = num_states_;
    if (!row_index) {
        row_index = new uint16_t[n + 1];
        // Start of each row in a flat n by n matrix, plus one entry for the end: 0, 4, 8, 12, 16
        // for four states.
        for (size_t i = 0; i <= n; ++i) row_index[i] = static_cast<uint16_t>(i * n);
    }
    allocate_if_missing(root_freqs, n);
    allocate_if_missing(root_log_freqs, n);
    allocate_if_missing(inverse_root_freqs, n);
    allocate_if_missing(mutation_mat, n * n);
    allocate_if_missing(transposed_mut_mat, n * n);
    allocate_if_missing(diagonal_mut_mat, n);
    allocate_if_missing(freqi_freqj_qij, n * n);
    allocate_if_missing(freq_j_transposed_ij, n * n);
}

namespace {

void assert_allocated(const ModelBase &model) {
    assert(model.row_index);
    assert(model.root_freqs);
    assert(model.root_log_freqs);
    assert(model.inverse_root_freqs);
    assert(model.mutation_mat);
    assert(model.transposed_mut_mat);
    assert(model.diagonal_mut_mat);
    assert(model.freqi_freqj_qij);
    assert(model.freq_j_transposed_ij);
    (void)model;
}

// Fresh pseudo-counts from their text form (an estimating model restarts from them).
void set_pseudo_counts(RealNumType *&counts, const std::string &text) {
    release(counts);
    convert_real_numbers(counts, text);
}

} // namespace

// Divides the rates by the mean rate, the sum of -frequency times diagonal, so that one
// substitution per unit is expected. The divisor is multiplied into mutation_mat_scale rather than
// stored over it, because rescaleLowerDiagonalRates may already have left a factor there. Needs
// the diagonal and the root frequencies to be filled in; a zero total is an error.
void ModelBase::normalizeQMatrix() {
    assert(root_freqs && mutation_mat);
    const size_t n = num_states_;
    RealNumType total = 0;
    for (size_t i = 0; i < n; ++i) total -= root_freqs[i] * mutation_mat[i * n + i];
    if (n == 0 || total == 0) throw std::logic_error("Empty Q matrix");
    mutation_mat_scale *= total;
    for (size_t i = 0; i < n * n; ++i) mutation_mat[i] /= total;
}

// Writes unnormalised rates to mutation_mat and diagonal_mut_mat only; the other derived arrays
// are stale until updateMutationMatEmpiricalTemplate finishes. inverse_root_freqs must match the
// current frequencies before the call.
void ModelBase::updateMutMatbyMutCount() {
    assert(pseu_mutation_count);
    assert(mutation_mat);
    const size_t n = num_states_;
    const bool symmetric = sub_model == GTR || sub_model == GTR20;
    if (!symmetric && sub_model != UNREST && sub_model != NONREV)
        throw std::logic_error("Unsupported model! Please check and try again!");
    for (size_t i = 0; i < n; ++i) {
        RealNumType row_sum = 0;
        for (size_t j = 0; j < n; ++j) {
            if (i == j) continue;
            RealNumType count = pseu_mutation_count[i * n + j];
            // The symmetric models pool both directions, which makes frequency times rate equal in
            // both. With the DNA starting counts and frequencies of 0.25, cell (0,1) holds 1 and
            // cell (1,0) holds 2, so GTR gives (1 + 2) * 4 = 12 where UNREST gives 1 * 4 = 4.
            if (symmetric) count += pseu_mutation_count[j * n + i];
            mutation_mat[i * n + j] = count * inverse_root_freqs[i];
            row_sum += mutation_mat[i * n + j];
        }
        // The diagonal makes the row sum to zero. The first row under GTR with the starting counts
        // is 12, 40 and 16, so its diagonal is -68.
        mutation_mat[i * n + i] = -row_sum;
        diagonal_mut_mat[i] = -row_sum;
    }
}

template <StateType num_states>
void ModelBase::updateMutationMatEmpiricalTemplate() {
    // This must come first, since the total below is taken from the diagonal it has just written.
    // The scale is assigned, not multiplied, because the rates have been rebuilt from the counts
    // and carry no earlier factor.
    updateMutMatbyMutCount();
    RealNumType total = 0;
    for (StateType i = 0; i < num_states; ++i) total -= diagonal_mut_mat[i] * root_freqs[i];
    mutation_mat_scale = total;
    for (StateType i = 0; i < num_states; ++i) {
        for (StateType j = 0; j < num_states; ++j) {
            RealNumType &rate = mutation_mat[row_index[i] + j];
            // rate is a reference, so the division changes mutation_mat in place and the derived
            // arrays below receive the normalised value. The diagonal entry is divided in the same
            // pass and copied to diagonal_mut_mat once the row is done.
            rate /= total;
            freqi_freqj_qij[row_index[i] + j] = i == j ? rate : rate * inverse_root_freqs[j] * root_freqs[i];
            transposed_mut_mat[row_index[j] + i] = rate;
        }
        diagonal_mut_mat[i] = mutation_mat[row_index[i] + i];
    }
    // A separate pass is needed because row i of the transposed matrix collects one entry from
    // every row of mutation_mat, and these are complete only after the loop above.
    for (StateType i = 0; i < num_states; ++i)
        for (StateType j = 0; j < num_states; ++j)
            freq_j_transposed_ij[row_index[i] + j] = root_freqs[j] * transposed_mut_mat[row_index[i] + j];
}

// The template body lives in this source file, so the two state counts in use are instantiated
// here for callers elsewhere.
template void ModelBase::updateMutationMatEmpiricalTemplate<4>();
template void ModelBase::updateMutationMatEmpiricalTemplate<20>();

template <StateType num_states>
bool ModelBase::updateAndCompare() {
    // The old matrix has to be copied before the update overwrites it in place. Both copies are
    // normalised, so the summed difference compares the shape of the rates and not their overall
    // size.
    std::vector<RealNumType> old_mat(mutation_mat, mutation_mat + num_states * num_states);
    updateMutationMatEmpiricalTemplate<num_states>();
    RealNumType diff = 0;
    for (StateType i = 0; i < num_states; ++i)
        for (StateType j = 0; j < num_states; ++j)
            if (i != j) diff += std::fabs(old_mat[i * num_states + j] - mutation_mat[i * num_states + j]);
    // True means the matrix moved noticeably. The new matrix stays in place either way. Twelve
    // off-diagonal DNA entries that each shift by 0.0001 add up to 0.0012 and count as a change.
    return diff > 0.001;
}

// A reversible model lists only the entries below the diagonal, row by row: 190 numbers for 20
// states. The diagonal and the upper half are left for ModelAA::initMutationMat to fill. Otherwise
// all 400 entries are given, diagonal included, and each row must sum to zero within 0.001. The
// stream is left just behind the rates, where readStateFreq continues.
void ModelBase::readRates(std::istream &in, bool is_reversible) {
    const size_t n = num_states_;
    std::string word;
    auto next_rate = [&]() {
        if (!(in >> word)) throw std::string(getModelName() + ": Rate entries could not be read");
        return convert_real_number(word.c_str());
    };
    if (is_reversible) {
        for (size_t row = 1; row < n; ++row)
            for (size_t column = 0; column < row; ++column) {
                RealNumType rate = next_rate();
                if (rate < 0) throw "Negative rates found";
                mutation_mat[row * n + column] = rate;
            }
        return;
    }
    for (size_t row = 0; row < n; ++row) {
        RealNumType row_sum = 0;
        for (size_t column = 0; column < n; ++column) {
            RealNumType rate = next_rate();
            // Only the diagonal may be negative, as it balances the rest of its row.
            if (rate < 0 && row != column) throw "Negative rates found";
            mutation_mat[row * n + column] = rate;
            row_sum += rate;
        }
        if (std::fabs(row_sum) > 0.001) throw std::string("Row " + std::to_string(row) + " does not sum to 0");
    }
}

void ModelBase::readStateFreq(std::istream &in) {
    std::string word;
    RealNumType sum = 0;
    for (StateType i = 0; i < num_states_; ++i) {
        if (!(in >> word)) throw "State frequencies could not be read";
        root_freqs[i] = convert_real_number(word.c_str());
        if (root_freqs[i] < 0) throw "Negative state frequencies found";
        sum += root_freqs[i];
    }
    // Rounded frequencies in the text are brought back to a sum of 1: with a sum of 1.001, an
    // entry of 0.05 becomes about 0.04995. The inverse and logarithm arrays are not updated here;
    // the caller computes them afterwards.
    if (std::fabs(sum - 1) >= 1e-7) {
        if (verbose_mode >= VB_MED) outWarning("Normalizing state frequencies so that sum of them equals to 1");
        for (StateType i = 0; i < num_states_; ++i) root_freqs[i] /= sum;
    }
}

bool ModelBase::readParametersString(const std::string &model_str) {
    int end_pos;
    // The sign of the first number tells the two layouts apart. A full matrix starts with the
    // diagonal entry of its first row, which is negative, while a lower triangle starts with a
    // rate that is zero or more. The stream is opened separately, so that number is read again as
    // a rate.
    const bool is_reversible = convert_real_number(model_str.c_str(), end_pos) >= 0;
    std::istringstream in(model_str);
    try {
        readRates(in, is_reversible);
        readStateFreq(in);
    } catch (const char *message) {
        // The readers throw plain text literals; they become logic errors here so that build_model
        // can catch them and turn them into argument errors.
        throw std::logic_error(message);
    }
    return is_reversible;
}

std::string ModelBase::exportRootFrequenciesStr() const {
    if (!root_freqs) return "\n \n";
    const SeqRegion::SeqType seq_type = num_states_ == 20 ? SeqRegion::SEQ_PROTEIN : SeqRegion::SEQ_DNA;
    std::string text;
    for (StateType i = 0; i < num_states_; ++i) text += std::string(1, Alignment::convertState2Char(i, seq_type)) + "\t\t\t";
    text += "\n";
    for (StateType i = 0; i < num_states_; ++i) text += convertDoubleToString(root_freqs[i]) + "\t";
    return text + "\n";
}

std::string ModelBase::exportQMatrixStr() const {
    if (!mutation_mat) return "\n";
    const SeqRegion::SeqType seq_type = num_states_ == 20 ? SeqRegion::SEQ_PROTEIN : SeqRegion::SEQ_DNA;
    std::string text = "\t";
    for (StateType i = 0; i < num_states_; ++i) text += std::string(1, Alignment::convertState2Char(i, seq_type)) + "\t\t\t";
    text += "\n";
    for (StateType i = 0; i < num_states_; ++i) {
        text += std::string(1, Alignment::convertState2Char(i, seq_type)) + "\t";
        // Multiplying by the scale undoes the normalisation, so the printed rates are the ones
        // from before it and not those the matrix currently holds.
        for (StateType j = 0; j < num_states_; ++j)
            text += convertDoubleToString(mutation_mat_scale * mutation_mat[i * num_states_ + j]) + "\t";
        text += "\n";
    }
    return text;
}

void ModelBase::countSubstitutions(const Alignment *aln, const SeqRegions &regions1, const SeqRegions &regions2) {
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    // A null count array marks a model whose matrix is not estimated, so there is nothing to add
    // to.
    if (fixed_params || seq_length <= 0 || !pseu_mutation_count) return;
    const size_t n = num_states_;
    PositionType pos = 0, end_pos;
    size_t i1 = 0, i2 = 0;
    while (pos < seq_length) {
        // end_pos is the last position of the segment, inclusive, which is why the next one starts
        // at end_pos + 1. i1 and i2 keep the place in each list between calls.
        SeqRegions::getNextSharedSegment(pos, regions1, regions2, i1, i2, end_pos);
        const StateType t1 = regions1[i1].type, t2 = regions2[i2].type;
        if (t1 != t2) {
            // The row is the state in regions1 and the column the state in regions2, so swapping
            // the lists counts the opposite direction. With four states, 0 against 2 adds to cell
            // 2 and 2 against 0 to cell 8.
            if (t1 < n && t2 < n)
                pseu_mutation_count[t1 * n + t2] += 1;
            else if (t1 == TYPE_R && t2 < n)
                pseu_mutation_count[aln->ref_seq[end_pos] * n + t2] += 1;
            else if (t1 < n && t2 == TYPE_R)
                pseu_mutation_count[t1 * n + aln->ref_seq[end_pos]] += 1;
        }
        pos = end_pos + 1;
    }
}

void ModelBase::updatePesudoCount(const Alignment *aln, const SeqRegions &regions1, const SeqRegions &regions2) {
    assert(aln);
    // Both lists must be non-empty because the walk starts by indexing their first regions.
    assert(regions1.size() > 0);
    assert(regions2.size() > 0);
    countSubstitutions(aln, regions1, regions2);
}

// ---------------------------------------------------------------------------------------
// DNA
// ---------------------------------------------------------------------------------------

namespace {

// Builds a model's initial state; a logic error becomes an argument error and nothing
// allocated so far is kept.
template <typename Init>
void build_model(ModelBase &model, Init init) {
    try {
        init();
    } catch (const std::logic_error &e) {
        throw std::invalid_argument(e.what());
    }
}

} // namespace

ModelDNA::ModelDNA(SubModel n_sub_model) : ModelBase(n_sub_model, 4) {
    build_model(*this, [this]() {
        // Equal frequencies are needed before the matrix: the starting counts are divided by them
        // through inverse_root_freqs. Real frequencies arrive later through extractRefInfo.
        initEqualStateFreqs();
        initMutationMat();
    });
}

void ModelDNA::initMutationMat() {
    initPointers();
    assert_allocated(*this);
    mutation_mat_scale = 1;
    if (sub_model == JC) {
        initMutationMatJC();
        return;
    }
    // Refuses a protein model, or DEFAULT and UNKNOWN, before any counts are set, since these have
    // no entry in the DNA map.
    if (detectSeqType(sub_model) != SeqRegion::SEQ_DNA)
        throw std::logic_error("Invalid or unsupported DNA model: " + getModelName());
    // Sixteen counts, row by row. The diagonal zeros are placeholders that the update skips.
    // Replacing the array discards whatever was counted before, so initialising again restarts the
    // estimate.
    set_pseudo_counts(pseu_mutation_count, "0.0 1.0 5.0 2.0 2.0 0.0 1.0 40.0 5.0 2.0 0.0 20.0 2.0 3.0 1.0 0.0");
    updateMutationMatEmpiricalTemplate<4>();
}

void ModelDNA::initMutationMatJC() {
    assert(num_states_ == 4);
    assert_allocated(*this);
    for (StateType i = 0; i < 4; ++i) {
        root_freqs[i] = 0.25;
        inverse_root_freqs[i] = 4;
        root_log_freqs[i] = std::log(0.25);
        diagonal_mut_mat[i] = -1;
        for (StateType j = 0; j < 4; ++j) {
            // Three rates of 1/3 balance the diagonal of -1, and the mean rate is 4 * 0.25 * 1 =
            // 1, so the matrix is already normalised and the scale stays 1. Being symmetric with
            // equal frequencies, it also serves unchanged as its transpose and as freqi_freqj_qij.
            const RealNumType rate = i == j ? -1.0 : 1.0 / 3;
            mutation_mat[i * 4 + j] = rate;
            transposed_mut_mat[i * 4 + j] = rate;
            freqi_freqj_qij[i * 4 + j] = rate;
            freq_j_transposed_ij[i * 4 + j] = i == j ? -0.25 : 1.0 / 12;
        }
    }
}

void ModelDNA::extractRootFreqs(const Alignment *aln) {
    // JC is defined by equal frequencies, so those of the reference must not replace the 0.25 set
    // at construction.
    if (sub_model != JC) ModelBase::extractRootFreqs(aln);
}

bool ModelDNA::updateMutationMatEmpirical() {
    // False tells the caller that the matrix did not change, which holds for a fixed or constant
    // matrix.
    if (fixed_params || sub_model == JC) return false;
    return updateAndCompare<4>();
}

void ModelDNA::updatePesudoCount(const Alignment *aln, const SeqRegions &regions1, const SeqRegions &regions2) {
    assert(aln);
    assert(regions1.size() > 0);
    assert(regions2.size() > 0);
    if (!fixed_params && sub_model != JC) countSubstitutions(aln, regions1, regions2);
}

// ---------------------------------------------------------------------------------------
// Protein
// ---------------------------------------------------------------------------------------

ModelAA::ModelAA(SubModel n_sub_model) : ModelBase(n_sub_model, 20) {
    try {
        build_model(*this, [this]() {
            initEqualStateFreqs();
            initMutationMat();
        });
    } catch (...) {
        // The destructor of ModelAA does not run when its own constructor throws, so the block is
        // deleted here. The base part is already built, and its destructor releases the arrays.
        delete model_block;
        model_block = nullptr;
        throw;
    }
}

ModelAA::~ModelAA() {
    delete model_block;
    model_block = nullptr;
}

void ModelAA::initMutationMat() {
    initPointers();
    assert_allocated(*this);
    const std::string name = getModelName();
    mutation_mat_scale = 1;
    assert(num_states_ == 20);
    // The definitions are parsed once per model, however often it is initialised.
    if (!model_block) model_block = readModelsDefinition(builtin_prot_models);
    if (!model_block) throw std::logic_error("model_block uninitialized");
    NxsModel *definition = model_block->findModel(name);
    // GTR20 and NONREV can do without a definition and start from 400 equal counts. With equal
    // frequencies GTR20 gets (1 + 1) * 20 = 40 per entry and a row sum of 760, so each
    // off-diagonal rate is normalised to 40 / 760 = 1/19; NONREV reaches the same from 20 / 380.
    if (!definition) {
        if (name != "NONREV" && name != "GTR20") throw std::logic_error("Model not found: " + name);
        std::string counts = "1.0";
        for (int i = 1; i < 400; ++i) counts += " 1.0";
        set_pseudo_counts(pseu_mutation_count, counts);
        updateMutationMatEmpiricalTemplate<20>();
        return;
    }
    if (definition->flag != NxsModel::PLAIN) throw std::logic_error("Invalid protein model name " + name);
    if (definition->definition == NOT_INCLUDED)
        throw std::invalid_argument("The numbers of the built-in protein model " + name +
                                    " are not included in this build");
    const bool is_reversible = readParametersString(definition->definition);
    for (StateType i = 0; i < 20; ++i) {
        // Recomputed because the definition has just replaced the equal frequencies set at
        // construction.
        inverse_root_freqs[i] = 1.0 / root_freqs[i];
        root_log_freqs[i] = std::log(root_freqs[i]);
    }
    if (is_reversible) {
        // The lower triangle is scaled before it is mirrored, so both halves carry the same
        // factor. The inner loop reads only entries below the diagonal when it copies, and it
        // never overwrites those.
        rescaleLowerDiagonalRates();
        for (StateType i = 0; i < 20; ++i) {
            RealNumType row_sum = 0;
            for (StateType j = 0; j < 20; ++j) {
                if (j > i) mutation_mat[i * 20 + j] = mutation_mat[j * 20 + i];
                if (j != i) row_sum += mutation_mat[i * 20 + j];
            }
            mutation_mat[i * 20 + i] = -row_sum;
        }
    }
    // Has to follow the diagonal, from which the mean rate is computed, and precede the derived
    // arrays, which copy the normalised rates.
    normalizeQMatrix();
    for (StateType i = 0; i < 20; ++i) {
        diagonal_mut_mat[i] = mutation_mat[i * 20 + i];
        for (StateType j = 0; j < 20; ++j) {
            const RealNumType rate = mutation_mat[i * 20 + j];
            transposed_mut_mat[j * 20 + i] = rate;
            freqi_freqj_qij[i * 20 + j] = i == j ? rate : rate * root_freqs[i] * inverse_root_freqs[j];
        }
    }
    for (StateType i = 0; i < 20; ++i)
        for (StateType j = 0; j < 20; ++j)
            freq_j_transposed_ij[i * 20 + j] = root_freqs[j] * transposed_mut_mat[i * 20 + j];
}

void ModelAA::extractRootFreqs(const Alignment *aln) {
    assert(aln);
    // A model that does not estimate keeps the frequencies from its definition, whatever the
    // reference contains.
    if (estimates()) ModelBase::extractRootFreqs(aln);
}

bool ModelAA::updateMutationMatEmpirical() {
    if (fixed_params || !estimates()) return false;
    return updateAndCompare<20>();
}

void ModelAA::updatePesudoCount(const Alignment *aln, const SeqRegions &regions1, const SeqRegions &regions2) {
    assert(aln);
    assert(regions1.size() > 0);
    assert(regions2.size() > 0);
    // fixed_params needs no test here, as countSubstitutions checks it.
    if (estimates()) countSubstitutions(aln, regions1, regions2);
}

namespace {

// Scales the entries of the matrix chosen by `take` so that the largest becomes 10.
template <typename Take>
void rescale_rates(RealNumType *mutation_mat, uint16_t n, RealNumType &scale, Take take) {
    RealNumType max_rate = 0;
    for (uint16_t i = 0; i < n; ++i)
        for (uint16_t j = 0; j < n; ++j)
            if (take(i, j)) max_rate = std::max(max_rate, mutation_mat[i * n + j]);
    // The factor is divided out of the scale, so scale times entry is preserved. If the largest
    // rate is 2, the factor is 5 and the scale goes from 1 to 0.2. A later normalisation by 4
    // turns the entry 10 into 2.5 and the scale into 0.8, and 0.8 * 2.5 gives back 2.
    const RealNumType factor = 10.0 / max_rate;
    scale /= factor;
    for (uint16_t i = 0; i < n; ++i)
        for (uint16_t j = 0; j < n; ++j)
            if (take(i, j)) mutation_mat[i * n + j] *= factor;
}

} // namespace

void ModelAA::rescaleLowerDiagonalRates() {
    assert(mutation_mat);
    assert(num_states_ > 0);
    rescale_rates(mutation_mat, num_states_, mutation_mat_scale, [](uint16_t i, uint16_t j) { return j < i; });
}

void ModelAA::rescaleAllRates() {
    assert(mutation_mat);
    assert(num_states_ > 0);
    // Diagonal entries are scaled too, so rows keep their zero sum, but being negative they cannot
    // become the maximum, which starts at 0.
    rescale_rates(mutation_mat, num_states_, mutation_mat_scale, [](uint16_t, uint16_t) { return true; });
}

// ---------------------------------------------------------------------------------------
// The public wrapper
// ---------------------------------------------------------------------------------------

Model::Model(ModelBase::SubModel sub_model, SeqRegion::SeqType seq_type) {
    if (sub_model == ModelBase::DEFAULT && seq_type == SeqRegion::SEQ_AUTO)
        throw std::invalid_argument("Either sub_model or seqtype must be non-AUTO");
    // An unrecognised name ends up here as well, so the sequence type alone decides: GTR for DNA,
    // LG for protein.
    if (sub_model == ModelBase::DEFAULT || sub_model == ModelBase::UNKNOWN) {
        if (seq_type == SeqRegion::SEQ_DNA) {
            if (verbose_mode >= VB_MED) std::cout << "Auto select GTR model for DNA data" << std::endl;
            model_base = std::make_unique<ModelDNA>(ModelBase::GTR);
        } else if (seq_type == SeqRegion::SEQ_PROTEIN) {
            if (verbose_mode >= VB_MED) std::cout << "Auto select LG model for AA data" << std::endl;
            model_base = std::make_unique<ModelAA>(ModelBase::LG);
        } else {
            throw std::invalid_argument("Unable to select a substitution model from an unknown/auto-detect seqtype");
        }
        return;
    }
    // A sequence type given explicitly is kept and not checked against the model here; a mismatch
    // such as LG with DNA is refused by the constructor of ModelDNA.
    if (seq_type == SeqRegion::SEQ_AUTO || seq_type == SeqRegion::SEQ_UNKNOWN)
        seq_type = ModelBase::detectSeqType(sub_model);
    if (seq_type == SeqRegion::SEQ_DNA)
        model_base = std::make_unique<ModelDNA>(sub_model);
    else if (seq_type == SeqRegion::SEQ_PROTEIN)
        model_base = std::make_unique<ModelAA>(sub_model);
    else
        throw std::invalid_argument("Unknown/Unsupported model");
}

void Model::fixParameters(const bool &fixed) {
    if (model_base) model_base->fixed_params = fixed;
}

Model::ModelParams Model::getParams() const {
    if (!model_base) return {};
    // The three strings fill the result by position, so their order must follow the fields of
    // ModelParams; a swap would still compile.
    return {model_base->getModelName(), model_base->exportRootFrequenciesStr(), model_base->exportQMatrixStr()};
}

} // namespace verrin
