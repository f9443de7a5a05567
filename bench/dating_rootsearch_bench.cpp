// A whole dating run with the root searched over all branches under the constraints (-r a, the
// run's default without an outgroup) on noisy clock trees of 500 and 2000 dated tips, through
// the dating code's in-memory channel, as the program runs it on a final tree. It prints the
// time of one run and per tip, and the estimate against the clock that made the tree.
#include <cstdio>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "dating/inputoutputstream.h"
#include "dating/timetree.h"

namespace {

struct ClockTree {
    std::string newick, dates;
};

// A random binary tree below a root in 2000: each child 0.5 to 3 years after its parent, lengths
// 0.01 x elapsed time x (1 +- 20 %), every tip dated.
ClockTree clockTree(int tips, std::mt19937 &random) {
    std::uniform_real_distribution<double> span(0.5, 3.0), noise(0.8, 1.2);
    ClockTree tree;
    std::ostringstream dates;
    dates.precision(12);
    dates << tips << "\n";
    int made = 0;
    std::function<std::string(double, int)> grow = [&](double date, int n) -> std::string {
        if (n == 1) {
            const std::string name = "t" + std::to_string(made++);
            dates << name << " " << date << "\n";
            return name;
        }
        const int left = 1 + static_cast<int>(random() % (n - 1));
        std::string parts[2];
        const int sizes[2] = {left, n - left};
        for (int k = 0; k < 2; k++) {
            const double at = date + span(random);
            std::ostringstream length;
            length.precision(12);
            length << 0.01 * (at - date) * noise(random);
            parts[k] = grow(at, sizes[k]) + ":" + length.str();
        }
        return "(" + parts[0] + "," + parts[1] + ")";
    };
    tree.newick = grow(2000, tips) + ";\n";
    tree.dates = dates.str();
    return tree;
}

} // namespace

int main() {
    std::mt19937 random(5);
    std::printf("%6s %12s %14s %12s %12s\n", "tips", "run s", "us per tip", "rate", "root date");
    for (int tips : {500, 2000}) {
        const ClockTree tree = clockTree(tips, random);
        std::string report;
        const double seconds = bench_timing::fastest_of(3, [&](int) {
            std::vector<std::string> words = {"lsd", "-i", "in.nwk", "-s", "1000", "-o", "out",
                                              "-r", "a", "-d", "in.date"};
            std::vector<std::vector<char>> storage;
            std::vector<char *> argv;
            for (const std::string &w : words) storage.emplace_back(w.begin(), w.end());
            for (auto &w : storage) {
                w.push_back('\0');
                argv.push_back(w.data());
            }
            argv.push_back(nullptr);
            lsd::InputOutputStream io(tree.newick, "", tree.dates, "", "", "");
            std::ostringstream quiet;
            std::streambuf *console = std::cout.rdbuf(quiet.rdbuf());
            lsd::buildTimeTree(static_cast<int>(words.size()), argv.data(), &io);
            std::cout.rdbuf(console);
            report = lsd::outputText(io.reportOutput);
        });
        double rate = 0, root = 0;
        const size_t at = report.find("- Dating results:\n rate ");
        if (at != std::string::npos)
            std::sscanf(report.c_str() + at, "- Dating results:\n rate %lf, tMRCA %lf", &rate, &root);
        std::printf("%6d %12.3f %14.1f %12.6g %12.6g\n", tips, seconds, 1e6 * seconds / tips, rate, root);
        std::fflush(stdout);
    }
    return 0;
}
