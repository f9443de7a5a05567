/*
 * Stores the translation tables as constant strings and finds them by number. Callers either ask
 * getGeneticCode for one table or walk GENETIC_CODE_NUMBERS up to GENETIC_CODE_COUNT and look up
 * each number, as the builder of the codon state spaces does. A new table therefore needs three
 * matching edits: the string, its entry in the number list and its case in the switch.
 */
#include "phylo-yaml/geneticcode.h"

namespace {

// 1: Standard
const char genetic_code1[] = "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSS*CWCLFLF";
// 2: Vertebrate mitochondrial
const char genetic_code2[] = "KNKNTTTT*S*SMIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF";
// 3: Yeast mitochondrial
const char genetic_code3[] = "KNKNTTTTRSRSMIMIQHQHPPPPRRRRTTTTEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF";
// 4: Mold, protozoan and coelenterate mitochondrial; mycoplasma and spiroplasma
const char genetic_code4[] = "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF";
// 5: Invertebrate mitochondrial
const char genetic_code5[] = "KNKNTTTTSSSSMIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF";
// 6: Ciliate, dasycladacean and hexamita nuclear
const char genetic_code6[] = "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVVQYQYSSSS*CWCLFLF";
// 9: Echinoderm and flatworm mitochondrial
const char genetic_code9[] = "NNKNTTTTSSSSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF";
// 10: Euplotid nuclear
const char genetic_code10[] = "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSCCWCLFLF";
// 11: Bacterial, archaeal and plant plastid
const char genetic_code11[] = "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSS*CWCLFLF";
// 12: Alternative yeast nuclear
const char genetic_code12[] = "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLSLEDEDAAAAGGGGVVVV*Y*YSSSS*CWCLFLF";
// 13: Ascidian mitochondrial
const char genetic_code13[] = "KNKNTTTTGSGSMIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF";
// 14: Alternative flatworm mitochondrial
const char genetic_code14[] = "NNKNTTTTSSSSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVVYY*YSSSSWCWCLFLF";
// 15: Blepharisma nuclear
const char genetic_code15[] = "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*YQYSSSS*CWCLFLF";
// 16: Chlorophycean mitochondrial
const char genetic_code16[] = "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*YLYSSSS*CWCLFLF";
// 21: Trematode mitochondrial
const char genetic_code21[] = "NNKNTTTTSSSSMIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF";
// 22: Scenedesmus obliquus mitochondrial
const char genetic_code22[] = "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*YLY*SSS*CWCLFLF";
// 23: Thraustochytrium mitochondrial
const char genetic_code23[] = "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSS*CWC*FLF";
// 24: Rhabdopleuridae mitochondrial
const char genetic_code24[] = "KNKNTTTTSSKSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSWCWCLFLF";
// 25: Candidate division SR1 and gracilibacteria
const char genetic_code25[] = "KNKNTTTTRSRSIIMIQHQHPPPPRRRRLLLLEDEDAAAAGGGGVVVV*Y*YSSSSGCWCLFLF";

} // namespace

// Each number here must have a case in getGeneticCode, since build_state_spaces makes a
// std::string from the result and that must not be null. The order here is also the order of the
// codon spaces in the YAML text. The header's extern declarations give these constants external
// linkage; a namespace-scope const would otherwise be local to this file.
const int GENETIC_CODE_NUMBERS[] = {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25};
// Computed here because the header declares the array without a size, so sizeof cannot be applied
// to it elsewhere. It follows the list by itself and is 19 now.
const int GENETIC_CODE_COUNT = sizeof(GENETIC_CODE_NUMBERS) / sizeof(GENETIC_CODE_NUMBERS[0]);

// The pointer refers to a string constant, valid for the whole run and not to be freed. For
// example, TGA is entry 3 x 16 + 2 x 4 + 0 = 56, which is a stop in table 1 but W in table 2.
const char *getGeneticCode(int table_number) {
    switch (table_number) {
    case 1:
        return genetic_code1;
    case 2:
        return genetic_code2;
    case 3:
        return genetic_code3;
    case 4:
        return genetic_code4;
    case 5:
        return genetic_code5;
    case 6:
        return genetic_code6;
    case 9:
        return genetic_code9;
    case 10:
        return genetic_code10;
    // Holds the same letters as table 1, so translating with either gives the same result.
    case 11:
        return genetic_code11;
    case 12:
        return genetic_code12;
    case 13:
        return genetic_code13;
    case 14:
        return genetic_code14;
    case 15:
        return genetic_code15;
    case 16:
        return genetic_code16;
    case 21:
        return genetic_code21;
    case 22:
        return genetic_code22;
    case 23:
        return genetic_code23;
    case 24:
        return genetic_code24;
    case 25:
        return genetic_code25;
    // Reached for the gaps in the numbering as well, such as 7, 8 and 17 to 20.
    default:
        return nullptr;
    }
}
