// Kernel and thread set-up of the likelihood tree: which instances the kernel pointers hold
// for the run's instruction-set level, whether the safe (per-class rescaling) kernels are
// used, and how many threads and pattern packets the kernels' loops run.
#include <omp.h>

#include "tree/phylotree.h"

#include <algorithm>
#include <cstdlib>
#include <type_traits>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/kernels/phylokernel_units.h"
#include "utils/alignedalloc.h"
#include "utils/kernelconfig.h"
#include "utils/spinteam.h"
#include "utils/tools.h"

// Without an alignment no likelihood kernel can be chosen: none is installed, level 0.
void PhyloTree::clearLikelihoodKernels() {
    partial_lh_kernel = nullptr;
    branch_lh_kernel = nullptr;
    from_buffer_kernel = nullptr;
    derv_kernel = nullptr;
    derv_mixlen_kernel = nullptr;
    kernel_level = LK_X86;
}

void PhyloTree::setLikelihoodKernel(LikelihoodKernel lk) {
    kernel_level = lk;
    vector_size = 1;
    if (params && (params->lk_safe_scaling || leafNum >= params->numseq_safe_scaling))
        safe_numeric = true;
    else
        safe_numeric = aln && aln->num_states != 4 && aln->num_states != 20;
    setParsimonyKernel(lk);
    const KernelUnit unit = kernel_config_for(lk).unit;
    if (unit == KernelUnit::fma)
        setDotProductFMA();
    else if (unit == KernelUnit::avx)
        setDotProductAVX();
    else if (unit == KernelUnit::sse2)
        setDotProductSSE();
    if (!aln) {
        clearLikelihoodKernels();
        return;
    }
    switch (unit) {
    case KernelUnit::fma:
        setLikelihoodKernelFMA();
        break;
    case KernelUnit::avx:
        setLikelihoodKernelAVX();
        break;
    case KernelUnit::sse2:
        setLikelihoodKernelSSE();
        break;
    case KernelUnit::plain:
        // the plain one-lane instances, never null pointers
        setLikelihoodKernelPlain();
        break;
    }
}

void PhyloTree::changeLikelihoodKernel(LikelihoodKernel lk) {
    if (lk != kernel_level)
        setLikelihoodKernel(lk);
}

void PhyloTree::setParsimonyKernel(LikelihoodKernel lk) {
    const KernelUnit unit = kernel_config_for(lk).unit;
    if (unit >= KernelUnit::avx) {
        setParsimonyKernelAVX();
    } else if (unit == KernelUnit::sse2) {
        setParsimonyKernelSSE();
    } else if (sankoff_costs) {
        partial_pars_kernel = &PhyloTree::computePartialParsimonySankoff;
        branch_pars_kernel = &PhyloTree::computeParsimonyBranchSankoff;
    } else {
        partial_pars_kernel = &PhyloTree::computePartialParsimonyFast;
        branch_pars_kernel = &PhyloTree::computeParsimonyBranchFast;
    }
}

void PhyloTree::setNumThreads(int n) {
    const int old_packets = packet_count;
    if (!isSuperTree() && aln && n > 1) {
        int nptn = aln->getNPattern();
        if (nptn / 8 < n) {
            outWarning(convertIntToString(n) + " threads for alignment length " + convertIntToString(nptn) +
                       " will slow down analysis");
            n = nptn >= 8 ? nptn / 8 : 1;
        }
    }
    num_threads = n;
    packet_count = n == 1 ? 1 : 2 * n;
    // what a team of the old count cost says nothing of the new one
    team_clock.resetTeam();
    // The kernels find their per-packet areas at the end of kernel_scratch from the packet
    // count: a buffer sized for fewer packets is made again for the new count.
    if (kernel_scratch && packet_count != old_packets)
        allocateKernelScratch();
}

int PhyloTree::KernelTeamClock::base(int threads, double per_thread, double work) {
    threads = std::max(threads, 1);
    if (per_thread <= 0.0 || threads == 1)
        return threads;
    // never a team in between: a smaller team cuts the pattern axis at other bounds, and each
    // thread would read patterns that another thread's cache holds
    return work >= per_thread * threads ? threads : 1;
}

int PhyloTree::KernelTeamClock::team(int threads, double per_thread, double work) {
    const int whole = choose(threads, per_thread, work);
    // A loop kept on the calling thread just before the team's next loops (a sample between
    // team loops, the last held loop before a try) keeps the team's workers spinning, so that
    // the team loop does not pay for waking them. Other loops kept alone let them go to sleep
    // once their spin ends: a clock that holds the team back for long (loops too small for
    // it) would otherwise keep every member spinning for nothing.
    if (whole == 1 && threads > 1 && team_next)
        SpinTeam::shared().keepAwake(threads);
    return whole;
}

