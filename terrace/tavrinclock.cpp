/*
 * Measures one run by subtracting the readings that start() stored in file-wide variables, so
 * start() has to come before any elapsed time is asked for.
 */
#include "terrace/tavrinclock.h"

#include <omp.h>

#include <sstream>

#include "utils/banner.h"
#include "utils/tools.h"

namespace tavrin_clock {

namespace {

double start_cpu = 0.0;
double start_wall = 0.0;
std::function<double()> cpu_source;

// Replacing the source after start() would subtract readings of two different clocks.
double process_cpu_time() { return cpu_source ? cpu_source() : getCPUTime(); }

} // namespace

void start() {
    start_cpu = process_cpu_time();
    start_wall = omp_get_wtime();
}

double cpu_seconds() { return process_cpu_time() - start_cpu; }

double wall_seconds() { return omp_get_wtime() - start_wall; }

void set_cpu_time_source(std::function<double()> source) { cpu_source = std::move(source); }

// A fresh stream has the default six significant digits: 25.123456 becomes 25.1235.
std::string plain_number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

void print_time_report(std::ostream &out, double seconds) {
    out << plain_number(seconds) << " seconds (" << convert_time(seconds) << ")";
}

void print_total_times(std::ostream &out) {
    out << "Total wall-clock time used: ";
    print_time_report(out, wall_seconds());
    out << "\nTotal CPU time used: ";
    print_time_report(out, cpu_seconds());
    out << "\n";
}

} // namespace tavrin_clock
