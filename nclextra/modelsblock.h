// The program's NEXUS "MODELS" block: a dictionary of named model definitions (MODEL) and
// named state-frequency definitions (FREQUENCY), each stored verbatim. The model factory
// gives the texts their meaning.
#ifndef MORVANE_NCLEXTRA_MODELSBLOCK_H
#define MORVANE_NCLEXTRA_MODELSBLOCK_H

#include <string>
#include <unordered_map>

#include "nclextra/nclconfig.h"

// One definition.
class NxsModel {
public:
    // Bits of `flag`: the text contains neither '+' nor '*' nor "MIX"; a FREQUENCY definition.
    static constexpr int PLAIN = 1;
    static constexpr int FREQUENCY = 2;

    virtual ~NxsModel() = default;

    bool isFrequency() const { return (flag & FREQUENCY) != 0; }

    // The name after MODEL or FREQUENCY, exactly as written.
    std::string name;
    // The text between '=' and ';' without its surrounding whitespace, otherwise verbatim.
    std::string definition;
    int flag = 0;
};

// The definitions by name; a name is unique across everything ever read into the block, and
// definitions accumulate over every MODELS block read (Reset keeps them).
class ModelsBlock : public NxsBlock, public std::unordered_map<std::string, NxsModel> {
public:
    ModelsBlock();
    ~ModelsBlock() override;

    // The definition with exactly that name, or null.
    NxsModel *findModel(const std::string &name);
    // The definition with exactly that name when it is not plain (a mixture or compound
    // text), else null.
    NxsModel *findMixModel(const std::string &name);

protected:
    void Read(NxsToken &token) override;

private:
    void readDefinition(NxsToken &token, bool frequency);
};

#endif