int PhyloTree::KernelTeamClock::choose(int threads, double per_thread, double work) {
    const int whole = base(threads, per_thread, work);
    sampling = false;
    team_next = false;
    if (whole == 1 || per_thread <= 0.0)
        return whole;
    trying = false;
    if (penalty > 1.0 && work < per_thread * penalty * whole) {
        // Held back by the raised bar alone: a loop of the team's size on one thread, a sample
        // of the rate. Now and then the team is tried, so the bar can fall when the machine is
        // quiet again; a try that lost time waits until the held loops took 16 times that.
        held_alone += serial_rate > 0.0 ? work / serial_rate : 0.0;
        if (++held < retry_every || held_alone < 16.0 * try_loss) {
            sampling = true;
            team_next = held + 1 >= retry_every && held_alone + held_alone / held >= 16.0 * try_loss;
            return 1;
        }
        held = 0;
        held_alone = 0.0;
        trying = true;
        return whole;
    }
    // the first loop that could take the team, and then one in sample_every, runs on one
    // thread so that the team has a rate to be judged against
    if (serial_rate <= 0.0 || ++since_sample >= sample_every) {
        since_sample = 0;
        sampling = true;
        team_next = true;
        return 1;
    }
    return whole;
}

void PhyloTree::KernelTeamClock::record(int team, double work, double seconds) {
    if (team == 1) {
        // Loops too short for the clock's resolution say nothing of the rate, unless chosen
        // as a sample (those are as long as the loops the team takes). A sample taken between
        // team loops finds its data in the other threads' caches and runs slower than a
        // thread that does all the work: the rate follows faster loops at once (weight 1/2)
        // and slower ones only slowly (1/16), so that a team is not judged against a thread
        // slowed by the team itself.
        if ((sampling && seconds > 0.0) || seconds >= 2e-5) {
            const double rate = work / seconds;
            const double weight = rate > serial_rate ? 0.5 : 0.0625;
            serial_rate = serial_rate > 0.0 ? (1.0 - weight) * serial_rate + weight * rate : rate;
        }
        sampling = false;
        return;
    }
    if (serial_rate <= 0.0)
        return;
    const double alone = work / serial_rate;
    if (trying)
        try_loss = std::max(0.0, seconds - alone);
    trying = false;
    window_seconds += seconds;
    window_alone += alone;
    if (++window_loops < window)
        return;
    // a team that took twice one thread's time waits for woken threads at almost every loop:
    // the bar goes up at once far enough that only a few loops try it
    if (window_seconds > 2.0 * window_alone)
        penalty = std::min(32.0 * penalty, 1024.0);
    else if (window_seconds > window_alone)
        penalty = std::min(2.0 * penalty, 1024.0);
    else if (2.0 * window_seconds < window_alone)
        penalty = std::max(1.0, 0.5 * penalty);
    window_loops = 0;
    window_seconds = window_alone = 0.0;
}

void PhyloTree::KernelTeamClock::resetTeam() {
    penalty = 1.0;
    held = since_sample = window_loops = 0;
    sampling = trying = false;
    window_seconds = window_alone = held_alone = try_loss = 0.0;
}

void PhyloTree::warnNumThreads() {
    if (num_threads <= 1 || likelihoodSettings().num_threads == 0)
        return;
    size_t nptn = getAlnNPattern();
    if (nptn < static_cast<size_t>(num_threads) * vector_size)
        outError("Too many threads for short alignments, please reduce number of threads or use -T AUTO to "
                 "determine it.");
    else if (nptn < static_cast<size_t>(num_threads * 400 / aln->num_states))
        outWarning("Number of threads seems too high for short alignments. Use -T AUTO to determine best number "
                   "of threads.");
}

double PhyloTree::dotProductDoublePlain(double *x, double *y, int size) {
    double sum = 0.0;
    for (int i = 0; i < size; i++)
        sum += x[i] * y[i];
    return sum;
}

float PhyloTree::dotProductFloatPlain(float *x, float *y, int size) {
    float sum = 0.0f;
    for (int i = 0; i < size; i++)
        sum += x[i] * y[i];
    return sum;
}

