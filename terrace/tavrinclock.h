// Start times and clock readings of one Tavrin run. Every time report and the CPU-time
// stopping rule measure from the start recorded here.
#ifndef MORVANE_TERRACE_TAVRINCLOCK_H
#define MORVANE_TERRACE_TAVRINCLOCK_H

#include <functional>
#include <ostream>
#include <string>

namespace tavrin_clock {

// Records the start CPU and wall-clock times of the run.
void start();

// User CPU seconds and wall-clock seconds since start().
double cpu_seconds();
double wall_seconds();

// Replaces the reading of the process's user CPU time (tests drive the CPU stopping rule with
// it); an empty function restores the real clock.
void set_cpu_time_source(std::function<double()> source);

// "Total wall-clock time used: N seconds (h:m:s)" and the CPU line, each ending the line.
void print_total_times(std::ostream &out);

// A number in a stream's default format, whatever the console stream was set to.
std::string plain_number(double value);

// N seconds (h:m:s), without line end.
void print_time_report(std::ostream &out, double seconds);

} // namespace tavrin_clock

#endif
