#include "utils/lbfgsb.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "utils/tools.h"

namespace {

const double LINE_SEARCH_FTOL = 1e-3; // sufficient decrease
const double LINE_SEARCH_GTOL = 0.9;  // curvature
const double LINE_SEARCH_XTOL = 0.1;  // relative width of the final interval
const int LINE_SEARCH_MAX_BACKTRACKS = 20;
const double UNBOUNDED_STEP = 1e10;

double dot(int n, const double *a, const double *b) {
    double sum = 0.0;
    for (int i = 0; i < n; i++)
        sum += a[i] * b[i];
    return sum;
}

// ---------------------------------------------------------------------------------------
// Dense triangular helpers. Matrices are row-major with leading dimension ld; R is upper
// triangular.
// ---------------------------------------------------------------------------------------

// Replaces the upper triangle of the k x k symmetric positive-definite a by R with a = R'R.
bool cholesky_upper(double *a, int ld, int k) {
    for (int j = 0; j < k; j++) {
        double s = 0.0;
        for (int i = 0; i < j; i++) {
            double t = a[i * ld + j];
            for (int q = 0; q < i; q++)
                t -= a[q * ld + i] * a[q * ld + j];
            t /= a[i * ld + i];
            a[i * ld + j] = t;
            s += t * t;
        }
        s = a[j * ld + j] - s;
        if (!(s > 0.0))
            return false;
        a[j * ld + j] = std::sqrt(s);
    }
    return true;
}

// Solves R'x = b in place (b with the given stride).
bool solve_upper_transposed(const double *a, int ld, int k, double *b, int stride = 1) {
    for (int i = 0; i < k; i++) {
        if (a[i * ld + i] == 0.0)
            return false;
        double sum = b[i * stride];
        for (int q = 0; q < i; q++)
            sum -= a[q * ld + i] * b[q * stride];
        b[i * stride] = sum / a[i * ld + i];
    }
    return true;
}

// Solves Rx = b in place.
bool solve_upper(const double *a, int ld, int k, double *b, int stride = 1) {
    for (int i = k - 1; i >= 0; i--) {
        if (a[i * ld + i] == 0.0)
            return false;
        double sum = b[i * stride];
        for (int q = i + 1; q < k; q++)
            sum -= a[i * ld + q] * b[q * stride];
        b[i * stride] = sum / a[i * ld + i];
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// The work space, cut into its named arrays.
// ---------------------------------------------------------------------------------------

struct Workspace {
    int n, m;
    double *ws, *wy; // correction pairs s and y, one column of n per pair
    double *sy;      // S'Y (m x m), lower triangle used
    double *ss;      // S'S (m x m), upper triangle used
    double *wt;      // Cholesky factor of theta*S'S + L D^-1 L'
    double *wn;      // factor of the middle matrix of the subspace step (2m x 2m)
    double *products;// Y'ZZ'Y, S'AA'S, S'ZZ'Y, S'AA'Y (m x m each)
    double *z, *r, *d, *t;
    double *small;   // 8m: Cauchy vectors p, c, wbp, v
    int *index;      // free variables first, then the active ones
    int *iwhere;     // -1 unbounded, 0 free, 1 at lower, 2 at upper, 3 fixed, -3 free with zero gradient
    int *order;      // breakpoint bookkeeping

    Workspace(int n_, int m_, double *wa, int *iwa) : n(n_), m(m_) {
        double *p = wa;
        ws = p;
        p += static_cast<long>(n) * m;
        wy = p;
        p += static_cast<long>(n) * m;
        sy = p;
        p += m * m;
        ss = p;
        p += m * m;
        wt = p;
        p += m * m;
        wn = p;
        p += 4 * m * m;
        products = p;
        p += 4 * m * m;
        z = p;
        p += n;
        r = p;
        p += n;
        d = p;
        p += n;
        t = p;
        p += n;
        small = p;
        index = iwa;
        iwhere = iwa + n;
        order = iwa + 2 * n;
    }
    // Column of the k-th stored pair in chronological order (k = 0 is the oldest).
    double *s_pair(const LbfgsbState &st, int k) const { return ws + static_cast<long>((st.head + k) % m) * n; }
    double *y_pair(const LbfgsbState &st, int k) const { return wy + static_cast<long>((st.head + k) % m) * n; }
    double &SY(int i, int j) { return sy[i * m + j]; }
    double &SS(int i, int j) { return ss[i * m + j]; }
    double &WT(int i, int j) { return wt[i * m + j]; }
    double &WN(int i, int j) { return wn[i * 2 * m + j]; }
};

void forget_corrections(LbfgsbState &st) {
    st.info = 0;
    st.col = 0;
    st.head = 0;
    st.theta = 1.0;
    st.iupdat = 0;
    st.updated = false;
}

bool input_is_valid(int n, int m, const double *l, const double *u, const int *nbd, double factr, std::string &task) {
    if (n <= 0)
        task = "ERROR: N .LE. 0";
    if (m <= 0)
        task = "ERROR: M .LE. 0";
    if (factr < 0.0)
        task = "ERROR: FACTR .LT. 0";
    for (int i = 0; i < n; i++) {
        if (nbd[i] < 0 || nbd[i] > 3)
            task = "ERROR: INVALID NBD";
        else if (nbd[i] == 2 && l[i] > u[i])
            task = "ERROR: NO FEASIBLE SOLUTION";
    }
    return !starts_with(task, "ERROR");
}

// Moves the start point into the box and classifies the variables.
void project_start(int n, double *x, const double *l, const double *u, const int *nbd, int *iwhere,
                   LbfgsbState &st) {
    st.projected = false;
    st.constrained = false;
    st.boxed = true;
    for (int i = 0; i < n; i++) {
        if (nbd[i] <= 0)
            continue;
        if (nbd[i] <= 2 && x[i] <= l[i]) {
            if (x[i] < l[i]) {
                st.projected = true;
                x[i] = l[i];
            }
        } else if (nbd[i] >= 2 && x[i] >= u[i]) {
            if (x[i] > u[i]) {
                st.projected = true;
                x[i] = u[i];
            }
        }
    }
    for (int i = 0; i < n; i++) {
        if (nbd[i] != 2)
            st.boxed = false;
        if (nbd[i] == 0) {
            iwhere[i] = -1;
        } else {
            st.constrained = true;
            iwhere[i] = (nbd[i] == 2 && u[i] - l[i] <= 0.0) ? 3 : 0;
        }
    }
}

// Infinity norm of the projected gradient.
double projected_gradient_norm(int n, const double *x, const double *l, const double *u, const int *nbd,
                               const double *g) {
    double norm = 0.0;
    for (int i = 0; i < n; i++) {
        double gi = g[i];
        if (nbd[i] != 0) {
            if (gi < 0.0) {
                if (nbd[i] >= 2)
                    gi = std::max(x[i] - u[i], gi);
            } else {
                if (nbd[i] <= 2)
                    gi = std::min(x[i] - l[i], gi);
            }
        }
        norm = std::max(norm, std::fabs(gi));
    }
    return norm;
}

// p = M v with M the 2col x 2col middle matrix of the compact representation
// B = theta I - W M W', W = [Y, theta S].
bool middle_product(Workspace &w, int col, const double *v, double *p) {
    if (col == 0)
        return true;
    p[col] = v[col];
    for (int i = 1; i < col; i++) {
        double sum = 0.0;
        for (int k = 0; k < i; k++)
            sum += w.SY(i, k) * v[k] / w.SY(k, k);
        p[col + i] = v[col + i] + sum;
    }
    if (!solve_upper_transposed(w.wt, w.m, col, p + col))
        return false;
    for (int i = 0; i < col; i++)
        p[i] = v[i] / std::sqrt(w.SY(i, i));
    if (!solve_upper(w.wt, w.m, col, p + col))
        return false;
    for (int i = 0; i < col; i++)
        p[i] = -p[i] / std::sqrt(w.SY(i, i));
    for (int i = 0; i < col; i++) {
        double sum = 0.0;
        for (int k = i + 1; k < col; k++)
            sum += w.SY(k, i) * p[col + k] / w.SY(i, i);
        p[i] += sum;
    }
    return true;
}

// Generalized Cauchy point: the first local minimiser of the quadratic model along the
// projected steepest-descent path. Result in z; c = W'(z - x) for the subspace step.
bool cauchy_point(Workspace &w, const double *x, const double *l, const double *u, const int *nbd,
                  const double *g, LbfgsbState &st) {
    const int n = w.n, col = st.col;
    const double theta = st.theta;
    double *z = w.z, *d = w.d, *breakpoint = w.t;
    double *p = w.small, *c = w.small + 2 * w.m, *wbp = w.small + 4 * w.m, *v = w.small + 6 * w.m;
    int *iwhere = w.iwhere;

    if (st.sbgnrm <= 0.0) {
        std::copy(x, x + n, z);
        return true;
    }
    bool bounded = true;
    int nbreak = 0, nfree_direction = 0;
    double f1 = 0.0;
    std::fill(p, p + 2 * col, 0.0);
    for (int i = 0; i < n; i++) {
        double neggi = -g[i];
        double tl = 0.0, tu = 0.0;
        if (iwhere[i] != 3 && iwhere[i] != -1) {
            if (nbd[i] <= 2)
                tl = x[i] - l[i];
            if (nbd[i] >= 2)
                tu = u[i] - x[i];
            bool at_lower = nbd[i] <= 2 && tl <= 0.0;
            bool at_upper = nbd[i] >= 2 && tu <= 0.0;
            iwhere[i] = 0;
            if (at_lower) {
                if (neggi <= 0.0)
                    iwhere[i] = 1;
            } else if (at_upper) {
                if (neggi >= 0.0)
                    iwhere[i] = 2;
            } else if (std::fabs(neggi) <= 0.0) {
                iwhere[i] = -3;
            }
        }
        if (iwhere[i] != 0 && iwhere[i] != -1) {
            d[i] = 0.0;
            continue;
        }
        d[i] = neggi;
        f1 -= neggi * neggi;
        for (int j = 0; j < col; j++) {
            p[j] += w.y_pair(st, j)[i] * neggi;
            p[col + j] += w.s_pair(st, j)[i] * neggi;
        }
        if (nbd[i] <= 2 && nbd[i] != 0 && neggi < 0.0) {
            w.order[nbreak] = i;
            breakpoint[nbreak++] = tl / (-neggi);
        } else if (nbd[i] >= 2 && neggi > 0.0) {
            w.order[nbreak] = i;
            breakpoint[nbreak++] = tu / neggi;
        } else {
            nfree_direction++;
            if (std::fabs(neggi) > 0.0)
                bounded = false;
        }
    }
    if (theta != 1.0) {
        for (int j = 0; j < col; j++)
            p[col + j] *= theta;
    }
    std::copy(x, x + n, z);
    if (nbreak == 0 && nfree_direction == 0)
        return true;

    std::fill(c, c + 2 * col, 0.0);
    double f2 = -theta * f1;
    const double f2_org = f2;
    if (col > 0) {
        if (!middle_product(w, col, p, v))
            return false;
        f2 -= dot(2 * col, v, p);
    }
    double dtm = -f1 / f2;
    double tsum = 0.0;
    st.nint = 1;
    bool all_at_bounds = false;

    if (nbreak > 0) {
        // Breakpoints in increasing order (ties in variable order).
        std::vector<int> rank(nbreak);
        std::iota(rank.begin(), rank.end(), 0);
        std::stable_sort(rank.begin(), rank.end(), [&](int a, int b) { return breakpoint[a] < breakpoint[b]; });
        int nleft = nbreak;
        double tj = 0.0;
        for (int step = 0; step < nbreak; step++) {
            double tj0 = tj;
            tj = breakpoint[rank[step]];
            int ibp = w.order[rank[step]];
            double dt = tj - tj0;
            if (dtm < dt)
                break;
            // Variable ibp reaches its bound.
            tsum += dt;
            nleft--;
            double dibp = d[ibp];
            d[ibp] = 0.0;
            double zibp;
            if (dibp > 0.0) {
                zibp = u[ibp] - x[ibp];
                z[ibp] = u[ibp];
                iwhere[ibp] = 2;
            } else {
                zibp = l[ibp] - x[ibp];
                z[ibp] = l[ibp];
                iwhere[ibp] = 1;
            }
            if (nleft == 0 && nbreak == n) {
                dtm = dt;
                all_at_bounds = true;
                break;
            }
            st.nint++;
            double dibp2 = dibp * dibp;
            f1 = f1 + dt * f2 + dibp2 - theta * dibp * zibp;
            f2 -= theta * dibp2;
            if (col > 0) {
                for (int j = 0; j < 2 * col; j++)
                    c[j] += dt * p[j];
                for (int j = 0; j < col; j++) {
                    wbp[j] = w.y_pair(st, j)[ibp];
                    wbp[col + j] = theta * w.s_pair(st, j)[ibp];
                }
                if (!middle_product(w, col, wbp, v))
                    return false;
                double wmc = dot(2 * col, c, v);
                double wmp = dot(2 * col, p, v);
                double wmw = dot(2 * col, wbp, v);
                for (int j = 0; j < 2 * col; j++)
                    p[j] -= dibp * wbp[j];
                f1 += dibp * wmc;
                f2 += 2.0 * dibp * wmp - dibp2 * wmw;
            }
            f2 = std::max(st.epsmch * f2_org, f2);
            if (nleft > 0) {
                dtm = -f1 / f2;
            } else if (bounded) {
                f1 = 0.0;
                f2 = 0.0;
                dtm = 0.0;
            } else {
                dtm = -f1 / f2;
            }
        }
    }
    if (!all_at_bounds) {
        if (dtm <= 0.0)
            dtm = 0.0;
        tsum += dtm;
        for (int i = 0; i < n; i++)
            z[i] += tsum * d[i];
    }
    if (col > 0) {
        for (int j = 0; j < 2 * col; j++)
            c[j] += dtm * p[j];
    }
    return true;
}

// Free variables at the Cauchy point first in index, then the active ones.
void collect_free_variables(Workspace &w, LbfgsbState &st) {
    int nfree = 0, iact = w.n;
    for (int i = 0; i < w.n; i++) {
        if (w.iwhere[i] <= 0)
            w.index[nfree++] = i;
        else
            w.index[--iact] = i;
    }
    st.nfree = nfree;
}

// Factorizes the middle matrix of the reduced inverse Hessian,
//   N = [ -D - Y'ZZ'Y/theta   L_a' - R_z' ]
//       [  L_a - R_z          theta S'AA'S ]
// as N = U' E U with E = diag(-I, I) and U upper triangular (stored in wn). Z selects the
// free variables, A the active ones; L_a is the strict lower triangle of S'AA'Y and R_z the
// upper triangle (with the diagonal) of S'ZZ'Y.
bool factor_subspace_matrix(Workspace &w, LbfgsbState &st) {
    const int col = st.col, m = w.m, nfree = st.nfree;
    const double theta = st.theta;
    double *yzy = w.products, *sas = yzy + m * m, *szy = sas + m * m, *say = szy + m * m;
    for (int i = 0; i < col; i++) {
        const double *si = w.s_pair(st, i), *yi = w.y_pair(st, i);
        for (int j = 0; j < col; j++) {
            const double *sj = w.s_pair(st, j), *yj = w.y_pair(st, j);
            double yy_free = 0.0, ss_active = 0.0, sy_free = 0.0, sy_active = 0.0;
            for (int q = 0; q < nfree; q++) {
                int k = w.index[q];
                yy_free += yi[k] * yj[k];
                sy_free += si[k] * yj[k];
            }
            for (int q = nfree; q < w.n; q++) {
                int k = w.index[q];
                ss_active += si[k] * sj[k];
                sy_active += si[k] * yj[k];
            }
            yzy[i * m + j] = yy_free;
            sas[i * m + j] = ss_active;
            szy[i * m + j] = sy_free;
            say[i * m + j] = sy_active;
        }
    }
    // Upper triangle of [ D + Y'ZZ'Y/theta, -L_a' + R_z' ; ., theta S'AA'S ].
    for (int i = 0; i < col; i++) {
        for (int j = i; j < col; j++) {
            w.WN(i, j) = yzy[i * m + j] / theta + (i == j ? w.SY(i, i) : 0.0);
            w.WN(col + i, col + j) = theta * sas[i * m + j];
        }
        for (int j = 0; j < col; j++) {
            // entry (i, j) of -L_a' + R_z' is -L_a(j, i) + R_z(j, i)
            double la = (j > i) ? say[j * m + i] : 0.0;
            double rz = (j <= i) ? szy[j * m + i] : 0.0;
            w.WN(i, col + j) = -la + rz;
        }
    }
    const int ld = 2 * m;
    if (!cholesky_upper(w.wn, ld, col))
        return false;
    for (int js = col; js < 2 * col; js++) {
        if (!solve_upper_transposed(w.wn, ld, col, w.wn + js, ld))
            return false;
    }
    for (int is = col; is < 2 * col; is++) {
        for (int js = is; js < 2 * col; js++) {
            double sum = 0.0;
            for (int k = 0; k < col; k++)
                sum += w.WN(k, is) * w.WN(k, js);
            w.WN(is, js) += sum;
        }
    }
    return cholesky_upper(w.wn + col * ld + col, ld, col);
}

// r = -Z'(B(z - x) + g) over the free variables.
bool reduced_gradient(Workspace &w, const double *x, const double *g, LbfgsbState &st) {
    const int col = st.col;
    if (!st.constrained && col > 0) {
        for (int i = 0; i < w.n; i++)
            w.r[i] = -g[i];
        return true;
    }
    for (int i = 0; i < st.nfree; i++) {
        int k = w.index[i];
        w.r[i] = -st.theta * (w.z[k] - x[k]) - g[k];
    }
    double *c = w.small + 2 * w.m, *v = w.small;
    if (!middle_product(w, col, c, v))
        return false;
    for (int j = 0; j < col; j++) {
        double a1 = v[j], a2 = st.theta * v[col + j];
        const double *sj = w.s_pair(st, j), *yj = w.y_pair(st, j);
        for (int i = 0; i < st.nfree; i++) {
            int k = w.index[i];
            w.r[i] += yj[k] * a1 + sj[k] * a2;
        }
    }
    return true;
}

// Minimises the quadratic model over the free variables from the Cauchy point and moves z
// along that step, cut back at the first bound it meets.
bool subspace_minimization(Workspace &w, const double *x, const double *l, const double *u, const int *nbd,
                           LbfgsbState &st) {
    const int col = st.col, nsub = st.nfree;
    const double theta = st.theta;
    double *wv = w.small;
    double *dsub = w.r; // reduced gradient in, subspace step out
    if (nsub <= 0)
        return true;
    for (int i = 0; i < col; i++) {
        const double *si = w.s_pair(st, i), *yi = w.y_pair(st, i);
        double temp1 = 0.0, temp2 = 0.0;
        for (int j = 0; j < nsub; j++) {
            int k = w.index[j];
            temp1 += dsub[j] * yi[k];
            temp2 += si[k] * dsub[j];
        }
        wv[i] = temp1;
        wv[col + i] = theta * temp2;
    }
    const int ld = 2 * w.m;
    if (!solve_upper_transposed(w.wn, ld, 2 * col, wv))
        return false;
    for (int i = 0; i < col; i++)
        wv[i] = -wv[i];
    if (!solve_upper(w.wn, ld, 2 * col, wv))
        return false;
    for (int jy = 0; jy < col; jy++) {
        const double *sj = w.s_pair(st, jy), *yj = w.y_pair(st, jy);
        for (int i = 0; i < nsub; i++) {
            int k = w.index[i];
            dsub[i] += yj[k] * wv[jy] / theta + sj[k] * wv[col + jy];
        }
    }
    for (int i = 0; i < nsub; i++)
        dsub[i] /= theta;

    // Largest step alpha <= 1 that keeps z + alpha*d in the box.
    double alpha = 1.0;
    int ibd = -1;
    for (int i = 0; i < nsub; i++) {
        int k = w.index[i];
        double dk = dsub[i];
        if (nbd[k] == 0)
            continue;
        double limit = alpha;
        if (dk < 0.0 && nbd[k] <= 2) {
            double room = l[k] - w.z[k];
            if (room >= 0.0)
                limit = 0.0;
            else if (dk * alpha < room)
                limit = room / dk;
        } else if (dk > 0.0 && nbd[k] >= 2) {
            double room = u[k] - w.z[k];
            if (room <= 0.0)
                limit = 0.0;
            else if (dk * alpha > room)
                limit = room / dk;
        }
        if (limit < alpha) {
            alpha = limit;
            ibd = i;
        }
    }
    if (alpha < 1.0) {
        int k = w.index[ibd];
        double dk = dsub[ibd];
        if (dk > 0.0) {
            w.z[k] = u[k];
            dsub[ibd] = 0.0;
        } else if (dk < 0.0) {
            w.z[k] = l[k];
            dsub[ibd] = 0.0;
        }
    }
    for (int i = 0; i < nsub; i++)
        w.z[w.index[i]] += alpha * dsub[i];
    st.iword = alpha < 1.0 ? 1 : 0;
    return true;
}

// ---------------------------------------------------------------------------------------
// Step-length search of More and Thuente (sufficient decrease and curvature conditions).
// ---------------------------------------------------------------------------------------

// s * sqrt((theta/s)^2 - (a/s)(b/s)) with s the largest magnitude of theta, a and b: the
// square-root term of the cubic interpolant, scaled against overflow.
double cubic_gamma(double theta, double a, double b, bool clip_negative) {
    double s = std::max({std::fabs(theta), std::fabs(a), std::fabs(b)});
    double radicand = (theta / s) * (theta / s) - (a / s) * (b / s);
    if (clip_negative)
        radicand = std::max(0.0, radicand);
    return s * std::sqrt(radicand);
}

// One safeguarded step: updates the interval [stx, sty] and proposes the next stp.
void safeguarded_step(double &stx, double &fx, double &dx, double &sty, double &fy, double &dy, double &stp,
                      double fp, double dp, bool &brackt, double stpmin, double stpmax) {
    const double sgnd = dp * (dx / std::fabs(dx));
    double stpf;
    if (fp > fx) {
        // Higher value: the minimum is bracketed. Cubic or mean of cubic and quadratic steps.
        double theta = 3.0 * (fx - fp) / (stp - stx) + dx + dp;
        double gamma = cubic_gamma(theta, dx, dp, false);
        if (stp < stx)
            gamma = -gamma;
        double p = (gamma - dx) + theta;
        double q = ((gamma - dx) + gamma) + dp;
        double r = p / q;
        double stpc = stx + r * (stp - stx);
        double stpq = stx + ((dx / ((fx - fp) / (stp - stx) + dx)) / 2.0) * (stp - stx);
        if (std::fabs(stpc - stx) < std::fabs(stpq - stx))
            stpf = stpc;
        else
            stpf = stpc + (stpq - stpc) / 2.0;
        brackt = true;
    } else if (sgnd < 0.0) {
        // Derivatives of opposite sign: bracketed. Cubic or secant step, whichever is farther.
        double theta = 3.0 * (fx - fp) / (stp - stx) + dx + dp;
        double gamma = cubic_gamma(theta, dx, dp, false);
        if (stp > stx)
            gamma = -gamma;
        double p = (gamma - dp) + theta;
        double q = ((gamma - dp) + gamma) + dx;
        double r = p / q;
        double stpc = stp + r * (stx - stp);
        double stpq = stp + (dp / (dp - dx)) * (stx - stp);
        stpf = (std::fabs(stpc - stp) > std::fabs(stpq - stp)) ? stpc : stpq;
        brackt = true;
    } else if (std::fabs(dp) < std::fabs(dx)) {
        // Same sign, derivative decreasing in magnitude.
        double theta = 3.0 * (fx - fp) / (stp - stx) + dx + dp;
        double gamma = cubic_gamma(theta, dx, dp, true);
        if (stp > stx)
            gamma = -gamma;
        double p = (gamma - dp) + theta;
        double q = (gamma + (dx - dp)) + gamma;
        double r = p / q;
        double stpc;
        if (r < 0.0 && gamma != 0.0)
            stpc = stp + r * (stx - stp);
        else if (stp > stx)
            stpc = stpmax;
        else
            stpc = stpmin;
        double stpq = stp + (dp / (dp - dx)) * (stx - stp);
        if (brackt) {
            stpf = (std::fabs(stpc - stp) < std::fabs(stpq - stp)) ? stpc : stpq;
            if (stp > stx)
                stpf = std::min(stp + 0.66 * (sty - stp), stpf);
            else
                stpf = std::max(stp + 0.66 * (sty - stp), stpf);
        } else {
            stpf = (std::fabs(stpc - stp) > std::fabs(stpq - stp)) ? stpc : stpq;
            stpf = std::min(stpmax, stpf);
            stpf = std::max(stpmin, stpf);
        }
    } else {
        // Same sign, derivative not decreasing: cubic through stp and sty, or an end.
        if (brackt) {
            double theta = 3.0 * (fp - fy) / (sty - stp) + dy + dp;
            double gamma = cubic_gamma(theta, dy, dp, false);
            if (stp > sty)
                gamma = -gamma;
            double p = (gamma - dp) + theta;
            double q = ((gamma - dp) + gamma) + dy;
            double r = p / q;
            stpf = stp + r * (sty - stp);
        } else if (stp > stx) {
            stpf = stpmax;
        } else {
            stpf = stpmin;
        }
    }
    if (fp > fx) {
        sty = stp;
        fy = fp;
        dy = dp;
    } else {
        if (sgnd < 0.0) {
            sty = stx;
            fy = fx;
            dy = dx;
        }
        stx = stp;
        fx = fp;
        dx = dp;
    }
    stp = stpf;
}

} // namespace

// Reverse-communication step-length search: task "START" on the first call, then "FG" asks
// for f and g at stp; ends with a task starting "CONV", "WARN" or "ERROR".
void step_length_search(double f, double g, double &stp, double ftol, double gtol, double xtol, double stpmin,
                        double stpmax, std::string &task, LbfgsbState &st) {
    const double xtrapl = 1.1, xtrapu = 4.0;
    if (task == "START") {
        if (stp < stpmin)
            task = "ERROR: STP .LT. STPMIN";
        if (stp > stpmax)
            task = "ERROR: STP .GT. STPMAX";
        if (g >= 0.0)
            task = "ERROR: INITIAL G .GE. ZERO";
        if (ftol < 0.0)
            task = "ERROR: FTOL .LT. ZERO";
        if (gtol < 0.0)
            task = "ERROR: GTOL .LT. ZERO";
        if (xtol < 0.0)
            task = "ERROR: XTOL .LT. ZERO";
        if (stpmin < 0.0)
            task = "ERROR: STPMIN .LT. ZERO";
        if (stpmax < stpmin)
            task = "ERROR: STPMAX .LT. STPMIN";
        if (starts_with(task, "ERROR"))
            return;
        st.brackt = false;
        st.stage = 1;
        st.finit = f;
        st.ginit = g;
        st.gtest = ftol * st.ginit;
        st.width = stpmax - stpmin;
        st.width1 = st.width / 0.5;
        st.stx = 0.0;
        st.fx = st.finit;
        st.gx = st.ginit;
        st.sty = 0.0;
        st.fy = st.finit;
        st.gy = st.ginit;
        st.stmin = 0.0;
        st.stmax = stp + xtrapu * stp;
        task = "FG";
        return;
    }
    double ftest = st.finit + stp * st.gtest;
    if (st.stage == 1 && f <= ftest && g >= 0.0)
        st.stage = 2;
    if (st.brackt && (stp <= st.stmin || stp >= st.stmax))
        task = "WARNING: ROUNDING ERRORS PREVENT PROGRESS";
    if (st.brackt && st.stmax - st.stmin <= xtol * st.stmax)
        task = "WARNING: XTOL TEST SATISFIED";
    if (stp == stpmax && f <= ftest && g <= st.gtest)
        task = "WARNING: STP = STPMAX";
    if (stp == stpmin && (f > ftest || g >= st.gtest))
        task = "WARNING: STP = STPMIN";
    if (f <= ftest && std::fabs(g) <= gtol * (-st.ginit))
        task = "CONVERGENCE";
    if (starts_with(task, "WARN") || starts_with(task, "CONV"))
        return;

    if (st.stage == 1 && f <= st.fx && f > ftest) {
        // Work on the modified function psi(stp) = f(stp) - f(0) - ftol*stp*f'(0).
        double fm = f - stp * st.gtest;
        double fxm = st.fx - st.stx * st.gtest;
        double fym = st.fy - st.sty * st.gtest;
        double gm = g - st.gtest;
        double gxm = st.gx - st.gtest;
        double gym = st.gy - st.gtest;
        safeguarded_step(st.stx, fxm, gxm, st.sty, fym, gym, stp, fm, gm, st.brackt, st.stmin, st.stmax);
        st.fx = fxm + st.stx * st.gtest;
        st.fy = fym + st.sty * st.gtest;
        st.gx = gxm + st.gtest;
        st.gy = gym + st.gtest;
    } else {
        safeguarded_step(st.stx, st.fx, st.gx, st.sty, st.fy, st.gy, stp, f, g, st.brackt, st.stmin, st.stmax);
    }
    if (st.brackt) {
        // Bisect when the interval does not shrink fast enough.
        if (std::fabs(st.sty - st.stx) >= 0.66 * st.width1)
            stp = st.stx + 0.5 * (st.sty - st.stx);
        st.width1 = st.width;
        st.width = std::fabs(st.sty - st.stx);
    }
    if (st.brackt) {
        st.stmin = std::min(st.stx, st.sty);
        st.stmax = std::max(st.stx, st.sty);
    } else {
        st.stmin = stp + xtrapl * (stp - st.stx);
        st.stmax = stp + xtrapu * (stp - st.stx);
    }
    stp = std::max(stp, stpmin);
    stp = std::min(stp, stpmax);
    // Without further progress, fall back to the best step so far.
    if ((st.brackt && (stp <= st.stmin || stp >= st.stmax)) || (st.brackt && st.stmax - st.stmin <= xtol * st.stmax))
        stp = st.stx;
    task = "FG";
}

namespace {

// ---------------------------------------------------------------------------------------
// Line search along d = z - x.
// ---------------------------------------------------------------------------------------

void start_line_search(Workspace &w, const double *x, const double *l, const double *u, const int *nbd, double f,
                       const double *g, LbfgsbState &st) {
    const int n = w.n;
    st.dtd = dot(n, w.d, w.d);
    st.dnorm = std::sqrt(st.dtd);
    // Largest step that stays in the box.
    st.stpmx = UNBOUNDED_STEP;
    if (st.constrained) {
        if (st.iter == 0) {
            st.stpmx = 1.0;
        } else {
            for (int i = 0; i < n; i++) {
                if (nbd[i] == 0)
                    continue;
                double a1 = w.d[i];
                if (a1 < 0.0 && nbd[i] <= 2) {
                    double a2 = l[i] - x[i];
                    if (a2 >= 0.0)
                        st.stpmx = 0.0;
                    else if (a1 * st.stpmx < a2)
                        st.stpmx = a2 / a1;
                } else if (a1 > 0.0 && nbd[i] >= 2) {
                    double a2 = u[i] - x[i];
                    if (a2 <= 0.0)
                        st.stpmx = 0.0;
                    else if (a1 * st.stpmx > a2)
                        st.stpmx = a2 / a1;
                }
            }
        }
    }
    if (st.iter == 0 && !st.boxed)
        st.stp = std::min(1.0 / st.dnorm, st.stpmx);
    else
        st.stp = 1.0;
    std::copy(x, x + n, w.t);
    std::copy(g, g + n, w.r);
    st.fold = f;
    st.ifun = 0;
    st.iback = 0;
    st.csave = "START";
}

// Feeds f and g at the current trial to the step-length search; either asks for the next
// trial (task "FG_LNSRCH", x moved), accepts (task "NEW_X") or fails (info != 0).
void line_search_step(Workspace &w, double *x, double f, const double *g, std::string &task, LbfgsbState &st) {
    const int n = w.n;
    st.gd = dot(n, g, w.d);
    if (st.ifun == 0) {
        st.gdold = st.gd;
        if (st.gd >= 0.0) {
            // Not a descent direction: the line search is impossible.
            st.info = -4;
            return;
        }
    }
    step_length_search(f, st.gd, st.stp, LINE_SEARCH_FTOL, LINE_SEARCH_GTOL, LINE_SEARCH_XTOL, 0.0, st.stpmx,
                       st.csave, st);
    if (starts_with(st.csave, "ERROR")) {
        // Invalid start of the step-length search (a step beyond the box by rounding).
        st.info = -5;
        return;
    }
    if (!starts_with(st.csave, "CONV") && !starts_with(st.csave, "WARN")) {
        task = "FG_LNSRCH";
        st.ifun++;
        st.nfgv++;
        st.iback = st.ifun - 1;
        if (st.stp == 1.0) {
            std::copy(w.z, w.z + n, x);
        } else {
            for (int i = 0; i < n; i++)
                x[i] = st.stp * w.d[i] + w.t[i];
        }
    } else {
        task = "NEW_X";
    }
}

// ---------------------------------------------------------------------------------------
// Limited-memory matrices
// ---------------------------------------------------------------------------------------

// Stores the new pair s = d, y = r, dropping the oldest when the memory is full, and
// updates S'Y, S'S and theta.
void store_correction(Workspace &w, double rr, double dr, LbfgsbState &st) {
    const int n = w.n, m = w.m;
    if (st.iupdat <= m) {
        st.col = st.iupdat;
        st.itail = (st.head + st.iupdat - 1) % m;
    } else {
        st.itail = (st.itail + 1) % m;
        st.head = (st.head + 1) % m;
    }
    std::copy(w.d, w.d + n, w.ws + static_cast<long>(st.itail) * n);
    std::copy(w.r, w.r + n, w.wy + static_cast<long>(st.itail) * n);
    st.theta = rr / dr;
    const int col = st.col;
    if (st.iupdat > m) {
        for (int i = 0; i + 1 < col; i++) {
            for (int j = 0; j + 1 < col; j++) {
                w.SY(i, j) = w.SY(i + 1, j + 1);
                w.SS(i, j) = w.SS(i + 1, j + 1);
            }
        }
    }
    for (int j = 0; j + 1 < col; j++) {
        w.SY(col - 1, j) = dot(n, w.d, w.y_pair(st, j));
        w.SS(j, col - 1) = dot(n, w.s_pair(st, j), w.d);
    }
    w.SS(col - 1, col - 1) = (st.stp == 1.0) ? st.dtd : st.stp * st.stp * st.dtd;
    w.SY(col - 1, col - 1) = dr;
}

// Cholesky factor of T = theta S'S + L D^-1 L' (upper triangle of wt).
bool factor_t(Workspace &w, LbfgsbState &st) {
    const int col = st.col;
    for (int j = 0; j < col; j++)
        w.WT(0, j) = st.theta * w.SS(0, j);
    for (int i = 1; i < col; i++) {
        for (int j = i; j < col; j++) {
            double sum = 0.0;
            for (int k = 0; k < i; k++)
                sum += w.SY(i, k) * w.SY(j, k) / w.SY(k, k);
            w.WT(i, j) = sum + st.theta * w.SS(i, j);
        }
    }
    return cholesky_upper(w.wt, w.m, col);
}

// ---------------------------------------------------------------------------------------
// The iteration
// ---------------------------------------------------------------------------------------

struct Problem {
    int n;
    double *x;
    const double *l, *u;
    const int *nbd;
    double &f;
    double *g;
    double pgtol;
};

// Search direction: Cauchy point, then the subspace step; d = z - x. A breakdown of a
// factorization clears the memory and starts again from the steepest descent.
void compute_direction(Workspace &w, Problem &pb, LbfgsbState &st) {
    for (;;) {
        st.iword = -1;
        if (!st.constrained && st.col > 0) {
            std::copy(pb.x, pb.x + pb.n, w.z);
            st.nint = 0;
        } else {
            if (!cauchy_point(w, pb.x, pb.l, pb.u, pb.nbd, pb.g, st)) {
                forget_corrections(st);
                continue;
            }
            st.nintol += st.nint;
            collect_free_variables(w, st);
        }
        if (st.nfree != 0 && st.col != 0) {
            if (!factor_subspace_matrix(w, st) || !reduced_gradient(w, pb.x, pb.g, st) ||
                !subspace_minimization(w, pb.x, pb.l, pb.u, pb.nbd, st)) {
                forget_corrections(st);
                continue;
            }
        }
        break;
    }
    for (int i = 0; i < pb.n; i++)
        w.d[i] = w.z[i] - pb.x[i];
}

// Runs the iteration until it needs an evaluation or stops; resume_line_search continues
// the line search with the value just evaluated.
void iterate(Workspace &w, Problem &pb, std::string &task, LbfgsbState &st, bool resume_line_search) {
    for (;;) {
        if (!resume_line_search) {
            compute_direction(w, pb, st);
            start_line_search(w, pb.x, pb.l, pb.u, pb.nbd, pb.f, pb.g, st);
        }
        resume_line_search = false;
        line_search_step(w, pb.x, pb.f, pb.g, task, st);
        if (st.info != 0 || st.iback >= LINE_SEARCH_MAX_BACKTRACKS) {
            // Back to the point before the line search.
            std::copy(w.t, w.t + pb.n, pb.x);
            std::copy(w.r, w.r + pb.n, pb.g);
            pb.f = st.fold;
            if (st.col == 0) {
                if (st.info == 0) {
                    // the last requested evaluation is not made
                    st.info = -9;
                    st.nfgv--;
                    st.ifun--;
                    st.iback--;
                }
                task = "WARNING: ABNORMAL_TERMINATION_IN_LNSRCH";
                st.iter++;
                return;
            }
            if (st.info == 0)
                st.nfgv--;
            forget_corrections(st);
            task = "RESTART_FROM_LNSRCH";
            continue;
        }
        if (starts_with(task, "FG_LN"))
            return;
        // A new iterate.
        st.iter++;
        st.sbgnrm = projected_gradient_norm(pb.n, pb.x, pb.l, pb.u, pb.nbd, pb.g);
        return;
    }
}

// Convergence tests at a new iterate, then the update of the limited-memory matrices.
// Returns false when the iteration has converged.
bool test_and_update(Workspace &w, Problem &pb, std::string &task, LbfgsbState &st) {
    if (st.sbgnrm <= pb.pgtol) {
        task = "CONVERGENCE: NORM OF PROJECTED GRADIENT <= PGTOL";
        return false;
    }
    double ddum = std::max({std::fabs(st.fold), std::fabs(pb.f), 1.0});
    if (st.fold - pb.f <= st.tol * ddum) {
        task = "CONVERGENCE: REL_REDUCTION_OF_F <= FACTR*EPSMCH";
        return false;
    }
    const int n = pb.n;
    for (int i = 0; i < n; i++)
        w.r[i] = pb.g[i] - w.r[i]; // y = g_new - g_old
    double rr = dot(n, w.r, w.r);
    double dr;
    if (st.stp == 1.0) {
        dr = st.gd - st.gdold;
        ddum = -st.gdold;
    } else {
        dr = (st.gd - st.gdold) * st.stp;
        for (int i = 0; i < n; i++)
            w.d[i] *= st.stp; // s = stp * d
        ddum = -st.gdold * st.stp;
    }
    if (dr <= st.epsmch * ddum) {
        // Not enough curvature: skip the update.
        st.nskip++;
        st.updated = false;
        return true;
    }
    st.updated = true;
    st.iupdat++;
    store_correction(w, rr, dr, st);
    if (!factor_t(w, st))
        forget_corrections(st);
    return true;
}

} // namespace

long lbfgsb_work_size(int n, int m) {
    long ln = n, lm = m;
    return 2 * lm * ln + 4 * ln + 11 * lm * lm + 8 * lm;
}

void setulb(int n, int m, double *x, const double *l, const double *u, const int *nbd, double &f, double *g,
            double factr, double pgtol, double *wa, int *iwa, std::string &task, int iprint, LbfgsbState &state) {
    if (task == "START") {
        state = LbfgsbState();
        state.epsmch = DBL_EPSILON;
        state.tol = factr * state.epsmch;
        if (!input_is_valid(n, m, l, u, nbd, factr, task))
            return;
        Workspace w(n, m, wa, iwa);
        project_start(n, x, l, u, nbd, w.iwhere, state);
        state.nfree = n;
        for (int i = 0; i < n; i++)
            w.index[i] = i;
        task = "FG_START";
        return;
    }
    Workspace w(n, m, wa, iwa);
    Problem pb{n, x, l, u, nbd, f, g, pgtol};
    if (starts_with(task, "FG_ST")) {
        state.nfgv = 1;
        state.sbgnrm = projected_gradient_norm(n, x, l, u, nbd, g);
        if (state.sbgnrm <= pgtol) {
            task = "CONVERGENCE: NORM OF PROJECTED GRADIENT <= PGTOL";
            return;
        }
        iterate(w, pb, task, state, false);
    } else if (starts_with(task, "FG_LN")) {
        iterate(w, pb, task, state, true);
    } else if (starts_with(task, "NEW_X")) {
        if (test_and_update(w, pb, task, state))
            iterate(w, pb, task, state, false);
    }
    // Any other task is a finished one: nothing more to do.
}
