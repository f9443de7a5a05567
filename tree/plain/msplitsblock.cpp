/*
 * Parses a NEXUS SPLITS block into weighted splits that go straight into the bound split graph,
 * and the taxon cycle into a list of 0-based ids. Read hands the commands to three readers:
 * DIMENSIONS sets the counts against which CYCLE and MATRIX are checked, so it has to come before
 * them, and MATRIX calls AddSplit once per declared split. Syntax errors are raised through
 * throw_nexus_error at the current token; splits appended before the error stay in the graph until
 * Reset deletes them.
 */
#include "tree/plain/msplitsblock.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "nclextra/mytoken.h"
#include "tree/plain/split.h"
#include "tree/plain/splitgraph.h"

MSplitsBlock::MSplitsBlock(SplitGraph *asgraph) : NxsBlock(), ntaxa(0), nsplits(0), sgraph(asgraph) {
    NCL_BLOCKTYPE_ATTR_NAME = "SPLITS";
}

MSplitsBlock::~MSplitsBlock() {}

void MSplitsBlock::Report(std::ostream &out) NCL_COULD_BE_CONST {
    if (sgraph)
        sgraph->report(out);
}

void MSplitsBlock::Reset() {
    NxsBlock::Reset();
    ntaxa = 0;
    nsplits = 0;
    errormsg.clear();
    cycle.clear();
    if (sgraph) {
        // The splits themselves are freed here, before the list of pointers is emptied, so a
        // pointer to one of them taken earlier dangles after a Reset.
        for (Split *sp : *sgraph)
            delete sp;
        sgraph->clear();
    }
}

namespace {

// The token's leading decimal integer; 0 when it has none. A value beyond the int range is
// taken as the nearest int rather than wrapped, so that NTAX=4294967300 is no 4-taxon block.
int leading_int(NxsToken &token) {
    // strtol stops at the first character that is no digit: "12abc" gives 12, and "abc" gives 0,
    // which the callers refuse because they ask for at least 1.
    long value = std::strtol(token.GetToken().c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// KEYWORD = n with n at least 1 (the token's leading integer), as in NTAX = 4.
int read_dimension(NxsToken &token, const std::string &keyword) {
    demand_next_token(token, keyword.c_str(), "Expecting " + keyword + " keyword, but found ");
    demand_next_token(token, "=", "Expecting '=', but found ");
    token.GetNextToken();
    int value = leading_int(token);
    if (value < 1)
        throw_nexus_error(token, keyword + " should be greater than zero (" + token.GetToken() + " was specified)");
    return value;
}

} // namespace

void MSplitsBlock::Read(NxsToken &token) {
    read_block_commands(
        token, "Expecting ';' after TAXA block name, but found ",
        [this](NxsToken &t) {
            // The result tells the command loop whether the command belongs to this block; false
            // leaves it to the loop, which has SkippingCommand for reporting a name.
            if (t.Equals("DIMENSIONS"))
                readDimensions(t);
            else if (t.Equals("CYCLE"))
                readCycle(t);
            else if (t.Equals("MATRIX"))
                readMatrix(t);
            else
                return false;
            return true;
        },
        [this](const NxsString &name) { SkippingCommand(name); });
}

void MSplitsBlock::readDimensions(NxsToken &token) {
    // The order is fixed: NTAX has to be written before NSPLITS, and both are required, as in
    // DIMENSIONS NTAX=4 NSPLITS=5;
    ntaxa = read_dimension(token, "NTAX");
    nsplits = read_dimension(token, "NSPLITS");
    demand_next_token(token, ";", "Expecting ';' to terminate DIMENSIONS command, but found ");
}

void MSplitsBlock::readCycle(NxsToken &token) {
    if (ntaxa < 1)
        throw_nexus_error(token, "DIMENSIONS must be specified before CYCLE command");
    for (;;) {
        token.GetNextToken();
        if (at_end_of_input(token) || token.Equals(";"))
            break;
        // The file counts taxa from 1, the list from 0: with ntaxa 4, CYCLE 1 3 2 4; is stored as
        // 0, 2, 1, 3.
        int taxon = leading_int(token);
        if (taxon < 1 || taxon > ntaxa)
            throw_nexus_error(token, "taxon index in CYCLE should be between 1 and" + std::to_string(ntaxa) + " (" +
                                         token.GetToken() + " was specified)");
        cycle.push_back(taxon - 1);
    }
    if (static_cast<int>(cycle.size()) != ntaxa)
        throw_nexus_error(token, "Not all taxa in CYCLE are included");
    if (!token.Equals(";"))
        throw_nexus_error(token,
                          "Expecting ';' to terminate CYCLE command, but found " + token.GetToken() + " instead");
}

void MSplitsBlock::readMatrix(NxsToken &token) {
    if (nsplits < 1)
        throw_nexus_error(token, "NSPLITS must be specified before MATRIX command");
    // Exactly nsplits rows are read; a further row makes the demand for ';' below fail, and a
    // missing row makes AddSplit meet the ';' as a taxon, which reads as 0 and is refused.
    for (int i = 0; i < nsplits; i++)
        AddSplit(token);
    demand_next_token(token, ";", "Expecting ';' to terminate MATRIX command, but found ");
}

void MSplitsBlock::AddSplit(NxsToken &token) {
    // hyphens stay inside the weight, so that 1.5e-3 is one token
    token.SetLabileFlagBit(NxsToken::hyphenNotPunctuation);
    // The flag set above is labile: NCL drops it after one token, so it has to be set right before
    // the weight is read and does not touch the taxa that follow.
    token.GetNextToken();
    std::string weight_text = token.GetToken();
    token.GetNextToken();
    if (token.Equals("+")) {
        // a weight written 2.0E+4 may arrive as three tokens
        token.GetNextToken();
        weight_text += "+" + token.GetToken();
        token.GetNextToken();
    }
    double weight = std::atof(weight_text.c_str());
    IntVector taxa;
    // The token after the weight is already loaded when the loop starts. The split is made at the
    // closing comma: "2.5 1 3 ," gives weight 2.5 and the taxa 0 and 2.
    while (!at_end_of_input(token)) {
        if (token.Equals(",")) {
            sgraph->push_back(new Split(ntaxa, weight, taxa));
            return;
        }
        int taxon = leading_int(token);
        if (taxon < 1 || taxon > ntaxa)
            throw_nexus_error(token, "Taxon index should be greater than zero and less than " +
                                         std::to_string(static_cast<long long>(ntaxa) + 1) + "(" +
                                         token.GetToken() + " was specified)");
        taxa.push_back(taxon - 1);
        token.GetNextToken();
    }
    throw_nexus_error(token, "Unexpected end of file encountered");
}
