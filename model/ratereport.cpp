// The rate section of the report, for one tree.
#include "model/ratereport.h"

#include <iomanip>
#include <ostream>
#include <vector>

#include "model/modelfactory.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"

// The report takes its proportions from one of two sources: the model's own category
// probabilities, or the share of sites assigned to each category.
void reportRateHeterogeneity(std::ostream &out, PhyloTree &tree) {
    RateHeterogeneity *rate = tree.getRate();
    ModelFactory *factory = tree.getModelFactory();
    bool continuous = factory && factory->continuous_gamma;
    if (continuous)
        out << "Model of rate heterogeneity: Continuous Gamma" << std::endl;
    else
        out << "Model of rate heterogeneity: " << rate->full_name << std::endl;
    rate->writeInfo(out);
    int ncat = rate->getNDiscreteRate();
    double p_invar = rate->getPInvar();
    // A single category without invariable sites gets no table.
    if (ncat > 1 || p_invar > 0.0) {
        out << std::endl << " Category  Relative_rate  Proportion" << std::endl;
        if (p_invar > 0.0)
            out << "  0         0              " << p_invar << std::endl;
        std::vector<double> prop(ncat, 0.0);
        size_t npattern = tree.getAlnNPattern();
        // Shares can be counted only if the patterns carry categories. Pattern 0 stands for all of
        // them, and npattern is tested first so that it is not queried in an empty alignment.
        bool from_model = rate->getGammaShape() > 0.0 || npattern == 0 || rate->getPtnCat(0) < 0;
        if (from_model) {
            for (int k = 0; k < ncat; k++)
                prop[k] = rate->getProp(k);
        } else {
            const int *converted = tree.getConvertedSequenceFrequencies();
            for (size_t p = 0; p < npattern; p++) {
                int cat = rate->getPtnCat(static_cast<int>(p));
                // a pattern without a category has no share to add to any category
                if (cat < 0 || cat >= ncat)
                    continue;
                prop[cat] += converted ? converted[p] : tree.aln->at(p).frequency;
            }
            // Divides by all sites, including those of skipped patterns, so the shares can add up
            // to less than 1. With 10 sites, 6 in the first category and 3 in the second, they are
            // 0.6 and 0.3.
            for (int k = 0; k < ncat; k++)
                prop[k] /= tree.getAlnNSite();
        }
        // Rows are numbered from 1 because 0 denotes the invariable sites. Continuous Gamma prints
        // none.
        if (factory && !continuous)
            for (int k = 0; k < ncat; k++)
                out << "  " << k + 1 << "         " << std::left << std::setw(14) << rate->getRate(k) << " "
                    << prop[k] << std::endl;
        if (rate->isGammaRate())
            out << "Relative rates are computed as " << (rate->isGammaRate() == 1 ? "MEDIAN" : "MEAN")
                << " of the portion of the Gamma distribution falling in the category." << std::endl;
    }
    out << std::endl;
}
