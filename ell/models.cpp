// The substitution models of the library's likelihood mode: the built-in protein matrices,
// the eigen system of a reversible rate matrix and the model of every partition.
#include <Eigen/Dense>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ell/ell.h"
#include "ell/protein_tables.h"

// The data type is tested as well as the model number, so protModels counts only for protein
// partitions. A partition that passes keeps four matrices in its lg4 arrays, and
// ellInitReversibleGTR fills those instead of the single EIGN, EV, EI and tipVector.
bool ell_is_lg4(const PartitionData *p) {
    return p->dataType == ELL_AA_DATA && (p->protModels == ELL_LG4M || p->protModels == ELL_LG4X);
}

// ---------------------------------------------------------------------------------------
// Protein matrices
// ---------------------------------------------------------------------------------------

namespace {

// Mirrors a lower triangle in row order (1,0), (2,0), (2,1), ... into a symmetric matrix.
void mirror_lower_triangle(const double *lower, double q[20][20]) {
    // k runs through all 190 entries, so pair (i, j) with j < i comes from lower[i * (i - 1) / 2 +
    // j]; (3, 1) reads lower[4]. The diagonal is zeroed because the input holds no value for it.
    int k = 0;
    for (int i = 0; i < 20; i++) {
        q[i][i] = 0.0;
        for (int j = 0; j < i; j++) {
            q[i][j] = q[j][i] = lower[k];
            k++;
        }
    }
}

// Writes 190 rates in row order (0,1), (0,2), ..., (0,19), (1,2), ..., so (1,2) lands at index 19.
// initGeneric reads its rates in this same order, which differs from the lower-triangle order of
// the tables, so the two layouts must not be mixed.
void write_upper_triangle(double q[20][20], double *out) {
    int r = 0;
    for (int i = 0; i < 19; i++)
        for (int j = i + 1; j < 20; j++)
            out[r++] = q[i][j];
}

} // namespace

// Loads a fixed protein model: 20 frequencies into f and 190 upper-triangle rates into
// ext_initialRates, scaled so that the largest rate is ELL_AA_SCALE. lg4_index matters only for
// the two LG4 models and must then be 0 to 3, as ellInitReversibleGTR passes it.
void initProtMat(double *f, int proteinMatrix, double *ext_initialRates, int lg4_index) {
    const double *lower = nullptr, *freqs = nullptr;
    if (proteinMatrix >= 0 && proteinMatrix < ELL_NUM_PROTEIN_TABLES) {
        lower = ellProteinRates[proteinMatrix];
        freqs = ellProteinFrequencies[proteinMatrix];
    } else if (proteinMatrix == ELL_LG4M) {
        // The four LG4 matrices lie one after the other, 190 rates and 20 frequencies each, so
        // index 2 starts at rate 380 and frequency 40.
        lower = ellLG4MRates + lg4_index * 190;
        freqs = ellLG4MFrequencies + lg4_index * 20;
    } else if (proteinMatrix == ELL_LG4X) {
        lower = ellLG4XRates + lg4_index * 190;
        freqs = ellLG4XFrequencies + lg4_index * 20;
    } else {
        ELL_ASSERT("ell/models", 0);
    }
    for (int i = 0; i < 20; i++)
        f[i] = freqs[i];
    double q[20][20];
    mirror_lower_triangle(lower, q);
    double max = 0.0;
    for (int i = 0; i < 19; i++)
        for (int j = i + 1; j < 20; j++)
            if (q[i][j] > max)
                max = q[i][j];
    // Dividing by max needs at least one positive rate. Only the ratios between rates carry over
    // from the table.
    const double scaler = ELL_AA_SCALE / max;
    for (int i = 0; i < 20; i++)
        for (int j = 0; j < 20; j++) {
            q[i][j] *= scaler;
            // The bound lies a little above ELL_AA_SCALE because the largest rate, multiplied by
            // the rounded scaler, may come out slightly too high.
            ELL_ASSERT("ell/models", q[i][j] <= ELL_AA_SCALE_PLUS_EPSILON);
        }
    write_upper_triangle(q, ext_initialRates);
}

void putWAG(double *ext_initialRates) {
    double q[20][20];
    mirror_lower_triangle(ellProteinRates[ELL_WAG], q);
    // Makes the last pair, (18,19), the unit: it becomes 1.0 at index 189 of the output and the
    // other rates are relative to it. This differs from initProtMat, which scales by the largest
    // rate.
    const double scaler = 1.0 / q[18][19];
    for (int i = 0; i < 20; i++)
        for (int j = 0; j < 20; j++)
            q[i][j] *= scaler;
    write_upper_triangle(q, ext_initialRates);
}

