// NEXUS alignment input: a DATA or CHARACTERS block read by NCL, converted into the program's
// state coding and site patterns.
#include <cctype>
#include <cstdint>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "nclextra/mcharactersblock.h"
#include "nclextra/myreader.h"
#include "utils/params.h"

namespace {

const int MAX_MORPH_STATES = 32;

bool is_nucleotide(NxsCharactersBlock::DataTypesEnum type) {
    return type == NxsCharactersBlock::dna || type == NxsCharactersBlock::rna || type == NxsCharactersBlock::nucleotide;
}

// The characters that are sites: NCHAR less the characters an ELIMINATE command removed.
std::vector<unsigned> active_characters(NxsCharactersBlock *data_block) {
    std::vector<unsigned> chars;
    for (unsigned j = 0; j < data_block->GetNCharTotal(); j++)
        if (data_block->IsActiveChar(j))
            chars.push_back(j);
    return chars;
}

// The symbols of every NCL state code of a matrix, in NCL's order: empty for a gap or missing
// cell, one symbol for a single state, several for a set. Worked out once per code, so that
// converting a large matrix costs one lookup per cell.
class CodeSymbols {
public:
    explicit CodeSymbols(NxsCharactersBlock *data_block, const std::vector<unsigned> &chars) {
        if (chars.empty())
            return;
        const NxsDiscreteDatatypeMapper *mapper = data_block->GetDatatypeMapperForChar(chars[0]);
        // the block's symbols keep the case the file declared them in (the mapper's are upper case)
        const std::string symbols = data_block->GetSymbols();
        for (NxsDiscreteStateCell code = NXS_MISSING_CODE + 1; code <= mapper->GetHighestStateCode(); code++) {
            std::string text;
            for (NxsDiscreteStateCell state : mapper->GetStateSetForCode(code))
                text += state < 0 ? mapper->GetGapSymbol() : symbols[state];
            table.push_back(text);
        }
    }
    const std::string &of(NxsDiscreteStateCell code) const {
        static const std::string none;
        return code <= NXS_MISSING_CODE ? none : table[code - NXS_MISSING_CODE - 1];
    }

private:
    std::vector<std::string> table;
};

// The state of a cell with the given symbols (at least one): a single symbol through the table;
// a nucleotide set by the ambiguity coding, 3 + the mask of its bases (A 1, C 2, G 4, T or U
// 8), where a symbol without a base (a gap inside a set) adds nothing; STATE_INVALID for a set
// of any other type.
PML::StateType state_of_cell(const std::string &cell, const std::vector<PML::StateType> &char_to_state,
                             bool nucleotide, PML::StateType unknown) {
    if (cell.size() == 1)
        return char_to_state[static_cast<unsigned char>(cell[0])];
    if (!nucleotide)
        return STATE_INVALID;
    unsigned mask = 0;
    for (char symbol : cell) {
        PML::StateType base = char_to_state[static_cast<unsigned char>(symbol)];
        if (base < 4)
            mask |= 1u << base;
    }
    if (mask == 0)
        return unknown;
    if ((mask & (mask - 1)) == 0)
        return static_cast<PML::StateType>(__builtin_ctz(mask));
    return 3 + mask;
}

} // namespace

int getDataBlockMorphStates(NxsCharactersBlock *data_block) {
    const std::vector<unsigned> chars = active_characters(data_block);
    const CodeSymbols code_symbols(data_block, chars);
    int nstates = 0;
    for (unsigned i = 0; i < data_block->GetNTax(); i++) {
        const NxsDiscreteStateRow &row = data_block->GetDiscreteMatrixRow(i);
        for (size_t site = 0; site < chars.size(); site++) {
            const std::string &cell = code_symbols.of(row[chars[site]]);
            if (cell.size() != 1)
                continue;
            const char ch = cell[0];
            int value = 0;
            if (ch >= '0' && ch <= '9')
                value = ch - '0' + 1;
            else if (ch >= 'A' && ch <= 'Z')
                value = ch - 'A' + 11;
            else if (std::isalnum(static_cast<unsigned char>(ch)))
                outError(std::string(data_block->GetTaxonLabel(i)) + " has invalid single state " + ch + " at site " +
                         std::to_string(site + 1));
            if (value > nstates)
                nstates = value;
        }
    }
    return nstates;
}

