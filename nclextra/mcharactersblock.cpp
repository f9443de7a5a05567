#include "nclextra/mcharactersblock.h"

const std::string &program_protein_symbols() {
    static const std::string symbols = "ACDEFGHIKLMNPQRSTVWY*XU";
    return symbols;
}

const std::map<char, NxsString> &program_protein_equates() {
    static const std::map<char, NxsString> equates = {{'B', "{DN}"}, {'Z', "{EQ}"}, {'J', "{IL}"},
                                                      {'b', "{DN}"}, {'z', "{EQ}"}, {'j', "{IL}"}};
    return equates;
}