void dot_floats_as(float (*dot)(float *x, float *y, int size), const float *x, float *const *y, int count, int size,
                   float *out) {
    for (const DotFloatsEntry *unit : {&simd_sse2::dot_floats_entry, &simd_avx::dot_floats_entry,
                                       &simd_fma::dot_floats_entry})
        if (unit->dot == dot) {
            unit->many(x, y, count, size, out);
            return;
        }
    for (int k = 0; k < count; ++k)
        out[k] = dot(const_cast<float *>(x), y[k], size);
}

int PhyloTree::bindLikelihoodKernels(size_t vector_width, UnitKernels unit, void (PhyloTree::*bind_parsimony)()) {
    vector_size = vector_width;
    const bool site_model = model_factory && model && model->isSiteSpecificModel();
    const bool force_nonrev = likelihoodSettings().kernel_nonrev;
    if (site_model && (!model->isReversible() || force_nonrev))
        outError("Site-specific model is not yet supported for nonreversible models");
    if (bind_parsimony)
        (this->*bind_parsimony)();
    derv_mixlen_kernel = nullptr;
    derv_kernel = nullptr;
    from_buffer_kernel = nullptr;
    const bool reversible = (!model_factory || !model || model->isReversible()) && !force_nonrev;
    // the non-reversible kernels are bound by the level's own binder
    if (!site_model && !reversible)
        return KERNEL_FAMILY_NONREV;
    const int nstates = aln->num_states;
    if (nstates != 4 && nstates != 20)
        ASSERT(safe_numeric && "kernels for other state counts exist only with safe numerics");
    bound_kernels = unit(nstates, safe_numeric);
    ASSERT(bound_kernels.vector_size == vector_width);
    bound_site_model = site_model;
    bound_kernels.bind_steps(kernel_record);
    partial_lh_kernel = &PhyloTree::boundPartialLikelihood;
    branch_lh_kernel = &PhyloTree::boundLikelihoodBranch;
    derv_kernel = &PhyloTree::boundLikelihoodDerv;
    from_buffer_kernel = &PhyloTree::boundLikelihoodFromBuffer;
    // one length per class is fitted with the shared-model kernels only
    derv_mixlen_kernel = site_model ? nullptr : &PhyloTree::boundLikelihoodDervMixlen;
    return site_model ? KERNEL_FAMILY_SITE_MODEL : KERNEL_FAMILY_REVERSIBLE;
}

void PhyloTree::bindDotProducts(const DotProductTable &unit) {
    bound_dot_products = unit;
    dot_float_kernel = &PhyloTree::boundDotFloat;
    dot_double_kernel = &PhyloTree::boundDotDouble;
}

// Every unit is chosen from here, at baseline flags, through its entry points.
void PhyloTree::setLikelihoodKernelPlain() {
    if (bindLikelihoodKernels(1, &simd_sse2::likelihood_kernels_plain) == KERNEL_FAMILY_NONREV)
        bindNonrevKernels(&simd_sse2::nonrev_kernels_plain);
}
void PhyloTree::setLikelihoodKernelSSE() {
    if (bindLikelihoodKernels(2, &simd_sse2::likelihood_kernels, &PhyloTree::setParsimonyKernelSSE) ==
        KERNEL_FAMILY_NONREV)
        bindNonrevKernels(&simd_sse2::nonrev_kernels);
}
void PhyloTree::setLikelihoodKernelAVX() {
    if (bindLikelihoodKernels(4, &simd_avx::likelihood_kernels, &PhyloTree::setParsimonyKernelAVX) ==
        KERNEL_FAMILY_NONREV)
        bindNonrevKernels(&simd_avx::nonrev_kernels);
}
void PhyloTree::setLikelihoodKernelFMA() {
    if (bindLikelihoodKernels(4, &simd_fma::likelihood_kernels) == KERNEL_FAMILY_NONREV)
        bindNonrevKernels(&simd_fma::nonrev_kernels);
}
void PhyloTree::setDotProductSSE() { bindDotProducts(simd_sse2::dot_products()); }
void PhyloTree::setDotProductAVX() { bindDotProducts(simd_avx::dot_products()); }
void PhyloTree::setDotProductFMA() { bindDotProducts(simd_fma::dot_products()); }

void PhyloTree::setDotProductPlain() {
    dot_double_kernel = &PhyloTree::dotProductDoublePlain;
    dot_float_kernel = &PhyloTree::dotProductFloatPlain;
}

int PhyloTree::ensureNumberOfThreadsIsSet(Params *settings) {
    if (num_threads > 0) {
        warnNumThreads();
        return num_threads;
    }
    int n = settings ? settings->num_threads : likelihoodSettings().num_threads;
    if (n == 0) {
        // AUTO: the measured count becomes the run's
        n = testNumThreads();
        omp_set_num_threads(n);
        if (settings)
            settings->num_threads = n;
    }
    setNumThreads(n);
    return num_threads;
}

