// Resampled alignments: bootstrap and jackknife samples of sites, gene and block resampling
// (-bsam), the frequency-only samples of the ultrafast bootstrap, and site shuffling.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "utils/gslwrapper.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/shuffle.h"

namespace {

// The integers of a specification; a text that is not such a list ends the run with the
// message of the list reader, or with not_a_list when one is given.
std::vector<int> read_specification_list(const char *text, const char *not_a_list = nullptr) {
    std::vector<int> values;
    try {
        convert_int_vec(text, values);
    } catch (const std::string &message) {
        outError(not_a_list ? std::string(not_a_list) : message);
    }
    return values;
}

// The sites named by a GENE, GENESITE or block specification, in draw order; every draw
// comes from rstream (null: the global stream).
std::vector<int> draw_specified_sites(const char *spec, int nsite, GeneratorStream *rstream, bool frequency_only) {
    std::vector<int> drawn;
    // The two prefixes cannot be confused: after "GENE" one goes on with a comma and the other
    // with "SITE,". A text with neither prefix is read as block pairs below.
    const bool gene_site = starts_with(spec, "GENESITE,");
    const bool gene = !gene_site && starts_with(spec, "GENE,");
    if (gene || gene_site) {
        // Skips the prefix, 9 characters for "GENESITE," and 5 for "GENE,", so that only the
        // numbers reach the list reader.
        const std::vector<int> lengths = read_specification_list(spec + (gene_site ? 9 : 5));
        std::vector<int> starts;
        int total = 0;
        // Turns the lengths into 0-based start sites: lengths 100, 50, 30 give starts 0, 100, 150.
        // Genes lie end to end from site 0, and sites beyond their sum are never drawn.
        for (int length : lengths) {
            if (length <= 0)
                outError("Gene lengths in bootstrap specification must be positive");
            starts.push_back(total);
            total += length;
        }
        if (total > nsite)
            outError("Sum of lengths exceeded alignment length");
        const int ngenes = static_cast<int>(lengths.size());
        // Draws as many genes as are listed, with replacement, so the number of sites can differ
        // from nsite: with lengths 100 and 50, drawing the second gene twice gives 100 sites. GENE
        // copies the sites of the gene in order, while GENESITE draws again within it and so uses
        // one more random number per site.
        for (int g = 0; g < ngenes; g++) {
            const int gene_id = random_int(ngenes, rstream);
            const int start = starts[gene_id], length = lengths[gene_id];
            for (int k = 0; k < length; k++)
                drawn.push_back(gene_site ? start + random_int(length, rstream) : start + k);
        }
        return drawn;
    }
    const std::vector<int> blocks =
        read_specification_list(spec, frequency_only ? "-bsam not allowed for non-partition model" : nullptr);
    // Must come before the loops below, which read blocks[k + 1] for each even k.
    if (blocks.size() % 2 != 0)
        outError("Bootstrap specification length is not divisible by 2");
    for (size_t k = 0; k < blocks.size(); k += 2)
        if (blocks[k] <= 0 || blocks[k + 1] <= 0)
            outError("Block lengths and sizes in bootstrap specification must be positive");
    int start = 0;
    // Each pair is a block length and the number of sites to draw from that block. The pairs 100,
    // 80 and 50, 60 draw 80 sites from 0 to 99, then 60 from 100 to 149.
    for (size_t k = 0; k < blocks.size(); k += 2) {
        const int length = blocks[k], size = blocks[k + 1];
        if (start + length > nsite)
            outError("Sum of lengths exceeded alignment length");
        for (int d = 0; d < size; d++)
            drawn.push_back(start + random_int(length, rstream));
        start += length;
    }
    return drawn;
}

} // namespace

