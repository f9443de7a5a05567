/*
 * Owns the input and output streams of a dating run, backed either by strings in memory or by the
 * files named in Pr. Both channels serve inputs as string streams, so readers can seek in them;
 * they differ in their outputs, string buffers in one and files in the other. A null input pointer
 * means that the optional input was not given. getLineNumber and checkRooted scan input ahead of
 * the real reading, to count lines and to learn the shape of the first tree.
 */
#include "dating/inputoutputstream.h"

#include <cstdlib>
#include <iostream>
#include <vector>

#include "dating/readers.h"
#include "utils/gzstream.h"
#include "utils/outputfile.h"

namespace lsd {

// Virtual calls made here resolve to this class's own setters. The tree is installed even when its
// text is empty; the other inputs then stay null.
InputOutputStream::InputOutputStream(const std::string &tree, const std::string &outgroup,
                                     const std::string &date, const std::string &rate,
                                     const std::string &partition,
                                     const std::string &bootstrap) {
    setTree(tree);
    setOutgroup(outgroup);
    setDate(date);
    setRate(rate);
    setPartition(partition);
    setBootstrapTree(bootstrap);
    reportOutput = new std::ostringstream();
    nexusTreeOutput = new std::ostringstream();
    newickTreeOutput = new std::ostringstream();
}

// Deleting a null pointer does nothing, so inputs that were not given need no test.
InputOutputStream::~InputOutputStream() {
    delete treeInput;
    delete outgroupInput;
    delete dateInput;
    delete partitionInput;
    delete rateInput;
    delete bootstrapInput;
    delete reportOutput;
    delete nexusTreeOutput;
    delete newickTreeOutput;
}

// The old stream is destroyed, so a pointer or reference taken from this field earlier must not be
// used after the call.
void InputOutputStream::replace(std::istream *&input, const std::string &text) {
    delete input;
    input = new std::istringstream(text);
}

void InputOutputStream::setTree(const std::string &text) { replace(treeInput, text); }
// An empty text keeps the present outgroups instead of clearing them; the date, partition,
// bootstrap and rate setters of this class do the same.
void InputOutputStream::setOutgroup(const std::string &text) {
    if (!text.empty()) replace(outgroupInput, text);
}
void InputOutputStream::setDate(const std::string &text) {
    if (!text.empty()) replace(dateInput, text);
}
void InputOutputStream::setPartition(const std::string &text) {
    if (!text.empty()) replace(partitionInput, text);
}
void InputOutputStream::setBootstrapTree(const std::string &text) {
    if (!text.empty()) replace(bootstrapInput, text);
}
void InputOutputStream::setRate(const std::string &text) {
    if (!text.empty()) replace(rateInput, text);
}

namespace {

// Input files may be gzip-compressed, and a damaged or cut-off one is a read error, not shorter
// data. Readers move the read position back (line counts, outgroups, bootstrap trees), which a
// compressed stream cannot, so each file is read whole and served as a text.
std::istringstream *openInput(const std::string &name, const std::string &what) {
    std::string text;
    bool opened = false;
    if (!read_whole_file(name, text, &opened)) {
        // The opened flag separates a file that could not be opened from one that failed while
        // being read.
        if (!opened) fatal("Error: cannot open " + what + " " + name);
        fatal("Error: cannot read " + what + " " + name);
    }
    return new std::istringstream(text);
}

std::ofstream *openOutput(const std::string &name, const std::string &message) {
    // Has to run before the open, because trunc empties an existing file at once.
    refuse_writing_input(name);
    auto *file = new std::ofstream(name, std::ios::out | std::ios::trunc);
    if (!file->is_open()) {
        delete file;
        fatal(message + name);
    }
    return file;
}

} // namespace

// Inputs come before outputs, so an unreadable input stops the run before an earlier result file
// is truncated.
InputOutputFile::InputOutputFile(const Pr *pr) {
    treeInput = openInput(pr->inputTreesFile, "the input tree file");
    if (!pr->outgroupFile.empty()) outgroupInput = openInput(pr->outgroupFile, "outgroup file");
    if (!pr->inputDateFile.empty()) dateInput = openInput(pr->inputDateFile, "date file");
    if (!pr->partitionFile.empty())
        partitionInput = openInput(pr->partitionFile, "partition file");
    if (!pr->bootstrapTreeFile.empty())
        bootstrapInput = openInput(pr->bootstrapTreeFile, "bootstrap file");
    if (!pr->givenRateFile.empty()) rateInput = openInput(pr->givenRateFile, "rate file");
    reportOutput = openOutput(pr->outputFile, "Error: cannot create the output file ");
    nexusTreeOutput =
        openOutput(pr->nexusOutputFile, "Error: can not create the output tree file ");
    newickTreeOutput =
        openOutput(pr->newickOutputFile, "Error: can not create the output tree file ");
}

// The input files were read whole when they were opened; only the outputs are still files.
InputOutputFile::~InputOutputFile() {
    // The cast gives null for a stream that is not a file, which is then skipped. The base
    // destructor deletes the streams afterwards.
    for (std::ostream *output : {reportOutput, nexusTreeOutput, newickTreeOutput})
        if (auto *file = dynamic_cast<std::ofstream *>(output)) file->close();
}

void InputOutputFile::setTree(const std::string &text) {
    treeInputIsFile = false;
    replace(treeInput, text);
}

// Unlike the base version, this one installs an empty text as well.
void InputOutputFile::setBootstrapTree(const std::string &text) {
    bootstrapInputIsFile = false;
    replace(bootstrapInput, text);
}

std::string outputText(const std::ostream *output) {
    if (auto *text = dynamic_cast<const std::ostringstream *>(output)) return text->str();
    return "";
}

int getLineNumber(std::istream &in) {
    // tellg reports failure on a stream already at its end, so the state is cleared first; the
    // loop below sets failbit again, hence the second clear before seekg. A last line without a
    // newline counts: both "a\nb" and "a\nb\n" give 2.
    in.clear();
    const std::streampos start = in.tellg();
    int count = 0;
    std::string line;
    while (std::getline(in, line)) count++;
    in.clear();
    in.seekg(start);
    return count;
}

// Walks the first tree once, counting inner nodes and all nodes; the loop ends when the outermost
// bracket closes, so later trees are not looked at.
void checkRooted(Pr *&pr) {
    std::string text;
    bool opened = false;
    if (!read_whole_file(pr->inputTreesFile, text, &opened)) {
        if (!opened) fatal("Error: can not open the input file");
        fatal("Error: cannot read the input tree file " + pr->inputTreesFile);
    }
    std::istringstream in(text);
    const std::string context = "input tree";
    readBracket(in, context);
    int depth = 1, internal = 0, all = 0, lastClosed = 0;
    // Holds one child counter per open bracket, so its size equals depth. The last counter popped
    // is the root's.
    std::vector<int> childCounts{0};
    while (depth > 0) {
        const char c = readChar(in, context);
        if (c == '(') {
            depth++;
            childCounts.push_back(0);
        } else if (c == ')') {
            depth--;
            internal++;
            all++;
            lastClosed = childCounts.back();
            childCounts.pop_back();
            readSupport(in, context);
            // The root has no branch length, and its counter has no parent left to add to.
            if (depth > 0) {
                readdouble(in, context);
                childCounts.back()++;
            }
        } else if (c == ',' || c == ';' || static_cast<unsigned char>(c) == 0xFF || c == ' ' ||
                   c == '\t' || c == '\n' || c == '\r') {
        } else {
            readLabel(c, in);
            readdouble(in, context);
            all++;
            childCounts.back()++;
        }
    }
    // A binary tree with i inner nodes has i + 1 tips, 2i + 1 nodes in all: ((A:1,B:1):1,C:2) has
    // 2 and 5, so it is rooted with 4 branches. A root with two children also counts as rooted
    // when other nodes are not binary.
    if (all == 2 * internal + 1 || lastClosed == 2) {
        pr->rooted = true;
        pr->innerNodeCount = internal;
        pr->branchCount = all - 1;
    } else {
        // The counts include the root still to be placed, which adds a node and splits a branch:
        // (A:1,B:1,C:1) has 1 inner node and 3 branches, and is recorded as 2 and 4.
        pr->rooted = false;
        pr->innerNodeCount = internal + 1;
        pr->branchCount = all;
    }
}

} // namespace lsd