bool Alignment::readNexus(const char *filename) {
    NxsTaxaBlock *taxa_block = new NxsTaxaBlock();
    MAssumptionsBlock *assumptions_block = new MAssumptionsBlock(taxa_block);
    MDataBlock *data_block = new MDataBlock(taxa_block, assumptions_block);
    MCharactersBlock *char_block = new MCharactersBlock(taxa_block, assumptions_block);
    NxsTreesBlock *trees_block = new NxsTreesBlock(taxa_block);
    {
        MyReader nexus(filename);
        nexus.Add(taxa_block);
        nexus.Add(assumptions_block);
        nexus.Add(data_block);
        nexus.Add(char_block);
        nexus.Add(trees_block);
        MyToken token(nexus.inf);
        nexus.Execute(token);
    }

    // NCL's taxon count comes from the shared TAXA block, so a block counts as present when it
    // has rows of data
    const bool has_data = data_block->GetNTaxWithData() != 0;
    const bool has_characters = char_block->GetNTaxWithData() != 0;
    if (has_data && has_characters)
        outError("I am confused since both DATA and CHARACTERS blocks were specified");
    if (!has_data && !has_characters)
        outError("No DATA or CHARACTERS blocks found");
    NxsCharactersBlock *chosen = has_data ? static_cast<NxsCharactersBlock *>(data_block) : char_block;
    extractDataBlock(chosen);
    if (verbose_mode >= 4)
        chosen->Report(std::cout);

    delete trees_block;
    delete char_block;
    delete data_block;
    delete assumptions_block;
    delete taxa_block;
    return true;
}

Alignment::Alignment(NxsDataBlock *data_block, char *sequence_type, std::string model) : Alignment() {
    name = "Noname";
    model_name = model;
    if (sequence_type)
        seq_type_name = sequence_type;
    tree_length = 0;
    extractDataBlock(data_block);
    if (verbose_mode >= 4)
        data_block->Report(std::cout);
    if (getNSeq() < 3)
        outError("Alignment must have at least 3 sequences");
    countConstSite();
    if (settings.compute_seq_composition) {
        const int nsite = getNSite();
        const int num_const = static_cast<int>(std::lround(const_site_fraction * nsite));
        std::cout << "Alignment has " << getNSeq() << " sequences with " << nsite << " columns, " << getNPattern()
                  << " distinct patterns" << std::endl
                  << informative_site_count << " parsimony-informative, " << variant_site_count - informative_site_count
                  << " singleton sites, " << num_const << " constant sites" << std::endl;
    }
    checkSeqName();
}

