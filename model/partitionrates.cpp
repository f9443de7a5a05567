// Partition rates of the shared-length partitioned tree.
#include "model/partitionrates.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <vector>

#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/partitions/phylosupertreeplen.h"
#include "utils/checkpoint.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// Fits one rate per partition of a tree whose partitions share branch lengths, and drives the
// optimisation of the whole. Each round fits the partition models in parallel, runs the caller's
// linked steps, then fits the rates and finally the shared lengths. A snapshot precedes each of
// these stages, and a stage that loses too much likelihood is rolled back from it. Rates and
// scores are kept in the tree's part_records, which the parallel loops write one partition per
// iteration.
double wallSeconds() {
    using namespace std::chrono;
    return duration_cast<duration<double>>(steady_clock::now().time_since_epoch()).count();
}

// Everything a losing step may have to take back: rates, partition model parameters, the
// whole lengths (partition lengths follow by mapping) and the partition scores.
struct Snapshot {
    std::vector<double> rates, logl;
    std::vector<std::vector<double>> model_vars;
    DoubleVector lengths;

    // Clears what an earlier stage stored, so one Snapshot object serves all stages of a round.
    void take(PhyloSuperTreePlen &tree) {
        rates.clear();
        logl.clear();
        model_vars.assign(tree.size(), {});
        for (size_t p = 0; p < tree.size(); p++) {
            rates.push_back(tree.part_records[p].rate);
            logl.push_back(tree.part_records[p].logl);
            ModelFactory *factory = tree.at(p)->getModelFactory();
            // One element longer than getNDim(). give_back passes the same buffer to getVariables,
            // so a factory's dimension count must not change between the two calls.
            model_vars[p].assign(factory->getNDim() + 1, 0.0);
            if (factory->getNDim() > 0)
                factory->setVariables(model_vars[p].data());
        }
        lengths.clear();
        tree.saveBranchLengths(lengths);
    }

    void give_back(PhyloSuperTreePlen &tree) {
        for (size_t p = 0; p < tree.size(); p++) {
            // The rates must be back before the lengths are restored below, because the partition
            // lengths are mapped from shared lengths and rates.
            tree.part_records[p].rate = rates[p];
            ModelFactory *factory = tree.at(p)->getModelFactory();
            if (factory->getNDim() > 0) {
                factory->getVariables(model_vars[p].data());
                // The decomposition depends on the parameters just put back and would otherwise
                // still belong to the undone step.
                factory->model->decomposeRateMatrix();
            }
        }
        // restoring the whole lengths remaps every partition
        tree.restoreBranchLengths(lengths);
        tree.parameterChanged(ModelChange::Everything);
        for (size_t p = 0; p < tree.size(); p++)
            tree.part_records[p].logl = logl[p];
    }
};

// The numerical check of one step: the better state is kept, with one warning.
bool stepLoses(const char *check, double new_lh, double old_lh, double tolerance) {
    // With a tolerance of 1.0 and an old score of -5000, -5000.9 is kept and -5001 is undone. A
    // NaN score fails the comparison and so counts as a loss.
    if (new_lh > old_lh - tolerance)
        return false;
    outWarning(std::string(check) + " failed: " + convertDoubleToString(new_lh) + " vs " +
               convertDoubleToString(old_lh) + "; the step is undone");
    return true;
}

} // namespace

