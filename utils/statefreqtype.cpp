/*
 * Maps four-digit tying codes to frequency types and back through one table. Parsing first
 * renumbers the caller's string in place, so the table needs just the canonical spelling of each
 * pattern. The reverse lookup reads the same rows.
 */
#include "utils/statefreqtype.h"

#include <cctype>

namespace {

struct DigitCode {
    const char *digits;
    StateFreqType type;
};

const DigitCode CANONICAL_CODES[] = {
    {"1111", FREQ_EQUAL}, {"1234", FREQ_ESTIMATE}, {"1112", FREQ_1112}, {"1121", FREQ_1121},
    {"1211", FREQ_1211},  {"1222", FREQ_1222},     {"1122", FREQ_1122}, {"1212", FREQ_1212},
    {"1221", FREQ_1221},  {"1123", FREQ_1123},     {"1213", FREQ_1213}, {"1231", FREQ_1231},
    {"1223", FREQ_1223},  {"1232", FREQ_1232},     {"1233", FREQ_1233}};

} // namespace

const char *canonicalFreqDigits(StateFreqType freq_type) {
    // FREQ_EQUAL and FREQ_ESTIMATE have rows in the table too, but their values lie below
    // FREQ_1112, so they give null here.
    if (freq_type < FREQ_1112 || freq_type > FREQ_1233)
        return nullptr;
    for (const DigitCode &entry : CANONICAL_CODES)
        if (entry.type == freq_type)
            return entry.digits;
    return nullptr;
}

StateFreqType parseStateFreqDigits(std::string &code) {
    bool good = code.size() == 4;
    for (char c : code)
        good = good && std::isdigit(static_cast<unsigned char>(c));
    if (!good)
        throw std::string("Use -f <c | o | u | q | ry | ws | mk | <digit><digit><digit><digit>>");

    // Renumber: new_digit[d] is the canonical digit given to the original digit d.
    char new_digit[10] = {0};
    char next = '1';
    for (char &c : code) {
        int d = c - '0';
        // Zero marks a digit not met yet; the stored values are characters from '1' up. "7077"
        // becomes "1211".
        if (!new_digit[d])
            new_digit[d] = next++;
        c = new_digit[d];
    }
    for (const DigitCode &entry : CANONICAL_CODES)
        if (code == entry.digits)
            return entry.type;
    throw std::string("Unrecognized canonical digits - Can't happen");
}
