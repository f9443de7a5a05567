/*
 * Supplies the protein alphabet and the two checks that the block template in the header calls
 * while NCL reads FORMAT and MATRIX. The tables are built once, on first use, and handed out by
 * reference.
 */
#include "nclextra/mcharactersblock.h"

#include <cctype>

#include "nclextra/myreader.h"
#include "nclextra/mytoken.h"

const std::string &program_protein_symbols() {
    static const std::string symbols = "ACDEFGHIKLMNPQRSTVWY*XU";
    return symbols;
}

const std::map<char, NxsString> &program_protein_equates() {
    static const std::map<char, NxsString> equates = {{'B', "{DN}"}, {'Z', "{EQ}"}, {'J', "{IL}"},
                                                      {'b', "{DN}"}, {'z', "{EQ}"}, {'j', "{IL}"}};
    return equates;
}

void refuse_matrix_beyond_input(NxsToken &token, uint64_t ntax, uint64_t nchar) {
    MyToken *program_token = dynamic_cast<MyToken *>(&token);
    if (!program_token)
        return;
    const int64_t limit = nexus_input_limit(program_token->stream());
    // A negative limit means that the input length is unknown. Dividing avoids the overflow that
    // ntax * nchar could cause: with a limit of 100 and NCHAR=30, 3 taxa pass and 4 are refused.
    if (limit < 0 || nchar == 0 || ntax <= static_cast<uint64_t>(limit) / nchar)
        return;
    throw NxsException("NTAX=" + std::to_string(ntax) + " and NCHAR=" + std::to_string(nchar) +
                           " declare more matrix cells than the input file holds",
                       token);
}

bool dash_is_free(const std::string &symbols, char missing, char matchchar,
                  const std::map<char, NxsString> &equates) {
    if (missing == '-' || matchchar == '-' || symbols.find('-') != std::string::npos)
        return false;
    return equates.find('-') == equates.end();
}