// ---------------------------------------------------------------------------------------
// Eigen system of a reversible rate matrix
// ---------------------------------------------------------------------------------------

void initGeneric(int n, const unsigned int *valueVector, int valueVectorLength, double *fracchange, double *ext_EIGN,
                 double *EV, double *EI, double *frequencies, double *ext_initialRates, double *tipVector) {
    // r holds the symmetric exchange rates without the frequencies; the rate from state j to state
    // l is r(j, l) * frequencies[l]. The caller supplies n * (n - 1) / 2 rates in upper-triangle
    // row order.
    Eigen::MatrixXd r = Eigen::MatrixXd::Zero(n, n);
    int k = 0;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            r(i, j) = r(j, i) = ext_initialRates[k];
            k++;
        }
    *fracchange = 0.0;
    // This is the mean substitution rate at equilibrium. Four states with frequency 0.25 and all
    // rates 1 give 12 * 0.0625 = 0.75. The eigenvalues below are not divided by it, so it is
    // handed back for the caller to account for.
    for (int j = 0; j < n; j++)
        for (int l = 0; l < n; l++)
            if (j != l)
                *fracchange += frequencies[j] * r(j, l) * frequencies[l];

    // The symmetrised rate matrix diag(sqrt(pi)) Q diag(1/sqrt(pi)).
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
    // Each unordered pair is visited once: it fills both mirrored cells and takes its outflow from
    // both diagonal cells. The symmetric form has the same eigenvalues as Q, and its symmetry is
    // what allows the self-adjoint solver, with real eigenvalues and orthonormal eigenvectors.
    for (int j = 0; j < n; j++)
        for (int l = j + 1; l < n; l++) {
            const double rate = r(j, l);
            a(j, l) = a(l, j) = rate * sqrt(frequencies[j] * frequencies[l]);
            a(j, j) -= rate * frequencies[l];
            a(l, l) -= rate * frequencies[j];
        }
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(a);
    Eigen::VectorXd d = solver.eigenvalues();
    // Row i of the work matrix: unit eigenvector i, scaled by sqrt(pi) component by component.
    Eigen::MatrixXd u = solver.eigenvectors().transpose();
    // Undoes the symmetrisation, turning the rows into left eigenvectors of Q. The row for
    // eigenvalue zero becomes proportional to the frequencies themselves, since sqrt(pi) *
    // sqrt(pi) = pi.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            u(i, j) *= sqrt(frequencies[j]);

    // The stationary vector goes first, normalised to sum 1 so that it equals the
    // frequencies; otherwise its sign is whatever the solver chose.
    int zero = -1;
    // A rate matrix has no positive eigenvalue, and the solver returns them in increasing order,
    // so the zero one normally stands last. The threshold absorbs rounding, which can leave it
    // slightly off zero.
    for (int i = 0; i < n && zero < 0; i++)
        if (d(i) > ELL_ZERO_EIGENVALUE)
            zero = i;
    if (zero >= 0) {
        if (zero != 0) {
            // Value and vector are swapped together so that index l keeps meaning the same
            // eigenpair in all the output arrays.
            std::swap(d(0), d(zero));
            u.row(0).swap(u.row(zero));
        }
        const double sum = u.row(0).sum();
        u.row(0) /= sum;
    }

    // v(i, j): component i of scaled eigenvector j.
    const Eigen::MatrixXd v = u.transpose();
    // Entry 0 is set to exactly zero, dropping the solver's rounding error. The others are stored
    // with the sign turned, as positive decay rates. The assertion expects a single zero
    // eigenvalue; states that split into groups with no rates between them would give several.
    ext_EIGN[0] = 0.0;
    for (int l = 1; l < n; l++) {
        ext_EIGN[l] = -d(l);
        ELL_ASSERT("ell/models", ext_EIGN[l] > 0.0);
    }
    // EV has states as rows and eigenvectors as columns. v(i, 0) equals frequency i, so EI is EV
    // with row i divided by that frequency, and transpose(EV) * EI is the identity. Every
    // frequency must therefore be above zero. Column 0 of EI is written as exactly 1.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            EV[i * n + j] = v(i, j);
            EI[i * n + j] = (j == 0) ? 1.0 : v(i, j) / v(i, 0);
        }
    // Builds one row of n values for each character code. Bit j of the mask says the code allows
    // state j, so mask 5 adds the rows of states 0 and 2. A mask with every state set gives 1 for
    // l = 0 and, up to rounding, 0 elsewhere, because the other eigenvectors each sum to zero.
    for (int c = 0; c < valueVectorLength; c++) {
        const unsigned int mask = valueVector[c];
        for (int l = 0; l < n; l++) {
            double sum = 0.0;
            for (int j = 0; j < n; j++)
                if (mask & (1u << j))
                    sum += v(j, l);
            // Only the upper end is capped; negative sums pass through unchanged.
            tipVector[c * n + l] = sum > ELL_TIP_VECTOR_MAX ? ELL_TIP_VECTOR_MAX : sum;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Model of the partitions
// ---------------------------------------------------------------------------------------

namespace {

// The position in the list is the value of tr->secondaryModel: entry 12 is S16A and case 12 of the
// switch applies s16a. The switch accepts 0 to 13 and sends the later entries to its failing
// assertion.
const char *secondaryModelList[21] = {"S6A (GTR)", "S6B", "S6C", "S6D", "S6E", "S7A (GTR)", "S7B",
                                      "S7C",       "S7D", "S7E", "S7F", "S16 (GTR)", "S16A", "S16B",
                                      "S16C",      "S16D", "S16E", "S16F", "S16I", "S16J", "S16K"};

// The class tables hold one entry per state pair, in the order of substRates: 15 for 6 states, 21
// for 7 and 120 for 16. An entry of -1 makes initRateMatrix set that rate to zero.
const int s6b[15] = {2, 0, 1, 2, 2, 2, 2, 0, 1, 1, 2, 2, 2, 2, 1};
// Equal to s6b except that class 0 becomes -1, so pairs (0,2) and (1,4) get rate zero.
const int s6d[15] = {2, -1, 1, 2, 2, 2, 2, -1, 1, 1, 2, 2, 2, 2, 1};
const int s7c[21] = {-1, -1, 0, -1, -1, 4, -1, -1, -1, 3, 5, 1, -1, -1, 6, -1, -1, 7, 2, 8, 9};
const int s7d[21] = {2, 0, 1, 2, 2, 3, 2, 2, 0, 1, 3, 1, 2, 2, 3, 2, 2, 3, 1, 3, 3};
// Has its -1 entries in the same places as s7c, but merges classes 0 to 3 into 0 and 4 to 9 into
// 1.
const int s7e[21] = {-1, -1, 0, -1, -1, 1, -1, -1, -1, 0, 1, 0, -1, -1, 1, -1, -1, 1, 0, 1, 1};
const int s16a[120] = {4,  4,  3,  4,  -1, -1, -1, 4,  -1, -1, -1, 3,  -1, -1, -1, 4,  3,  -1, 4,  -1,
                       -1, -1, 3,  -1, -1, -1, 4,  -1, -1, 3,  -1, -1, 3,  -1, -1, -1, 4,  -1, -1, -1,
                       3,  -1, -1, -1, 2,  3,  -1, 0,  -1, 1,  2,  -1, 2,  3,  4,  3,  4,  4,  -1, -1,
                       -1, 3,  -1, -1, -1, 3,  4,  -1, 3,  -1, -1, -1, 4,  -1, -1, 3,  -1, 2,  3,  2,
                       0,  -1, 1,  -1, -1, -1, -1, 3,  -1, -1, -1, 4,  3,  4,  3,  3,  -1, -1, -1, 3,
                       1,  2,  3,  2,  -1, 3,  -1, -1, 3,  -1, 2,  -1, 2,  3,  3,  1,  3,  3,  4,  3};
const int groups6a[6] = {0, 1, 2, 3, 4, 5};
// States with the same number form one frequency group: here 0 with 4, 3 with 5, and 1 with 2.
// groups7b repeats this and gives state 6 a group of its own.
const int groups6c[6] = {0, 2, 2, 1, 0, 1};
const int groups7a[7] = {0, 1, 2, 3, 4, 5, 6};
const int groups7b[7] = {0, 2, 2, 1, 0, 1, 3};

// Copies the tables into the partition, so local arrays may be passed in. rates must be states *
// (states - 1) / 2. Setting nonGTR is what makes initRateMatrix look at symmetryVector.
void apply_symmetries(PartitionData *p, const int *classes, int rates, const int *groups, int states) {
    for (int i = 0; i < rates; i++)
        p->symmetryVector[i] = classes[i];
    for (int i = 0; i < states; i++)
        p->frequencyGrouping[i] = groups[i];
    p->nonGTR = 1;
}

// Must run before initRateMatrix, which reads the nonGTR flag and classes set here. The model
// number belongs to the whole instance, so each secondary-structure partition gets the same one,
// and its state count has to fit: case 12 writes 120 classes and 16 groups.
void setupSecondaryStructureSymmetries(ellInstance *tr, PartitionData **partitions, int count) {
    for (int model = 0; model < count; model++) {
        PartitionData *p = partitions[model];
        if (p->dataType != ELL_SECONDARY_DATA && p->dataType != ELL_SECONDARY_DATA_6 &&
            p->dataType != ELL_SECONDARY_DATA_7)
            continue;
        // s7b gives each pair its own class, so case 6 restricts only the frequencies. s16b keeps
        // the zero rates of s16a but puts all its other pairs into class 0. groups16 leaves each
        // state in its own group.
        int s7b[21], s16b[120], groups16[16];
        for (int i = 0; i < 21; i++)
            s7b[i] = i;
        for (int i = 0; i < 120; i++)
            s16b[i] = (s16a[i] >= 0) ? 0 : -1;
        for (int i = 0; i < 16; i++)
            groups16[i] = i;
        switch (tr->secondaryModel) {
        case 0:
        case 5:
        case 11:
            // These three are the GTR models: every rate stays free, and symmetryVector and
            // frequencyGrouping are left as they were.
            p->nonGTR = 0;
            break;
        case 1: apply_symmetries(p, s6b, 15, groups6a, 6); break;
        case 2: apply_symmetries(p, s6b, 15, groups6c, 6); break;
        case 3: apply_symmetries(p, s6d, 15, groups6c, 6); break;
        case 4: apply_symmetries(p, s6d, 15, groups6a, 6); break;
        case 6: apply_symmetries(p, s7b, 21, groups7b, 7); break;
        case 7: apply_symmetries(p, s7c, 21, groups7a, 7); break;
        case 8: apply_symmetries(p, s7d, 21, groups7a, 7); break;
        case 9: apply_symmetries(p, s7e, 21, groups7a, 7); break;
        case 10: apply_symmetries(p, s7d, 21, groups7b, 7); break;
        case 12: apply_symmetries(p, s16a, 120, groups16, 16); break;
        case 13: apply_symmetries(p, s16b, 120, groups16, 16); break;
        default: ELL_ASSERT("ell/models", 0);
        }
    }
    (void)secondaryModelList;
}

// Derives the rate of the whole alignment from the partitions' own fracchange values, which
// initGeneric must have refreshed beforehand.
void updateFracChange(ellInstance *tr, partitionList *pr) {
    const int numberOfModels = pr->numberOfPartitions;
    if (numberOfModels == 1) {
        // With one partition the value moves to the instance and -1.0 marks it as taken. A second
        // call without a new initGeneric result in between stops at this assertion.
        ELL_ASSERT("ell/models", pr->partitionData[0]->fracchange != -1.0);
        tr->fracchange = pr->partitionData[0]->fracchange;
        pr->partitionData[0]->fracchange = -1.0;
        pr->partitionData[0]->baseFracchange = -1.0;
    } else {
        ELL_ASSERT("ell/models", numberOfModels > 1);
        double total = 0.0;
        double *weights = static_cast<double *>(calloc(numberOfModels, sizeof(double)));
        ELL_ASSERT("ell/models", weights != nullptr);
        for (int model = 0; model < numberOfModels; model++) {
            const PartitionData *p = pr->partitionData[model];
            // A partition covers columns lower up to but not including upper, and its weight is
            // the sum of their site weights. The sum over all partitions is a divisor below, so it
            // must not be zero.
            for (int i = p->lower; i < p->upper; i++)
                weights[model] += static_cast<double>(tr->siteWeights[i]);
            total += weights[model];
        }
        tr->fracchange = 0.0;
        for (int model = 0; model < numberOfModels; model++) {
            PartitionData *p = pr->partitionData[model];
            // Mean weighted by share of sites: weights 300 and 100 with fracchange 0.8 and 1.2
            // give 0.75 * 0.8 + 0.25 * 1.2 = 0.9. Here the partitions keep their own values.
            p->partitionContribution = weights[model] / total;
            p->baseFracchange = p->fracchange;
            tr->fracchange += p->partitionContribution * p->fracchange;
        }
        free(weights);
    }
    tr->baseFracchange = tr->fracchange;
}

} // namespace

void initRateMatrix(ellInstance *tr, partitionList *pr) {
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        PartitionData *p = pr->partitionData[model];
        const int states = p->states;
        // One rate per unordered pair of states: 6 for 4 states, 190 for 20.
        const int rates = (states * states - states) / 2;
        switch (p->dataType) {
        case ELL_BINARY_DATA:
        case ELL_DNA_DATA:
        case ELL_SECONDARY_DATA:
        case ELL_SECONDARY_DATA_6:
        case ELL_SECONDARY_DATA_7:
            for (int i = 0; i < rates; i++)
                p->substRates[i] = 1.0;
            break;
        case ELL_GENERIC_32:
        case ELL_GENERIC_64:
            switch (tr->multiStateKind) {
            // Treats the states as ordered, with a rate that grows with their distance: three
            // states give 1, 2, 1 for the pairs (0,1), (0,2), (1,2).
            case 0: {
                int i = 0;
                for (int j = 0; j < states; j++)
                    for (int k = j + 1; k < states; k++)
                        p->substRates[i++] = static_cast<double>(k - j);
                ELL_ASSERT("ell/models", i == rates);
                break;
            }
            case 1:
            case 2:
                for (int i = 0; i < rates; i++)
                    p->substRates[i] = 1.0;
                break;
            default: ELL_ASSERT("ell/models", 0);
            }
            break;
        case ELL_AA_DATA:
            // Only a protein GTR model needs starting rates here, since it has no table of its
            // own; the WAG rates serve as its start for optimisation. The other protein models get
            // their rates from initProtMat in ellInitReversibleGTR.
            if (p->protModels == ELL_GTR) {
                p->optimizeSubstitutionRates = 1;
                putWAG(p->substRates);
            }
            break;
        default: ELL_ASSERT("ell/models", 0);
        }
        // Runs after the switch so that it overrides the uniform rates. Pairs with class -1 get
        // rate zero and all others start at 1.
        if (p->nonGTR) {
            ELL_ASSERT("ell/models", p->dataType == ELL_SECONDARY_DATA || p->dataType == ELL_SECONDARY_DATA_6 ||
                                         p->dataType == ELL_SECONDARY_DATA_7);
            for (int i = 0; i < rates; i++) {
                if (p->symmetryVector[i] == -1)
                    p->substRates[i] = 0.0;
                else
                    p->substRates[i] = 1.0;
            }
        }
    }
}

// Recomputes the eigen system, tip vectors and fracchange of one partition from its current rates
// and frequencies, then refreshes the instance-wide value. It has to be called again after those
// inputs change.
void ellInitReversibleGTR(ellInstance *tr, partitionList *pr, int model) {
    PartitionData *p = pr->partitionData[model];
    const int states = p->states;
    switch (p->dataType) {
    case ELL_GENERIC_32:
    case ELL_GENERIC_64:
    case ELL_SECONDARY_DATA_6:
    case ELL_SECONDARY_DATA_7:
    case ELL_SECONDARY_DATA:
    case ELL_DNA_DATA:
    case ELL_BINARY_DATA:
        // The undetermined code is taken as the highest one, so adding 1 gives the number of
        // codes, counting from 0.
        initGeneric(states, getBitVector(p->dataType), getUndetermined(p->dataType) + 1, &p->fracchange, p->EIGN,
                    p->EV, p->EI, p->frequencies, p->substRates, p->tipVector);
        break;
    case ELL_AA_DATA:
        // GTR uses the rates and frequencies already in the partition and overwrites neither, so
        // optimised values survive this call.
        if (p->protModels == ELL_GTR) {
            initGeneric(states, bitVectorAA, 23, &p->fracchange, p->EIGN, p->EV, p->EI, p->frequencies,
                        p->substRates, p->tipVector);
        } else if (ell_is_lg4(p)) {
            double matrixFrequencies[20];
            for (int k = 0; k < 4; k++) {
                initProtMat(matrixFrequencies, p->protModels, p->lg4SubstRates[k], k);
                // Optimised frequencies come first, then empirical ones, then those of the matrix.
                // With either of the first two, all four matrices share one frequency vector; only
                // the last gives each its own.
                const double *source = p->optimizeBaseFrequencies   ? p->frequencies
                                       : p->protUseEmpiricalFreqs ? p->empiricalFrequencies
                                                                  : matrixFrequencies;
                memcpy(p->lg4Frequencies[k], source, 20 * sizeof(double));
            }
            double sum = 0.0;
            for (int k = 0; k < 4; k++) {
                double scale;
                initGeneric(states, bitVectorAA, 23, &scale, p->lg4EigenValues[k], p->lg4EigenVectors[k],
                            p->lg4InverseEigenVectors[k], p->lg4Frequencies[k], p->lg4SubstRates[k],
                            p->lg4TipTable[k]);
                sum += scale;
            }
            // The plain mean of the four matrices' rates; lg4x_weights plays no part in it.
            p->fracchange = sum / 4.0;
        } else {
            // For ELL_AUTO the matrix in use is autoProtModels, which must be set beforehand;
            // initModel starts it at ELL_WAG. The table rates are written to substRates again on
            // each call, while frequencies are kept if they are being optimised.
            const int matrix = (p->protModels == ELL_AUTO) ? p->autoProtModels : p->protModels;
            double matrixFrequencies[20];
            initProtMat(matrixFrequencies, matrix, p->substRates, 0);
            if (!p->optimizeBaseFrequencies)
                memcpy(p->frequencies, p->protUseEmpiricalFreqs ? p->empiricalFrequencies : matrixFrequencies,
                       20 * sizeof(double));
            initGeneric(states, bitVectorAA, 23, &p->fracchange, p->EIGN, p->EV, p->EI, p->frequencies,
                        p->substRates, p->tipVector);
        }
        break;
    default: ELL_ASSERT("ell/models", 0);
    }
    updateFracChange(tr, pr);
}

// Sets the starting state of all partitions. The order matters: symmetries before rates, and rates
// and frequencies before the eigen systems that are built from them.
void initModel(ellInstance *tr, double **empiricalFrequencies, partitionList *pr) {
    for (int i = 0; i < tr->originalCrunchedLength; i++) {
        tr->patternRates[i] = tr->patternRatesStored[i] = 1.0;
        tr->rateCategory[i] = 0;
    }
    tr->rateCategoryInvocations = 1;
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        pr->partitionData[model]->numberOfCategories = 1;
        pr->partitionData[model]->perSiteRates[0] = 1.0;
    }
    // With one category of rate 1 per partition every column's rate is 1, as set above.
    setupSecondaryStructureSymmetries(tr, pr->partitionData, pr->numberOfPartitions);
    initRateMatrix(tr, pr);
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        PartitionData *p = pr->partitionData[model];
        for (int j = 0; j < p->states; j++) {
            // Frequencies to be optimised start uniform, 0.25 each for 4 states, and the passed-in
            // values are then ignored. Both arrays of the partition receive the same numbers.
            if (p->optimizeBaseFrequencies)
                p->frequencies[j] = p->empiricalFrequencies[j] = 1.0 / p->states;
            else
                p->frequencies[j] = p->empiricalFrequencies[j] = empiricalFrequencies[model][j];
        }
    }
    for (int model = 0; model < pr->numberOfPartitions; model++) {
        PartitionData *p = pr->partitionData[model];
        p->alpha = 1.0;
        // Has to precede ellInitReversibleGTR, which reads autoProtModels to pick the matrix.
        if (p->dataType == ELL_AA_DATA && p->protModels == ELL_AUTO)
            p->autoProtModels = ELL_WAG;
        ellInitReversibleGTR(tr, pr, model);
        ellMakeGammaCats(p->alpha, p->gammaRates, 4, tr->gammaMedian);
        for (int j = 0; j < p->states; j++)
            p->freqExponents[j] = 0.0;
        // Four equal weights that sum to 1, set for every partition whatever its model.
        for (int k = 0; k < 4; k++) {
            p->lg4x_weights[k] = 0.25;
            p->lg4x_weightExponents[k] = 0.0;
        }
    }
    // Replaces the site-weighted value from updateFracChange with a plain mean: 0.8 and 1.2 give
    // 1.0 whatever the partition sizes. tr->baseFracchange is not touched, and the next
    // updateFracChange call puts the weighted mean back.
    if (pr->numberOfPartitions > 1) {
        tr->fracchange = 0.0;
        for (int model = 0; model < pr->numberOfPartitions; model++)
            tr->fracchange += pr->partitionData[model]->fracchange;
        tr->fracchange /= static_cast<double>(pr->numberOfPartitions);
    }
    // Comes last so that all values set above are final when the barrier runs.
    ellMasterBarrier(tr, pr, ELL_THREAD_COPY_INIT_MODEL);
}
