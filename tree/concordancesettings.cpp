/*
 * Copies the concordance options field by field out of Params; out_prefix is copied only as a
 * pointer, so the text it points to must outlive the settings.
 */
#include "tree/concordancesettings.h"

#include "utils/params.h"

ConcordanceSettings ConcordanceSettings::fromParams(const Params &params) {
    ConcordanceSettings s;
    s.out_prefix = params.out_prefix;
    s.newick_extended_format = params.newick_extended_format;
    s.site_concordance = params.site_concordance;
    s.site_concordance_type = params.site_concordance_type;
    s.site_concordance_partition = params.site_concordance_partition;
    s.print_cf_quartets = params.print_cf_quartets;
    s.print_df1_trees = params.print_df1_trees;
    return s;
}
