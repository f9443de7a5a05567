// An integer linear programme held in memory, and the reader of the LP files that the diversity
// analyses write (the CPLEX LP form), so that a solver library can be handed the programme
// through its interface instead of its own file reader.
#ifndef ZUR_LPMODEL_H
#define ZUR_LPMODEL_H

#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct LinearProgramme {
    static constexpr double INF = std::numeric_limits<double>::infinity();

    struct Row {
        std::vector<std::pair<int, double>> terms;  // column, coefficient; each column once
        char sense = 'L';                           // 'L' <=, 'G' >=, 'E' =
        double rhs = 0;
    };

    bool maximise = true;
    double objective_constant = 0;
    std::vector<std::string> names;  // columns in the order they first appear
    std::vector<double> objective, lower, upper;
    std::vector<char> integer;
    std::vector<Row> rows;

    int columns() const { return static_cast<int>(names.size()); }
    // The column of `name`, made (bounds 0 and infinity, continuous) when it is new.
    int column(const std::string &name);
    size_t nonzeros() const;

  private:
    std::map<std::string, int> index_;
};

// Reads FILE into `lp`. On a line the reader does not understand, or a quadratic term, it
// returns false with `error` saying where and what.
bool read_lp_programme(const std::string &file, LinearProgramme &lp, std::string &error);

#endif
