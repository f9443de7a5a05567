// Sparse likelihood lists against a plain per-site computation written here: every list is
// expanded to one record per site, and the merges and root likelihoods are computed site by
// site with P(t) = I + tQ per branch.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "verrin/alignment/alignment.h"
#include "verrin/alignment/seqregions.h"
#include "verrin/alignment/sequence.h"
#include "verrin/model/model.h"
#include "verrin/utils/params.h"

namespace verrin {
namespace {

using LHType = SeqRegion::LHType;

// The stored array of a TYPE_O run in the working form.
LHType values_of(const SeqRegion &region) { return LHType(region.likelihood.begin(), region.likelihood.end()); }

// ---------------------------------------------------------------------------------------
// Fixture: a random reference, random samples and an estimating model with random counts
// ---------------------------------------------------------------------------------------

struct Data {
    // Lists and tables that belong to one alignment. Entry k of samples is built from entry k of
    // aln.data, and run_against_dense relies on the two keeping the same index.
    StateType num_states;
    Alignment aln;
    std::unique_ptr<ModelBase> model;
    // Both tables are prefix sums with length + 1 entries, where entry i covers the sites before
    // i. A run over sites a to b inclusive is therefore entry b + 1 minus entry a, with no special
    // case for a run that starts at site 0.
    std::vector<RealNumType> cumulative_rate;
    std::vector<std::vector<PositionType>> cumulative_base;
    std::vector<std::unique_ptr<SeqRegions>> samples;
};

std::unique_ptr<Data> make_data(StateType num_states, unsigned seed, PositionType length = 2000) {
    auto data = std::make_unique<Data>();
    data->num_states = num_states;
    // The generator's sequence is fixed by the standard and the draws use % instead of a library
    // distribution, so a seed gives the same data on every platform. Adding or reordering a draw
    // changes everything drawn after it.
    std::mt19937 random(seed);
    Alignment &aln = data->aln;
    aln.num_states = num_states;
    aln.seq_type = num_states == 4 ? SeqRegion::SEQ_DNA : SeqRegion::SEQ_PROTEIN;
    aln.ref_seq.resize(length);
    // The first num_states sites hold each state once, so no state is absent from the reference
    // and no frequency taken from it is zero. This needs length >= num_states.
    for (PositionType i = 0; i < length; ++i) aln.ref_seq[i] = static_cast<StateType>(i < num_states ? i : random() % num_states);
    // Non-reversible rates from random counts, frequencies from the reference.
    if (num_states == 4)
        data->model = std::make_unique<ModelDNA>(ModelBase::UNREST);
    else
        data->model = std::make_unique<ModelAA>(ModelBase::NONREV);
    ModelBase &model = *data->model;
    // Counts run from 1.0 to 100.9, so no pair of states has a zero count. Diagonal entries are
    // filled as well.
    for (int i = 0; i < num_states * num_states; ++i)
        model.pseu_mutation_count[i] = 1 + static_cast<double>(random() % 1000) / 10;
    // The order matters: the reference is read and the matrix is built before the loop below uses
    // diagonal_mut_mat for the cumulative rates.
    model.extractRefInfo(&aln);
    model.updateMutationMatEmpirical();
    data->cumulative_rate.assign(length + 1, 0);
    data->cumulative_base.assign(length + 1, std::vector<PositionType>(num_states, 0));
    for (PositionType i = 0; i < length; ++i) {
        data->cumulative_rate[i + 1] = data->cumulative_rate[i] + model.diagonal_mut_mat[aln.ref_seq[i]];
        data->cumulative_base[i + 1] = data->cumulative_base[i];
        ++data->cumulative_base[i + 1][aln.ref_seq[i]];
    }
    // An ambiguity code is 3 plus a bit mask of the allowed states: 6 is mask 3 (states 0 and 1),
    // 17 is mask 14 (states 1, 2 and 3). Codes 4, 5, 7 and 11 would be masks of a single state and
    // 18 the mask of all four, so they are left out.
    const std::vector<StateType> ambiguities =
        num_states == 4 ? std::vector<StateType>{6, 8, 9, 10, 12, 13, 14, 15, 16, 17} : std::vector<StateType>{};
    for (int k = 0; k < 12; ++k) {
        Sequence sequence("s" + std::to_string(k));
        // Between 0 and 30 differences. A sample with none is a plain copy of the reference and is
        // a wanted case.
        const int num_differences = static_cast<int>(random() % 31);
        PositionType pos = static_cast<PositionType>(random() % 40);
        for (int d = 0; d < num_differences && pos < length; ++d) {
            const unsigned kind = random() % 10;
            if (kind < 6) {
                StateType state = static_cast<StateType>(random() % num_states);
                // A draw that hits the reference state moves on to the next one, modulo
                // num_states, so that the entry is a real difference.
                if (state == aln.ref_seq[pos]) state = static_cast<StateType>((state + 1) % num_states);
                sequence.emplace_back(state, pos);
                pos += 1;
            } else if (kind < 8 || ambiguities.empty()) {
                // The run is 1 to 30 sites long and is cut at the end of the genome. The loop
                // condition pos < length keeps the cut length at 1 or more.
                const PositionType run = std::min<PositionType>(1 + random() % 30, length - pos);
                sequence.emplace_back(kind % 2 ? TYPE_N : TYPE_GAP, pos, run);
                pos += run;
            } else {
                sequence.emplace_back(ambiguities[random() % ambiguities.size()], pos);
                pos += 1;
            }
            // A step of 0 is possible, which puts two differences next to each other with no
            // reference run between them. Positions still ascend without overlap because pos has
            // already moved past the last entry.
            pos += static_cast<PositionType>(random() % 120);
        }
        data->aln.data.push_back(std::move(sequence));
        data->samples.push_back(data->aln.data.back().getLowerLhVector(length, num_states, aln.seq_type));
    }
    return data;
}

// ---------------------------------------------------------------------------------------
// The per-site reference computation
// ---------------------------------------------------------------------------------------

enum Kind { N_SITE, CERTAIN, VECTOR, IMPOSSIBLE };

// One genome position of an expanded list. The field state has a meaning for CERTAIN and lh for
// VECTOR; node and root are the two observation lengths, with -1 for a length that is not set.
struct Site {
    Kind kind = N_SITE;
    StateType state = 0;
    LHType lh;
    RealNumType node = -1;
    RealNumType root = -1;
};

// Undoes the run-length form. A region stores its last site, inclusive, and pos carries over from
// one region to the next, so runs ending at 9, 14 and 99 give sites 0-9, 10-14 and 15-99. The
// result has one entry per site up to the last region's position.
std::vector<Site> expand(const SeqRegions &regions, const Data &d) {
    std::vector<Site> sites;
    PositionType pos = 0;
    for (const SeqRegion &region : regions) {
        for (; pos <= region.position; ++pos) {
            Site site;
            site.node = region.obs_length_to_node;
            site.root = region.obs_length_to_root;
            if (region.type == TYPE_N) {
                site.kind = N_SITE;
            } else if (region.type == TYPE_O) {
                site.kind = VECTOR;
                site.lh = values_of(region);
            } else {
                site.kind = CERTAIN;
                // A reference run is resolved to the actual state at this site, so the site rules
                // below can compare states directly and need no separate reference case.
                site.state = region.type == TYPE_R ? d.aln.ref_seq[pos] : region.type;
            }
            sites.push_back(site);
        }
    }
    return sites;
}

// The array of a certain state: 1 at that state and 0 elsewhere.
LHType unit(StateType state, StateType n) {
    LHType v(n, 0);
    v[state] = 1;
    return v;
}

// Must not be called for an N site, whose lh is empty; the callers handle N before they get here.
LHType vector_of(const Site &site, StateType n) { return site.kind == CERTAIN ? unit(site.state, n) : site.lh; }

// v + t Q v (towards the root) or v + t Q^T v (away from it); v itself when t <= 0.
LHType transition(const LHType &v, RealNumType t, const ModelBase &model, bool transposed) {
    const size_t n = v.size();
    // A zero or negative length leaves the vector exactly as it was, without rounding, which keeps
    // exact zeros as zeros for the impossibility test in product.
    if (t <= 0) return v;
    LHType out(n);
    for (size_t i = 0; i < n; ++i) {
        RealNumType sum = 0;
        // The matrix is stored by rows, so i * n + j is the rate from i to j. Untransposed, entry
        // i gathers what i can turn into; transposed, it gathers what can turn into i.
        for (size_t j = 0; j < n; ++j)
            sum += (transposed ? model.mutation_mat[j * n + i] : model.mutation_mat[i * n + j]) * v[j];
        out[i] = v[i] + t * sum;
    }
    return out;
}

// The distance used in a computation: the observation length plus a positive branch length.
// Without an observation length the branch length is returned unchanged, so the result may be 0 or
// negative and callers test it with <= 0.
RealNumType total_of(RealNumType obs, RealNumType plength) {
    if (obs >= 0) return obs + (plength > 0 ? plength : 0);
    return plength;
}

// The length to store in a result. It differs from total_of in that an absent observation length
// with no positive branch stays -1: for obs -1 and plength 0, total_of gives 0 and this gives -1.
RealNumType grown(RealNumType obs, RealNumType plength) {
    if (obs >= 0) return obs + (plength > 0 ? plength : 0);
    return plength > 0 ? plength : -1;
}

// Normalised product of two vectors and its log sum; impossible at sum 0.
Site product(const LHType &a, const LHType &b, RealNumType &log_term) {
    Site site;
    site.lh.resize(a.size());
    RealNumType sum = 0;
    // The assignment inside the sum stores the raw product first and then adds it, so one pass
    // gives both the entries and the normalising constant.
    for (size_t i = 0; i < a.size(); ++i) sum += site.lh[i] = a[i] * b[i];
    // The comparison is exact on purpose: a tiny positive sum is still a possible site. On this
    // path log_term is not written, so a caller that reads it has to set it beforehand.
    if (sum == 0) {
        site.kind = IMPOSSIBLE;
        return site;
    }
    for (RealNumType &x : site.lh) x /= sum;
    site.kind = VECTOR;
    site.node = site.root = 0;
    log_term = std::log(sum);
    return site;
}

// The parent of two lower sites; log_term receives the site's log-likelihood term.
Site dense_two_lowers(const Site &s1, RealNumType l1, const Site &s2, RealNumType l2, const Data &d,
                      RealNumType &log_term) {
    // Set first because several paths below leave it alone: an N site and an impossible site both
    // contribute 0.
    log_term = 0;
    if (s1.kind == N_SITE && s2.kind == N_SITE) return Site();
    if (s1.kind == N_SITE || s2.kind == N_SITE) {
        // N carries no information, so the other side passes through unchanged apart from its node
        // length, which grows by its own branch length and not by that of the N side.
        Site other = s1.kind == N_SITE ? s2 : s1;
        const RealNumType l = s1.kind == N_SITE ? l2 : l1;
        other.node = grown(other.node, l);
        if (other.kind == CERTAIN) other.root = -1;
        return other;
    }
    // From here on neither side is N. Each total joins the length stored in the list with the
    // branch above that list.
    const RealNumType t1 = total_of(s1.node, l1), t2 = total_of(s2.node, l2);
    if (s1.kind == CERTAIN && s2.kind == CERTAIN && s1.state == s2.state) {
        Site site = s1;
        site.node = site.root = -1;
        // Staying in state s over a length t has the first-order log-likelihood t * Q[s][s], and
        // the two branches add up. The index s * (n + 1) is the diagonal: state 2 of 4 gives 10,
        // which is row 2, column 2. Negative lengths count as 0.
        log_term = (std::max(t1, 0.0) + std::max(t2, 0.0)) * d.model->mutation_mat[s1.state * (d.num_states + 1)];
        return site;
    }
    // Equal states have returned already, so these two differ and neither has any length in which
    // to change. The product below would reach the same result, as two different unit vectors
    // share no non-zero entry.
    if (s1.kind == CERTAIN && s2.kind == CERTAIN && t1 <= 0 && t2 <= 0) {
        Site site;
        site.kind = IMPOSSIBLE;
        return site;
    }
    // Both sides are carried up to the parent untransposed, since each asks how likely the data
    // below is given the parent's state.
    return product(transition(vector_of(s1, d.num_states), t1, *d.model, false),
                   transition(vector_of(s2, d.num_states), t2, *d.model, false), log_term);
}

// The total of an upper and a lower site.
Site dense_upper_lower(const Site &up, RealNumType lu, const Site &low, RealNumType ll, const Data &d) {
    const StateType n = d.num_states;
    const ModelBase &model = *d.model;
    const RealNumType t_low = total_of(low.node, ll);
    const LHType pi(model.root_freqs, model.root_freqs + n);
    // The total needs no log term, but product requires somewhere to write it; the value is not
    // read.
    RealNumType ignored;
    if (up.kind == N_SITE && low.kind == N_SITE) return Site();
    // With nothing known from above, the root frequencies take the place of the upper vector.
    if (up.kind == N_SITE) {
        if (low.kind == CERTAIN) {
            Site site = low;
            site.node = grown(low.node, ll);
            // A certain state seen at some distance below the root gets a root-side length of 0,
            // which marks the root as the point where the frequencies apply. Without a node length
            // there is no such point and both lengths stay -1.
            site.root = site.node >= 0 ? 0 : -1;
            return site;
        }
        return product(pi, transition(low.lh, t_low, model, false), ignored);
    }
    if (low.kind == N_SITE) {
        Site site = up;
        if (up.kind == VECTOR) {
            const LHType lh = transition(up.lh, total_of(up.node, lu), model, true);
            // Multiplying by ones changes no ratio; it is there for the normalisation, since the
            // transition can move the sum away from 1.
            return product(lh, LHType(n, 1), ignored);
        }
        // When a root-side length is set, the new branch continues on that side of the root, so it
        // is added there and the node length stays. Otherwise the branch simply lengthens the node
        // side.
        if (up.root >= 0) {
            site.root = up.root + (lu > 0 ? lu : 0);
        } else {
            site.root = -1;
            site.node = grown(up.node, lu);
        }
        return site;
    }
    // Agreement settles the site whatever the lengths are, so both are reset to -1. This has to
    // come before the zero-length tests below, which treat two certain sides as a conflict.
    if (up.kind == CERTAIN && low.kind == CERTAIN && up.state == low.state) {
        Site site = up;
        site.node = site.root = -1;
        return site;
    }
    // A certain upper state may lie across the root, so its distance is node length plus root-side
    // length plus branch. For 1e-3, 0 and 5e-4 that is 1.5e-3. An upper without a node length uses
    // the branch alone.
    RealNumType t_up = lu;
    if (up.node >= 0) t_up = up.node + (lu > 0 ? lu : 0) + (up.kind == CERTAIN && up.root >= 0 ? up.root : 0);
    // A certain lower state at no distance fixes the result. The exception is an upper state that
    // is also certain and at no distance: the two differ by now, so the site is impossible.
    if (low.kind == CERTAIN && t_low <= 0) {
        if (up.kind == CERTAIN && t_up <= 0) {
            Site site;
            site.kind = IMPOSSIBLE;
            return site;
        }
        Site site = low;
        site.node = site.root = -1;
        return site;
    }
    // The mirror case: the upper state is at no distance, while the lower side is either an array
    // or has some length in which to change, so the upper state stands.
    if (up.kind == CERTAIN && t_up <= 0) {
        Site site = up;
        site.node = site.root = -1;
        return site;
    }
    // The upper side is brought to the point of the merge in one of three ways, depending on
    // whether it is an array, a certain state observed across the root, or a certain state without
    // a root-side length.
    LHType upper;
    if (up.kind == VECTOR) {
        upper = transition(up.lh, t_up, model, true);
    } else if (up.root >= 0) {
        // pi_i P(i -> su) over the node length, then across the root-side length.
        LHType from_root(n);
        // Applying the untransposed step to the unit vector picks out column su: entry i is P(i ->
        // su). That differs from the transposed step used for the other certain case, which gives
        // row su, because here the path first climbs to the root.
        const LHType towards = transition(unit(up.state, n), up.node, model, false);
        for (StateType i = 0; i < n; ++i) from_root[i] = pi[i] * towards[i];
        upper = transition(from_root, up.root + (lu > 0 ? lu : 0), model, true);
    } else {
        // With no root in between, the transposed step on the unit vector gives P(su -> i)
        // directly, and no frequencies enter.
        upper = transition(unit(up.state, n), t_up, model, true);
    }
    return product(upper, transition(vector_of(low, n), t_low, model, false), ignored);
}

// Compares a sparse result with the per-site one: equal to 1e-12, apart from entries at or
// below the threshold that simplification dropped.
void expect_matches(const std::vector<Site> &sparse, const std::vector<Site> &dense, const Data &d,
                    RealNumType threshold, const std::string &what) {
    // The loop below indexes both lists by the same site, so a different length ends the
    // comparison here. ASSERT_EQ leaves only this function; the caller goes on.
    ASSERT_EQ(sparse.size(), dense.size()) << what;
    int failures = 0;
    // Reporting ends after five bad sites, since one wrong run would otherwise print a failure for
    // each of its sites.
    for (size_t p = 0; p < dense.size() && failures < 5; ++p) {
        const Site &s = sparse[p], &e = dense[p];
        ::testing::AssertionResult ok = ::testing::AssertionSuccess();
        // A sparse result may have collapsed an array to one state, but not the reverse. The state
        // kept must have at least 1 - n * threshold, which is 1 - 4e-8 for four states at 1e-8:
        // three dropped entries of up to 1e-8 each fit within that.
        if (e.kind == VECTOR && s.kind == CERTAIN) {
            for (StateType i = 0; i < d.num_states; ++i)
                if (i == s.state ? e.lh[i] < 1 - d.num_states * threshold : e.lh[i] > threshold + 1e-12)
                    ok = ::testing::AssertionFailure() << "state " << i << " is " << e.lh[i];
        } else if (e.kind != s.kind) {
            ok = ::testing::AssertionFailure() << "kind " << s.kind << " instead of " << e.kind;
        } else if (e.kind == VECTOR) {
            // For arrays just the entries are compared; their observation lengths are not checked
            // here.
            for (StateType i = 0; i < d.num_states; ++i)
                if (std::fabs(e.lh[i] - s.lh[i]) > 1e-12)
                    ok = ::testing::AssertionFailure() << "entry " << i << ": " << s.lh[i] << " vs " << e.lh[i];
        } else if (e.kind == CERTAIN) {
            // The lengths of a certain site are part of the result, since later merges compute
            // with them, so they have to agree as well as the state.
            if (e.state != s.state || std::fabs(e.node - s.node) > 1e-12 || std::fabs(e.root - s.root) > 1e-12)
                ok = ::testing::AssertionFailure() << "certain " << s.state << "/" << s.node << "/" << s.root << " vs "
                                                   << e.state << "/" << e.node << "/" << e.root;
        }
        if (!ok) {
            ADD_FAILURE() << what << " site " << p << ": " << ok.message();
            ++failures;
        }
    }
}

// Given to the merges and to expect_matches alike, so that the comparison allows the very
// simplification the merge was told to do.
const RealNumType THRESHOLD = 1e-8;

template <StateType N>
void check_two_lowers(const Data &d, const SeqRegions &a, RealNumType la, const SeqRegions &b, RealNumType lb,
                      const std::string &what) {
    // Checks one merge in three forms against the same per-site values: with the log-likelihood,
    // without it, and with the contributions spread over the sites.
    std::unique_ptr<SeqRegions> merged;
    const RealNumType log_lh =
        a.mergeTwoLowers<N>(merged, la, b, lb, &d.aln, d.model.get(), d.cumulative_rate.data(), THRESHOLD, true);
    const std::vector<Site> sa = expand(a, d), sb = expand(b, d);
    std::vector<Site> expected(sa.size());
    RealNumType expected_log = 0;
    bool impossible = false;
    for (size_t p = 0; p < sa.size(); ++p) {
        RealNumType term;
        // The value of term is defined on every path because dense_two_lowers sets it to 0 before
        // anything else.
        expected[p] = dense_two_lowers(sa[p], la, sb[p], lb, d, term);
        impossible = impossible || expected[p].kind == IMPOSSIBLE;
        expected_log += term;
    }
    // A single impossible site rules out the whole merge: no list is produced and the
    // log-likelihood is MIN_NEGATIVE, so nothing further can be compared.
    if (impossible) {
        EXPECT_FALSE(merged) << what;
        EXPECT_EQ(log_lh, MIN_NEGATIVE) << what;
        return;
    }
    ASSERT_TRUE(merged) << what;
    // The tolerance is relative. If the expected sum is exactly 0, as for agreeing certain sites
    // at zero length, the result has to be 0 too.
    EXPECT_NEAR(log_lh, expected_log, 1e-10 * std::fabs(expected_log)) << what;
    expect_matches(expand(*merged, d), expected, d, THRESHOLD, what);
    // Without the flag the same list and no log term.
    std::unique_ptr<SeqRegions> again;
    EXPECT_EQ(a.mergeTwoLowers<N>(again, la, b, lb, &d.aln, d.model.get(), d.cumulative_rate.data(), THRESHOLD), 0);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again == *merged) << what;
    // The per-site variant: the same total, spread over the sites.
    std::vector<RealNumType> site_lh(d.aln.ref_seq.size(), 0);
    std::unique_ptr<SeqRegions> per_site;
    const RealNumType total = a.calculateSiteLhContributions<N>(site_lh, per_site, la, b, lb, &d.aln, d.model.get(),
                                                                d.cumulative_rate.data(), THRESHOLD);
    EXPECT_NEAR(total, log_lh, 1e-10 * std::fabs(log_lh)) << what;
    ASSERT_TRUE(per_site);
    EXPECT_TRUE(*per_site == *merged) << what;
    for (size_t p = 0; p < sa.size(); ++p) {
        RealNumType term;
        dense_two_lowers(sa[p], la, sb[p], lb, d, term);
        // The floor of 1e-3 turns the relative tolerance into an absolute one of 1e-13 for small
        // terms, among them the zero terms of N sites.
        ASSERT_NEAR(site_lh[p], term, 1e-10 * std::max(1e-3, std::fabs(term))) << what << " site " << p;
    }
}

template <StateType N>
void check_upper_lower(const Data &d, const SeqRegions &up, RealNumType lu, const SeqRegions &low, RealNumType ll,
                       const std::string &what) {
    // The upper merge returns no likelihood, so the list, or its absence when some site is
    // impossible, is all there is to check.
    std::unique_ptr<SeqRegions> merged;
    up.mergeUpperLower<N>(merged, lu, low, ll, &d.aln, d.model.get(), THRESHOLD);
    const std::vector<Site> su = expand(up, d), sl = expand(low, d);
    std::vector<Site> expected(su.size());
    bool impossible = false;
    for (size_t p = 0; p < su.size(); ++p) {
        expected[p] = dense_upper_lower(su[p], lu, sl[p], ll, d);
        impossible = impossible || expected[p].kind == IMPOSSIBLE;
    }
    if (impossible) {
        EXPECT_FALSE(merged) << what;
        return;
    }
    ASSERT_TRUE(merged) << what;
    expect_matches(expand(*merged, d), expected, d, THRESHOLD, what);
}

template <StateType N>
RealNumType dense_root_lh(const SeqRegions &regions, const Data &d, std::vector<RealNumType> &per_site) {
    // Observation lengths are ignored here: the state or array is weighted as it stands. A certain
    // site gives log(pi_s), and an N site adds 0 because the frequencies sum to 1.
    RealNumType total = 0;
    per_site.clear();
    for (const Site &site : expand(regions, d)) {
        RealNumType value = 0;
        if (site.kind != N_SITE) {
            const LHType v = vector_of(site, N);
            RealNumType dot = 0;
            for (StateType i = 0; i < N; ++i) dot += d.model->root_freqs[i] * v[i];
            value = std::log(dot);
        }
        per_site.push_back(value);
        total += value;
    }
    return total;
}

template <StateType N>
void run_against_dense(unsigned seed) {
    auto d = make_data(N, seed);
    const std::string tag = "states " + std::to_string(N) + " seed " + std::to_string(seed);
    // A sample's list expanded site by site is the sample itself.
    for (size_t k = 0; k < d->samples.size(); ++k) {
        const std::vector<Site> sites = expand(*d->samples[k], *d);
        // Starts from the reference at each site and then overwrites the sites covered by a
        // mutation, which is how the sample itself is defined.
        std::vector<Site> expected(d->aln.ref_seq.size());
        for (size_t p = 0; p < expected.size(); ++p) {
            expected[p].kind = CERTAIN;
            expected[p].state = d->aln.ref_seq[p];
        }
        for (const Mutation &m : d->aln.data[k]) {
            for (PositionType p = m.position; p < m.position + m.length; ++p) {
                Site &site = expected[p];
                if (m.type == TYPE_N || m.type == TYPE_GAP) {
                    site.kind = N_SITE;
                } else if (m.type < N) {
                    site.state = m.type;
                } else {
                    site.kind = VECTOR;
                    // The mask undoes the + 3 of the code: type 13 gives 10, binary 1010, so
                    // states 1 and 3 are allowed and each gets 1/2.
                    const int mask = m.type - 3;
                    const int members = __builtin_popcount(mask);
                    site.lh.assign(N, 0);
                    for (int i = 0; i < 4; ++i)
                        if (mask & (1 << i)) site.lh[i] = 1.0 / members;
                }
            }
        }
        // With a threshold of 0 no entry may have been dropped, so a sample's arrays must survive
        // conversion unsimplified.
        expect_matches(sites, expected, *d, 0, tag + " sample " + std::to_string(k));
        // Each mutation adds at most its own run and one reference run before it, and one more
        // reference run may close the list.
        EXPECT_LE(d->samples[k]->size(), 2 * d->aln.data[k].size() + 1);
    }
    // Covers both branches positive, either one zero, both zero, one missing (-1), and a long
    // pair. Zero and missing lengths are where impossible sites arise and where -1 must not enter
    // the arithmetic.
    const std::vector<std::pair<RealNumType, RealNumType>> lengths = {
        {1e-3, 2e-3}, {0, 5e-4}, {3e-4, 0}, {0, 0}, {-1, 1e-3}, {0.05, 0.02}};
    for (size_t k = 0; k + 1 < d->samples.size(); k += 2) {
        for (const auto &l : lengths) {
            const std::string what = tag + " pair " + std::to_string(k) + " lengths " + std::to_string(l.first) + "," +
                                     std::to_string(l.second);
            check_two_lowers<N>(*d, *d->samples[k], l.first, *d->samples[k + 1], l.second, what);
            // The same sample list serves as an upper list here. Its runs have no root-side length
            // when certain, so the totals below are needed to reach the case across the root.
            check_upper_lower<N>(*d, *d->samples[k], l.first, *d->samples[k + 1], l.second, what + " upper");
        }
        // Merged lists carry observation lengths and arrays: merge them once more, and use a
        // total list at the root (with root-side lengths) as an upper list.
        std::unique_ptr<SeqRegions> parent;
        d->samples[k]->mergeTwoLowers<N>(parent, 1e-3, *d->samples[k + 1], 2e-3, &d->aln, d->model.get(),
                                         d->cumulative_rate.data(), THRESHOLD, true);
        // Both lengths are positive, so different certain states are no obstacle and a parent must
        // exist.
        ASSERT_TRUE(parent);
        // The index wraps, so for k = 10 of 12 samples this is sample 0. It is neither of the two
        // samples merged into parent.
        const SeqRegions &other = *d->samples[(k + 2) % d->samples.size()];
        check_two_lowers<N>(*d, *parent, 4e-4, other, 1e-3, tag + " parent " + std::to_string(k));
        // At zero length the parent's own observation lengths are all that separates it from the
        // other list, and the pair may turn out impossible; the check accepts either outcome as
        // long as the per-site computation agrees.
        check_two_lowers<N>(*d, *parent, 0, other, 0, tag + " parent at zero " + std::to_string(k));
        std::unique_ptr<SeqRegions> total;
        parent->computeTotalLhAtRoot<N>(total, d->model.get(), 2e-3);
        check_upper_lower<N>(*d, *total, 1e-3, other, 5e-4, tag + " total over sample " + std::to_string(k));
        // The parent also lies below its own total, so this merge meets arrays and node lengths on
        // both sides at the same sites.
        check_upper_lower<N>(*d, *total, 0, *parent, 0, tag + " total over parent " + std::to_string(k));
        // Root likelihoods: the sum over sites of log(pi . v).
        for (const SeqRegions *regions : {parent.get(), d->samples[k].get()}) {
            std::vector<RealNumType> expected_sites, sites(d->aln.ref_seq.size(), 0);
            const RealNumType expected = dense_root_lh<N>(*regions, *d, expected_sites);
            EXPECT_NEAR(regions->computeAbsoluteLhAtRoot<N>(d->model.get(), d->cumulative_base), expected,
                        1e-10 * std::fabs(expected));
            EXPECT_NEAR(regions->computeSiteLhAtRoot<N>(sites, d->model.get(), d->cumulative_base), expected,
                        1e-10 * std::fabs(expected));
            for (size_t p = 0; p < sites.size(); ++p)
                ASSERT_NEAR(sites[p], expected_sites[p], 1e-12 * std::max(1.0, std::fabs(expected_sites[p])));
        }
    }
}

TEST(VerrinSeqRegions, DnaListsMatchThePerSiteComputation) {
    // Each seed is a separate reference, model and set of samples; the tag in the failure text
    // names the seed to repeat.
    for (unsigned seed : {1u, 2u, 3u}) run_against_dense<4>(seed);
}

TEST(VerrinSeqRegions, ProteinListsMatchThePerSiteComputation) {
    for (unsigned seed : {4u, 5u}) run_against_dense<20>(seed);
}

// ---------------------------------------------------------------------------------------
// Cases of the list operations
// ---------------------------------------------------------------------------------------

std::unique_ptr<SeqRegions> lower_of(std::vector<Mutation> mutations, PositionType length, StateType n = 4) {
    // Goes through Sequence, so these lists are built in the same way as the random samples above.
    Sequence sequence("x", std::move(mutations));
    return sequence.getLowerLhVector(length, n, n == 4 ? SeqRegion::SEQ_DNA : SeqRegion::SEQ_PROTEIN);
}

// Writes each run as its type and last site, such as R(9)N(14)R(99), so that a whole list can be
// compared in one line. Lengths and array values are not shown and need their own checks.
std::string shape(const SeqRegions &regions) {
    std::string text;
    for (const SeqRegion &r : regions) {
        std::string type = r.type == TYPE_R ? "R" : r.type == TYPE_N ? "N" : r.type == TYPE_O ? "O" : std::to_string(r.type);
        text += type + "(" + std::to_string(r.position) + ")";
    }
    return text;
}

TEST(VerrinSeqRegions, SampleListsCoverTheGenome) {
    EXPECT_EQ(shape(*lower_of({}, 100)), "R(99)");
    // Differences at the first and last site must not leave an empty reference run at either end.
    EXPECT_EQ(shape(*lower_of({Mutation(2, 0), Mutation(1, 99)}, 100)), "2(0)R(98)1(99)");
    EXPECT_EQ(shape(*lower_of({Mutation(TYPE_GAP, 10, 5)}, 100)), "R(9)N(14)R(99)");
    // Adjacent N and gap entries both become N but stay two runs, ending at 14 and 16.
    EXPECT_EQ(shape(*lower_of({Mutation(TYPE_N, 10, 5), Mutation(TYPE_GAP, 15, 2)}, 100)), "R(9)N(14)N(16)R(99)");
    EXPECT_EQ(shape(*lower_of({Mutation(13, 4)}, 10)), "R(3)O(4)R(9)");
    auto ambiguous = lower_of({Mutation(10, 4)}, 10);
    // Type 10 is mask 7, so states 0, 1 and 2 share the weight equally. Index 1 is the array run,
    // after the reference run that ends at 3.
    EXPECT_EQ(values_of((*ambiguous)[1]), (LHType{1.0 / 3, 1.0 / 3, 1.0 / 3, 0}));
    // Codes 4, 5, 7 and 11 are masks of one state and 18 is the mask of all four. TYPE_O is
    // refused too, as a mutation brings no array with it.
    for (StateType bad : std::vector<StateType>{4, 5, 7, 11, 18, TYPE_O})
        EXPECT_THROW(lower_of({Mutation(bad, 4)}, 10), std::logic_error) << bad;
    // With 20 states the valid ones are 0 to 19, so 20 is the first value out of range.
    EXPECT_THROW(lower_of({Mutation(20, 4)}, 10, 20), std::logic_error);
    EXPECT_EQ(shape(*lower_of({Mutation(19, 4), Mutation(TYPE_GAP, 6)}, 10, 20)), "R(3)19(4)R(5)N(6)R(9)");
    EXPECT_EQ(SeqRegion::parseSeqType("aa"), SeqRegion::SEQ_PROTEIN);
    EXPECT_EQ(SeqRegion::parseSeqType("Dna"), SeqRegion::SEQ_DNA);
    EXPECT_EQ(SeqRegion::parseSeqType("auto"), SeqRegion::SEQ_AUTO);
    // Letter case is ignored, but a leading blank is not trimmed.
    EXPECT_EQ(SeqRegion::parseSeqType(" DNA"), SeqRegion::SEQ_UNKNOWN);
    std::unique_ptr<SeqRegions> none;
    EXPECT_THROW(SeqRegions copy(none), std::invalid_argument);
    SeqRegions copy(ambiguous);
    EXPECT_TRUE(copy == *ambiguous);
    // Equal contents at different addresses: the copy has its own array.
    EXPECT_NE(copy[1].likelihood.data(), (*ambiguous)[1].likelihood.data());
}

// The stored arrays own their values: copies are deep, moves leave the source empty, and a
// copy over an array of another count takes the new count.
TEST(VerrinSeqRegions, StoredArraysOwnTheirValues) {
    const LHType four{0.1, 0.2, 0.3, 0.4}, twenty(20, 0.05);
    SeqRegion run(TYPE_O, 3, 0, 0, four);
    ASSERT_TRUE(run.likelihood);
    EXPECT_EQ(run.likelihood.size(), 4u);
    EXPECT_EQ(values_of(run), four);
    EXPECT_EQ(run.getLH(3), 0.4);

    SeqRegion copy = run;
    EXPECT_NE(copy.likelihood.data(), run.likelihood.data());
    // Writing through the copy must leave the source alone, and equality has to look at the array
    // values, since type, position and lengths are still the same here.
    copy.likelihood[0] = 0.9;
    EXPECT_EQ(run.likelihood[0], 0.1);
    EXPECT_FALSE(copy == run);

    SeqRegion other(TYPE_O, 3, 0, 0, twenty);
    // From 4 values to 20: keeping the old storage size would overrun it or cut the values short.
    copy = other;
    EXPECT_EQ(values_of(copy), twenty);
    // Self-assignment must not release the array before reading from it.
    copy = copy;
    EXPECT_EQ(values_of(copy), twenty);
    // Assigning a run without an array has to drop the old one instead of leaving stale values
    // behind.
    copy = SeqRegion(TYPE_R, 3);
    EXPECT_FALSE(copy.likelihood);
    EXPECT_EQ(copy.likelihood.size(), 0u);

    SeqRegion moved = std::move(other);
    EXPECT_EQ(values_of(moved), twenty);
    EXPECT_FALSE(other.likelihood);
    // Growing a list moves its runs; their arrays survive unchanged.
    SeqRegions list;
    // The list grows without reserving, so it is reallocated several times; arrays of 4 and 20
    // values alternate so that a mix-up between neighbours would show.
    for (PositionType p = 0; p < 100; ++p) list.emplace_back(TYPE_O, p, 0, 0, p % 2 ? four : twenty);
    for (PositionType p = 0; p < 100; ++p) EXPECT_EQ(values_of(list[p]), p % 2 ? four : twenty) << p;
    // Turning a run into an array run over an existing array of another count.
    moved.computeLhAmbiguity(four);
    EXPECT_EQ(values_of(moved), four);
}

TEST(VerrinSeqRegions, SimplifyingAndAppendingRuns) {
    const RealNumType a[4] = {0.6, 0.4, 0, 0}, b[4] = {1, 1e-9, 0, 0}, c[4] = {0, 0, 0, 0};
    // The second argument is the reference state. In b the 1e-9 entry is under the threshold and
    // state 0 is left: it is reported as 0 against reference state 1 and as TYPE_R against
    // reference state 0. Two sizeable entries, or none at all, remain TYPE_O.
    EXPECT_EQ(SeqRegions::simplifyO(a, 1, 4, 1e-8), TYPE_O);
    EXPECT_EQ(SeqRegions::simplifyO(b, 1, 4, 1e-8), 0);
    EXPECT_EQ(SeqRegions::simplifyO(b, 0, 4, 1e-8), TYPE_R);
    EXPECT_EQ(SeqRegions::simplifyO(c, 1, 4, 1e-8), TYPE_O);
    SeqRegions regions;
    SeqRegions::addNonConsecutiveRRegion(regions, TYPE_R, 0.5, -1, 4, 1e-8);
    // The lengths differ by 0.5e-8, which is below 1e-8, so the run is extended from 4 to 9 and
    // takes the newer length.
    SeqRegions::addNonConsecutiveRRegion(regions, TYPE_R, 0.5 + 0.5e-8, -1, 9, 1e-8);
    EXPECT_EQ(shape(regions), "R(9)");
    EXPECT_EQ(regions[0].obs_length_to_node, 0.5 + 0.5e-8);
    SeqRegions::addNonConsecutiveRRegion(regions, TYPE_R, 0.5 + 1.5e-8, -1, 12, 1e-8);
    SeqRegions::addNonConsecutiveRRegion(regions, 2, -1, -1, 13, 1e-8);
    // A reference run joins just the run directly before it. State 2 at site 13 is in between, so
    // R(14) starts anew.
    SeqRegions::addNonConsecutiveRRegion(regions, TYPE_R, -1, -1, 14, 1e-8);
    EXPECT_EQ(shape(regions), "R(9)R(12)2(13)R(14)");
    // The threshold itself does not join.
    SeqRegions exact;
    // 0.25, 0.375 and 0.125 are exact in binary, so the difference equals the threshold without
    // rounding and shows that the test for joining is strict.
    SeqRegions::addNonConsecutiveRRegion(exact, TYPE_R, 0.25, -1, 4, 0.125);
    SeqRegions::addNonConsecutiveRRegion(exact, TYPE_R, 0.375, -1, 9, 0.125);
    EXPECT_EQ(exact.size(), 2u);
}

TEST(VerrinSeqRegions, ComparesWithSamplesAndTellsDifferences) {
    Alignment aln;
    aln.ref_seq.assign(10, 0);
    aln.num_states = 4;
    // Type 12 is mask 9, so site 6 allows states 0 and 3. The samples below differ from this one
    // in how they fill sites 3 and 6.
    auto sample = lower_of({Mutation(2, 3), Mutation(12, 6)}, 10);
    // The result is 1 when this list is at least as informative as the other, -1 when it is less
    // so, and 0 when neither holds. The last argument asks for identity, so a merely more
    // informative list then gives 0.
    EXPECT_EQ(sample->compareWithSample(*sample, 10, &aln, true), 1);
    SeqRegions unknown;
    unknown.emplace_back(TYPE_N, 9);
    EXPECT_EQ(unknown.compareWithSample(*sample, 10, &aln), -1);
    EXPECT_EQ(sample->compareWithSample(unknown, 10, &aln), 1);
    // A certain state against an array that allows it: the array is less informative.
    auto certain = lower_of({Mutation(2, 3), Mutation(3, 6)}, 10);
    EXPECT_EQ(sample->compareWithSample(*certain, 10, &aln), -1);
    EXPECT_EQ(certain->compareWithSample(*sample, 10, &aln), 1);
    EXPECT_EQ(certain->compareWithSample(*sample, 10, &aln, true), 0);
    auto conflicting = lower_of({Mutation(1, 3)}, 10);
    // States 2 and 1 at site 3 contradict each other, and no ordering is possible.
    EXPECT_EQ(certain->compareWithSample(*conflicting, 10, &aln), 0);
    // More and less informative at once.
    auto mixed = lower_of({Mutation(2, 3), Mutation(TYPE_N, 6, 1)}, 10);
    auto other = lower_of({Mutation(TYPE_N, 3, 1), Mutation(3, 6)}, 10);
    EXPECT_EQ(mixed->compareWithSample(*other, 10, &aln), 0);

    Params params;
    std::unique_ptr<SeqRegions> copy = std::make_unique<SeqRegions>(sample);
    EXPECT_FALSE(sample->areDiffFrom(copy, 10, 4, params));
    EXPECT_TRUE(sample->areDiffFrom(certain, 10, 4, params));
    (*copy)[0].obs_length_to_node = 2e-8;
    EXPECT_TRUE(sample->areDiffFrom(copy, 10, 4, params));
    SeqRegions zero, tiny;
    zero.emplace_back(TYPE_O, 9, 0, 0, LHType{0, 1, 0, 0});
    tiny.emplace_back(TYPE_O, 9, 0, 0, LHType{1e-300, 1, 0, 0});
    std::unique_ptr<SeqRegions> tiny_ptr = std::make_unique<SeqRegions>(std::move(tiny));
    // An exact zero against a non-zero entry counts as a difference however small the entry is,
    // because a zero can make a later merge impossible where 1e-300 does not.
    EXPECT_TRUE(zero.areDiffFrom(tiny_ptr, 10, 4, params));
    SeqRegions close;
    close.emplace_back(TYPE_O, 9, 0, 0, LHType{0.5, 0.5 + 1e-9, 0, 0});
    auto close_ptr = std::make_unique<SeqRegions>(close);
    (*close_ptr)[0].likelihood[1] = 0.5;
    // Entries that differ by 1e-9 with both non-zero are within the tolerances of the default
    // parameters.
    EXPECT_FALSE(close.areDiffFrom(close_ptr, 10, 4, params));
    std::unique_ptr<SeqRegions> longer = lower_of({Mutation(1, 3)}, 10);
    EXPECT_TRUE(unknown.areDiffFrom(longer, 10, 4, params));
    // The two lists end their runs at 2, 3, 5, 6, 9 and at 2, 3, 9. Together that makes five
    // segments, and the expected count is one more than that.
    EXPECT_EQ(sample->countSharedSegments(*conflicting, 10), 1 + 5u);
}

TEST(VerrinSeqRegions, MergeEdgeCases) {
    auto d = make_data(4, 11, 50);
    const ModelBase *model = d->model.get();
    const RealNumType *rate = d->cumulative_rate.data();
    auto reference = lower_of({}, 50);
    std::unique_ptr<SeqRegions> merged;
    // A branch of -1 counts as absent, so the log-likelihood below is charged for the 1e-3 side
    // alone and not for 1e-3 - 1.
    const RealNumType log_lh = reference->mergeTwoLowers<4>(merged, 1e-3, *reference, -1, &d->aln, model, rate, THRESHOLD, true);
    EXPECT_EQ(shape(*merged), "R(49)");
    EXPECT_EQ((*merged)[0].obs_length_to_node, -1);
    // The sum of the diagonal rates over all 50 sites comes from the cumulative table as its last
    // entry minus its first.
    EXPECT_DOUBLE_EQ(log_lh, 1e-3 * (d->cumulative_rate[50] - d->cumulative_rate[0]));
    // Different certain states at zero distance.
    const StateType s = d->aln.ref_seq[5];
    auto changed = lower_of({Mutation(static_cast<StateType>((s + 1) % 4), 5)}, 50);
    EXPECT_EQ(reference->mergeTwoLowers<4>(merged, 0, *changed, 0, &d->aln, model, rate, THRESHOLD, true), MIN_NEGATIVE);
    EXPECT_FALSE(merged);
    reference->mergeUpperLower<4>(merged, 0, *changed, 0, &d->aln, model, THRESHOLD);
    EXPECT_FALSE(merged);
    // A certain state against an array that gives it 0, at zero length.
    const StateType ambiguous = static_cast<StateType>(3 + ((1 << ((s + 1) % 4)) | (1 << ((s + 2) % 4))));
    // The code allows the two states that follow s + 0, modulo 4, and not s itself: for s = 1 the
    // bits are 4 and 8, and 3 + 12 gives 15. With no length to change in, the product at site 5 is
    // exactly 0.
    auto excluded = lower_of({Mutation(ambiguous, 5)}, 50);
    EXPECT_EQ(reference->mergeTwoLowers<4>(merged, 0, *excluded, 0, &d->aln, model, rate, THRESHOLD, true), MIN_NEGATIVE);
    EXPECT_FALSE(merged);
    // N copies the other side, its node length grown by the branch length.
    auto unknown = lower_of({Mutation(TYPE_N, 0, 50)}, 50);
    unknown->mergeTwoLowers<4>(merged, 1e-3, *changed, 2e-3, &d->aln, model, rate, THRESHOLD);
    EXPECT_EQ(shape(*merged), shape(*changed));
    // Run 1 is the changed state at site 5. Its length is its own branch of 2e-3; the 1e-3 above
    // the unknown list is not added.
    EXPECT_DOUBLE_EQ((*merged)[1].obs_length_to_node, 2e-3);
    unknown->mergeTwoLowers<4>(merged, 1e-3, *unknown, 2e-3, &d->aln, model, rate, THRESHOLD);
    EXPECT_EQ(shape(*merged), "N(49)");
    // An upper array against N at total length 0 is kept as it is.
    SeqRegions upper;
    upper.emplace_back(TYPE_O, 49, -1, -1, LHType{0.1, 0.2, 0.3, 0.4});
    upper.mergeUpperLower<4>(merged, 0, *unknown, 0, &d->aln, model, THRESHOLD);
    ASSERT_EQ(merged->size(), 1u);
    // Compared exactly: at length 0 the transition must not touch the entries.
    EXPECT_EQ(values_of((*merged)[0]), (LHType{0.1, 0.2, 0.3, 0.4}));
    // The input had -1, but an array produced by a merge stores 0 as its node length.
    EXPECT_EQ((*merged)[0].obs_length_to_node, 0);
    // The output list is reused whatever it held.
    merged = std::make_unique<SeqRegions>(upper);
    reference->mergeTwoLowers<4>(merged, 1e-3, *reference, 1e-3, &d->aln, model, rate, THRESHOLD);
    EXPECT_EQ(shape(*merged), "R(49)");
}

TEST(VerrinSeqRegions, RootLikelihoodEdges) {
    auto d = make_data(4, 12, 300);
    const ModelBase *model = d->model.get();
    auto reference = lower_of({}, 300);
    RealNumType expected = 0;
    // The same sum that the library forms from base counts, added here site by site.
    for (StateType s : d->aln.ref_seq) expected += std::log(model->root_freqs[s]);
    EXPECT_NEAR(reference->computeAbsoluteLhAtRoot<4>(model, d->cumulative_base), expected, 1e-12 * std::fabs(expected));
    auto unknown = lower_of({Mutation(TYPE_N, 0, 300)}, 300);
    EXPECT_EQ(unknown->computeAbsoluteLhAtRoot<4>(model, d->cumulative_base), 0);
    // 300 arrays of weighted sum 0.1 go below the rescaling bound on the way.
    LHType lh(4);
    // The frequencies sum to 1, so the weighted sum is 0.1 at each site and the plain product over
    // 300 sites would be about 1e-300, close to the smallest normal double.
    for (StateType i = 0; i < 4; ++i) lh[i] = 0.1;
    SeqRegions arrays;
    for (PositionType p = 0; p < 300; ++p) arrays.emplace_back(TYPE_O, p, 0, 0, lh);
    EXPECT_NEAR(arrays.computeAbsoluteLhAtRoot<4>(model, d->cumulative_base), 300 * std::log(0.1), 1e-10 * 300 * 2.31);
    // An impossible root list loses every comparison instead of giving -infinity.
    std::fill(arrays[7].likelihood.begin(), arrays[7].likelihood.end(), 0.0);
    EXPECT_EQ(arrays.computeAbsoluteLhAtRoot<4>(model, d->cumulative_base), MIN_NEGATIVE);
    // Total lists at the root: the observation lengths of certain runs and the arrays.
    SeqRegions mixed;
    // One run for each treatment: certain without a length, an array with a node length, N, and
    // certain with a node length.
    mixed.emplace_back(TYPE_R, 9, -1, -1);
    mixed.emplace_back(TYPE_O, 10, 2e-3, -1, LHType{0.5, 0.5, 0, 0});
    mixed.emplace_back(TYPE_N, 20, -1, -1);
    mixed.emplace_back(TYPE_R, 299, 1e-3, -1);
    std::unique_ptr<SeqRegions> total;
    mixed.computeTotalLhAtRoot<4>(total, model, -1);
    ASSERT_EQ(total->size(), 4u);
    EXPECT_EQ((*total)[0].obs_length_to_node, -1);
    EXPECT_EQ((*total)[3].obs_length_to_node, 1e-3);
    // A certain run that has a node length gets a root-side length of 0, the mark that
    // dense_upper_lower tests with root >= 0.
    EXPECT_EQ((*total)[3].obs_length_to_root, 0);
    LHType weighted(4);
    RealNumType sum = 0;
    for (StateType i = 0; i < 4; ++i) {
        RealNumType tq = 0;
        // Entries 2 and 3 of the array are 0, so summing over j < 2 covers the whole product with
        // Q.
        for (StateType j = 0; j < 2; ++j) tq += model->mutation_mat[i * 4 + j] * 0.5;
        // The array moves up by its own 2e-3, as the root branch is -1, and is then weighted by
        // the frequencies; dividing by sum below normalises it.
        sum += weighted[i] = model->root_freqs[i] * ((i < 2 ? 0.5 : 0) + 2e-3 * tq);
    }
    for (StateType i = 0; i < 4; ++i) EXPECT_NEAR((*total)[1].likelihood[i], weighted[i] / sum, 1e-15);
    mixed.computeTotalLhAtRoot<4>(total, model, 5e-3);
    EXPECT_EQ((*total)[0].obs_length_to_node, 5e-3);
    EXPECT_EQ((*total)[0].obs_length_to_root, 0);
    // The stored length and the root branch add up: 1e-3 + 5e-3.
    EXPECT_DOUBLE_EQ((*total)[3].obs_length_to_node, 6e-3);
}

// The suite name ends in DeathTest so that GoogleTest runs it ahead of the other suites.
TEST(VerrinSeqRegionsDeathTest, SiteContributionsNeedOneSlotPerSite) {
    auto d = make_data(4, 13, 40);
    // One slot short of the 40 sites. The call runs in a child process, and the pattern has to
    // match the text of the failed assertion on its error output.
    std::vector<RealNumType> short_vector(39, 0);
    std::unique_ptr<SeqRegions> merged;
    EXPECT_DEATH(d->samples[0]->calculateSiteLhContributions<4>(short_vector, merged, 1e-3, *d->samples[1], 1e-3,
                                                                &d->aln, d->model.get(), d->cumulative_rate.data(),
                                                                THRESHOLD),
                 "site_lh_contributions.size\\(\\) == seq_length");
}

} // namespace
} // namespace verrin