// Fills this alignment with sites drawn from aln. When pattern_freq is given, it receives one
// count per pattern of aln, not per pattern of the new alignment.
void Alignment::createBootstrapAlignment(Alignment *aln, std::vector<int> *pattern_freq, const char *spec) {
    if (aln->isSuperAlignment())
        outError("Internal error: ", "createBootstrapAlignment");
    // Resampling an alignment into itself starts from a copy of the source.
    std::unique_ptr<Alignment> own_copy;
    if (aln == this) {
        own_copy.reset(new Alignment());
        own_copy->seq_names = seq_names;
        own_copy->copyDerivationHeader(this, 0);
        static_cast<std::vector<Pattern> &>(*own_copy) = *this;
        own_copy->site_to_pattern = site_to_pattern;
        own_copy->pattern_lookup = pattern_lookup;
        // Swapped rather than copied: the frequency rows are raw pointers, so they move to the
        // copy and this alignment starts with an empty list.
        own_copy->site_state_freq.swap(site_state_freq);
        aln = own_copy.get();
    }
    seq_names = aln->seq_names;
    const int nsite = aln->getNSite();
    copyDerivationHeader(aln, nsite);
    {
        QuietVerbosity quiet;
        if (pattern_freq)
            pattern_freq->assign(aln->getNPattern(), 0);
        // Rows are looked up by source pattern number in enter_site, which needs exactly one row
        // per pattern.
        const bool site_specific = !aln->site_state_freq.empty();
        if (site_specific && (aln->site_state_freq.size() != aln->size() || spec))
            outError("Unsupported bootstrap feature, pls contact the developers");
        if (settings.jackknife_prop > 0.0 && spec)
            outError("Unsupported jackknife with sampling ", spec);

        int position = 0;
        // Enters one source site at the next position.
        auto enter_site = [&](int source_site) {
            // A specification may draw more sites than the map has entries, so the map grows one
            // entry at a time.
            if (position >= static_cast<int>(site_to_pattern.size()))
                site_to_pattern.resize(position + 1, -1);
            const int ptn = aln->site_to_pattern[source_site];
            Pattern pat = aln->at(ptn);
            const size_t old_size = size();
            addPattern(pat, position, 1);
            // addPattern enlarges the alignment only for a column not seen before. Adding a row at
            // just that moment keeps row i with pattern i, which the assertion at the end checks.
            if (site_specific && size() > old_size) {
                site_state_freq.push_back(copySiteFreqRow(aln->site_state_freq[ptn]));
            }
            if (pattern_freq)
                (*pattern_freq)[ptn]++;
            position++;
        };
        if (!spec) {
            std::vector<int> site_count;
            random_resampling(nsite, settings.jackknife_prop, site_count);
            // Sites are entered in source order, repeated by their count: counts 2, 0, 1 give the
            // sites 0, 0, 2.
            for (int site = 0; site < nsite; site++)
                for (int k = 0; k < site_count[site]; k++)
                    enter_site(site);
        } else {
            for (int site : draw_specified_sites(spec, nsite, nullptr, false))
                enter_site(site);
        }
        // Cuts off entries that no drawn site has filled, as when fewer sites than nsite were
        // drawn.
        site_to_pattern.resize(position);
        if (site_specific) {
            // Since row i belongs to pattern i, the map from site to pattern also serves as the
            // map from site to row.
            site_freq_index = site_to_pattern;
            ASSERT(site_state_freq.size() == size());
        }
    }
    countConstSite();
}

// Counts into a scratch array through the pointer version, then replaces the whole content of
// pattern_freq. The null stream selects the global generator.
void Alignment::createBootstrapAlignment(std::vector<int> &pattern_freq, const char *spec) {
    pattern_freq.resize(getNPattern(), 0);
    std::vector<int> counts(getNPattern(), 0);
    createBootstrapAlignment(counts.data(), spec, nullptr);
    pattern_freq.assign(counts.begin(), counts.end());
}

// Computes only how often each pattern is drawn and builds no new columns. The caller provides
// room for getNPattern() integers, and they are zeroed here before any counting.
void Alignment::createBootstrapAlignment(int *pattern_freq, const char *spec, GeneratorStream *rstream) {
    const int nptn = getNPattern();
    const int nsite = getNSite();
    const double jackknife_prop = settings.jackknife_prop;
    for (int p = 0; p < nptn; p++)
        pattern_freq[p] = 0;
    if (jackknife_prop > 0.0 && spec)
        outError("Unsupported jackknife with ", spec);

    // With 1000 sites this path is taken for up to 125 patterns. Jackknife is kept out because the
    // multinomial draw hands out exactly nsite sites. The paths use random numbers differently, so
    // moving the limit changes the samples a seed produces.
    if (!spec && jackknife_prop == 0.0 && nptn <= (nsite >> 3)) {
        // Few distinct patterns: one multinomial draw over the patterns.
        std::vector<double> prob(nptn);
        // The weights are the plain pattern frequencies and are not scaled to sum to one here.
        for (int p = 0; p < nptn; p++)
            prob[p] = (*this)[p].frequency;
        std::vector<unsigned int> drawn(nptn, 0);
        gsl_ran_multinomial(nptn, nsite, prob.data(), drawn.data(), rstream);
        int sum = 0;
        for (int p = 0; p < nptn; p++) {
            pattern_freq[p] = static_cast<int>(drawn[p]);
            sum += pattern_freq[p];
        }
        ASSERT(sum == nsite);
        return;
    }
    if (!spec) {
        std::vector<int> site_count;
        // Draws a count for each site, then adds it to the pattern of that site, so sites sharing
        // a pattern pool their counts.
        random_resampling(nsite, jackknife_prop, site_count, rstream);
        for (int site = 0; site < nsite; site++)
            pattern_freq[site_to_pattern[site]] += site_count[site];
        return;
    }
    if (starts_with(spec, "SCALE=")) {
        double scale = 0.0;
        try {
            scale = convert_double(spec + 6);
        } catch (const std::string &message) {
            outError(message);
        }
        // The sample size is rounded to the nearest integer, halves away from zero: 1001 sites at
        // scale 0.5 give 501 draws. Each draw picks one of all nsite sites with replacement.
        const int num_draws = static_cast<int>(std::round(nsite * scale));
        for (int d = 0; d < num_draws; d++)
            pattern_freq[site_to_pattern[random_int(nsite, rstream)]]++;
        return;
    }
    for (int site : draw_specified_sites(spec, nsite, rstream, true))
        pattern_freq[site_to_pattern[site]]++;
}

// Permutes only the map from site to pattern. Each pattern keeps its number of sites, so the
// stored pattern frequencies still hold.
void Alignment::shuffleAlignment() {
    if (isSuperAlignment())
        outError("Internal error: ", "shuffleAlignment");
    my_random_shuffle(site_to_pattern.begin(), site_to_pattern.end());
}
