/*
 * Builds a parameter record step by step: the builder owns one Params filled with defaults, each
 * setter changes it in place and returns the builder for chaining, and build() gives it away.
 * Setters must run before build(), because they write through the pointer that build() empties.
 * Fields marked as derived are not computed here and keep their initial 0.
 */
#include "verrin/utils/params.h"

#include <sys/time.h>

#include <stdexcept>

namespace verrin {

Params::Params() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    // Only the microsecond part of the clock is taken, so a default seed lies between 0 and
    // 999999.
    random_seed = static_cast<uint64_t>(now.tv_usec);
}

ParamsBuilder::ParamsBuilder() : params_(std::make_unique<Params>()) {}

namespace {

template <typename T>
void set_positive(T &member, const T &value, const char *message) {
    // Written as a negated comparison so that NaN is refused along with zero and negatives; `value
    // <= 0` would let NaN through. The throw comes before the assignment, so a refused value
    // leaves the old one in place.
    if (!(value > 0)) throw std::invalid_argument(message);
    member = value;
}

} // namespace

ParamsBuilder &ParamsBuilder::withRandomSeed(const uint64_t &seed) {
    params_->random_seed = seed;
    return *this;
}

ParamsBuilder &ParamsBuilder::withThreshProb(const double &thresh_prob) {
    set_positive(params_->threshold_prob, thresh_prob, "threshold_prob must be positive");
    return *this;
}

ParamsBuilder &ParamsBuilder::withMinBlengthFactor(const double &min_blength_factor) {
    set_positive(params_->min_blength_factor, min_blength_factor, "min_blength_factor must be positive");
    return *this;
}

ParamsBuilder &ParamsBuilder::withMaxBlengthFactor(const double &max_blength_factor) {
    set_positive(params_->max_blength_factor, max_blength_factor, "max_blength_factor must be positive");
    return *this;
}

ParamsBuilder &ParamsBuilder::withFixedMinBlength(const double &fixed_min_blength) {
    // The default of -1 cannot be set again through here, so a negative value in the record means
    // that none was given.
    set_positive(params_->fixed_min_blength, fixed_min_blength, "fixed_min_blength must be positive");
    return *this;
}

ParamsBuilder &ParamsBuilder::withMutationUpdatePeriod(const int32_t &mutation_update_period) {
    set_positive(params_->mutation_update_period, mutation_update_period, "mutation_update_period must be positive");
    return *this;
}

ParamsBuilder &ParamsBuilder::withNumTreeTraversal(const int32_t &num_tree_traversal) {
    set_positive(params_->num_tree_traversal, num_tree_traversal, "num_tree_traversal must be positive");
    return *this;
}

ParamsBuilder &ParamsBuilder::withSPRThresh(const double &SPR_thresh) {
    set_positive(params_->SPR_thresh, SPR_thresh, "SPR_thresh must be positive");
    // The check needs the caller's positive number, so the sign changes only afterwards: 0.5
    // passes and is stored as -0.5.
    params_->SPR_thresh = -SPR_thresh;
    return *this;
}

ParamsBuilder &ParamsBuilder::withStopTreeSearchThresh(const double &stop_search_thresh) {
    set_positive(params_->stop_search_thresh, stop_search_thresh, "stop_search_thresh must be positive");
    return *this;
}

// A member is not moved implicitly on return, and a unique_ptr cannot be copied, hence the
// explicit move.
std::unique_ptr<Params> ParamsBuilder::build() { return std::move(params_); }

} // namespace verrin
