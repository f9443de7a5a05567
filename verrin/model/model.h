// The library's substitution models: fixed matrices (JC, the empirical protein matrices) and
// matrices estimated from pseudo-counts of the substitutions seen while the tree grows (GTR,
// UNREST, GTR20, NONREV), each with the derived arrays that the likelihood kernels read.
#ifndef MORVANE_VERRIN_MODEL_MODEL_H
#define MORVANE_VERRIN_MODEL_MODEL_H

#include <istream>
#include <map>
#include <memory>
#include <string>

#include "verrin/alignment/seqregion.h"

class ModelsBlock;

namespace verrin {

class Alignment;
class SeqRegions;

// The built-in protein model definitions as one NEXUS models block.
extern const char *builtin_prot_models;

class ModelBase {
public:
    enum SubModel {
        JC, GTR, UNREST, GTR20, NONREV, LG, WAG, JTT, Q_PFAM, Q_BIRD, Q_MAMMAL, Q_INSECT, Q_PLANT,
        Q_YEAST, JTTDCMUT, DCMUT, VT, PMB, BLOSUM62, DAYHOFF, MTREV, MTART, MTZOA, MTMET, MTVER, MTINV,
        MTMAM, FLAVI, HIVB, HIVW, FLU, RTREV, CPREV, NQ_PFAM, NQ_BIRD, NQ_MAMMAL, NQ_INSECT, NQ_PLANT,
        NQ_YEAST, DEFAULT, UNKNOWN
    };

    static const std::map<std::string, SubModel> dna_models_mapping;
    static const std::map<std::string, SubModel> aa_models_mapping;

    ModelsBlock *model_block = nullptr;
    SubModel sub_model;
    uint16_t num_states_;
    // Pseudo-counts of substitutions, row = from-state; null for models that never estimate.
    RealNumType *pseu_mutation_count = nullptr;
    RealNumType *root_freqs = nullptr;
    // The rate matrix normalised to one expected substitution per unit of time.
    RealNumType *mutation_mat = nullptr;
    RealNumType *root_log_freqs = nullptr;
    RealNumType *diagonal_mut_mat = nullptr;
    RealNumType *transposed_mut_mat = nullptr;
    RealNumType *inverse_root_freqs = nullptr;
    RealNumType *freqi_freqj_qij = nullptr;
    RealNumType *freq_j_transposed_ij = nullptr;
    uint16_t *row_index = nullptr;
    // Turns the normalised matrix back into the model's un-normalised rates.
    RealNumType mutation_mat_scale = 1.0;
    // A frozen model takes no frequencies from the reference and no pseudo-counts.
    bool fixed_params = false;

    ModelBase(SubModel n_sub_model, uint16_t n_num_states);
    ModelBase(const ModelBase &) = delete;
    ModelBase &operator=(const ModelBase &) = delete;

    virtual void extractRootFreqs(const Alignment *aln);
    virtual ~ModelBase();
    virtual void initMutationMat() {}
    virtual bool updateMutationMatEmpirical() { return false; }
    virtual void updatePesudoCount(const Alignment *aln, const SeqRegions &regions1, const SeqRegions &regions2);

    static SubModel parseModel(const std::string &n_model_name);
    static SeqRegion::SeqType detectSeqType(SubModel n_sub_model);
    static ModelsBlock *readModelsDefinition(const char *model_text);

    std::string getModelName() const;
    SeqRegion::SeqType getSeqType() const;
    void extractRefInfo(const Alignment *aln);
    void init();
    void initEqualStateFreqs();
    void initPointers();
    void normalizeQMatrix();
    void updateMutMatbyMutCount();
    void readRates(std::istream &in, bool is_reversible);
    void readStateFreq(std::istream &in);
    bool readParametersString(const std::string &model_str);
    std::string exportRootFrequenciesStr() const;
    std::string exportQMatrixStr() const;

    template <StateType num_states>
    void updateMutationMatEmpiricalTemplate();

protected:
    // Releases every array (the model block is released by its owner).
    void releaseArrays();
    // Whether the current matrix differs from the one before an update by more than 0.001.
    template <StateType num_states>
    bool updateAndCompare();
    // The pseudo-count walk shared by both state counts.
    void countSubstitutions(const Alignment *aln, const SeqRegions &regions1, const SeqRegions &regions2);
};

class ModelDNA : public ModelBase {
public:
    explicit ModelDNA(SubModel n_sub_model);
    void initMutationMat() override;
    void initMutationMatJC();
    void extractRootFreqs(const Alignment *aln) override;
    bool updateMutationMatEmpirical() override;
    void updatePesudoCount(const Alignment *aln, const SeqRegions &regions1, const SeqRegions &regions2) override;
};

class ModelAA : public ModelBase {
public:
    explicit ModelAA(SubModel n_sub_model);
    ~ModelAA() override;
    void initMutationMat() override;
    void extractRootFreqs(const Alignment *aln) override;
    bool updateMutationMatEmpirical() override;
    void updatePesudoCount(const Alignment *aln, const SeqRegions &regions1, const SeqRegions &regions2) override;
    void rescaleLowerDiagonalRates();
    void rescaleAllRates();

private:
    bool estimates() const { return sub_model == GTR20 || sub_model == NONREV; }
};

class Model {
public:
    struct ModelParams {
        std::string model_name;
        std::string root_freqs_str;
        std::string q_matrix_str;
    };

    std::unique_ptr<ModelBase> model_base;

    Model(ModelBase::SubModel sub_model, SeqRegion::SeqType seq_type);
    void fixParameters(const bool &fixed);
    ModelParams getParams() const;
};

} // namespace verrin

#endif
