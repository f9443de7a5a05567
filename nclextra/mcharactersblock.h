// NCL's DATA and CHARACTERS blocks with the program's protein alphabet: the twenty amino-acid
// letters followed by *, X and U, with the equates B={DN}, Z={EQ} and J={IL}. NCL's own
// protein alphabet lacks J and U and reads X as "any of the 21 symbols"; here X is a symbol
// of its own, which the alignment codes as unknown. NCL then counts the protein alphabet as
// extended and reports the matrix as STANDARD; GetOriginalDataType() still answers PROTEIN.
#ifndef MORVANE_NCLEXTRA_MCHARACTERSBLOCK_H
#define MORVANE_NCLEXTRA_MCHARACTERSBLOCK_H

#include <cstdint>
#include <map>
#include <string>

#include "nclextra/nclconfig.h"

// The protein symbols and equates as NCL takes them.
const std::string &program_protein_symbols();
const std::map<char, NxsString> &program_protein_equates();

// Refuses (as a NEXUS syntax error at the token) a matrix of ntax x nchar cells that the input
// behind the token cannot hold, one character at least per cell, before NCL allocates it: a
// small file must not demand gigabytes with its DIMENSIONS.
void refuse_matrix_beyond_input(NxsToken &token, uint64_t ntax, uint64_t nchar);

// Whether '-' may be read as the gap of a molecular matrix that declares none: nothing else
// of the block gives it a meaning.
bool dash_is_free(const std::string &symbols, char missing, char matchchar,
                  const std::map<char, NxsString> &equates);

template <class Block> class ProgramAlphabetBlock : public Block {
public:
    ProgramAlphabetBlock(NxsTaxaBlockAPI *taxa, NxsAssumptionsBlockAPI *assumptions) : Block(taxa, assumptions) {}

protected:
    void HandleFormat(NxsToken &token) override {
        Block::HandleFormat(token);
        if (this->datatypeMapperVec.size() != 1)
            return;
        const NxsCharactersBlock::DataTypesEnum type = this->GetDataType();
        // a SYMBOLS list of the file's own is left as NCL built it
        if (type == NxsCharactersBlock::protein &&
            this->symbols == NxsCharactersBlock::GetDefaultSymbolsForType(NxsCharactersBlock::protein)) {
            this->symbols = program_protein_symbols();
            this->defaultEquates = program_protein_equates();
            std::map<char, NxsString> equates = this->defaultEquates;
            for (const auto &user_equate : this->userEquates)
                equates[user_equate.first] = user_equate.second;
            this->datatypeMapperVec[0].first =
                NxsDiscreteDatatypeMapper(NxsCharactersBlock::protein, this->symbols, this->missing, this->gap,
                                          this->matchchar, this->respectingCase, equates);
        }
        // Alignment programs write '-' for gaps whether or not the FORMAT command says GAP=-,
        // so a molecular matrix without a gap symbol of its own reads '-' as the gap.
        const bool molecular = type == NxsCharactersBlock::dna || type == NxsCharactersBlock::rna ||
                               type == NxsCharactersBlock::nucleotide || type == NxsCharactersBlock::protein;
        const NxsDiscreteDatatypeMapper &mapper = this->datatypeMapperVec[0].first;
        if (!molecular || this->gap != '\0' ||
            !dash_is_free(mapper.GetSymbols(), this->missing, this->matchchar, mapper.GetExtraEquates()))
            return;
        this->gap = '-';
        this->datatypeMapperVec[0].first =
            NxsDiscreteDatatypeMapper(mapper.GetDatatype(), mapper.GetSymbols(), this->missing, this->gap,
                                      this->matchchar, this->respectingCase, mapper.GetExtraEquates());
    }

    void HandleMatrix(NxsToken &token) override {
        refuse_matrix_beyond_input(token, this->GetNTaxTotal(), this->nChar);
        Block::HandleMatrix(token);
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
