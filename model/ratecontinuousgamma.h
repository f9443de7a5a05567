// Continuous Gamma site rates for the simulator (+GC): one rate per site drawn from the Gamma
// distribution with shape alpha and mean 1, optionally with invariable sites (rate 0 with
// probability p_invar, the other draws scaled by 1/(1 - p_invar)). Neither is optimised nor
// used by the likelihood code.
#ifndef MORVANE_MODEL_RATECONTINUOUSGAMMA_H
#define MORVANE_MODEL_RATECONTINUOUSGAMMA_H

#include <vector>

#include "model/rateinvar.h"
#include "utils/random.h"

class RateContinuousGamma : virtual public RateHeterogeneity {
public:
    explicit RateContinuousGamma(double shape);
    virtual ~RateContinuousGamma() {}

    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    virtual double getGammaShape() override { return gamma_shape; }
    virtual void setGammaShape(double shape) override { gamma_shape = shape; }
    // One Gamma(alpha, scale 1/alpha) draw per site from the simulator's generator into
    // site_rates[0..nsites-1]; the vector grows to nsites when it is shorter.
    virtual void getSiteSpecificRates(std::vector<double> &site_rates, int nsites, MinimalStandardEngine &generator);
    virtual void writeInfo(std::ostream &out) override;
    virtual void writeParameters(std::ostream &out) override;

    double gamma_shape;
};

class RateContinuousGammaInvar : public RateInvar, public RateContinuousGamma {
public:
    RateContinuousGammaInvar(double shape, double p_invar);
    virtual ~RateContinuousGammaInvar() {}

    // Struct "RateGammaInvar", as the discrete +I+G model.
    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    virtual std::string getNameParams() override;
    virtual void writeInfo(std::ostream &out) override;
    virtual void writeParameters(std::ostream &out) override;
    virtual void setPInvar(double p) override { p_invar = p; }
    // A site is invariable (rate 0) when a draw u of the shared random stream is below
    // p_invar; an invariable site takes no draw from the generator.
    virtual void getSiteSpecificRates(std::vector<double> &site_rates, int nsites,
                                      MinimalStandardEngine &generator) override;
};

#endif
