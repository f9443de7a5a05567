// The integer programmes of the diversity analyses, written by the program's own writers, solved
// by the linked solver (GLPK, with the library's default search and with the program's
// settings), by COIN-OR CBC where it is linked, and by the cbc command as the analyses run it
// where it is installed, all handed the same programme read by the program's reader, and the
// solver the program chooses for it. The figures chose the solvers: seconds per solve (fastest
// of three below 2 s, ">60" past the limit of 60 s or of the seconds that
// MORVANE_LP_BENCH_LIMIT gives) and whether the optima agree. PD on trees and networks of 20
// to 1,000 taxa, areas (size, budget, share of the diversity, cheapest cover; areas of random
// size and areas of a fixed size) and food webs.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "nclextra/msetsblock.h"
#include "tree/plain/msplitsblock.h"
#include "tree/plain/mzurblock.h"
#ifdef MORVANE_HAVE_CBC
#include "zur/cbcsolver.h"
#endif
#include "zur/ecopd.h"
#include "zur/linkedsolver.h"
#include "zur/lpmodel.h"
#include "zur/lpsolver.h"
#include "zur/pdnetwork.h"

namespace {

// The splits of a random tree over `taxa`: each cluster is cut at a random place.
void tree_sides(std::vector<int> taxa, std::mt19937 &rng, std::vector<std::vector<int>> &sides) {
    if (taxa.size() < 2)
        return;
    std::shuffle(taxa.begin(), taxa.end(), rng);
    std::uniform_int_distribution<size_t> cut(1, taxa.size() - 1);
    const size_t at = cut(rng);
    std::vector<int> left(taxa.begin(), taxa.begin() + at), right(taxa.begin() + at, taxa.end());
    if (left.size() >= 2)
        sides.push_back(left);
    if (right.size() >= 2)
        sides.push_back(right);
    tree_sides(left, rng, sides);
    tree_sides(right, rng, sides);
}

enum class Shape { TREE, TREES3, RANDOM };

// A network of n taxa: a tree's splits, the splits of three random trees (as a consensus
// network of disagreeing trees), or `random_splits` random bipartitions; trivial splits always.
void build(PDNetwork &net, int n, Shape shape, int random_splits, std::mt19937 &rng) {
    std::uniform_real_distribution<double> weight(0.1, 2.0);
    net.createBlocks();
    std::vector<int> all(n);
    for (int t = 0; t < n; t++) {
        all[t] = t;
        add_taxon_label(net.taxa, "t" + std::to_string(t));
        Split *sp = new Split(n, weight(rng));
        sp->addTaxon(t);
        net.push_back(sp);
    }
    std::vector<std::vector<int>> sides;
    if (shape == Shape::RANDOM) {
        std::bernoulli_distribution coin(0.5);
        for (int s = 0; s < random_splits; s++) {
            std::vector<int> side;
            for (int t = 0; t < n; t++)
                if (coin(rng))
                    side.push_back(t);
            if (side.size() >= 2 && static_cast<int>(side.size()) <= n - 2)
                sides.push_back(side);
        }
    } else {
        for (int tree = 0; tree < (shape == Shape::TREE ? 1 : 3); tree++)
            tree_sides(all, rng, sides);
    }
    for (const auto &side : sides) {
        if (static_cast<int>(side.size()) >= n - 1)
            continue;
        Split *sp = new Split(n, weight(rng));
        for (int t : side)
            sp->addTaxon(t);
        net.push_back(sp);
    }
    std::uniform_int_distribution<int> cost(1, 4);
    for (int t = 0; t < n; t++)
        net.getZurBlock()->costs.push_back(cost(rng));
}

// The areas of `members` handed to the network, named A0, A1, ..., each of a random cost.
void give_areas(PDNetwork &net, const std::vector<Split *> &members, std::mt19937 &rng) {
    const int n = net.getNTaxa();
    net.getZurBlock()->costs.clear();
    std::uniform_int_distribution<int> cost(1, 4);
    for (size_t a = 0; a < members.size(); a++) {
        auto *set = new TaxaSetName;
        set->name = "A" + std::to_string(a);
        for (int t = 0; t < n; t++)
            if (members[a]->containTaxon(t))
                set->taxlist.push_back("t" + std::to_string(t));
        net.setsBlock->sets.push_back(set);
        net.area_members.push_back(members[a]);
        net.getZurBlock()->costs.push_back(cost(rng));
    }
}

// m areas: every taxon in one random area, and in each other with a small chance.
void add_areas(PDNetwork &net, int m, std::mt19937 &rng) {
    const int n = net.getNTaxa();
    std::uniform_int_distribution<int> pick(0, m - 1);
    std::bernoulli_distribution extra(2.0 / m);
    std::vector<Split *> members;
    for (int a = 0; a < m; a++)
        members.push_back(new Split(n));
    for (int t = 0; t < n; t++) {
        members[pick(rng)]->addTaxon(t);
        for (int a = 0; a < m; a++)
            if (extra(rng))
                members[a]->addTaxon(t);
    }
    give_areas(net, members, rng);
}

// m areas of `size` distinct random taxa each; a taxon that no area drew joins a random one.
void add_areas_of(PDNetwork &net, int m, int size, std::mt19937 &rng) {
    const int n = net.getNTaxa();
    std::vector<int> all(n);
    for (int t = 0; t < n; t++)
        all[t] = t;
    std::vector<Split *> members;
    std::vector<bool> drawn(n, false);
    for (int a = 0; a < m; a++) {
        members.push_back(new Split(n));
        std::shuffle(all.begin(), all.end(), rng);
        for (int i = 0; i < size && i < n; i++) {
            members[a]->addTaxon(all[i]);
            drawn[all[i]] = true;
        }
    }
    std::uniform_int_distribution<int> pick(0, m - 1);
    for (int t = 0; t < n; t++)
        if (!drawn[t])
            members[pick(rng)]->addTaxon(t);
    give_areas(net, members, rng);
}

// A random rooted binary tree in Newick over species s0 .. s(n-1).
std::string newick(std::vector<int> taxa, std::mt19937 &rng) {
    std::uniform_real_distribution<double> length(0.1, 2.0);
    std::ostringstream out;
    if (taxa.size() == 1) {
        out << "s" << taxa[0] << ":" << length(rng);
        return out.str();
    }
    std::shuffle(taxa.begin(), taxa.end(), rng);
    std::uniform_int_distribution<size_t> cut(1, taxa.size() - 1);
    const size_t at = cut(rng);
    out << "(" << newick(std::vector<int>(taxa.begin(), taxa.begin() + at), rng) << ","
        << newick(std::vector<int>(taxa.begin() + at, taxa.end()), rng) << "):" << length(rng);
    return out.str();
}

// The food-web programme of n species on a random tree: a tenth of the species eat nothing,
// every other eats one to three species of lower number, weighted diets at share `diet`.
std::string food_web_programme(int n, double diet, const std::string &dir, std::mt19937 &rng) {
    std::vector<int> all(n);
    for (int i = 0; i < n; i++)
        all[i] = i;
    const std::string tree_file = dir + "web.tree", web_file = dir + "web.txt", lp = dir + "web.lp";
    std::string tree = newick(all, rng);
    tree = tree.substr(0, tree.rfind(':')) + ";";
    std::ofstream(tree_file) << tree << std::endl;
    std::vector<std::vector<double>> web(n, std::vector<double>(n, 0));
    std::uniform_int_distribution<int> eats(1, 3);
    std::uniform_real_distribution<double> share(0.1, 1.0);
    for (int j = n / 10 + 1; j < n; j++) {
        std::uniform_int_distribution<int> prey(0, j - 1);
        for (int e = eats(rng); e > 0; e--)
            web[prey(rng)][j] = diet > 0 ? share(rng) : 1;
    }
    {
        std::ofstream out(web_file);
        out << n << "\n";
        for (int i = 0; i < n; i++) {
            out << "s" << i;
            for (int j = 0; j < n; j++)
                out << " " << web[i][j];
            out << "\n";
        }
    }
    bool rooted = false;
    ECOpd eco(tree_file.c_str(), rooted);
    eco.phyloType = "t";
    eco.TaxaNUM = eco.leafNum;
    eco.getTaxaName(eco.phyloNames);
    eco.speciesNames = eco.phyloNames;
    eco.weighted = diet > 0;
    eco.d = diet;
    Params params;
    params.setDefaults();
    params.sub_size = n / 5;
    eco.readDAG(web_file.c_str());
    eco.defineK(params);
    eco.printECOlpUnrooted(lp.c_str());
    return lp;
}

// seconds a solver may take on one programme; MORVANE_LP_BENCH_LIMIT sets another
double limit_seconds() {
    const char *text = std::getenv("MORVANE_LP_BENCH_LIMIT");
    return text && std::atof(text) > 0 ? std::atof(text) : 60;
}
const double kLimit = limit_seconds();

struct Programme {
    std::string name;
    std::function<void(const std::string &)> write;  // writes the LP file named
    LpKind kind = LpKind::TAXA;
    int nvars = 0;  // the x variables: areas for the area programmes
};

// The cheapest cover of every taxon by areas, that each area analysis solves first: relaxed,
// then with its 0/1 declarations appended, as the analysis writes it.
Programme cover_programme(const std::string &name, PDNetwork *net, Params &params, int nareas) {
    return {name,
            [net, &params, nareas](const std::string &f) {
                net->getZurBlock()->budget_constrained = false;
                Split fixed(nareas);
                net->transformLP_Area_Coverage(f.c_str(), params, fixed);
                net->lpVariableBinary(f.c_str(), params, fixed);
            },
            LpKind::AREA_COVER, nareas};
}

} // namespace

