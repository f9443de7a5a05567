// Fuzz modes of two input files users write by hand: the date file of the dating (read by the
// dating driver's set-up checks, then dated on a small tree by the dating code) and Tavrin's
// presence-absence matrix (rewritten in the matrix-only mode, or a stand generated from it).
// Besides ending with exit code 0 or 2, a refused input must say so on an "ERROR:" line: the
// child's console goes to a file, and an exit with code 2 whose console holds no such line
// ends with code 3 instead, which the driver reports as a finding.
//
// A date-file input that starts with "lsd:" is given, without that mark, straight to the
// dating code as its own date text (the text the driver writes).
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dating/inputoutputstream.h"
#include "dating/timetree.h"
#include "main/commands.h"
#include "main/timetree.h"
#include "tests/fuzz/fuzz_modes.h"
#include "tests/tools/temporary_folder.h"
#include "utils/params.h"

namespace input_files_fuzz {

namespace {

// ---------------------------------------------------------------- console and scratch files

std::vector<std::string> scratch_files;
std::string console_file;

// At the end of the child, whatever ends it: a refusal must have said why.
void check_refusal(int status, void *) {
    const bool said = has_error_line(console_file);
    for (const std::string &name : scratch_files)
        unlink(name.c_str());
    // MORVANE_FUZZ_CONSOLE=FILE keeps the consoles, appended to FILE (for looking at findings)
    if (const char *keep = std::getenv("MORVANE_FUZZ_CONSOLE")) {
        std::ifstream again(console_file);
        std::ofstream(keep, std::ios::app) << "==== exit " << status << "\n" << again.rdbuf();
    }
    unlink(console_file.c_str());
    if (status == 2 && !said)
        _exit(3);
}

std::string scratch(const std::string &text) {
    std::string name;
    const int fd = make_temporary_file("morvane_fuzz_", name);
    if (fd < 0)
        _exit(70);
    if (!text.empty() && write(fd, text.data(), text.size()) < 0)
        _exit(70);
    close(fd);
    scratch_files.push_back(name);
    return name;
}

// The child's console into a file that the exit check reads.
void capture_console() {
    std::string name;
    const int fd = make_temporary_file("morvane_fuzz_console_", name);
    if (fd < 0)
        _exit(70);
    console_file = name;
    std::fflush(nullptr);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
    on_exit(check_refusal, nullptr);
    // a fatal error ends the process by quick_exit, always with status 2
    std::at_quick_exit([] { check_refusal(2, nullptr); });
}

// ---------------------------------------------------------------- corpora

const char *const DATE_SEEDS[] = {
    "A 2010\nB 2012\nC 2015\nD 2011\nE 2018\nF 2020\n",
    "# sampling dates\r\nA\t2010-01-01\r\nB 2012-07-01\r\nC 2015-03-21\nD 2011-05\nE 2018.5\nF 2020-07-01\n",
    "\xEF\xBB\xBF" "A 2010\nB 2012\nA,B 2004:2006\nC NA\nD 2011:NA\nE NA:2019\nF 2020\n",
    "mrca(A,B) 2001\nA 2010\nancestor(C,D) 1990:2003\nE 2018 extra words\nF 2020 # late\n",
    "A 2010\nA 2011\nB,C,D 2000\nE 2018\nF 2020",
    "lsd:6\nA 2010\nB 2012\nC 2015\nD 2011\nE 2018\nF 2020\n",
    "lsd:4\nA l(2000)\nB u(2013)\nmrca(A,B) b(1990,2005)\nancestor(C,D) 2001-05-03\n",
    "lsd:3\nE 2018-03\nF 2020.5\nmrca(E,F) u(2010-01-01)\n"
};

const char *const DATE_TOKENS[] = {
    "nan", "inf", "-inf", "NA", ":", ",", "-", ".", "#", " ", "\t", "\n", "\r\n", "\r", "\xEF\xBB\xBF",
    "1e308", "-1e308", "1e-308", "0", "-2010", "2010-02-30", "2010-13", "0000-00-00", "2010-", "-01",
    "99999999999999999999", "mrca(", "ancestor(", ")", "(", "A,B", "A,A", "Q", "l(", "u(", "b(",
    "2010:2000", "NA:NA", "2000:", ":2010", "1e3", "0x7e0", "A 3000\n", "A,B,C,D,E,F 2030\n"
};

const char *const MATRIX_SEEDS[] = {
    "9 5\nt0 0 1 1 0 0\nt1 1 0 0 1 0\nt2 0 0 0 1 0\nt3 0 0 1 1 0\nt4 1 1 0 0 0\nt5 1 0 0 0 0\n"
    "t6 0 1 1 0 0\nt7 0 0 0 1 0\nt8 1 1 0 1 0\n",
    "9 4\nt0 0 1 1 0\nt1 1 0 0 1\nt2 0 0 0 1\nt3 0 0 1 1\nt4 1 1 0 0\nt5 1 0 0 0\nt6 0 1 1 0\n"
    "t7 0 0 0 1\nt8 1 1 0 1\n",
    "9 3 t0 1 1 1 t1 1 0 1 t2 1 1 0 t3 0 1 1 t4 1 1 1 t5 1 0 0 t6 0 1 1 t7 1 1 0 t8 1 1 1",
    "9 2\nt0 1 1\nt1 1 1\nt2 1 0\nt3 0 1\nt4 1 1\nt5 1 1\nt6 1 1\nt7 1 1\nt8 1 1\n"
};

const char *const MATRIX_TOKENS[] = {
    "0", "1", "2", "-1", " ", "\n", "\t", "t9", "t0", "x", "99999999999", "-99999999999", "0 0\n", "1e3", "+1",
    "9 5\n", "9 0\n", "0 5\n", "2147483647", "\r\n", "#", "t0 1 1 1 1 1\n", "t8 0 0 0 0 0\n"
};

// ---------------------------------------------------------------- date files

// An exact clock of rate 0.01 per year on six tips (the dates of the seeds below fit it).
const char CLOCK_TREE[] = "(((A:0.05,B:0.07):0.04,(C:0.12,D:0.08):0.02):0.01,(E:0.10,F:0.12):0.08);";

void date_tree(const std::string &dates, bool search) {
    std::vector<std::string> words = {"lsd", "-i", "t.nwk", "-s", "1000", "-o", "out", "-d", "t.date"};
    if (search)
        words.insert(words.end(), {"-r", "a"});
    std::vector<std::vector<char>> storage;
    std::vector<char *> argv;
    for (const std::string &word : words)
        storage.emplace_back(word.begin(), word.end());
    for (std::vector<char> &word : storage) {
        word.push_back('\0');
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    lsd::InputOutputStream channel(CLOCK_TREE, "", dates, "", "", "");
    lsd::buildTimeTree(static_cast<int>(words.size()), argv.data(), &channel);
}

// With MORVANE_FUZZ_CONSOLE set, the console starts with the input.
void show_input(const std::string &text) {
    if (std::getenv("MORVANE_FUZZ_CONSOLE"))
        std::cout << "INPUT: " << text << "\n==== console" << std::endl;
}

} // namespace

FuzzInput generate_date_file(std::mt19937_64 &rng, long) {
    return mutated_input(rng, "datefile", DATE_SEEDS, DATE_TOKENS);
}

int run_date_file(const FuzzInput &input) {
    const std::string &text = input.text;
    capture_console();
    show_input(text);
    const bool search = text.size() % 2 == 1;
    if (text.compare(0, 4, "lsd:") == 0) {
        date_tree(text.substr(4), search);
        return 0;
    }
    Params &params = Params::getInstance();
    params.dating_method = "LSD";
    params.date_file = scratch(text);
    params.out_prefix = const_cast<char *>("fuzz");
    const std::vector<std::string> taxa = {"A", "B", "C", "D", "E", "F"};
    checkDatingSettings(DatingSettings::fromParams(params));
    checkDatingInput(DatingSettings::fromParams(params), taxa);
    std::set<std::string> names(taxa.begin(), taxa.end());
    std::ostringstream dates;
    writeDate(params.date_file, dates, names, DatingSettings::fromParams(params));
    date_tree(dates.str(), search);
    return 0;
}

// ---------------------------------------------------------------- presence-absence matrices

namespace {

// The species tree of the matrix seeds' taxa t0 ... t8.
const char SPECIES_TREE[] = "(t0,t1,((((t2,t4),(t5,(t3,t8))),t6),t7));\n";

} // namespace

FuzzInput generate_matrix(std::mt19937_64 &rng, long) {
    return mutated_input(rng, "prabmatrix", MATRIX_SEEDS, MATRIX_TOKENS);
}

int run_matrix(const FuzzInput &input) {
    const std::string &text = input.text;
    capture_console();
    show_input(text);
    Params &params = Params::getInstance();
    params.tavrin = true;
    params.pr_ab_matrix = strdup(scratch(text).c_str());
    params.out_prefix = strdup(scratch("").c_str());
    if (text.size() % 2 == 0) {
        // matrix only: read, rewritten, the locus overlap table
        params.matrix_order = true;
        params.print_pr_ab_matrix = true;
        params.print_m_overlap = true;
    } else {
        // a stand from the species tree, kept small
        params.user_file = strdup(scratch(SPECIES_TREE).c_str());
        params.terrace_stop_terrace_trees_num = 2000;
        params.terrace_stop_intermediate_num = 20000;
    }
    runterraceanalysis(params);
    return 0;
}

} // namespace input_files_fuzz
