/*
 * Fills one set of budget settings, held in MZurBlock, from either of two sources: the commands of
 * a NEXUS block (Read and its two helpers) or a budget file (the two readBudget methods, which
 * share read_budget_pairs). Costs are stored by index, with -1 standing for "not given yet" while
 * reading and replaced by 0 with a warning at the end. Both routes turn names into indexes through
 * the split graph, so its taxa or sets must be loaded first. getCost is the reading side and looks
 * at the costs only once budget_constrained is set.
 */
#include "tree/plain/mzurblock.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "nclextra/msetsblock.h"
#include "nclextra/mytoken.h"
#include "tree/plain/node.h"
#include "utils/gzstream.h"
#include "utils/params.h"
#include "utils/tools.h"
#include "tree/plain/pdinput.h"
#include "tree/plain/splitgraph.h"

namespace {

// Reads the value after "KEYWORD =": hyphens stay in the token, so that -1 is one token.
void read_value(NxsToken &token) {
    demand_next_token(token, "=", "Expecting '=', but found ");
    // A labile flag holds for the next token only, so it is set right before the token it is meant
    // for and again for each value.
    token.SetLabileFlagBit(NxsToken::hyphenNotPunctuation);
    token.GetNextToken();
}

// The pairs of a budget file: a total budget, then up to n names with a cost each, looked up by
// `find` (-1: unknown). Missing costs become 0 with a warning naming `kind` and the member.
template <class Find, class Name>
void read_budget_pairs(const char *filename, int n, const char *unknown_what, const char *kind, Find find,
                       Name name_of, double &budget, std::vector<double> &costs) {
    // Resizing fills only new places with -1: costs already present, such as the 0 preset for the
    // root taxon, survive and raise no warning.
    costs.resize(n, -1);
    // Duplicates are tracked apart from the costs, so a cost left by an earlier block or file can
    // be replaced while a name repeated within this file is refused.
    std::vector<bool> given(n, false);
    igzstream in(filename);
    if (!in)
        outError(file_read_error(filename));
    if (!(in >> budget))
        outError(file_read_error(filename));
    if (budget < 0)
        outError("Negative total budget.");
    std::string name;
    // Stops after n pairs or when no further name can be read. For taxa A, B, C and the text "10 A
    // 2 C 4", the budget is 10, A costs 2, C costs 4, and B keeps -1 until the last loop sets it
    // to 0.
    for (int i = 0; i < n && in >> name; i++) {
        double cost;
        if (!(in >> cost))
            outError(file_read_error(filename));
        if (cost < 0)
            outError("Negative taxa preservation cost.");
        const int id = find(name);
        if (id < 0)
            outError(std::string(unknown_what) + name);
        // two costs for one member leave no way to tell which is meant
        if (given[id])
            outError(std::string("The ") + kind + " " + name + " is given twice in the budget file " + filename);
        given[id] = true;
        costs[id] = cost;
    }
    // Tells a proper end of the input from a failed read, since the loop above stops in the same
    // way for both.
    if (!finish_reading(in))
        outError(file_read_error(filename));
    for (int i = 0; i < n; i++)
        if (costs[i] < 0) {
            costs[i] = 0;
            // the name first: a name that cannot be had must not leave half a warning line
            const std::string name = name_of(i);
            std::cout << "WARNING: " << kind << " " << name << "has no cost! set to 0." << std::endl;
        }
}

} // namespace

// The block type name is what the NEXUS reader matches against the name after BEGIN. The graph is
// only borrowed and must outlive the block.
MZurBlock::MZurBlock(SplitGraph *asgraph)
    : NxsBlock(), sgraph(asgraph), budget(-1), min_budget(-1), subset_size(0), budget_constrained(false) {
    NCL_BLOCKTYPE_ATTR_NAME = "ZUR";
}

MZurBlock::~MZurBlock() {}

void MZurBlock::SkippingCommand(NxsString commandName) {
    std::cout << "   Skipping unknown command (" << commandName << ")..." << std::endl;
}

void MZurBlock::Report(std::ostream &out) NCL_COULD_BE_CONST {
    out << "Budget = " << budget << std::endl;
    out << "Taxa Costs = ";
    for (double cost : costs)
        out << cost << " ";
    out << std::endl;
}

// Clearing the budget or the costs here would lose what an earlier block or budget file supplied.
void MZurBlock::Reset() {
    NxsBlock::Reset();
    errormsg.clear();
}

// Under the constraint, tax_id must be a valid index into costs, so the costs have to be read
// first. The constant 1 otherwise makes a sum of costs a plain count of members.
double MZurBlock::getCost(int tax_id) {
    if (!budget_constrained)
        return 1;
    ASSERT(tax_id < (int)costs.size());
    return costs[tax_id];
}

void MZurBlock::Read(NxsToken &token) {
    // Taxon costs are stored by the taxon numbers of the graph, so there is nothing to attach them
    // to until the splits are known.
    if (!sgraph || sgraph->empty() || sgraph->getNTaxa() < 1)
        throw_nexus_error(token, "ZUR Block should be preceded by Splits Block");
    // The command handler returns false for a name it does not know, which keeps unknown commands
    // apart from those it has read up to their ';'.
    read_block_commands(
        token, "Expecting ';' after ZUR block name, but found ",
        [this](NxsToken &t) {
            if (t.Equals("PARAMETERS"))
                readParameters(t);
            else if (t.Equals("TAXCOSTS"))
                readTaxCosts(t);
            else
                return false;
            return true;
        },
        [this](const NxsString &name) { SkippingCommand(name); });
}