// Arguments, both optional: a text that the names of the programmes to run contain, and a
// folder that keeps each programme run as an LP file (for the command-line solvers).
int main(int argc, char **argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const std::string keep_dir = argc > 2 ? argv[2] : "";
    const char *tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvane_lp_bench_";
    const std::string file = dir + "run.lp";
    std::ostringstream quiet;
    std::streambuf *console = std::cout.rdbuf(quiet.rdbuf());
    std::vector<Programme> programmes;
    // networks live as long as the programmes that write from them
    std::vector<std::unique_ptr<PDNetwork>> nets;
    auto network = [&](int n, Shape shape, int splits, unsigned seed) {
        std::mt19937 rng(seed);
        nets.emplace_back(new PDNetwork);
        build(*nets.back(), n, shape, splits, rng);
        return nets.back().get();
    };
    Params params;
    params.setDefaults();
    auto taxa = [&](const std::string &name, PDNetwork *net, int k, bool budget) {
        programmes.push_back({name, [net, k, budget, &params](const std::string &f) {
                                  net->getZurBlock()->budget_constrained = budget;
                                  net->transformLP2(params, f.c_str(), k, true);
                              }});
    };
    for (int n : {20, 100, 300, 1000}) {
        PDNetwork *tree = network(n, Shape::TREE, 0, n);
        taxa("PD tree n=" + std::to_string(n) + " k=" + std::to_string(n / 5), tree, n / 5, false);
    }
    for (int n : {20, 100, 300, 1000}) {
        PDNetwork *net = network(n, Shape::TREES3, 0, 7 * n);
        taxa("SD 3-tree net n=" + std::to_string(n) + " k=" + std::to_string(n / 4), net, n / 4, false);
        if (n <= 300)
            taxa("SD 3-tree net n=" + std::to_string(n) + " budget=" + std::to_string(n / 2), net, n / 2, true);
    }
    // random bipartitions as in the field reports: 40/150, 60/360, 80/580, 120/920
    const int random_cases[][3] = {{40, 150, 10}, {60, 360, 15}, {80, 580, 20}, {120, 920, 30}};
    for (const auto &c : random_cases) {
        PDNetwork *net = network(c[0], Shape::RANDOM, c[1], 11 * c[0]);
        taxa("SD random net n=" + std::to_string(c[0]) + " s=" + std::to_string(c[1]) + " k=" + std::to_string(c[2]),
             net, c[2], false);
    }
    for (int m : {10, 30, 100}) {
        const int n = 10 * m;
        PDNetwork *net = network(n, Shape::TREES3, 0, 13 * m);
        std::mt19937 rng(m);
        add_areas(*net, m, rng);
        const int k = std::max(2, m / 5);
        const std::string what = "areas m=" + std::to_string(m) + " n=" + std::to_string(n);
        programmes.push_back(cover_programme(what + " cover", net, params, m));
        programmes.push_back({what + " k=" + std::to_string(k), [net, k, &params](const std::string &f) {
                                  net->getZurBlock()->budget_constrained = false;
                                  net->transformLP_Area2(params, f.c_str(), k, true);
                              },
                              LpKind::AREA_SIZE, m});
        programmes.push_back({what + " budget=" + std::to_string(2 * k),
                              [net, k, &params](const std::string &f) {
                                  net->getZurBlock()->budget_constrained = true;
                                  net->transformLP_Area2(params, f.c_str(), 2 * k, true);
                              },
                              LpKind::AREA_BUDGET, m});
        programmes.push_back({what + " p=0.8",
                              [net, &params](const std::string &f) {
                                  net->getZurBlock()->budget_constrained = false;
                                  net->transformMinK_Area2(params, f.c_str(), 0.8, true);
                              },
                              LpKind::AREA_SHARE, m});
    }
    // areas of a fixed size over a network of three trees: 100 taxa in 100 areas of 10, 200 taxa in
    // 100 areas of 20, and smaller ones, each asked for the cheapest cover of 80% and for k areas
    // (several draws of the large ones: the time of a search varies much between draws)
    const int fixed_areas[][5] = {{30, 20, 5, 6, 0},     {50, 40, 10, 8, 0},    {100, 100, 10, 20, 0},
                                  {100, 100, 10, 20, 1}, {100, 100, 10, 20, 2}, {200, 100, 20, 20, 0},
                                  {200, 100, 20, 20, 1}, {200, 100, 20, 20, 2}, {100, 60, 10, 10, 0},
                                  {100, 60, 10, 10, 1},  {100, 80, 10, 5, 0},   {100, 80, 10, 10, 0},
                                  {100, 100, 10, 5, 0},  {100, 100, 10, 10, 0}};
    // the same draw asked for another k shares the network, its cover and its share
    std::map<std::string, PDNetwork *> drawn;
    for (const auto &c : fixed_areas) {
        const std::string what = "areas of " + std::to_string(c[2]) + " m=" + std::to_string(c[1]) +
                                 " n=" + std::to_string(c[0]) + (c[4] ? " #" + std::to_string(c[4]) : "");
        const int k = c[3];
        PDNetwork *net = drawn[what];
        if (net) {
            programmes.push_back({what + " k=" + std::to_string(k),
                                  [net, k, &params](const std::string &f) {
                                      net->getZurBlock()->budget_constrained = false;
                                      net->transformLP_Area2(params, f.c_str(), k, true);
                                  },
                                  LpKind::AREA_SIZE, c[1]});
            continue;
        }
        net = drawn[what] = network(c[0], Shape::TREES3, 0, 17 * c[0] + c[1] + 1000 * c[4]);
        std::mt19937 rng(c[1] + c[2] + 1000 * c[4]);
        add_areas_of(*net, c[1], c[2], rng);
        programmes.push_back(cover_programme(what + " cover", net, params, c[1]));
        programmes.push_back({what + " p=0.8",
                              [net, &params](const std::string &f) {
                                  net->getZurBlock()->budget_constrained = false;
                                  net->transformMinK_Area2(params, f.c_str(), 0.8, true);
                              },
                              LpKind::AREA_SHARE, c[1]});
        programmes.push_back({what + " k=" + std::to_string(k),
                              [net, k, &params](const std::string &f) {
                                  net->getZurBlock()->budget_constrained = false;
                                  net->transformLP_Area2(params, f.c_str(), k, true);
                              },
                              LpKind::AREA_SIZE, c[1]});
    }
    // (other draws of 1,000 species: a draw is easy or hard for every solver)
    const int webs[][2] = {{20, 0}, {100, 0}, {300, 0}, {600, 0}, {1000, 0}, {1000, 1}, {1000, 2}};
    for (const auto &web : webs)
        for (double diet : {0.0, 0.5})
            programmes.push_back({"food web n=" + std::to_string(web[0]) + (diet > 0 ? " diet 50%" : "") +
                                      (web[1] ? " #" + std::to_string(web[1]) : ""),
                                  [n = web[0], draw = web[1], diet, dir](const std::string &f) {
                                      std::mt19937 rng(n + static_cast<int>(diet * 10) + 7919 * draw);
                                      const std::string lp = food_web_programme(n, diet, dir, rng);
                                      std::ifstream in(lp);
                                      std::ofstream(f) << in.rdbuf();
                                  },
                                  diet > 0 ? LpKind::FOOD_WEB_DIETS : LpKind::FOOD_WEB, web[0]});

    std::cout.rdbuf(console);
    // the cbc command that the analyses run on the large programmes, where it is installed and
    // CBC is not linked
    const std::string cbc = cbc_command_installed() ? cbc_command_for(LpKind::AREA_COVER, 1000) : "";
    std::printf("%-36s %7s %7s %9s %9s %9s %9s %9s %9s %-7s %s\n", "programme (0/1 declarations)", "columns",
                "rows", "nonzeros", "GLPK dflt", "GLPK", "CBC", "cbc cmd", "program", "optima",
                "solved by, GLPK iterations (dflt, program's)");
    for (const Programme &p : programmes) {
        if (p.name.find(only) == std::string::npos)
            continue;
        std::cout.rdbuf(quiet.rdbuf());
        p.write(file);
        std::cout.rdbuf(console);
        if (!keep_dir.empty()) {
            std::string kept = p.name;
            for (char &c : kept)
                if (!std::isalnum(static_cast<unsigned char>(c)))
                    c = '_';
            std::ifstream in(file);
            std::ofstream(keep_dir + "/" + kept + ".lp") << in.rdbuf();
        }
        LinearProgramme lp;
        std::string error;
        if (!read_lp_programme(file, lp, error)) {
            std::printf("%-36s cannot read: %s\n", p.name.c_str(), error.c_str());
            continue;
        }
        // seconds (fastest of three when quick), objective; a negative time when not optimal
        struct Run {
            double seconds = -1, objective = 0;
        };
        auto time_of = [](const std::function<bool(double &)> &solve) {
            Run run;
            for (int round = 0; round < 3; round++) {
                const auto start = bench_timing::Clock::now();
                double objective;
                const bool optimal = solve(objective);
                const double seconds = bench_timing::seconds_since(start);
                if (!optimal)
                    return Run();
                if (run.seconds < 0 || seconds < run.seconds)
                    run.seconds = seconds;
                run.objective = objective;
                if (seconds > 2)
                    break;
            }
            return run;
        };
        // the simplex iterations of each GLPK search, which the budgets are counted in
        long long iterations[2] = {0, 0};
        auto glpk = [&](bool defaults) {
            return time_of([&](double &objective) {
                std::string log;
                LinkedSettings settings;
                settings.seconds = kLimit;
                settings.library_defaults = defaults;
                const LinkedSolution s = solve_linked(lp, log, settings);
                objective = s.objective;
                iterations[defaults ? 0 : 1] = s.iterations;
                return s.status == LinkedSolution::OPTIMAL;
            });
        };
        std::vector<Run> runs = {glpk(true), glpk(false)};
#ifdef MORVANE_HAVE_CBC
        runs.push_back(time_of([&](double &objective) {
            std::string log;
            LinkedSettings settings;
            settings.seconds = kLimit;
            const LinkedSolution s = solve_cbc(lp, log, settings);
            objective = s.objective;
            return s.status == LinkedSolution::OPTIMAL;
        }));
#endif
        // the cbc command as the analyses run it (none in a build that links CBC)
        if (!cbc.empty())
            runs.push_back(time_of([&](double &objective) {
                std::string log, why;
                LinkedSolution s;
                const bool solved = cbc_command_solve(file, cbc, lp, p.kind, s, log, why, kLimit);
                objective = s.objective;
                return solved;
            }));
        std::string agree = "equal";
        const Run *first = nullptr;
        for (const Run &run : runs) {
            if (run.seconds < 0)
                continue;
            if (!first)
                first = &run;
            else if (std::fabs(run.objective - first->objective) > 1e-6 * std::max(1.0, std::fabs(first->objective)))
                agree = "DIFFER";
        }
        std::printf("%-36s %7d %7zu %9zu", p.name.c_str(), lp.columns(), lp.rows.size(), lp.nonzeros());
        auto print_run = [](const Run &run) {
            if (run.seconds < 0)
                std::printf(" %9s", (">" + std::to_string(static_cast<int>(kLimit))).c_str());
            else
                std::printf(" %9.3f", run.seconds);
        };
        print_run(runs[0]);
        print_run(runs[1]);
#ifdef MORVANE_HAVE_CBC
        print_run(runs[2]);
#else
        std::printf(" %9s", "-");  // a build without CBC
#endif
        if (!cbc.empty())
            print_run(runs.back());
        else
            std::printf(" %9s", "-");
        // the program's own solve, as an analysis runs it (GLPK first within its budget, then
        // cbc, ...), and the solver that answered
        std::string solved_by;
        const Run plan = time_of([&](double &objective) {
            std::vector<double> values;
            std::cout.rdbuf(quiet.rdbuf());
            // the x variables: taxa, areas or species (of a food web on a rooted tree, its root too)
            int nx = 0;
            for (const std::string &name : lp.names)
                if (name.size() > 1 && name[0] == 'x' && std::isdigit(static_cast<unsigned char>(name[1])))
                    nx = std::max(nx, std::atoi(name.c_str() + 1) + 1);
            const int code = solve_lp(file.c_str(), nx, &objective, values, 0, 1, p.kind);
            std::cout.rdbuf(console);
            solved_by = lp_solved_by();
            if (code != LP_SOLVED)
                std::fprintf(stderr, "%s: the program's solve gave code %d (%s)\n", p.name.c_str(), code,
                             lp_failure().c_str());
            return code == LP_SOLVED;
        });
        print_run(plan);
        if (plan.seconds >= 0 && first &&
            std::fabs(plan.objective - first->objective) > 1e-6 * std::max(1.0, std::fabs(first->objective)))
            agree = "DIFFER";
        if (agree == "DIFFER")
            std::fprintf(stderr, "%s: the program's objective %.12g, the first solver's %.12g\n", p.name.c_str(),
                         plan.objective, first ? first->objective : 0.0);
        std::string chosen = solved_by.substr(0, solved_by.find(' '));
        if (solved_by.find("(cbc command)") != std::string::npos)
            chosen = "cbc cmd";
        std::printf(" %-7s %s %lld %lld\n", agree.c_str(), chosen.c_str(), iterations[0], iterations[1]);
        std::fflush(stdout);
    }
    std::string linked = linked_solver_name();
#ifdef MORVANE_HAVE_CBC
    linked += ", " + cbc_solver_name();
#endif
    std::printf("%s\n", ("linked: " + linked).c_str());
    return 0;
}
