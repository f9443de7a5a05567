// NCL's DATA and CHARACTERS blocks with the program's protein alphabet: the twenty amino-acid
// letters followed by *, X and U, with the equates B={DN}, Z={EQ} and J={IL}. NCL's own
// protein alphabet lacks J and U and reads X as "any of the 21 symbols"; here X is a symbol
// of its own, which the alignment codes as unknown. NCL then counts the protein alphabet as
// extended and reports the matrix as STANDARD; GetOriginalDataType() still answers PROTEIN.
#ifndef MORVANE_NCLEXTRA_MCHARACTERSBLOCK_H
#define MORVANE_NCLEXTRA_MCHARACTERSBLOCK_H

#include <map>
#include <string>

#include "nclextra/nclconfig.h"

// The protein symbols and equates as NCL takes them.
const std::string &program_protein_symbols();
const std::map<char, NxsString> &program_protein_equates();

template <class Block> class ProgramAlphabetBlock : public Block {
public:
    ProgramAlphabetBlock(NxsTaxaBlockAPI *taxa, NxsAssumptionsBlockAPI *assumptions) : Block(taxa, assumptions) {}

protected:
    void HandleFormat(NxsToken &token) override {
        Block::HandleFormat(token);
        // a SYMBOLS list of the file's own is left as NCL built it
        if (this->GetDataType() != NxsCharactersBlock::protein || this->datatypeMapperVec.size() != 1 ||
            this->symbols != NxsCharactersBlock::GetDefaultSymbolsForType(NxsCharactersBlock::protein))
            return;
        this->symbols = program_protein_symbols();
        this->defaultEquates = program_protein_equates();
        std::map<char, NxsString> equates = this->defaultEquates;
        for (const auto &user_equate : this->userEquates)
            equates[user_equate.first] = user_equate.second;
        this->datatypeMapperVec[0].first =
            NxsDiscreteDatatypeMapper(NxsCharactersBlock::protein, this->symbols, this->missing, this->gap,
                                      this->matchchar, this->respectingCase, equates);
    }
};

typedef ProgramAlphabetBlock<NxsDataBlock> MDataBlock;
typedef ProgramAlphabetBlock<NxsCharactersBlock> MCharactersBlock;

// NCL's ASSUMPTIONS block reads SETS blocks as well; the program's SETS blocks (with models in
// CHARPARTITION) belong to MSetsBlock, so this one reads ASSUMPTIONS blocks only.
class MAssumptionsBlock : public NxsAssumptionsBlock {
public:
    explicit MAssumptionsBlock(NxsTaxaBlockAPI *taxa) : NxsAssumptionsBlock(taxa) {}
    bool CanReadBlockType(const NxsToken &token) override { return token.Equals("ASSUMPTIONS"); }
};

#endif