void MZurBlock::readParameters(NxsToken &token) {
    // the first item is read here, so an empty command fails on its ';'
    token.GetNextToken();
    for (;;) {
        if (token.Equals("BUDGET")) {
            read_value(token);
            budget = number_or_fatal(token.GetToken());
            // Zero is refused here, whereas a budget file may give a total of 0.
            if (budget <= 0)
                throw_nexus_error(token, "BUDGET should be greater than zero (" + token.GetToken() + " was specified)");
        } else if (token.Equals("MIN BUDGET")) {
            // NCL turns the underscores of an unquoted token into blanks, so MIN_BUDGET in the
            // file arrives here with a space.
            read_value(token);
            min_budget = number_or_fatal(token.GetToken());
            if (min_budget < 0)
                throw_nexus_error(token, "MIN_BUDGET should be greater than or equal to zero (" + token.GetToken() +
                                             " was specified)");
        } else if (token.Equals("BUDGET CONSTRAINED")) {
            // A bare word without "= value". Costs given by TAXCOSTS have no effect on getCost
            // until this flag, or a budget file, switches them on.
            budget_constrained = true;
        } else if (token.Equals("K")) {
            read_value(token);
            // Text that does not start with a number converts to 0 and is therefore refused by the
            // check below.
            subset_size = static_cast<int>(std::strtol(token.GetToken().c_str(), nullptr, 10));
            if (subset_size <= 1)
                throw_nexus_error(token, "K should be greater than 1 (" + token.GetToken() + " was specified)");
        } else {
            throw_nexus_error(token, "Invalid PARAMETERS command: " + token.GetToken());
        }
        token.GetNextToken();
        if (token.Equals(";"))
            return;
        if (at_end_of_input(token))
            throw_nexus_error(token, "Expecting ';' to terminate PARAMETERS command, but found " + token.GetToken() +
                                         " instead");
    }
}

void MZurBlock::readTaxCosts(NxsToken &token) {
    const int ntaxa = sgraph->getNTaxa();
    // Labels and splits must agree in number because the label's position is used directly as the
    // index into costs.
    if (static_cast<int>(sgraph->getTaxa()->GetNumTaxonLabels()) != ntaxa)
        throw_nexus_error(token, "TAXCOSTS needs every taxon of the splits named in a TAXA block");
    costs.resize(ntaxa, -1);
    for (;;) {
        token.GetNextToken();
        if (token.Equals(";"))
            break;
        if (at_end_of_input(token))
            throw_nexus_error(token,
                              "Expecting ';' to terminate TAXCOSTS command, but found " + token.GetToken() + " instead");
        // TaxLabelToNumber counts from 1 and gives 0 for an unknown label, so the third taxon gets
        // id 2 and an unknown one gets -1, caught below.
        const int id = static_cast<int>(sgraph->getTaxa()->TaxLabelToNumber(token.GetToken())) - 1;
        if (id < 0 || id >= ntaxa)
            throw_nexus_error(token, "Taxon is not found (" + token.GetToken() + " was specified)");
        token.SetLabileFlagBit(NxsToken::hyphenNotPunctuation);
        token.GetNextToken();
        // costs are whole numbers: the fraction is dropped
        const double cost = static_cast<double>(static_cast<long long>(number_or_fatal(token.GetToken())));
        if (cost < 0)
            throw_nexus_error(token,
                              "Taxon cost should be greater than or equal to zero (" + token.GetToken() + " was specified)");
        // A taxon listed again simply takes the later cost, unlike in a budget file.
        costs[id] = cost;
    }
    // Runs only after the closing ';', when a remaining -1 can only mean that no cost was given.
    for (int i = 0; i < ntaxa; i++)
        if (costs[i] < 0) {
            costs[i] = 0;
            const std::string name = sgraph->getTaxa()->GetTaxonLabel(i);
            std::cout << "WARNING: taxon " << name << "has no cost! set to 0." << std::endl;
        }
}

void MZurBlock::readBudgetFile(const Params &params) {
    std::cout << "Reading budget information file " << params.budget_file << "..." << std::endl;
    // every taxon has a cost, the root taxon of a rooted input too: it is always kept and
    // costs nothing (its id is not the last one, so it cannot simply be left out)
    const int n = sgraph->getNTaxa();
    NxsTaxaBlock *taxa = sgraph->getTaxa();
    const int root = params.is_rooted ? sgraph->findLeafName(ROOT_NAME) : -1;
    // Presetting 0 before the pairs are read keeps the root taxon out of the missing-cost
    // warnings.
    if (root >= 0) {
        costs.resize(n, -1);
        costs[root] = 0;
    }
    auto find = [&](const std::string &name) {
        const int id = sgraph->findLeafName(name);
        // The test for id >= 0 matters for unrooted input: root is then -1, and an unknown name,
        // also -1, would otherwise be reported as the root taxon instead of as not found.
        if (id >= 0 && id == root)
            outError("The root taxon " + name + " cannot have a preservation cost");
        return id;
    };
    read_budget_pairs(params.budget_file, n, "Find no taxon with name ", "taxon", find,
                      [&](int i) { return std::string(taxa->GetTaxonLabel(i)); }, budget, costs);
    budget_constrained = true;
}

// The costs are indexed by area here, in the same vector that otherwise holds taxon costs, so
// getCost must afterwards be given area indexes.
void MZurBlock::readBudgetAreaFile(const Params &params) {
    std::cout << "Reading budget for areas information file " << params.budget_file << "..." << std::endl;
    MSetsBlock *sets = sgraph->getSetsBlock();
    const int n = sets->getNSets();
    read_budget_pairs(params.budget_file, n, "Find no area with name ", "area",
                      [&](const std::string &name) { return sets->findArea(name); },
                      [&](int i) { return sets->getSet(i)->name; }, budget, costs);
    budget_constrained = true;
}