PhyloTree::PatternRateBlock::~PatternRateBlock() {
    free(eigenvalues);
    free(eigenvectors);
    free(inverse);
}

bool PhyloTree::preparePatternRates() {
    pattern_rate_kernels = false;
    if (!site_rate || !model || !aln || model->isSiteSpecificModel() || aln->getNPattern() == 0)
        return false;
    if (!site_rate->isSiteSpecificRate() && site_rate->getPtnCat(0) < 0)
        return false;
    const Params &settings = likelihoodSettings();
    if (model->getNMixtures() != 1 || site_rate->getNRate() != 1 || (model_factory && model_factory->asc_type != 0) ||
        isMixlen() || !model->isReversible() || settings.kernel_nonrev)
        outError("Rates per site pattern are not supported with mixture models, rate categories, +ASC, branch "
                 "lengths per class or non-reversible kernels");
    const size_t n = model->num_states, V = vector_size > 1 ? vector_size : 1;
    const size_t nptn = aln->getNPattern(), padded = (nptn + V - 1) / V * V;
    const double *eval = model->getEigenvalues(), *evec = model->getEigenvectors();
    const double *inv_evec = model->getInverseEigenvectors();
    ASSERT(eval && evec && inv_evec);
    PatternRateBlock &block = pattern_rate_block;
    if (block.values < padded * n) {
        free(block.eigenvalues);
        block.values = padded * n;
        block.eigenvalues = aligned_alloc<double>(block.values);
    }
    if (block.matrices < V * n * n) {
        free(block.eigenvectors);
        free(block.inverse);
        block.matrices = V * n * n;
        block.eigenvectors = aligned_alloc<double>(block.matrices);
        block.inverse = aligned_alloc<double>(block.matrices);
    }
    // The rate scales the eigenvalues: exp(eigenvalue x rate x length) is the pattern's own
    // transition across a branch, and its derivatives by the length follow alike.
    for (size_t p = 0; p < padded; p++) {
        const double rate = p < nptn ? site_rate->getPtnRate(static_cast<int>(p)) : 1.0;
        double *group = block.eigenvalues + p / V * V * n;
        for (size_t i = 0; i < n; i++)
            group[i * V + p % V] = eval[i] * rate;
    }
    for (size_t e = 0; e < n * n; e++)
        for (size_t lane = 0; lane < V; lane++) {
            block.eigenvectors[e * V + lane] = evec[e];
            block.inverse[e * V + lane] = inv_evec[e];
        }
    pattern_rate_kernels = true;
    return true;
}

// The tip codes a leaf reader finds neither in a converted sequence nor in padding: the
// alignment's patterns and the unobserved ascertainment patterns.
static int kernel_leaf_state(const void *context, bool unobserved, size_t index, int id) {
    const PhyloTree *tree = static_cast<const PhyloTree *>(context);
    if (unobserved)
        return static_cast<int>(tree->model_factory->unobservable_patterns[index][id]);
    return static_cast<int>(tree->aln->at(index).at(id));
}

static void kernel_leaf_states(const void *context, size_t first, size_t count, int id, int *codes) {
    const Alignment &aln = *static_cast<const PhyloTree *>(context)->aln;
    for (size_t k = 0; k < count; k++)
        codes[k] = static_cast<int>(aln.at(first + k).at(id));
}

void PhyloTree::fillKernelRecord(const KernelLayout &layout) {
    KernelRecord &record = kernel_record;
    record.layout = layout;
    record.eval = model->getEigenvalues();
    record.evec = model->getEigenvectors();
    record.inv_evec = model->getInverseEigenvectors();
    record.pattern_rates = pattern_rate_kernels;
    if (pattern_rate_kernels) {
        record.site_eval = pattern_rate_block.eigenvalues;
        record.site_evec = pattern_rate_block.eigenvectors;
        record.site_inv_evec = pattern_rate_block.inverse;
        record.site_matrix_step = 0;
    } else {
        record.site_eval = record.eval;
        record.site_evec = record.evec;
        record.site_inv_evec = record.inv_evec;
        record.site_matrix_step = record.layout.nstates * record.layout.nstates;
    }
    record.tip_state_lh = tip_state_lh;
    record.ptn_invar_lh = ptn_invar_lh;
    record.scratch = kernel_scratch;
    record.slot_begin = record.layout.slotArea(0);
    record.slot_stride = record.layout.slotStride();
    record.leaf_reader.context = this;
    record.leaf_reader.state = &kernel_leaf_state;
    record.leaf_reader.states = &kernel_leaf_states;
    record.sequences = hasMatrixOfConvertedSequences() ? getConvertedSequenceByNumber(0) : nullptr;
    record.sequence_stride = record.sequences ? static_cast<size_t>(getConvertedSequenceByNumber(1) - record.sequences) : 0;
    record.sequence_count = aln->getNSeq();
    // set by fillKernelLeafCodes for the traversals that read leaves
    record.pattern_codes = nullptr;
    record.whole_packets = likelihoodSettings().buffer_mem_save;
    record.status = &kernel_status;
}

