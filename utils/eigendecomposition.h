// Eigen decomposition of rate matrices and the matrix routines it relies on: the program's own
// symmetric solver (Householder tridiagonalisation and QL with implicit shifts), its own
// solver for general real matrices (reduction to Hessenberg form and shifted QR), LU
// inversion and in-place Gauss-Jordan inversion.
//
// The routines of the class work on square matrices given as arrays of row pointers.
// Decomposition results are flat row-major arrays: eigenvectors (i, j) at i * n + j is
// component i (a state) of the right eigenvector of eigenvalue j; the inverse eigenvectors
// (j, i) at j * n + i have a row per eigenvalue and a column per state.
//
// A state whose frequency is not greater than 1e-10 is set aside: the decomposition is
// computed over the kept states and expanded back, the removed state getting eigenvalue 0,
// unit rows in both eigenvector matrices and 0 in its column of every kept row.
#ifndef MORVANE_UTILS_EIGENDECOMPOSITION_H
#define MORVANE_UTILS_EIGENDECOMPOSITION_H

// Frequencies at or below this are removed from a decomposition.
const double ZERO_FREQ = 1e-10;

class EigenDecomposition {
public:
    EigenDecomposition();
    virtual ~EigenDecomposition();

    // Turns rate rows (n x n) into the rate matrix Q in place: unless freqs_in_rates, every
    // entry (i, j) is multiplied by the frequency of state j; the diagonal becomes minus the
    // off-diagonal row sum; with normalize_rates the matrix is scaled so that
    // -sum_i freq_i Q_ii equals total_subst_rate.
    virtual void computeRateMatrix(double **a, double *stateFrq, int num_state);

    // Collects the frequencies above ZERO_FREQ into new_forg (new_num of them). When states
    // are removed, copies the entries between kept states into new_mat and zeroes the rows
    // and columns of the removed states in mat; otherwise leaves new_mat as it is.
    void eliminateZero(double **mat, double *forg, int num, double **new_mat, double *new_forg, int &new_num);

    // a[i][j] and a[j][i] become a[i][j] * sqrt(freq_i) / sqrt(freq_j) for i < j; the square
    // roots are returned in stateFrq_sqrt.
    void symmetrizeRateMatrix(double **a, double *stateFrq, double *stateFrq_sqrt, int num_state);

    // Householder reduction of a symmetric matrix to tridiagonal form (diagonal d, off-diagonal
    // e), a being replaced by the orthogonal transformation.
    void tred2(double **a, int n, double *d, double *e);

    // QL with implicit shifts on a tridiagonal matrix: d receives the eigenvalues (unsorted),
    // z (the transformation of tred2) the eigenvectors as columns; e is destroyed.
    void tqli(double *d, double *e, int n, double **z);

    // Decomposition of a reversible rate matrix given by its rate rows and frequencies.
    void eigensystem_sym(double **rate_params, double *state_freq, double *eval, double *evec, double *inv_evec,
                         int num_state);

    // Reduction of a general matrix to upper Hessenberg form by stabilised elementary
    // similarity transformations; the interchanges are recorded (1-based) in intchg.
    void elmhes(double **a, int *intchg, int n);

    // Accumulates the transformations of elmhes into zz, starting from the identity.
    void eltran(double **a, double **zz, int *intchg, int n);

    // Complex division (cr + i ci) = (ar + i ai) / (br + i bi).
    void mcdiv(double ar, double ai, double br, double bi, double *cr, double *ci);

    // Eigenvalues (wr, wi) and real-form eigenvectors of a Hessenberg matrix by shifted QR;
    // low and high are 1-based bounds (1 and n). A complex pair appears as +wi then -wi, its
    // eigenvector's real and imaginary parts in two adjacent columns of zz. Ends the run when
    // the iteration budget is exhausted.
    void hqr2(int n, int low, int high, double **h, double **zz, double *wr, double *wi);

    // Inverse of an n x n matrix by LU decomposition with partial pivoting; inmat is not
    // changed.
    void luinverse(double **inmat, double **imtrx, int size);

    // Decomposition of a general (non-reversible) rate matrix, flat row-major, in real form:
    // real and imaginary parts of the eigenvalues, eigenvectors and their inverse.
    void eigensystem_nonrev(double *rate_matrix, double *state_freq, double *eval, double *eval_imag,
                            double *evec, double *inv_evec, int num_state);

    // Rescale Q so that the expected number of substitutions per unit time is total_subst_rate.
    bool normalize_rates;
    // Target rate of the normalisation; also the time unit of reversible transition matrices.
    double total_subst_rate;
    // The rate entries already are the off-diagonal entries of Q (not multiplied by the
    // target state's frequency).
    bool freqs_in_rates;
};

// sqrt(a^2 + b^2) without destructive overflow or underflow.
double pythag(double a, double b);

// Inverts the n x n matrix x (row-major, row stride m) in place by Gauss-Jordan elimination
// with partial pivoting. space must hold at least n doubles: it records the pivot rows and,
// on return, holds in space[0] the product of the pivots (not sign-corrected for row
// interchanges). A pivot below 1e-100 in absolute value is reported on standard output and
// stops the program through the assertion routine. Returns 0.
int matinv(double x[], int n, int m, double space[]);

#endif
