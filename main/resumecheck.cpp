/*
 * Every setting is turned into text and held against the text stored under its key in one struct
 * of the checkpoint. Differences in the alignment are gathered first, then those in the options,
 * into a single refusal message; when there are none, both tables are written back as the record
 * for the next start. Names and columns enter as hashes fed in order, so reordered taxa or sites
 * count as another alignment.
 */
#include "main/resumecheck.h"

#include <limits>
#include <vector>

#include "alignment/alignment.h"
#include "alignment/superalignment.h"
#include "utils/checkpoint.h"
#include "utils/params.h"

const char ANALYSIS_STRUCT[] = "Analysis";

namespace {

// 64-bit FNV-1a, fed piece by piece.
class Hash {
public:
    // The state carries over between calls, so two calls on raw bytes give the same value as one
    // call on the joined bytes; a boundary has to be fed in by the caller.
    void add(const void *data, size_t size) {
        const unsigned char *bytes = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < size; ++i) {
            value ^= bytes[i];
            value *= 1099511628211ULL;
        }
    }
    void add(const std::string &text) {
        add(text.data(), text.size());
        add("\n", 1); // "ab","c" and "a","bc" differ
    }
    uint64_t value = 14695981039346656037ULL;
};

// Named apart from std::quoted, which argument-dependent lookup would otherwise prefer for a
// non-const string wherever <iomanip> is visible.
static std::string orNone(const std::string &text) { return text.empty() ? std::string("none") : text; }

// One recorded setting: its stored text against this run's.
struct Setting {
    // Renaming a key makes the value recorded under the old name go unnoticed, and compare then
    // skips that setting.
    const char *key;
    std::string what; // how the message names it
    std::string now;
};

} // namespace

uint64_t taxon_names_hash(Alignment &alignment) {
    Hash hash;
    for (int i = 0; i < alignment.getNSeq(); ++i)
        hash.add(alignment.getSeqName(i));
    return hash.value;
}

uint64_t sequences_hash(Alignment &alignment) {
    if (alignment.isSuperAlignment()) {
        // the columns live in the partitions
        Hash hash;
        for (Alignment *part : static_cast<SuperAlignment &>(alignment).partitions) {
            uint64_t value = sequences_hash(*part);
            // Each part adds a fixed eight bytes, so no separator is needed, and the order of the
            // partitions counts.
            hash.add(&value, sizeof(value));
        }
        return hash.value;
    }
    std::vector<int> site_pattern;
    alignment.getSitePatternIndex(site_pattern);
    Hash hash;
    // A pattern is fed once for each site that has it: indices 0, 1, 0 feed column 0 twice, so the
    // hash follows the sites and not the stored patterns.
    for (int pattern : site_pattern) {
        const Pattern &column = alignment[pattern];
        hash.add(column.data(), column.size() * sizeof(column[0]));
    }
    return hash.value;
}

void check_resumed_run(const Params &params, Alignment &alignment, Checkpoint &checkpoint) {
    const std::vector<Setting> alignment_settings = {
        {"taxa", "another alignment (number of taxa", std::to_string(alignment.getNSeq())},
        {"taxon_names", "another alignment (taxon names", std::to_string(taxon_names_hash(alignment))},
        {"sites", "another alignment (number of sites", std::to_string(alignment.getNSite())},
        {"sequences", "another alignment (sequences", std::to_string(sequences_hash(alignment))},
    };
    const std::vector<Setting> option_settings = {
        {"sequence_type", "another sequence type (-st", params.sequence_type ? params.sequence_type : ""},
        {"model", "another model (-m", params.model_name},
        {"ultrafast_bootstrap", "another number of ultrafast bootstrap replicates (-B",
         std::to_string(params.gbo_replicates)},
        {"bootstrap", "another number of bootstrap replicates (-b", std::to_string(params.num_bootstrap_samples)},
        {"runs", "another number of independent runs (--runs", std::to_string(params.num_runs)},
    };
    // the counts and names are shown; hashes only say that they differ
    auto shown = [](const Setting &setting) {
        const std::string key = setting.key;
        return key != "taxon_names" && key != "sequences";
    };

    checkpoint.startStruct(ANALYSIS_STRUCT);
    std::string differences;
    // an alignment is named once, by its first difference; every option that differs is named
    auto compare = [&](const std::vector<Setting> &settings, bool first_only) {
        for (const Setting &setting : settings) {
            std::string stored;
            // A key without a stored value is no difference, so a checkpoint with no record yet
            // passes and gets one below.
            if (!checkpoint.getString(setting.key, stored) || stored == setting.now)
                continue;
            differences += differences.empty() ? "" : ", ";
            // The text leaves a parenthesis open for the values: 2000 against a stored 1000 ends
            // as "(-B 2000 where the checkpoint has 1000)", while a hash closes it at once.
            differences += setting.what;
            if (shown(setting))
                differences += " " + orNone(setting.now) + " where the checkpoint has " + orNone(stored);
            differences += ")";
            if (first_only)
                break;
        }
    };
    compare(alignment_settings, true);
    if (!params.force_unfinished)
        compare(option_settings, false);
    if (!differences.empty()) {
        checkpoint.endStruct();
        checkpoint.refuseOtherRun(differences);
    }
    // Options changed under force_unfinished are recorded here too, so the next start is compared
    // with the new values.
    for (const std::vector<Setting> *settings : {&alignment_settings, &option_settings})
        for (const Setting &setting : *settings)
            checkpoint.put(setting.key, setting.now);
    checkpoint.endStruct();
}
