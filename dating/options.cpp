/*
 * Turns the command line into one filled parameter record, or hands over to getInterface when
 * there are no arguments. The getopt loop checks and stores each option by itself; the code after
 * it judges combinations and fills in defaults that depend on several options, using local flags
 * that note what was seen. A bad value ends the parse through myExit, while help and version leave
 * by a thrown MorvaneError. The scan uses getopt's global variables, so two parses must not run at
 * the same time.
 */
#include "dating/options.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "dating/interface.h"
#include "dating/readers.h"
#include "dating/treeutils.h"
#include "utils/morvaneerror.h"

namespace lsd {

namespace {
// The leading colon makes getopt return ':' for a missing operand instead of '?', so the two
// errors can have separate messages. A colon after a letter means the option takes an operand. A
// letter added here needs its own case in the switch, or it ends in the default branch.
const char *const OPTION_STRING = ":i:d:D:o:s:n:g:r:v:Ft:w:b:ha:z:f:Gje:m:p:q:u:l:U:R:S:EV";

bool readable(const char *name) { return access(name, R_OK) == 0; }
// Base 10 is fixed, so 010 reads as 10 and not as octal. Text without digits gives 0, which is why
// callers run isInteger first.
int integerOf(const char *text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }
double realOf(const char *text) { return std::strtod(text, nullptr); }
} // namespace

Pr *getOptions(int argc, char **argv) {
    if (argc <= 1) return getInterface();
    return getCommandLine(argc, argv);
}

Pr *getCommandLine(int argc, char **argv) {
    Pr *pr = new Pr();
    // Options may come in any order, so rules about two of them wait until the loop is over.
    // fNumber and UNumber are set only when the operand was a number, since -f also takes a file
    // and -U the letter e.
    bool iFlag = false, dFlag = false, sFlag = false, vFlag = false, aFlag = false,
         zFlag = false, fNumber = false, estimateMinimum = false, lFlag = false,
         UNumber = false;
    // Every parse starts from a fresh scanner: the dating code may be run many times in one
    // process.
    optind = 0;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, OPTION_STRING)) != -1) {
        const char *arg = optarg;
        switch (c) {
        case 'i':
            pr->inputTreesFile = arg;
            iFlag = true;
            break;
        case 'd':
            pr->inputDateFile = arg;
            dFlag = true;
            break;
        case 'D':
            if (!isInteger(arg)) myExit("Argument of option -D must be an integer.\n");
            pr->outDateFormat = integerOf(arg);
            if (pr->outDateFormat < 1 || pr->outDateFormat > 3)
                myExit("Argument of option -D must be either 1 (date as real) or 2 (date as "
                       "YY-MM-DD)\n or 3 (date as YY-MM).\n");
            break;
        case 'o':
            pr->outputFile = arg;
            break;
        case 's':
            if (!isInteger(arg)) myExit("Argument of option -s must be an integer.\n");
            pr->sequenceLength = integerOf(arg);
            // Zero must be refused here, because the default for nullBlen divides by this length
            // after the loop.
            if (pr->sequenceLength <= 0) myExit("Argument of option -s must be strictly positive.\n");
            sFlag = true;
            break;
        case 'n':
            if (!isInteger(arg)) myExit("Argument of option -n must be an integer.\n");
            pr->datasetNumber = integerOf(arg);
            if (pr->datasetNumber <= 0) myExit("Argument of option -n must be strictly positive.\n");
            break;
        case 'g':
            pr->outgroupFile = arg;
            break;
        case 'r': {
            const std::string method = arg;
            if (method != "l" && method != "a" && method != "as" && method != "k")
                myExit("Argument of option -r must be either \"l\" or \"a\" or \"as\".\n");
            pr->rootingMethod = method;
            break;
        }
        case 'v':
            if (!isInteger(arg)) myExit("Argument of option -v must be an integer either 0, 1, or 2.\n");
            pr->varianceMode = integerOf(arg);
            if (pr->varianceMode < 0 || pr->varianceMode > 2)
                myExit("Argument of option -v must be either 0 (do not use variance) 1 (default "
                       "value,\n to using orginal branches to compute variance) or 2 (LSD will be "
                       "run twice, the\n second time uses the variances based on the estimated "
                       "branch lengths of the\n first time).\n");
            vFlag = true;
            break;
        case 'F':
            pr->withConstraints = false;
            break;
        case 't':
            if (!isReal(arg)) myExit("Argument of option -t must be a real.\n");
            pr->rateLowerBound = realOf(arg);
            if (pr->rateLowerBound <= 0) myExit("Argument of option -t must be strictly positive.\n");
            break;
        case 'w':
            pr->givenRateFile = arg;
            pr->rateGivenFlags[0] = true;
            if (!readable(arg)) myExit("Cannot read the file named \"%s\"\n", arg);
            break;
        case 'b':
            if (!isReal(arg)) myExit("Argument of option -b must be a real.\n");
            pr->varianceParameter = realOf(arg);
            if (pr->varianceParameter <= 0)
                myExit("Argument of option -b must be a positive number, see the help\n page for "
                       "more information.\n");
            break;
        case 'h':
            printHelp();
            // Leaves at once: later options are not read, and the checks after the loop, such as
            // the need for -i, do not apply.
            throw MorvaneError::finished();
        case 'a':
            pr->rootDate = arg;
            aFlag = true;
            break;
        case 'z':
            pr->tipsDate = arg;
            zFlag = true;
            break;
        case 'f':
            // An integer is a sample count and anything else a bootstrap tree file: -f 100 sets
            // samplingNumberCI to 100, -f boot.nwk names a file. A file named only with digits has
            // to be given with a path, as ./100. Both forms turn the confidence intervals on.
            if (isInteger(arg)) {
                pr->samplingNumberCI = integerOf(arg);
                if (pr->samplingNumberCI <= 0) myExit("Argument of option -f must be a positive integer.\n");
                fNumber = true;
            } else {
                if (!readable(arg))
                    myExit("Argument of option -f must be an integer or a file containing "
                           "bootstraps trees\n");
                pr->bootstrapTreeFile = arg;
            }
            pr->withConfidenceIntervals = true;
            break;
        case 'G':
            pr->removeOutgroups = true;
            break;
        case 'j':
            pr->verbose = true;
            break;
        case 'e':
            if (!isReal(arg)) myExit("Argument of option -e must be a real.\n");
            pr->ZscoreOutlier = realOf(arg);
            // A negative value does not stop the run: it stays in the record and a warning is
            // queued.
            if (pr->ZscoreOutlier < 0)
                pr->warnings.push_back("- The specified argument of option e was negative, so\n "
                                       "outliers detection option was not processed\n");
            break;
        case 'm':
            if (!isInteger(arg)) myExit("Argument of option -m must be an integer.\n");
            pr->samplingNumberOutlier = static_cast<int>(realOf(arg));
            if (pr->samplingNumberOutlier < 2) myExit("Argument of option -m must be >= 2.\n");
            break;
        case 'p':
            pr->partitionFile = arg;
            break;
        case 'q':
            if (!isReal(arg)) myExit("Argument of option -q must be a real.\n");
            pr->standardDeviationRelaxedClock = realOf(arg);
            if (pr->standardDeviationRelaxedClock < 0)
                myExit("Argument of option -q could not be negative.\n");
            break;
        case 'u':
            if (std::string(arg) == "e") {
                // -1 stands for the letter e. A typed number cannot produce it, since negative
                // operands are refused below.
                pr->minBlen = -1;
                estimateMinimum = true;
            } else if (isReal(arg)) {
                pr->minBlen = realOf(arg);
                if (pr->minBlen < 0) myExit("Argument of option -u must be >= 0\n");
            } else {
                myExit("Argument of option -u must be a real or letter e\n");
            }
            break;
        case 'l':
            if (!isReal(arg)) myExit("Argument of option -l must be a real\n");
            pr->nullBlen = realOf(arg);
            lFlag = true;
            break;
        case 'U':
            if (std::string(arg) == "e") {
                pr->minExBlen = -1;
                estimateMinimum = true;
            } else if (isReal(arg)) {
                pr->minExBlen = realOf(arg);
                if (pr->minExBlen < 0) myExit("Argument of option -U must be >= 0\n");
                UNumber = true;
            } else {
                myExit("Argument of option -U must be a real or letter e\n");
            }
            break;
        case 'R':
            if (!isReal(arg)) myExit("Argument of option -R must be a real\n");
            pr->round_time = realOf(arg);
            if (pr->round_time <= 0) myExit("Argument of option -R must be positive\n");
            break;
        case 'S':
            if (!isReal(arg)) myExit("Argument of option -S must be a real\n");
            pr->minSupport = realOf(arg);
            if (pr->minSupport < 0) myExit("Argument of option -S must be non negative\n");
            break;
        case 'E':
            pr->splitExternalRates = true;
            break;
        case 'V':
            std::cout << "lsd " << VERSION << std::endl;
            throw MorvaneError::finished();
        // optopt holds the option letter concerned, here and in the next case. Neither case has a
        // break: both count on myExit not returning, or control would run on into the following
        // case.
        case ':':
            if (optopt == 'v')
                myExit("Argument of option -v must be either 1 (for using orginal branches to "
                       "compute\n variance) or 2 (for using branches estimated by LSD to compute "
                       "variance, i.e LSD\n will be run 2 times: the first time is just used to "
                       "compute the variance).\n");
            myExit("Option -%c requires an operand\n", optopt);
        case '?':
            if (optopt == 'c')
                myExit("Unrecognized option -c, temporal constraint now becomes by default "
                       "without this\n option.\n");
            myExit("Unrecognized option: -%c\n", optopt);
        default:
            myExit("?? getopt returned character code 0%o ??\n", c);
        }
    }
    if (!iFlag) myExit("Argument -i is necessary to continue.\n");
    // The sequence length is needed for a numeric -f, for -u e or -U e, for -v, and whenever -l is
    // missing, because nullBlen is then computed from it. A -f with a tree file does not ask for
    // it.
    if (!sFlag && (fNumber || estimateMinimum || !lFlag || vFlag))
        myExit("Argument -s is necessary to continue.\n");
    // With -d, both -a and -z are optional; without it, one of the pair alone is an error. With
    // none of the three, the root is put at 0 and the tips at 1, which gives relative dates.
    if (dFlag || aFlag) {
        if (aFlag && !dFlag && !zFlag) myExit("Tips date are required via option -z\n");
    } else {
        if (zFlag) myExit("Root date is required via option -a\n");
        pr->rootDate = "0";
        pr->tipsDate = "1";
        std::cout << "Not any input date provided. The results correspond to the estimation of\n"
                     " relative dates when T[mrca]=0 and T[tips]=1"
                  << std::endl;
    }
    // With -s 1000 and no -l, nullBlen becomes 0.5 / 1000 = 0.0005. The 0.5 makes this a
    // floating-point division although the length is an integer.
    if (!lFlag) pr->nullBlen = 0.5 / pr->sequenceLength;
    // A minBlen of -1 extends to minExBlen unless -U gave a number: -u e alone sets both to -1,
    // while -u e -U 0.01 keeps 0.01.
    if (pr->minBlen < 0 && !UNumber) pr->minExBlen = -1;
    if (!pr->withConstraints && pr->rootingMethod == "as") {
        std::cout << "The non constrained mode is chosen, so the \"as\" method for rooting "
                     "function\n is the same as the \"a\" method."
                  << std::endl;
        pr->rootingMethod = "a";
    }
    // An outgroup file that is not used for removal selects "k", but only while the method is
    // still empty, so an explicit -r wins.
    if (pr->rootingMethod.empty() && !pr->removeOutgroups && !pr->outgroupFile.empty())
        pr->rootingMethod = "k";
    // The default name must be settled before the two derived from it: with -i trees.nwk and no -o
    // they become trees.nwk.result.date.nexus and trees.nwk.result.nwk.
    if (pr->outputFile.empty()) pr->outputFile = pr->inputTreesFile + ".result";
    pr->nexusOutputFile = pr->outputFile + ".date.nexus";
    pr->newickOutputFile = pr->outputFile + ".nwk";
    return pr;
}

} // namespace lsd