void Alignment::extractDataBlock(NxsCharactersBlock *data_block) {
    // Rows and sites.
    const int nseq = static_cast<int>(data_block->GetNTax());
    const std::vector<unsigned> chars = active_characters(data_block);
    const int nsite = static_cast<int>(chars.size());
    if (data_block->GetNCharTotal() == 0)
        outError("MATRIX command undeclared or invalid");
    // every character eliminated: an alignment without columns, refused as in every format
    if (nsite == 0)
        outError("No alignment columns");

    // The type, as the file declares it (NCL reports a matrix with the program's protein
    // alphabet as STANDARD, its symbols being more than NCL's own).
    const NxsCharactersBlock::DataTypesEnum data_type = data_block->GetOriginalDataType();
    std::string symbols;
    switch (data_type) {
    case NxsCharactersBlock::dna:
    case NxsCharactersBlock::nucleotide:
    case NxsCharactersBlock::rna:
        seq_type = PML::SEQ_DNA;
        num_states = 4;
        STATE_UNKNOWN = 18;
        symbols = data_type == NxsCharactersBlock::rna ? symbols_rna : symbols_dna;
        break;
    case NxsCharactersBlock::protein:
        seq_type = PML::SEQ_PROTEIN;
        num_states = 20;
        STATE_UNKNOWN = 23;
        symbols = symbols_protein;
        break;
    case NxsCharactersBlock::standard:
        num_states = getDataBlockMorphStates(data_block);
        if (num_states > MAX_MORPH_STATES)
            outError("Number of states can not exceed 32");
        if (num_states < 2)
            outError("Number of states can not be below 2");
        seq_type = num_states == 2 ? PML::SEQ_BINARY : PML::SEQ_MORPH;
        STATE_UNKNOWN = num_states;
        symbols = symbols_morph;
        break;
    case NxsCharactersBlock::continuous:
        outError("Continuous characters not supported");
        break;
    default:
        // mixed and codon matrices are not enabled in the NCL blocks the program reads
        outError("Unsupported data type in NEXUS matrix");
    }

    // Tables: protein maps only the twenty amino acids, X stays unknown.
    const PML::StateType unknown = static_cast<PML::StateType>(STATE_UNKNOWN);
    std::vector<PML::StateType> char_to_state(256, unknown);
    const size_t mapped = seq_type == PML::SEQ_PROTEIN ? 20 : symbols.size();
    for (size_t i = 0; i < mapped && i < symbols.size(); i++)
        char_to_state[static_cast<unsigned char>(symbols[i])] = static_cast<PML::StateType>(i);
    std::vector<char> state_to_char(STATE_UNKNOWN + 1, '?');
    for (int i = 0; i < num_states; i++)
        state_to_char[i] = symbols[i];
    state_to_char[STATE_UNKNOWN] = '-';

    // Taxa.
    NxsTaxaBlockAPI *taxa = data_block->GetTaxaBlockPtr();
    if (!taxa || taxa->GetNumTaxonLabels() == 0)
        outError("MATRIX not found, make sure nexus command before MATRIX ends with semi-colon (;)");
    if (static_cast<int>(taxa->GetNumTaxonLabels()) != nseq)
        outError("ntax is different from number of matrix rows");

    // Names and the site map.
    for (int i = 0; i < nseq; i++)
        seq_names.push_back(std::string(data_block->GetTaxonLabel(i)));
    site_to_pattern.resize(nsite, -1);

    // One pattern per site; the state of each NCL code is worked out once.
    const bool nucleotide = is_nucleotide(data_type);
    const CodeSymbols code_symbols(data_block, chars);
    std::vector<const NxsDiscreteStateRow *> rows;
    for (int i = 0; i < nseq; i++)
        rows.push_back(&data_block->GetDiscreteMatrixRow(i));
    // per NCL code: its state, STATE_INVALID for a set the type cannot code, -1 until known
    std::vector<int64_t> code_state;
    int num_gaps_only = 0;
    for (int site = 0; site < nsite; site++) {
        const unsigned j = chars[site];
        Pattern pat(nseq, 1);
        for (int i = 0; i < nseq; i++) {
            const NxsDiscreteStateCell code = (*rows[i])[j];
            if (code <= NXS_MISSING_CODE) {
                pat[i] = unknown;
                continue;
            }
            if (code >= static_cast<NxsDiscreteStateCell>(code_state.size()))
                code_state.resize(code + 1, -1);
            if (code_state[code] < 0)
                code_state[code] = state_of_cell(code_symbols.of(code), char_to_state, nucleotide, unknown);
            const PML::StateType state = static_cast<PML::StateType>(code_state[code]);
            if (state == STATE_INVALID) {
                outWarning("Sequence " + seq_names[i] + " site " + std::to_string(site + 1) + ": {" +
                           code_symbols.of(code) + "} treated as unknown character");
                pat[i] = unknown;
            } else {
                pat[i] = state;
            }
        }
        if (addPattern(pat, site))
            num_gaps_only++;
    }

    // Columns without any state.
    if (num_gaps_only)
        outWarning(std::to_string(num_gaps_only) + " sites contain only gaps or ambiguous characters.");

    // The patterns, for debugging.
    if (verbose_mode >= 3)
        for (const Pattern &pat : *this) {
            for (PML::StateType state : pat)
                std::cout << (state <= unknown ? state_to_char[state] : '?');
            std::cout << "  " << pat.frequency << std::endl;
        }
}
