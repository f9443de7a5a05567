// Speed of the substitution models: decomposing a 20-state rate matrix by each solver, and
// transition matrices (with and without derivatives) for 1000 branch lengths.
#include <cstdio>
#include <memory>
#include <vector>

#include "alignment/alignment.h"
#include "bench/bench_timing.h"
#include "model/modelprotein.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "tree/phylotree.h"
#include "utils/params.h"

using bench_timing::measure;

// Protein, tree, block and model share the scope and are declared in order of use, so the model,
// which borrows the raw pointers, is destroyed first. The solver and the loop variant are chosen
// through the global params between measurements, so the order of these assignments decides what
// each label really times.
int main() {
    Params &params = Params::getInstance();
    params.setDefaults();
    Alignment protein;
    protein.seq_type = PML::SEQ_PROTEIN;
    protein.num_states = 20;
    protein.computeUnknownState();
    PhyloTree tree(&protein);
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(params));
    ModelProtein lg("LG", "", FREQ_UNKNOWN, "", &tree, block.get());

    params.matrix_exp_technique = 1;
    measure("LG: decomposition, Eigen library solver", 2000, "decomposition", [&] { lg.decomposeRateMatrix(); });
    params.matrix_exp_technique = 2;
    measure("LG: decomposition, own Householder/QL solver", 2000, "decomposition", [&] { lg.decomposeRateMatrix(); });
    // The previous measurement left the own solver's decomposition in the model. Decomposing again
    // with technique 1 makes the P(t) timings below start from the Eigen library's result.
    params.matrix_exp_technique = 1;
    lg.decomposeRateMatrix();

    std::vector<double> lengths(1000);
    // Evenly spaced from 0.001 (i = 0) to 1.999 (i = 999), so short and long branches both count
    // and no length is zero.
    for (int i = 0; i < 1000; i++)
        lengths[i] = 0.001 + 0.002 * i;
    // 400 is 20 x 20, one full matrix each; the buffers are reused for every length, and p again
    // for NONREV, which also has 20 states.
    std::vector<double> p(400), d1(400), d2(400);
    double checksum = 0;
    for (bool experimental : {true, false}) {
        params.experimental = experimental;
        measure(experimental ? "LG: P(t) for 1000 branch lengths, row loops"
                             : "LG: P(t) for 1000 branch lengths, Eigen products",
                100, "1000 matrices", [&] {
                    for (double t : lengths) {
                        lg.computeTransMatrix(t, p.data());
                        // Entry 21 = 1 * 20 + 1 is the second diagonal element. Adding it to a sum
                        // that is printed at the end keeps the computed matrices in use.
                        checksum += p[21];
                    }
                });
        measure(experimental ? "LG: P, dP, d2P for 1000 branch lengths, row loops"
                             : "LG: P, dP, d2P for 1000 branch lengths, Eigen products",
                100, "1000 matrices", [&] {
                    for (double t : lengths) {
                        lg.computeTransDerv(t, p.data(), d1.data(), d2.data());
                        checksum += d1[21];
                    }
                });
    }
    // The loop above ends with false, so the flag is set again before NONREV is built and timed.
    params.experimental = true;

    {
        std::printf("\n");
        ModelProtein nonrev("NONREV", "", FREQ_UNKNOWN, "", &tree, block.get());
        measure("NONREV: decomposition, Eigen general solver", 200, "decomposition",
                [&] { nonrev.decomposeRateMatrix(); });
        measure("NONREV: P(t) for 1000 branch lengths, complex eigen form", 10, "1000 matrices", [&] {
            for (double t : lengths) {
                nonrev.computeTransMatrix(t, p.data());
                checksum += p[21];
            }
        });
        params.matrix_exp_technique = 2;
        measure("NONREV: decomposition, own Hessenberg/QR solver", 200, "decomposition",
                [&] { nonrev.decomposeRateMatrix(); });
        // This comes after both decomposition timings, because technique 0 switches the transition
        // matrices below to the matrix exponential.
        params.matrix_exp_technique = 0;
        measure("NONREV: P(t) for 1000 branch lengths, matrix exponential", 10, "1000 matrices", [&] {
            for (double t : lengths) {
                nonrev.computeTransMatrix(t, p.data());
                checksum += p[21];
            }
        });
    }
    std::printf("(checksum %.6g)\n", checksum);
    return 0;
}
