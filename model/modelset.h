// Site-specific state frequencies: one member model per frequency row of the alignment, all
// sharing the same substitution rates; every pattern is evaluated under the member of its
// row. Every member keeps its own decomposition; the kernels read one joint block laid out per
// pattern (slot p holds the member of pattern p), interleaved lane by lane for the vector
// kernels: with V patterns per kernel vector, the values of V consecutive patterns sit side by
// side.
#ifndef MORVANE_MODEL_MODELSET_H
#define MORVANE_MODEL_MODELSET_H

#include <string>
#include <vector>

#include "model/modelmarkov.h"

class ModelSet : public ModelMarkov, public std::vector<ModelMarkov *> {
public:
    ModelSet(const char *model_name, PhyloTree *tree);

    // Those of the first member.
    virtual int getNDim() override;
    virtual bool isSiteSpecificModel() override { return true; }
    virtual int getTransMatrixSize() override;
    // Whole matrices are not supported by a set.
    virtual void computeTransMatrix(double time, double *trans_matrix, int mixture = 0,
                                    int selected_row = -1) override;
    // Without a member index: 0.
    virtual double computeTrans(double time, int state1, int state2) override;
    virtual double computeTrans(double time, int state1, int state2, double &derv1, double &derv2) override;
    // The transition probability under member model_id, from its own decomposition.
    virtual double computeTrans(double time, int model_id, int state1, int state2) override;
    virtual double computeTrans(double time, int model_id, int state1, int state2, double &derv1,
                                double &derv2) override;
    virtual int getPtnModelID(int ptn) override;
    virtual void computeTransDerv(double time, double *trans_matrix, double *trans_derv1, double *trans_derv2,
                                  int mixture = 0) override;
    // Every member decomposes; then the slots are laid out for the kernels, pattern by pattern.
    virtual void decomposeRateMatrix() override;
    virtual void writeInfo(std::ostream &out) override;
    // The general form, with the rates the members share (the set's own rates are never
    // optimised).
    virtual std::string getNameParams(bool show_fixed_params = false) override;
    virtual uint64_t getMemoryRequired() override;
    // The set's own values, then the rates the members share (through the first member);
    // restoring gives every member the saved rates and lays out the joint block again.
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    virtual ~ModelSet();
    virtual void setVariables(double *variables) override;
    // Every member reads the same vector.
    virtual bool getVariables(double *variables) override;

    // Allocates the joint block, whose slot count (returned) is the pattern count (the member
    // count without a pattern map) rounded up to the kernel's padding; decomposeRateMatrix
    // fills it, spare slots repeating the last pattern's member.
    int joinEigenMemory();

    // Member index of every alignment pattern.
    std::vector<int> pattern_model_map;

private:
    // The slot count of the joint block for the current kernel level.
    int slotCount() const;
    // Slot `to` of the joint block receives member `from`'s decomposition.
    void copySlot(int from, int to);
    // Patterns per kernel vector of the tree.
    int vectorSize() const;
};

#endif
