/*
 * Turns a model string with a numbered "+F" into an explicit mixture that repeats the model text
 * once per class with "+FO". The parser edits an upper-case copy and assigns its argument only at
 * the end, so a rejected string keeps its text and its case. The second function runs it over both
 * model strings of the parameters and derives one flag from the two results.
 */
#include "utils/profilemix.h"

#include <algorithm>
#include <cctype>

#include "utils/params.h"
#include "utils/tools.h"

bool parseProfileMixModelStr(std::string &model_str) {
    if (model_str.empty())
        return false;
    std::string s = model_str;
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });

    // Only the text inside the mixture braces is kept.
    size_t mix_pos = s.find("MIX{");
    if (mix_pos != std::string::npos) {
        size_t close_pos = s.rfind('}');
        if (close_pos == std::string::npos || close_pos < mix_pos + 4)
            outError(s + " is not in a correct format");
        s = s.substr(mix_pos + 4, close_pos - mix_pos - 4);
    }

    size_t f_pos = s.find("+F");
    if (f_pos == std::string::npos)
        return false;
    size_t digits_begin = f_pos + 2;
    size_t digits_end = digits_begin;
    while (digits_end < s.size() && std::isdigit(static_cast<unsigned char>(s[digits_end])))
        digits_end++;
    // At most three digits pass, so stoi below always gets a number and cannot overflow.
    size_t num_digits = digits_end - digits_begin;
    if (num_digits < 1 || num_digits > 3)
        return false;
    if (digits_end < s.size() && s[digits_end] != '+' && s[digits_end] != ',' && s[digits_end] != '}')
        return false;
    int num_classes = std::stoi(s.substr(digits_begin, num_digits));
    if (num_classes < 1)
        return false;

    // For example, "lg+f3+g4" gives prefix "LG" and suffix "+G4", hence
    // "MIX{LG+FO,LG+FO,LG+FO}+G4".
    std::string prefix = s.substr(0, f_pos);
    size_t suffix_pos = s.find('+', digits_begin);
    std::string suffix = suffix_pos == std::string::npos ? std::string() : s.substr(suffix_pos);

    std::string result = num_classes != 1 ? "MIX{" : "";
    for (int i = 0; i < num_classes; i++) {
        if (i > 0)
            result += ",";
        result += prefix + "+FO";
    }
    if (num_classes != 1)
        result += "}";
    model_str = result + suffix;
    return true;
}

void parseProfileMix(Params &params) {
    // Two separate statements, because || between the calls would skip the second string once the
    // first was rewritten.
    bool model_rewritten = parseProfileMixModelStr(params.model_name);
    bool joint_rewritten = parseProfileMixModelStr(params.model_joint);
    if (model_rewritten || joint_rewritten)
        params.link_exchange_rates = true;
}
