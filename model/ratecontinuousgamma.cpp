/*
 * Stores, reports and checkpoints the shape of a Gamma distribution and draws random site rates
 * from it. The class with invariable sites hands its checkpoint and report calls first to
 * RateInvar and then to RateContinuousGamma, so the proportion comes before the shape in its
 * output.
 */
#include "model/ratecontinuousgamma.h"

#include <algorithm>
#include <iostream>

#include "utils/random.h"

RateContinuousGamma::RateContinuousGamma(double shape) : RateHeterogeneity(), gamma_shape(shape) {}

void RateContinuousGamma::startCheckpoint() { attachedCheckpoint->startStruct("RateContinuousGamma"); }

// startCheckpoint is virtual: for an object with invariable sites this puts the shape into the
// struct "RateGammaInvar".
void RateContinuousGamma::saveCheckpoint() {
    startCheckpoint();
    attachedCheckpoint->put("gamma_shape", gamma_shape);
    endCheckpoint();
    RateHeterogeneity::saveCheckpoint();
}

void RateContinuousGamma::restoreCheckpoint() {
    RateHeterogeneity::restoreCheckpoint();
    startCheckpoint();
    // The upper limit follows a current shape above 1000: with 2500 set, stored values up to 2500
    // are in range.
    attachedCheckpoint->getChecked("gamma_shape", gamma_shape, 1e-6, std::max(1000.0, gamma_shape));
    endCheckpoint();
}

void RateContinuousGamma::getSiteSpecificRates(std::vector<double> &site_rates, int nsites,
                                               std::minstd_rand0 &generator) {
    if (nsites <= 0)
        return;
    if ((int)site_rates.size() < nsites)
        site_rates.resize(nsites);
    // Shape 0.5 gives scale 2, hence mean 0.5 * 2 = 1 and variance 0.5 * 4 = 2; a larger shape
    // draws the rates closer to 1.
    std::gamma_distribution<double> gamma(gamma_shape, 1.0 / gamma_shape);
    for (int i = 0; i < nsites; i++)
        site_rates[i] = gamma(generator);
}

void RateContinuousGamma::writeInfo(std::ostream &out) { out << "Gamma shape alpha: " << gamma_shape << std::endl; }

void RateContinuousGamma::writeParameters(std::ostream &out) { out << "\t" << gamma_shape; }

RateContinuousGammaInvar::RateContinuousGammaInvar(double shape, double p_invar)
    : RateHeterogeneity(), RateInvar(p_invar), RateContinuousGamma(shape) {}

void RateContinuousGammaInvar::startCheckpoint() { attachedCheckpoint->startStruct("RateGammaInvar"); }

void RateContinuousGammaInvar::saveCheckpoint() {
    RateInvar::saveCheckpoint();
    RateContinuousGamma::saveCheckpoint();
}

void RateContinuousGammaInvar::restoreCheckpoint() {
    RateInvar::restoreCheckpoint();
    RateContinuousGamma::restoreCheckpoint();
}

std::string RateContinuousGammaInvar::getNameParams() { return RateInvar::getNameParams() + name; }

void RateContinuousGammaInvar::writeInfo(std::ostream &out) {
    RateInvar::writeInfo(out);
    RateContinuousGamma::writeInfo(out);
}

void RateContinuousGammaInvar::writeParameters(std::ostream &out) {
    RateInvar::writeParameters(out);
    RateContinuousGamma::writeParameters(out);
}

void RateContinuousGammaInvar::getSiteSpecificRates(std::vector<double> &site_rates, int nsites,
                                                    std::minstd_rand0 &generator) {
    if (nsites <= 0)
        return;
    if ((int)site_rates.size() < nsites)
        site_rates.resize(nsites);
    std::gamma_distribution<double> gamma(gamma_shape, 1.0 / gamma_shape);
    for (int i = 0; i < nsites; i++) {
        double u = random_double();
        // With p_invar 0.2 the other sites average 1 / 0.8 = 1.25, and 0.8 * 1.25 brings the mean
        // over all sites back to 1.
        site_rates[i] = u < p_invar ? 0.0 : gamma(generator) / (1.0 - p_invar);
    }
}