void PhyloTree::fillKernelLeafCodes() {
    if (kernel_record.sequences)
        return;
    // A pointer per pattern, taken again at every traversal: the alignment may have moved or
    // reordered its patterns since the last one.
    static_assert(std::is_same<PML::StateType, uint32_t>::value, "the kernels read 32-bit codes");
    if (leaf_codes_holds > 0 && leaf_codes_current) {
        kernel_record.pattern_codes = kernel_pattern_codes.data();
        return;
    }
    const size_t nptn = aln->size();
    kernel_pattern_codes.resize(nptn);
    for (size_t p = 0; p < nptn; p++)
        kernel_pattern_codes[p] = aln->at(p).data();
    kernel_record.pattern_codes = kernel_pattern_codes.data();
    leaf_codes_current = leaf_codes_holds > 0;
}

bool PhyloTree::kernelStepsReadLeaves() const {
    for (const KernelStep &step : kernel_steps)
        if (step.leaf_count > 0)
            return true;
    return false;
}

void PhyloTree::appendKernelStep(const TraversalInfo &info, bool site, std::vector<KernelStep> &steps,
                                 std::vector<KernelChild> &children, std::vector<double> &rate_lengths) {
    PhyloNeighbor *dad_branch = info.dad_branch;
    PhyloNode *node = static_cast<PhyloNode *>(dad_branch->node);
    ASSERT(info.dad);
    if (node->isLeaf())
        return;
    KernelStep step;
    step.kind = site ? KernelStepKind::site : (usesNonrevKernels() ? KernelStepKind::nonrev : KernelStepKind::reversible);
    step.first_child = static_cast<uint32_t>(children.size());
    step.partial_lh = dad_branch->partial_lh;
    step.scale_counts = dad_branch->scale_counts;
    step.child_factors = info.child_factors;
    step.leaf_tables = info.leaf_tables;
    const size_t ncat = site_rate ? static_cast<size_t>(site_rate->getNRate()) : 1;
    for (Neighbor *nb : node->neighbors) {
        if (nb->node == info.dad)
            continue;
        PhyloNeighbor *nei = static_cast<PhyloNeighbor *>(nb);
        ASSERT(dad_branch->partial_lh != nei->partial_lh);
        KernelChild child;
        if (nei->node->isLeaf()) {
            child.leaf = nei->node->id;
            step.leaf_count++;
        }
        child.partial_lh = nei->partial_lh;
        child.scale_counts = nei->scale_counts;
        for (size_t c = 0; c < ncat; c++) {
            const int cat = static_cast<int>(c);
            if (site)
                rate_lengths.push_back((pattern_rate_kernels ? 1.0 : site_rate->getRate(cat)) * nei->length);
            else
                rate_lengths.push_back(site_rate->getRate(cat) * nei->getLength(cat));
        }
        children.push_back(child);
        step.child_count++;
    }
    // Degree-2 nodes are removed before a tree reaches the kernels.
    ASSERT(step.child_count >= 2);
    steps.push_back(step);
}

void PhyloTree::fillKernelSteps() {
    kernel_steps.clear();
    kernel_children.clear();
    kernel_rate_lengths.clear();
    const bool site = model->isSiteSpecificModel() || pattern_rate_kernels;
    for (const TraversalInfo &info : traversal_steps)
        appendKernelStep(info, site, kernel_steps, kernel_children, kernel_rate_lengths);
    link_rate_lengths(kernel_children, kernel_rate_lengths);
    kernel_record.steps = kernel_steps.data();
    kernel_record.step_count = kernel_steps.size();
    kernel_record.children = kernel_children.data();
}

void PhyloTree::reportKernelStatus() {
    if (kernel_status.code == KernelStatus::ok)
        return;
    const size_t pattern = kernel_status.pattern;
    kernel_status = KernelStatus();
    outError("Numerical underflow: pattern " + std::to_string(pattern + 1) +
             " needs more than 65535 rescalings of its partial likelihood");
}