double PartitionRates::optimizeGeneRate(double gradient_epsilon) {
    const double nsite = static_cast<double>(tree.getAlnNSite());
    double longest = 0.0;
    {
        // Taken before any rescaling; the longest branch serves only the saturation warning
        // further down.
        std::vector<DoubleVector> lengths(tree.branchNum);
        tree.getBranchLengths(lengths);
        for (const DoubleVector &branch : lengths)
            for (double len : branch)
                longest = std::max(longest, len);
    }
    // Fills cost_order, which the parallel loop uses to turn its counter into a partition index.
    tree.computePartitionOrder();
    const int n = static_cast<int>(tree.size());
#pragma omp parallel for schedule(dynamic, 1) if (tree.num_threads > 1)
    for (int j = 0; j < n; j++) {
        int p = tree.cost_order[j];
        PhyloTree *part = tree.at(p);
        double &rate = tree.part_records[p].rate;
        const double np = static_cast<double>(part->getAlnNSite());
        // The current rate always lies within the search range. With 1000 sites in all and 300 in
        // the partition, the range is 1/300 to 3, but a current rate of 4.2 raises the upper end
        // to 4.2.
        const double upper = std::max(rate, std::floor(nsite / np));
        tree.part_records[p].logl =
            part->optimizeTreeLengthScaling(std::min(rate, 1.0 / np), rate, upper, gradient_epsilon);
    }
    double total = 0.0, weighted = 0.0, equivalents = 0.0;
    for (int p = 0; p < n; p++) {
        total += tree.part_records[p].logl;
        Alignment *aln = tree.at(p)->aln;
        const double np = static_cast<double>(tree.at(p)->getAlnNSite());
        weighted += np * tree.part_records[p].rate;
        // Codon sites count three times here, but only once in the weighted sum.
        equivalents += (tree.codon_mixed && aln->seq_type == PML::SEQ_CODON) ? 3.0 * np : np;
    }
    // Example without codons: 100 sites at rate 2 and 300 at rate 1 give 500 / 400 = 1.25. The
    // rates become 1.6 and 0.8, whose site-weighted mean is 1, and the shared lengths grow by
    // 1.25.
    const double s = weighted / equivalents;
    const ModelSettings settings = model_settings_of(&tree);
    // Warns when the longest branch times s would pass the maximum: with a limit of 10 and a
    // longest branch of 4, from s above 2.5. The first test avoids a division by zero, and the
    // scaling goes ahead either way.
    if (longest > 0.0 && s > settings.max_branch_length / longest)
        outWarning("Too high (saturated) partition rates for proportional partition model!");
    // rates back to mean 1, the whole tree carrying the factor: partition lengths unchanged
    tree.scaleLength(s);
    for (PartitionInfo &record : tree.part_records)
        record.rate *= 1.0 / s;
    // The sum from before the normalisation still holds, since each product of rate and shared
    // length is unchanged.
    return total;
}

int PartitionRates::getNParameters() {
    int count = 0;
    for (PhyloTree *part : tree) {
        ModelFactory *factory = part->getModelFactory();
        count += factory->model->getNDim() + factory->model->getNDimFreq() + factory->site_rate->getNDim();
    }
    // The shared lengths count once for the whole tree, not once per partition.
    count += tree.branchNum;
    if (!tree.rates_fixed)
        count += static_cast<int>(tree.size()) - 1;
    return count;
}

void PartitionRates::writeInfo(std::ostream &out) {
    if (tree.rates_fixed)
        return;
    out << "Partition-specific rates: ";
    for (const PartitionInfo &record : tree.part_records)
        out << " " << record.rate;
    out << std::endl;
}

void PartitionRates::saveCheckpoint(Checkpoint &checkpoint) {
    if (tree.rates_fixed)
        return;
    std::vector<double> rates;
    for (const PartitionInfo &record : tree.part_records)
        rates.push_back(record.rate);
    checkpoint.putVector("part_rates", rates);
}

// Returns false and leaves the current rates alone when they are fixed, not stored, or stored for
// a different number of partitions.
bool PartitionRates::restoreCheckpoint(Checkpoint &checkpoint) {
    if (tree.rates_fixed)
        return false;
    std::vector<double> rates;
    if (!checkpoint.getVector("part_rates", rates) || rates.size() != tree.size())
        return false;
    for (size_t p = 0; p < tree.size(); p++)
        tree.part_records[p].rate = rates[p];
    // The partition lengths still reflect the old rates until they are mapped again.
    tree.mapTrees();
    return true;
}

