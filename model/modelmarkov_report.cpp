// How a ModelMarkov describes itself: its model string with fitted parameters in braces, and
// the readable block of its rates and frequencies.
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "model/modeldna.h"
#include "model/modelmarkov.h"
#include "model/modelmixture.h"
#include "utils/params.h"

namespace {

const char *const REVERSIBLE_DNA_PAIRS[] = {"A-C", "A-G", "A-T", "C-G", "C-T", "G-T"};
const char *const NONREVERSIBLE_DNA_PAIRS[] = {"A-C", "A-G", "A-T", "C-A", "C-G", "C-T",
                                               "G-A", "G-C", "G-T", "T-A", "T-C", "T-G"};
const char BOUNDARY_WARNING[] = "Warning! Some parameters hit the boundaries";

} // namespace

void ModelMarkov::writeValueList(std::ostream &out, const double *values, int count) {
    out << "{";
    for (int i = 0; i < count; i++) {
        if (i > 0)
            out << ",";
        out << values[i];
    }
    out << "}";
}

namespace {

// Every item of a list of given values is written out (a number, a free mark "?", a bound
// "<0.8"), none names a distribution to draw from.
bool values_written_out(const std::string &text) {
    std::string item;
    std::istringstream items(text);
    const char separator = text.find('/') != std::string::npos ? '/' : ',';
    while (std::getline(items, item, separator)) {
        if (item == "?" || item == "equalrate")
            continue;
        if (!item.empty() && (item[0] == '<' || item[0] == '>'))
            item.erase(0, 1);
        char *end = nullptr;
        std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0')
            return false;
    }
    return true;
}

} // namespace

void ModelMarkov::nameGivenValues(const std::string &text) {
    if (!given_values_kept)
        return;
    if (values_written_out(text)) {
        given_values = text;
        return;
    }
    // values drawn from a distribution: the text would draw others, the model's name writes
    // the values it holds
    const std::string with_values = getNameParams(true);
    const std::string::size_type open = name.size();
    if (with_values.compare(0, open, name) != 0 || open >= with_values.size() || with_values[open] != '{')
        return;
    const std::string::size_type close = findCloseBracket(with_values, open);
    if (close != std::string::npos)
        given_values = with_values.substr(open + 1, close - open - 1);
}

std::string ModelMarkov::nameWithGivenValues() const {
    return given_values.empty() ? name : name + "{" + given_values + "}";
}

std::string ModelMarkov::getName() {
    // "+FQ" goes without saying only where the name alone means equal frequencies (JC, K2P,
    // SYM, ...): given back without it, TPM2u or GTR would count theirs from the data
    bool full = true;
    if (getFreqType() == FREQ_EQUAL && isDNA()) {
        std::string long_name, rate_type;
        StateFreqType named_freq;
        getDNAModelInfo(name, long_name, rate_type, named_freq);
        full = named_freq != FREQ_EQUAL;
    }
    // user-defined DNA frequencies are the given values ("+FU" alone would name a
    // definition U); protein and codon models have their own under that type, so theirs
    // are written only where values were given
    if (getFreqType() == FREQ_USER_DEFINED && (isDNA() || user_frequencies) && state_freq) {
        std::ostringstream text;
        text.precision(10);
        text << nameWithGivenValues() << "+F";
        writeValueList(text, state_freq, num_states);
        return text.str();
    }
    return nameWithGivenValues() + freqTypeString(getFreqType(), dataType(), full);
}

std::string ModelMarkov::getNameParams(bool show_fixed_params) {
    std::ostringstream retname;
    retname << name;
    if (!parameters_fixed)
        writeValueList(retname, rates, getNumRateEntries());
    getNameParamsFreq(retname);
    return retname.str();
}

void ModelMarkov::getNameParamsFreq(std::ostream &retname) {
    // The unrestricted model's frequencies follow from its rates.
    if (name == "UNREST")
        return;
    retname << freqTypeString(freq_type, dataType(), true);
    if (parameters_fixed)
        return;
    if (freq_type == FREQ_EMPIRICAL || freq_type == FREQ_ESTIMATE || (freq_type == FREQ_USER_DEFINED && isDNA()))
        writeValueList(retname, state_freq, num_states);
}

void ModelMarkov::writeInfo(std::ostream &out) {
    if (isReversible()) {
        if (num_states == 4) {
            report_rates(out, "Rate parameters", rates);
            report_state_freqs(out);
        } else if (num_states == 2) {
            report_state_freqs(out);
        }
    } else if (num_states == 4) {
        report_rates(out, "Substitution rates", rates);
        report_state_freqs(out, state_freq);
    }
}

void ModelMarkov::report_rates(std::ostream &out, std::string title, double *r) {
    out.precision(5);
    int num_values;
    if (isReversible()) {
        if (num_states != 4)
            return;
        num_values = 6;
        out << title << ":";
        for (int i = 0; i < num_values; i++)
            out << "  " << REVERSIBLE_DNA_PAIRS[i] << ": " << r[i];
        out << std::endl;
    } else {
        num_values = 12;
        out << title << ":" << std::endl;
        for (int i = 0; i < num_values; i++) {
            out << "  " << NONREVERSIBLE_DNA_PAIRS[i] << ": " << r[i];
            if (i % 6 == 5)
                out << std::endl;
        }
    }
    for (int i = 0; i < num_values; i++)
        if (r[i] <= 1e-4 || r[i] >= 100.0) {
            out << BOUNDARY_WARNING << std::endl;
            break;
        }
}

void ModelMarkov::report_state_freqs(std::ostream &out, double *custom_state_freq) {
    double *f = custom_state_freq ? custom_state_freq : state_freq;
    const double min_freq = settings().min_state_freq;
    if (num_states == 4) {
        out.precision(3);
        out << "Base frequencies:";
        const char labels[] = "ACGT";
        for (int i = 0; i < 4; i++)
            out << "  " << labels[i] << ": " << f[i];
        out << std::endl;
    } else if (num_states == 2) {
        out.precision(3);
        out << "State frequencies:";
        for (int i = 0; i < 2; i++)
            out << "  " << i << ": " << f[i];
        out << std::endl;
    } else {
        return;
    }
    for (int i = 0; i < num_states; i++)
        if (f[i] <= min_freq) {
            out << BOUNDARY_WARNING << std::endl;
            break;
        }
}
