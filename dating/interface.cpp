/*
 * Prints the help and runs the interactive settings menu. getInterface asks for the tree file, the
 * dates and the sequence length, then repeats a cycle until y or Y: printInterface shows the Pr
 * record, readAnswer takes a letter and setOptionsWithLetter changes the matching setting. Two
 * ways of reading share std::cin: readAnswer takes characters including the newline, while prompts
 * take one word and leave the newline behind. The first readAnswer after a prompt can therefore
 * return just that newline, and every loop waiting for a letter must tolerate an answer that
 * matches nothing.
 */
#include "dating/interface.h"
#include "utils/inputfiles.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "dating/inputoutputstream.h"
#include "dating/readers.h"
#include "dating/treeutils.h"
#include "utils/morvaneerror.h"

namespace lsd {

const char *const VERSION = "v.1.0";

namespace {

// Terminal escape sequences. Each begins with 00, which resets earlier attributes, so switching
// from UNDERLINE to BOLD does not leave text underlined.
const std::string BOLD = "\033[00;01m";
const std::string UNDERLINE = "\033[00;04m";
const std::string NORMAL = "\033[00;00m";

// The style is not reset at the end of the line; text() does that by starting with NORMAL, so
// output that follows a heading by another route must write NORMAL itself.
void head(const std::string &option, const std::string &argument = "") {
    std::cout << NORMAL << "\t" << BOLD << option;
    if (!argument.empty()) std::cout << " " << UNDERLINE << argument;
    std::cout << std::endl;
}

void text(const std::string &line, const std::string &indent = "   ") {
    std::cout << NORMAL << "\t" << indent << line << std::endl;
}

// Ends with NORMAL so that the closing bracket and the next item start unstyled.
void synopsisItem(const std::string &option, const std::string &argument) {
    std::cout << NORMAL << "[" << BOLD << option << " " << UNDERLINE << argument << NORMAL
              << "] ";
}

void rootMethodLine(const std::string &method, const std::string &purpose) {
    std::cout << NORMAL << "\t   Use " << BOLD << method << NORMAL << " " << purpose << std::endl;
}

} // namespace

// The defaults and formulas quoted here are fixed text, not read from a Pr record. When a default
// changes elsewhere, its sentence here has to be changed by hand. The menu prints the same help
// for the letter h.
void printHelp() {
    std::cout << BOLD << "LSD: LEAST-SQUARES METHODS TO ESTIMATE RATES AND DATES - " << VERSION
              << std::endl
              << std::endl;
    std::cout << BOLD << "DESCRIPTION" << std::endl;
    std::cout << NORMAL << "\t"
              << "This program estimates the rate and the dates of the input phylogenies given "
                 "some temporal constraints."
              << std::endl;
    std::cout << NORMAL << "\t"
              << "It minimizes the square errors of the branch lengths under normal distribution "
                 "model."
              << std::endl
              << std::endl;
    std::cout << BOLD << "SYNOPSIS" << std::endl;
    std::cout << NORMAL << "\t" << BOLD << "./lsd ";
    synopsisItem("-i", "inputFile");
    synopsisItem("-d", "inputDateFile");
    synopsisItem("-o", "outputFile");
    synopsisItem("-s", "sequenceLength");
    synopsisItem("-g", "outgroupFile");
    synopsisItem("-f", "nbSamplings");
    std::cout << NORMAL << std::endl;
    std::cout << BOLD << "OPTIONS" << std::endl;
    head("-a", "rootDate");
    text("The date of the root, or the date of all tips when they share one (option -z).");
    text("A date that is not a plain number, such as 2020-01-10 or b(2019,2020), must be");
    text("written between quotes on the command line.");
    head("-b", "varianceParameter");
    text("The pseudo-constant b added to the branch lengths when the variances are computed");
    text("(option -v). The parameter (between 0 and 1) is by default the larger of the median");
    text("branch length and 10/seqlength. A small b suits a strict clock, a large b a relaxed");
    text("clock.");
    head("-d", "inputDateFile");
    text("The file of temporal constraints on tips and internal nodes. An internal node is named");
    text("by its label, or by a set of tips whose most recent common ancestor it is. A date is a");
    text("real or a year-month-day text. The first line is the number of constraints; a");
    text("constraint is a fixed date, a lower bound l(value), an upper bound u(value) or an");
    text("interval b(v1,v2). For example:");
    // The leading 6 is the number of constraint lines after it, as the format described above
    // demands, so it must change whenever an example is added or removed.
    for (const char *line : {"6", "a l(2003.12)", "b u(2007.07)", "c 2005", "d b(2001.2,2007.11)",
                             "mrca(a,b,c,d) b(2000,2001)", "n l(2004.3)"})
        text(line, "      ");
    text("If this option is omitted, and option -a, -z are also omitted, the program will "
         "estimate relative dates by giving T[root]=0 and T[tips]=1.");
    head("-D", "outDateFormat");
    text("Specify output date format: 1 for real, 2 for year-month-day. By default the program "
         "will guess the format of input dates and uses it for",
         "    ");
    text("output dates.", "    ");
    head("-e", "ZscoreOutlier");
    text("Estimate and exclude outlier nodes before dating. A node is an outlier when its");
    text("normalised residual is above the threshold; a usual value is 3. Outlier estimation");
    text("cannot be combined with some features such as multiple rates and imprecise date");
    text("constraints.");
    head("-E");
    text("Use this option if you want to estimate the rate of internal and external branches "
         "separately.");
    head("-f", "samplingNumberCI or bootstrapTreeFile");
    text("Compute confidence intervals of the rate and the dates. With a file of bootstrap");
    text("trees each tree is dated, and the 2.5th and 97.5th percentile of calculated rates and "
         "dates are reported as confidence intervals");
    text("(when a bootstrap tree has another topology, only the interval of the root date is");
    text("reported). Without such a file the given number of trees is simulated with the input");
    text("topology and branch lengths");
    text("b_i = Poisson(B_i*seqLen)*lognormal(1,q)", "        ");
    text("q being the standard deviation of the relaxed clock (option -q). The intervals are");
    text("written in the nexus tree with the label CI_date, and can be shown in Figtree as a");
    text("node bar with CI_height.");
    head("-g", "outgroupFile");
    text("The outgroups root the trees; they are removed when option -G is also given. The");
    text("file holds the lines:");
    // The first line stands for the count of names that follow, the same layout as the date file.
    for (const char *line : {"n", "OUTGROUP1", "OUTGROUP2", "...", "OUTGROUPn"})
        text(line, "      ");
    head("-F ");
    text("Without this option no node may be dated later than its descendants (quasi-linear");
    text("time); with it these constraints are ignored (linear time, much faster).");
    head("-h", "help");
    text("Print this message.");
    head("-i", "inputTreesFile");
    text("The name of the input trees file. It contains tree(s) in newick format, each tree on "
         "one line. Note that the taxa sets of all");
    text("trees must be the same.");
    head("-j");
    text("Verbose mode for output messages.");
    head("-G");
    text("Remove the outgroups of option -g from the estimated tree. Without it the outgroups");
    text("stay in the tree and the root is estimated on the branch they define.");
    head("-l", "nullBlen");
    text("A branch is informative when it is longer than this value. By default it is "
         "0.5/seq_length.");
    text("Only informative branches are forced above the minimum branch length of option -u.");
    head("-m", "samplingNumberOutlier");
    text("The number of dated nodes sampled to detect outliers; it must be smaller than the");
    text("number of dated nodes, and is 10 by default.");
    head("-n", "datasetNumber");
    text("The number of trees that you want to read and analyse.");
    head("-o", "outputFile");
    text("The base name of the output files to write the results and the time-scale trees.");
    head("-p", "partitionFile");
    text("The file of rate groups. Each line holds a group name, the prior proportion of the");
    text("group rate to the main rate, and subtrees between braces: the first node of a subtree");
    text("is its root, the further nodes its tips. The branches in no subtree form one more");
    // The adjacent literals below join into one unbroken tree line. Its node names n1 to n5 are
    // used by the two group lines, so tree and groups must be edited together; the three rates are
    // the two groups plus the branches in neither.
    text("rate. For the tree");
    text("((A:0.12,D:0.12)n1:0.3,((B:0.3,C:0.5)n2:0.4,(E:0.5,(F:0.2,G:0.3)n3:0.33)n4:0.22)n5:0.2)"
         "root;",
         "      ");
    text("the file lines");
    text("group1 1 {n1} {n5 n4}", "      ");
    text("group2 1 {n3}", "      ");
    text("give three rates. An unlabelled internal node can be named by the mrca of two tips,");
    text("as in mrca(A,D).");
    head("-q", "standardDeviationRelaxedClock");
    text("The standard deviation of the lognormal relaxed clock (mean 1) used to simulate trees");
    text("for confidence intervals. By default q is 0.2.");
    head("-r", "rootingMethod");
    text("Estimate the root position by minimising the objective function:");
    rootMethodLine("-r l", "to re-estimate the root locally around the given root.");
    rootMethodLine("-r a", "to search on all branches: first without the constraints, then "
                           "improving locally with them.");
    rootMethodLine("-r as", "to search on all branches in constrained mode.");
    rootMethodLine("-r k", "to re-estimate the root on the branch of the given root, or on the "
                           "branch defined by the outgroups together with -g.");
    head("-R", "round_time");
    text("Round the estimated minimum branch length to a meaningful unit of time. By default "
         "this value is 365");
    // With the printed formula, R = 365 and a minimum of 0.01 give round(3.65) / 365 = 4/365,
    // about 0.011, a whole number of days.
    text("The rounding formula is round(R*minblen)/R.");
    head("-s", "sequenceLength");
    text("The sequence length, used to draw integer substitution counts when trees are");
    text("simulated for confidence intervals. By default it is 1000.");
    head("-S", "minSupport");
    text("Besides collapsing short branches (option -l), collapse the internal branches whose");
    text("support is at most this value.");
    head("-t", "rateLowerBound");
    text("This option corresponds to the lower bound for the estimating rate. It is 1e-10 by "
         "default.");
    head("-u", "minBlen");
    text("Force every branch of the dated tree to at least minBlen, a positive real or the");
    text("letter e. With e a minimum branch length m/rate is estimated (m the smallest input");
    text("branch length, rate a pre-estimated rate) and rounded with option -R.");
    text("Without this option minBlen = 0 by default.");
    head("-U", "minExBlen");
    text("Like -u for the external branches; when it is not given, the external branches get");
    text("the internal minimum.");
    head("-v", "variance");
    // Written directly instead of through text(), because the word variance is underlined in the
    // middle of the lines.
    std::cout << NORMAL << "\t   The " << UNDERLINE << "variance" << NORMAL
              << " of branch Bi is Vi = (Bi+b), b from option -b. With 0 no " << UNDERLINE
              << "variance" << NORMAL << " is used;" << std::endl;
    std::cout << NORMAL << "\t   with 1 the " << UNDERLINE << "variance" << NORMAL
              << " comes from the input branch lengths; with 2 LSD runs twice, the second"
              << std::endl;
    std::cout << NORMAL << "\t   time with the " << UNDERLINE << "variance" << NORMAL
              << " of the branch lengths estimated the first time. The default is 1." << std::endl;
    head("-V ");
    text("Get the actual version.");
    head("-w", "givenRte");
    text("The file of substitution rates used instead of estimating them, in the format:");
    for (const char *line : {"RATE1", "RATE2", "..."}) text(line, "      ");
    text("where RATEi is the rate of the tree i in the inputTreesFile.", "  ");
    head("-z", "tipsDate");
    text("The date of all tips, when they share one.");
}

namespace {

// Pads between the letter and the label so that each label ends at column width and the values
// line up. "Input tree file : " has 18 characters, so the padding is 68 - 3 - 18 = 47. A label too
// long for the width still gets one space, since a negative count must not reach the string
// constructor.
void entry(std::ostream &out, char letter, const std::string &label, int width = 68) {
    const int pad = width - 3 - static_cast<int>(label.size());
    out << "  " << letter << std::string(pad > 0 ? pad : 1, ' ') << label;
}

// An empty string in the record means that the option was not given.
std::string orNo(const std::string &value) { return value.empty() ? "No" : value; }

} // namespace

// Shows the current settings with the letter that changes each one. Some rows appear only when
// they matter, such as the variance parameter or the outlier sampling. It takes a modifiable
// record because the row for external branches can store a value as well as print it.
void printInterface(std::ostream &out, Pr *pr) {
    out << "\nLEAST-SQUARE METHODS TO ESTIMATE RATES AND DATES - " << VERSION << " \n\n";
    out << "\nInput files:\n";
    entry(out, 'i', "Input tree file : ");
    out << pr->inputTreesFile << "\n";
    entry(out, 'd', "Input date file : ");
    out << orNo(pr->inputDateFile) << "\n";
    entry(out, 'p', "Partition file : ");
    out << orNo(pr->partitionFile) << "\n";
    if (pr->outgroupFile.empty()) {
        entry(out, 'g', "Given outgroups : ");
        out << "No\n";
    } else {
        entry(out, 'g', "File contains outgroups : ");
        out << pr->outgroupFile << "\n";
        entry(out, 'G', "Remove outgroups in the estimating tree : ");
        out << (pr->removeOutgroups ? "Yes" : "No") << "\n";
    }
    out << "\nOutput file:\n";
    entry(out, 'o', "Output file  : ");
    out << pr->outputFile << "\n";
    out << "\nParameters:\n";
    entry(out, 'a', "Root date : ");
    out << orNo(pr->rootDate) << "\n";
    entry(out, 'z', "Tips date : ");
    out << orNo(pr->tipsDate) << "\n";
    entry(out, 'c', "With constraints : ");
    out << (pr->withConstraints ? "Yes" : "No") << "\n";
    entry(out, 't', "Lower bound for the rate : ");
    out << pr->rateLowerBound << "\n";
    entry(out, 'v', "With variances : ");
    if (pr->varianceMode == 0) out << "No\n";
    else if (pr->varianceMode == 1) out << "Yes, use variances based on input branch lengths\n";
    else out << "Yes, use variances based on estimated branch lengths\n";
    // The parameter has no effect without variances, so its row is hidden in mode 0; there the
    // letter b does nothing either.
    if (pr->varianceMode == 1 || pr->varianceMode == 2) {
        entry(out, 'b', "Adjusted parameter for variances : ");
        // The value -1 marks a parameter still to be estimated. The menu accepts only positive
        // values for it, so a typed number cannot be mistaken for the mark.
        if (pr->varianceParameter == -1) out << "To estimate\n";
        else out << pr->varianceParameter << "\n";
    }
    entry(out, 'r', "Estimate the root : ");
    const std::string &method = pr->rootingMethod;
    // With constraints, method a is described as the fast search, because as is then the fully
    // constrained alternative; without them a is simply the search on all branches.
    if (method == "k") out << "On the branch given by the outgroups\n";
    else if (method == "l") out << "Around the given root\n";
    else if (method == "a" && pr->withConstraints) out << "Use fast method to search on all branches\n";
    else if (method == "a") out << "Search on all branches\n";
    else if (method == "as") out << "Use constrained mode on all branches\n";
    else out << "No\n";
    entry(out, 'w', "Given substitution rate : ");
    out << orNo(pr->givenRateFile) << "\n";
    entry(out, 'n', "Multiple data set : ");
    if (pr->datasetNumber < 2) out << "No\n";
    else out << "Yes, " << pr->datasetNumber << " data sets\n";
    entry(out, 'f', "Compute confidence intervals : ");
    // Sampling and bootstrap trees are alternative sources of the intervals, and a bootstrap file
    // takes precedence. The row for the relaxed clock depends on this flag, since it matters only
    // for simulated trees.
    const bool sampling = pr->withConfidenceIntervals && pr->bootstrapTreeFile.empty();
    if (sampling) out << "Yes, sampling " << pr->samplingNumberCI << " times\n";
    else if (!pr->bootstrapTreeFile.empty())
        out << "Use bootstrap trees from " << pr->bootstrapTreeFile << "\n";
    else out << "No\n";
    if (sampling) {
        entry(out, 'q', "Standard deviation of lognormal relaxed clock: ");
        out << pr->standardDeviationRelaxedClock << " (for computing confidence intervals)\n";
    }
    // The length is shown while the collapse limit is still derived from it, or when intervals are
    // requested.
    if (pr->nullBlen == -1 || pr->withConfidenceIntervals) {
        entry(out, 's', "Sequence length : ");
        out << pr->sequenceLength << "\n";
    }
    entry(out, 'e', "Exclude outlier tips : ");
    // A threshold of zero or below means that outlier detection is off; the letter m tests the
    // same condition.
    if (pr->ZscoreOutlier > 0) out << "Yes, detect and exclude outliers from the analysis\n";
    else out << "No\n";
    if (pr->ZscoreOutlier > 0) {
        entry(out, 'm', "Number of sampling nodes to detect outliers : ");
        out << pr->samplingNumberOutlier << "\n";
        entry(out, 'e', "The Zscore threshold to detect outliers : ");
        out << pr->ZscoreOutlier << "\n";
    }
    entry(out, 'u', "Min internal branch length of time scaled tree : ");
    // The -1 comes from answering e at the prompt. The rounding row follows only in that case,
    // because a minimum typed by the user is not rounded.
    if (pr->minBlen == -1) out << "To estimate\n";
    else out << pr->minBlen << "\n";
    if (pr->minBlen == -1) {
        entry(out, 'R', "Rounding number for min branch length of time scaled tree : ");
        if (pr->round_time > 0) out << pr->round_time << "\n";
        else out << "To guess\n";
    }
    entry(out, 'U', "Min external branch length of time scaled tree : ");
    if (pr->minExBlen != -1) out << pr->minExBlen << "\n";
    else if (pr->minBlen > 0) {
        // Copies the internal minimum into the record when the external one is unset, so printing
        // the settings also changes them. Removing the assignment as a mere display detail would
        // leave minExBlen at -1.
        pr->minExBlen = pr->minBlen;
        out << pr->minBlen << "\n";
    } else out << "To estimate\n";
    entry(out, 'l', "Collapsed internal branch length limit : ");
    if (!pr->bootstrapTreeFile.empty()) out << "Don't collapse\n";
    else if (pr->nullBlen == -1) out << 0.5 / pr->sequenceLength << "\n";
    else out << pr->nullBlen << "\n";
    // One column narrower than the other rows because each value below starts with its own space.
    entry(out, 'D', "Output date format :", 67);
    if (pr->outDateFormat == 0) out << " Based on input date format\n";
    else if (pr->outDateFormat == 1) out << " Real number\n";
    else if (pr->outDateFormat == 2) out << " Year-Month-Day\n";
    else out << " Year-Month\n";
    entry(out, 'E', "Estimate rates for external and internal branches separately : ");
    out << (pr->splitExternalRates ? "Yes" : "No") << "\n";
    out << "\n  h to print Help \n  y to accept or type a letter to change an option (x = Exit) ";
}

namespace {

// The menu loops repeat until they get a usable answer, so at the end of input they would spin for
// ever without this exit.
[[noreturn]] void inputEnded() { myExit("The settings menu reached the end of its input.\n"); }

// One answer of the menu: at most two characters of a line; a longer line gives further
// answers.
std::string readAnswer() {
    // The result holds at least one character, so callers may index [0] without a test. "y" and
    // Enter come back together as one answer, a bare Enter as the newline alone, and "yes" as "ye"
    // followed by "s" with the newline.
    std::string answer;
    while (answer.size() < 2) {
        const int c = std::cin.get();
        if (c == std::char_traits<char>::eof()) {
            if (answer.empty()) inputEnded();
            break;
        }
        answer += static_cast<char>(c);
        if (c == '\n') break;
    }
    return answer;
}

// Reads one word, skipping leading blanks and newlines, and leaves the rest of the line in
// std::cin. With emptyAtEnd the end of input gives an empty string, otherwise it ends the program.
std::string readPromptWord(const std::string &prompt, bool emptyAtEnd) {
    std::cout << prompt << std::endl;
    std::string word;
    if (!(std::cin >> word)) {
        if (emptyAtEnd) return "";
        inputEnded();
    }
    return word;
}

// Asks until a name can be opened. An empty result means that the input ended, so callers must be
// ready for it.
std::string fileName(const std::string &prompt) {
    while (true) {
        const std::string name = readPromptWord(prompt, true);
        if (name.empty()) return name;
        std::ifstream probe;
        open_input_stream(probe, name);
        if (probe.is_open()) return name;
        // The open has failed at this point. A file that exists but cannot be read ends the
        // program, while a missing one is taken for a typing error and asked for again.
        if (access(name.c_str(), F_OK) == 0)
            myExit("Could not access to the file named \"%s\" in reading.\n", name.c_str());
        std::cout << "The file " << name << " does not exist.\n";
    }
}

// Ends with a date file, or with texts for the root and tip dates. Both loops ignore anything but
// y and n, which also absorbs the newline left by an earlier prompt.
void dateQuestion(Pr *pr) {
    std::cout << "Do you have a date file? y/n " << std::endl;
    while (true) {
        const char c = readAnswer()[0];
        if (c == 'y' || c == 'Y') {
            pr->inputDateFile = getInputFileName("Enter you input date file name>");
            return;
        }
        if (c == 'n' || c == 'N') break;
    }
    std::cout << "There is no date file, so the program will estimate relative dates with root\n"
                 " date = 0 and tips date = 1.\n Type 'y' to continue or 'n' to modify the root\n"
                 " date and the tips date"
              << std::endl;
    while (true) {
        const char c = readAnswer()[0];
        if (c == 'y' || c == 'Y') {
            // Texts and numeric values are set together here so that they agree: the root at 0 and
            // the tips at 1 give relative dates.
            pr->rootDate = "0";
            pr->tipsDate = "1";
            pr->rootDateValue = 0;
            pr->tipsDateValue = 1;
            return;
        }
        if (c == 'n' || c == 'N') {
            pr->rootDate = getInputString("Enter the root date (default=0)> ");
            pr->tipsDate = getInputString("Enter the tips date (default=1)> ");
            return;
        }
        std::cout << "Type 'y' to continue or 'n' to modify the root date and tips date"
                  << std::endl;
    }
}

} // namespace

// Exits at the end of input, unlike the file name prompts below, which return an empty string.
std::string getInputString(const std::string &prompt) { return readPromptWord(prompt, false); }
std::string getInputFileName(const std::string &prompt) { return fileName(prompt); }
std::string getOutgroupFileName(const std::string &prompt) { return fileName(prompt); }

namespace {
// Repeats the prompt until the word is a real that the predicate accepts. The predicates are
// lambdas without captures, as conversion to a plain function pointer requires.
double realAnswer(const std::string &prompt, bool (*accept)(double), const char *message) {
    while (true) {
        const std::string word = readPromptWord(prompt, false);
        // Checked before the conversion because atof gives 0 for a word that is not a number,
        // which a predicate could accept.
        if (isReal(word)) {
            const double value = std::atof(word.c_str());
            if (accept(value)) return value;
        }
        // The message is passed as an argument to a fixed format, so a percent sign in it would be
        // printed and not interpreted.
        myErrorMsg("%s", message);
    }
}
} // namespace

double getInputReal(const std::string &prompt) {
    return realAnswer(prompt, [](double) { return true; },
                      "Your word is not recognized as a real.\n");
}

double getInputPositiveReal(const std::string &prompt) {
    return realAnswer(prompt, [](double v) { return v > 0; },
                      "Your word is not recognized as a strictly positive real.\n");
}

// Zero is allowed here, unlike in getInputPositiveReal.
double getInputNonNegativeReal(const std::string &prompt) {
    return realAnswer(prompt, [](double v) { return v >= 0; },
                      "Your word is not recognized as a non negative real.\n");
}

// The letter e gives -1, the mark for a minimum to be estimated. Typed numbers below zero are
// refused, so the mark cannot come from a number.
double getInputNonNegativeRealOrE(const std::string &prompt) {
    while (true) {
        const std::string word = readPromptWord(prompt, false);
        if (word == "e") return -1;
        if (isReal(word) && std::atof(word.c_str()) >= 0) return std::atof(word.c_str());
        myErrorMsg("Your word is not recognized as a non negative real or letter e.\n");
    }
}

int getInputInteger(const std::string &prompt) {
    while (true) {
        const std::string word = readPromptWord(prompt, false);
        if (isInteger(word)) return std::atoi(word.c_str());
        myErrorMsg("Your word is not recognized as an integer.\n");
    }
}

// Two checks in turn: getInputInteger repeats until the word is an integer, then this loop rejects
// zero and negative values. The sequence length goes through here, which keeps the later division
// by it away from zero.
int getPositiveInputInteger(const std::string &prompt) {
    while (true) {
        const int value = getInputInteger(prompt);
        if (value > 0) return value;
        myErrorMsg("It must be a strictly positive integer.\n");
    }
}

// Filters menu answers before the switch in setOptionsWithLetter. A new option needs its letter
// here as well as a case there, or the menu ignores it. The newline is not in the list, so an
// empty answer just shows the settings again.
bool isOptionActivate(Pr *, char letter) {
    const std::string letters = "DEGRSUabcdefghijlmnopqrstuvwxyz";
    return letter != '\0' && letters.find(letter) != std::string::npos;
}

// Applies one menu letter to the record, either by asking for a value or by stepping to the next
// state. Letters whose option has no meaning at present, such as G without outgroups or m without
// outlier detection, change nothing.
void setOptionsWithLetter(Pr *pr, char letter) {
    switch (letter) {
    case 'i':
        pr->inputTreesFile = getInputFileName("Enter your Input File name> ");
        // The rooted flag and the node counts belong to the tree file, so a new file needs a new
        // scan.
        checkRooted(pr);
        break;
    case 'd':
        dateQuestion(pr);
        break;
    case 'p':
        pr->partitionFile = getInputFileName("Enter your Partition File name> ");
        break;
    case 'g':
        // Works as a switch: without an outgroup file it asks for one, with one it forgets it. An
        // empty name at the end of input leaves the record as it was.
        if (pr->outgroupFile.empty()) {
            const std::string name =
                getOutgroupFileName("Enter the name of the file that contains your outgroups> ");
            if (!name.empty()) {
                pr->outgroupFile = name;
                pr->rootingMethod.clear();
            }
        } else {
            pr->outgroupFile.clear();
            // Without outgroups an unrooted tree has nothing left to fix its root, so a search on
            // all branches becomes the default again.
            if (!pr->rooted && pr->rootingMethod.empty()) pr->rootingMethod = "a";
        }
        break;
    case 'G':
        if (!pr->outgroupFile.empty()) {
            pr->removeOutgroups = !pr->removeOutgroups;
            // When the outgroups stay in the tree, they define the branch that carries the root,
            // which is method k.
            if (!pr->removeOutgroups) pr->rootingMethod = "k";
        }
        break;
    case 'o': {
        pr->outputFile = getInputString("Enter your output file name > ");
        // Repeats while the chosen name exists and overwriting is not confirmed. Answering n asks
        // for a new name, which is then tested in turn; any other letter but y repeats the
        // question.
        while (access(pr->outputFile.c_str(), F_OK) == 0) {
            std::cout << "File " << pr->outputFile
                      << " already exists. Do you want to overwrite it? Y/N" << std::endl;
            const char c = readAnswer()[0];
            if (c == 'n' || c == 'N') pr->outputFile = getInputString("Enter your output file name > ");
            else if (c == 'y' || c == 'Y') break;
        }
        break;
    }
    case 'a':
        pr->rootDate = getInputString("Enter the root date > ");
        break;
    case 'z':
        pr->tipsDate = getInputString("Enter the tips date > ");
        break;
    case 'c':
        pr->withConstraints = !pr->withConstraints;
        break;
    case 't':
        pr->rateLowerBound = getInputPositiveReal("Enter the lower bound for the rate> ");
        break;
    case 'v':
        // Steps through 0, 1, 2 and back to 0: none, from the input branch lengths, from the
        // estimated ones.
        pr->varianceMode = (pr->varianceMode + 1) % 3;
        break;
    case 'b':
        if (pr->varianceMode != 0)
            pr->varianceParameter = getInputPositiveReal("Enter the parameter for the variances> ");
        break;
    case 'r': {
        // A reference, so the assignments below change the record itself.
        std::string &m = pr->rootingMethod;
        // With a rooted tree or outgroups the steps are none, l, a, as and none again; as is left
        // out when constraints are off. Method k is not part of this cycle and stays as it is.
        if (pr->rooted || !pr->outgroupFile.empty()) {
            if (m.empty()) m = "l";
            else if (m == "l") m = "a";
            else if (m == "a") m = pr->withConstraints ? "as" : "";
            else if (m == "as") m = "";
        } else {
            // An unrooted tree without outgroups needs a root search, so this cycle has no way
            // back to none and moves only between a and as. Local search is not offered, because
            // it starts from a given root.
            if (m.empty()) m = "a";
            else if (m == "a") {
                if (pr->withConstraints) m = "as";
                else
                    std::cout << "The trees are not rooted, you must use either option -g to "
                                 "specify the outgroups\n file or -r to estimate the root"
                              << std::endl;
            } else if (m == "as") m = "a";
        }
        break;
    }
    case 'w':
        if (pr->givenRateFile.empty()) {
            pr->givenRateFile = getInputFileName("Enter the name of the file that contains the rates> ");
            // The flag is raised only for a name really obtained, so it stays in step with the
            // file name; the other branch clears both.
            if (!pr->givenRateFile.empty()) pr->rateGivenFlags[0] = true;
        } else {
            pr->givenRateFile.clear();
            pr->rateGivenFlags[0] = false;
        }
        break;
    case 'n':
        pr->datasetNumber = getPositiveInputInteger("Enter your number of dataset> ");
        break;
    case 'f':
        // Three states in turn: off, sampling, bootstrap file, and off again. Choosing sampling
        // clears the file name, because a name that is set takes precedence over sampling.
        if (!pr->withConfidenceIntervals) {
            pr->samplingNumberCI = getInputInteger(
                "Enter the number of sampling for calculating confidence intervals> ");
            pr->bootstrapTreeFile.clear();
            pr->withConfidenceIntervals = true;
        } else if (pr->bootstrapTreeFile.empty()) {
            pr->bootstrapTreeFile = getInputFileName("Enter your bootstrap trees file> ");
            pr->withConfidenceIntervals = true;
        } else {
            pr->withConfidenceIntervals = false;
        }
        break;
    case 'q':
        pr->standardDeviationRelaxedClock = getInputPositiveReal(
            "Enter the standard deviation for lognormal relaxed clock to calculate confidence "
            "intervals> ");
        break;
    case 's':
        pr->sequenceLength = getPositiveInputInteger("Enter your sequence length> ");
        break;
    case 'e':
        // Any real is accepted, and a value of zero or below is the way to switch detection off
        // again.
        pr->ZscoreOutlier = getInputReal("Enter the Zscore threshold for outliers detection> ");
        break;
    case 'm':
        if (pr->ZscoreOutlier > 0)
            pr->samplingNumberOutlier = getInputInteger(
                "Enter the number of sampling dated nodes for outliers detection> ");
        break;
    case 'u':
        pr->minBlen = getInputNonNegativeRealOrE(
            "Enter the minimum branch length of the time scaled tree> ");
        break;
    case 'U':
        pr->minExBlen = getInputNonNegativeRealOrE(
            "Enter the minimum external branch length of the time scaled tree> ");
        break;
    case 'R':
        pr->round_time = getInputPositiveReal(
            "Rounding number for minimum branch length of time scaled tree>");
        break;
    case 'l':
        // A negative answer is replaced by the default when the menu ends.
        pr->nullBlen = getInputReal("Collapse all internal branches that are shorter than this "
                                    "value (default is 1/(2*seq_length))> ");
        break;
    case 'S':
        pr->minSupport = getInputNonNegativeReal("Threshold of support value to collapse>");
        break;
    case 'D':
        // Steps through 0, 1 and 2. The year-month format, 3, cannot be reached from the menu and
        // is left alone if already set.
        if (pr->outDateFormat < 3) pr->outDateFormat = (pr->outDateFormat + 1) % 3;
        break;
    case 'E':
        pr->splitExternalRates = !pr->splitExternalRates;
        break;
    case 'j':
        pr->verbose = !pr->verbose;
        break;
    case 'h':
        printHelp();
        break;
    case 'x':
        throw MorvaneError::finished(); // the user leaves the menu and the run
    // The letter y passes the filter but has no case of its own; it changes nothing here and ends
    // the loop in getInterface.
    default:
        break;
    }
}

// Returns a record allocated with new, which the caller has to release. The tree file comes first
// because the rooted flag found by checkRooted decides the starting root method below.
Pr *getInterface() {
    Pr *pr = new Pr();
    pr->inputTreesFile = getInputFileName("Enter your Input Tree File name> ");
    checkRooted(pr);
    dateQuestion(pr);
    // All three names grow from the tree file name: for a.tree they are a.tree.result,
    // a.tree.result.date.nexus and a.tree.result.nwk.
    pr->outputFile = pr->inputTreesFile + ".result";
    pr->nexusOutputFile = pr->outputFile + ".date.nexus";
    pr->newickOutputFile = pr->outputFile + ".nwk";
    if (!pr->rooted) pr->rootingMethod = "a";
    pr->sequenceLength =
        getPositiveInputInteger("Enter the length of sequences that were used to build your tree>");
    // Takes the newline left behind by the sequence length prompt, which the menu loop would
    // otherwise read as its first answer.
    readAnswer();
    printInterface(std::cout, pr);
    while (true) {
        const char c = readAnswer()[0];
        if (isOptionActivate(pr, c)) setOptionsWithLetter(pr, c);
        printInterface(std::cout, pr);
        std::cout << std::endl;
        // Tested after the settings are printed, so the accepted state is shown once more before
        // the menu closes. Y works too, although it is not an option letter.
        if (c == 'y' || c == 'Y') break;
    }
    // Done after the loop because the letter s can still change the sequence length. A length of
    // 1000 gives 0.5 / 1000 = 0.0005, while a limit of zero or more typed by the user is kept.
    if (pr->nullBlen < 0) pr->nullBlen = 0.5 / pr->sequenceLength;
    return pr;
}

} // namespace lsd