double PartitionRates::optimizeParameters(int fixed_len, bool write_info, double logl_epsilon,
                                          double gradient_epsilon, const std::function<double(double)> &linked_steps) {
    const ModelSettings settings = model_settings_of(&tree);
    for (PartitionInfo &record : tree.part_records)
        record.logl = 0.0;
    double tree_lh = tree.evaluateTree();
    std::cout << "Initial log-likelihood: " << tree_lh << std::endl;
    const double begin = wallSeconds();
    int step = 1;
    double result = tree_lh;
    const int nparts = static_cast<int>(tree.size());
    Snapshot snapshot;
    // A limit of 1 or less skips the loop and returns the initial score; a limit of 3 allows at
    // most two rounds.
    while (settings.num_param_iterations > 1) {
        // every partition's own model, rates of a rescaled site-rate model folded into the
        // partition rate
        snapshot.take(tree);
        tree.computePartitionOrder();
        // The tolerance tightens as rounds go on: at step 4 with six partitions it is a quarter of
        // gradient_epsilon, and it never falls below a tenth.
        const double part_epsilon = gradient_epsilon / std::min({step, nparts, 10});
        // Threads only raise this flag; the error is reported after the loop, because control must
        // not leave a parallel region from inside.
        bool refused = false;
#pragma omp parallel for schedule(dynamic, 1) if (tree.num_threads > 1)
        for (int j = 0; j < nparts; j++) {
            int p = tree.cost_order[j];
            PhyloTree *part = tree.at(p);
            PartitionInfo &record = tree.part_records[p];
            record.logl = part->getModelFactory()->optimizeParametersOnly(step + 1, part_epsilon, record.logl);
            // A returned 0.0 is taken as no score, so the partition is evaluated as it stands.
            if (record.logl == 0.0)
                record.logl = part->evaluateTree();
            double g = part->getRate()->rescaleRates();
            if (std::fabs(g - 1.0) > 1e-6) {
                if (tree.rates_fixed) {
#pragma omp atomic write
                    refused = true;
                } else {
                    // Lengths and rate take the same factor, so the partition's lengths remain
                    // shared length times rate. With g = 1.2, a rate of 0.5 becomes 0.6.
                    part->scaleLength(g);
                    part->parameterChanged(ModelChange::BranchLengths);
                    record.rate *= g;
                }
            }
        }
        if (refused)
            outError("Unsupported -spj. Please use proportion edge-linked partition model (-spp)");
        double cur_lh = tree.computeLikelihoodFromBuffer();
        if (linked_steps)
            cur_lh = linked_steps(cur_lh);
        if (verbose_mode >= VB_MED)
            std::cout << "LnL after optimizing individual models: " << cur_lh << std::endl;
        // Measured against the score at the start of the round, so the partition fits and the
        // linked steps are judged together.
        if (stepLoses("individual model opt reduces LnL", cur_lh, tree_lh, 1.0)) {
            snapshot.give_back(tree);
            cur_lh = tree.evaluateTree();
        }
        // the partitions' own fits changed their models and lengths
        tree.parameterChanged(ModelChange::Everything);

        // then the partition rates
        if (!tree.rates_fixed) {
            // Taken afresh, so that undoing the rates keeps the model fits accepted just above.
            snapshot.take(tree);
            double before = cur_lh;
            cur_lh = optimizeGeneRate(gradient_epsilon);
            if (verbose_mode >= VB_MED) {
                std::cout << "LnL after optimizing partition-specific rates: " << cur_lh << std::endl;
                writeInfo(std::cout);
            }
            if (stepLoses("partition rate opt reduces LnL", cur_lh, tree_lh, 1.0)) {
                snapshot.give_back(tree);
                cur_lh = before;
            }
        }

        // then the shared branch lengths
        double new_lh = cur_lh;
        // 0 fits every shared branch, with an iteration argument that rises from 2 to 5 over the
        // rounds. 2 fits one common factor between 0.01 and 100, keeping the branches'
        // proportions. Other values leave the lengths alone.
        if (fixed_len == 0 || fixed_len == 2) {
            snapshot.take(tree);
            if (fixed_len == 0) {
                new_lh = tree.optimizeAllBranches(std::min(step + 1, 5), logl_epsilon, 100);
            } else {
                double factor = 1.0;
                tree.optimizeTreeLengthScaling(0.01, factor, 100, gradient_epsilon);
                // Carries the rescaled shared lengths into the partition trees before they are
                // scored.
                tree.mapBranchLen();
                new_lh = tree.evaluateTree();
            }
            if (stepLoses("branch length opt reduces LnL", new_lh, cur_lh, 1.0)) {
                snapshot.give_back(tree);
                new_lh = cur_lh;
            }
        }
        std::cout << "Current log-likelihood at step " << step << ": " << new_lh << std::endl;
        result = new_lh;
        // Tests the size of the change, not its sign: a small loss ends the loop too, while a
        // larger loss within the stages' tolerance leads to another round.
        if (std::fabs(new_lh - tree_lh) < logl_epsilon)
            break;
        step++;
        if (step >= settings.num_param_iterations)
            break;
        tree_lh = new_lh;
    }
    if (write_info)
        writeInfo(std::cout);
    std::cout << "Parameters optimization took " << (step - 1) << " rounds (" << (wallSeconds() - begin) << " sec)"
              << std::endl
              << std::endl;
    return result;
}
