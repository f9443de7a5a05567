/*
 * Reads date constraints from the date file, the root date and the tips date, and attaches them to
 * the tree. Tip constraints go straight onto their nodes, while those of inner nodes are collected
 * in pr and attached by initConstraint, which can run again when the tree is rerooted. After
 * reading, dates are widened to the input format where needed and warnings are stored. A separate
 * check then passes lower limits down the tree to find contradictions before dating starts.
 */
#include "dating/datefile.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "dating/dates.h"
#include "dating/readers.h"
#include "dating/treeutils.h"

namespace lsd {

namespace {

// What one date read leaves for the widening step.
struct DateEntry {
    // Month and day parts are kept per date because the widening is decided after all dates have
    // been read.
    int node;
    double firstMonth, secondMonth, firstDay, secondDay;
};

// State shared by all date reads of one pass.
struct DateReading {
    // One object serves all reads of a pass, so a field keeps its value until a later read
    // replaces it, and precision is looked at once at the end.
    int type = 'p';
    double first = 0, second = 0;
    double firstMonth = -1, secondMonth = -1, firstDay = -1, secondDay = -1;
    int precision = 2;

    void read(std::istream &in, Pr *pr) {
        readWholeDate(in, pr, type, first, second, firstMonth, secondMonth, firstDay, secondDay,
                      precision);
    }
    DateEntry entry(int node) const { return {node, firstMonth, secondMonth, firstDay, secondDay}; }
    // The caller owns the returned object. Just the fields that match the type are filled; a type
    // other than 'l', 'u' or 'b' is stored as a single date.
    Date *makeDate(const std::string &label, int node) const {
        Date *d = new Date();
        d->type = static_cast<char>(type);
        d->label = label;
        d->nodeIndex = node;
        if (type == 'l') d->lowerBound = first;
        else if (type == 'u') d->upperBound = first;
        else if (type == 'b') {
            d->lowerBound = first;
            d->upperBound = second;
        } else d->date = first;
        return d;
    }
};

// distinct is 0 for no precise date, 1 for one value and 2 for at least two different values;
// first is the value compared with.
struct PreciseTracker {
    int distinct = 0;
    double first = 0;
};

void updateFlags(Pr *pr, const DateReading &r, PreciseTracker &tracker) {
    if (r.type == 'b') {
        pr->hasLowerBounds = true;
        pr->hasUpperBounds = true;
    } else if (r.type == 'l') {
        pr->hasLowerBounds = true;
    } else if (r.type == 'u') {
        pr->hasUpperBounds = true;
    } else if (r.type == 'p') {
        // Precise dates 2000, 2000 and 2005 take distinct through 1, 1 and 2. It never falls back
        // from 2.
        if (tracker.distinct == 0) {
            tracker.first = r.first;
            tracker.distinct = 1;
        } else if (r.first != tracker.first) {
            tracker.distinct = 2;
            pr->hasTwoDistinctDates = true;
        }
    }
}

void noNodeNamed(Pr *pr, const std::string &name) {
    pr->warnings.push_back("- Date file: no node named " + name + ", its date is ignored.\n");
}

// Also consumes the newline, so that the next read starts on a new line.
void skipLine(std::istream &in, const std::string &context) {
    while (readChar(in, context) != '\n') {
    }
}

} // namespace

// Fills the constraints of the tips and the list for inner nodes. constraintConsistent is only
// ever set to false, so the caller must initialise it. Inner constraints are appended to pr, and
// the widening below pairs them with entries by position, which needs that list to be empty on
// entry.
void readInputDate(InputOutputStream *io, Pr *pr, Node **&nodes, bool &constraintConsistent) {
    const int N = pr->branchCount, nI = pr->innerNodeCount;
    const std::string context = pr->inputDateFile;
    for (int i = 0; i <= N; i++) nodes[i]->constraintType = 'n';
    std::vector<bool> dated(N + 1, false);
    std::string repeated, without;
    std::vector<DateEntry> entries;
    DateReading reading;
    PreciseTracker tracker;
    bool ancestorNotNegative = false;

    if (io->dateInput) {
        std::istream &in = *io->dateInput;
        // A stream in a failed state ignores seekg, so the flags are cleared before rewinding.
        in.clear();
        in.seekg(0);
        const int lines = getLineNumber(in);
        const int n = readInt(in, "Error in the date file, the file should begin with an integer "
                                  "(the number of\n temporal constrains to read)");
        // The count itself takes up a line, so n constraints need at least n + 1 lines: with n =
        // 3, a file of 3 lines is refused.
        if (lines <= n)
            fatal("The number of given constraints is smaller than the number of constraints to\n"
                  " read. Please change the number of constraints to read at the first line of "
                  "the input date file.");
        for (int i = 0; i < n; i++) {
            const std::string label = trimmed(readWord(in, context));
            int k = getPosition(nodes, label, 0, N + 1);
            std::string name = label;
            std::vector<int> taxa;
            // A node that really has this label takes precedence; the taxon list is read only when
            // no such node exists.
            if (k == -1 && (label == "mrca" || label == "ancestor")) {
                std::string item;
                char end;
                name = "mrca(";
                do {
                    end = readCommaBracket(in, context, item);
                    item = trimmed(item);
                    if (item.empty())
                        myExit("Empty node label at line %d in the date file.\n", i + 2);
                    const int t = getPosition(nodes, item, 0, N + 1);
                    if (t == -1) {
                        noNodeNamed(pr, item);
                        // continue jumps to the loop condition, so an unknown taxon closing the
                        // list still ends the loop. Unknown taxa are left out of the name and the
                        // ancestor.
                        continue;
                    }
                    name += (taxa.empty() ? "" : ",") + item;
                    taxa.push_back(t);
                } while (end != ')');
                name += ")";
                // If no taxon was found, k stays -1 and the line is skipped like one with an
                // unknown label.
                if (!taxa.empty()) k = mrca(nodes, taxa);
            } else if (k == -1) {
                noNodeNamed(pr, label);
            }
            if (k == -1) {
                // The last line is left unread, as nothing follows it and it may lack a newline.
                if (i < n - 1) skipLine(in, context);
                continue;
            }
            dated[k] = true;
            if (nodes[k]->constraintType != 'n') repeated += " " + name;
            reading.read(in, pr);
            entries.push_back(reading.entry(k));
            Date *d = reading.makeDate(name, taxa.empty() ? k : -1);
            // A constraint named by taxa follows them when the tree is rerooted.
            d->tips = taxa;
            // Inner dates pass to pr and are attached later, since their node can change with the
            // root. Tips take theirs at once, and the temporary object is deleted here.
            if (k < nI) {
                pr->innerDateConstraints.push_back(d);
            } else {
                if (!nodes[k]->addConstraint(d)) constraintConsistent = false;
                delete d;
            }
            updateFlags(pr, reading, tracker);
            // Remembers ancestral dates at or above 0, which matter if the tips are all set to 0
            // below.
            if (k < nI) {
                if (reading.type == 'l' || reading.type == 'p')
                    ancestorNotNegative |= reading.first >= 0;
                else if (reading.type == 'b')
                    ancestorNotNegative |= reading.first >= 0 || reading.second >= 0;
            }
        }
    }

    // The root date takes the same route as an inner constraint from the file, with node 0 and a
    // list entry added together.
    if (!pr->rootDate.empty()) {
        std::istringstream in(pr->rootDate);
        reading.read(in, pr);
        entries.push_back(reading.entry(0));
        pr->innerDateConstraints.push_back(reading.makeDate("", 0));
        updateFlags(pr, reading, tracker);
    }

    if (!pr->tipsDate.empty()) {
        std::istringstream in(pr->tipsDate);
        reading.read(in, pr);
        // The text is read once and the result applied to each tip; a clash with a date from the
        // file ends the run.
        for (int t = nI; t <= N; t++) {
            dated[t] = true;
            Date *d = reading.makeDate(nodes[t]->label, t);
            const bool ok = nodes[t]->addConstraint(d);
            delete d;
            if (!ok)
                myExit("There's conflict in the input date file and tip date specified via "
                       "option -z\n");
            entries.push_back(reading.entry(t));
        }
        updateFlags(pr, reading, tracker);
    }

    // Holds when nothing read had type 'p', be it for a tip, an ancestor or the root. Time is then
    // counted back from the tips, so an ancestor at -20 is accepted and one at 20 is an error.
    if (tracker.distinct == 0) {
        for (int t = nI; t <= N; t++) {
            nodes[t]->constraintType = 'p';
            nodes[t]->date = 0;
        }
        if (ancestorNotNegative)
            fatal("Error: ancestral dates have to be smaller than tips date (0). Hence, for "
                  "example, set -20 for a calibration of 20 my ago.");
        pr->warnings.push_back(
            "- There's not any input tip dates, so all tip dates are automatically set to 0.\n");
    }

    const bool toDays = pr->inputDateFormat == 2 && reading.precision != 2;
    const bool toMonths = !toDays && pr->inputDateFormat == 3 && reading.precision == 1;
    if (toDays || toMonths) {
        size_t internal = 0;
        // Inner entries are matched by a running index and not by node, because a date given by
        // taxa carries no node index yet. Entries for tips are adjusted on the node itself.
        for (const DateEntry &e : entries) {
            const int m1 = static_cast<int>(e.firstMonth), m2 = static_cast<int>(e.secondMonth);
            const int d1 = static_cast<int>(e.firstDay), d2 = static_cast<int>(e.secondDay);
            if (e.node < nI) {
                if (internal >= pr->innerDateConstraints.size()) continue;
                Date *&d = pr->innerDateConstraints[internal++];
                if (toDays) adjustDateToYMD(d, m1, d1, m2, d2);
                else adjustDateToYM(d, m1, d1, m2, d2);
            } else {
                Node *&node = nodes[e.node];
                if (toDays) adjustNodeDateToYMD(node, m1, d1, m2, d2);
                else adjustNodeDateToYM(node, m1, d1, m2, d2);
            }
        }
    }

    // Just tips are reported; an inner node without a date is the normal case.
    for (int t = nI; t <= N; t++)
        if (!dated[t]) without += " " + nodes[t]->label;
    if (!repeated.empty())
        pr->warnings.push_back("- The nodes" + repeated + " have more than one temporal constraint.\n");
    if (!without.empty())
        pr->warnings.push_back("- The tips" + without +
                               " do not have temporal constraint, their dates will be infered.\n");
    // An output format of 0 is replaced by the input format when that is 2 or 3.
    if (pr->outDateFormat == 0 && (pr->inputDateFormat == 2 || pr->inputDateFormat == 3))
        pr->outDateFormat = pr->inputDateFormat;
}

// Attaches the collected inner constraints and starts bounded nodes on a bound. It can be repeated
// after rerooting, since inner nodes are cleared first. Returns false if constraints on one node
// clash or if they contradict each other along the tree.
bool initConstraint(Pr *pr, Node **nodes) {
    for (int i = 0; i < pr->innerNodeCount; i++) {
        nodes[i]->constraintType = 'n';
        nodes[i]->status = 0;
    }
    bool ok = true;
    for (Date *d : pr->innerDateConstraints) {
        // The common ancestor of the taxa depends on the root, so it is looked up again on each
        // call.
        if (!d->tips.empty()) d->nodeIndex = mrca(nodes, d->tips);
        // Goes on after a clash, so the remaining constraints are attached even though the result
        // is false.
        if (!nodes[d->nodeIndex]->addConstraint(d)) ok = false;
    }
    if (!ok) return false;
    for (int i = 0; i <= pr->branchCount; i++) {
        Node *node = nodes[i];
        const char t = node->constraintType;
        if (t != 'l' && t != 'b' && t != 'u') continue;
        // A second attachment on the same tree must not add the bound flags twice.
        node->status &= ~(1 | 2 | 8);
        // A node with both bounds starts on the lower one, so 'b' shares the branch with 'l'.
        if (t == 'u') {
            activeUpper(node);
            node->date = node->upperBound;
        } else {
            activeLower(node);
            node->date = node->lowerBound;
        }
    }
    return checkAllConstraintConsistent(pr, nodes);
}

// The two unnamed arguments are ignored; the work is the same as for the first attachment.
bool initConstraintReRooted(Pr *pr, Node **nodes, int, int) { return initConstraint(pr, nodes); }

// Passes the earliest possible date of each node down the tree and returns false if a fixed date
// or an upper bound lies below it. Minimum branch lengths are not counted and equal dates pass.
// The floors live in local vectors, so the nodes stay unchanged.
bool checkAllConstraintConsistent(const Pr *pr, Node **nodes) {
    const int N = pr->branchCount;
    std::vector<bool> has(N + 1, false);
    std::vector<double> s(N + 1, 0.0);
    for (int i = 0; i <= N; i++) {
        const char t = nodes[i]->constraintType;
        if (t == 'l' || t == 'b') {
            has[i] = true;
            s[i] = nodes[i]->lowerBound;
        } else if (t == 'p') {
            has[i] = true;
            s[i] = nodes[i]->date;
        }
    }
    // Preorder matters: s[p] must be final before it is handed to the children.
    for (int p : preorder_polytomy(pr, nodes)) {
        if (!has[p]) continue;
        for (int c : nodes[p]->children) {
            const Node *child = nodes[c];
            if (!has[c]) {
                if (child->constraintType == 'u' && child->upperBound < s[p]) return false;
                has[c] = true;
                // An undated node passes the floor on. With a lower bound of 1990 above it, a
                // fixed date of 1985 below it is still found to be a contradiction.
                s[c] = s[p];
            } else if (child->constraintType == 'l') {
                s[c] = std::max(s[c], s[p]);
            } else if (child->constraintType == 'b') {
                if (child->upperBound < s[p]) return false;
                s[c] = std::max(s[c], s[p]);
            } else if (child->constraintType == 'p') {
                if (child->date < s[p]) return false;
            }
        }
    }
    return true;
}

// Accepts a node label or the form mrca(A,B). Returns -1 for a name that is neither, while a
// malformed list or an unknown taxon is fatal.
int getInternalNodeId(const Pr *pr, Node **nodes, const std::string &name) {
    const int N = pr->branchCount;
    const int found = getPosition(nodes, name, 0, N + 1);
    if (found != -1) return found;
    if (name.compare(0, 4, "mrca") != 0) return -1;
    std::vector<int> taxa;
    // Skips the four letters and the bracket. In mrca(A,B) the first search stops at the comma at
    // 6 and yields A, the second at the bracket at 8 and yields B.
    size_t pos = 5;
    while (true) {
        // Text that ends without a closing bracket gives npos. The loop has no other way out, so
        // it relies on fatal not returning.
        const size_t end = pos < name.size() ? name.find_first_of(",)", pos) : std::string::npos;
        if (end == std::string::npos) fatal(name + ": wrong format");
        const std::string taxon = trimmed(name.substr(pos, end - pos));
        const int t = getPosition(nodes, taxon, 0, N + 1);
        if (t == -1) fatal("taxa " + taxon + " not found");
        taxa.push_back(t);
        pos = end + 1;
        if (name[end] == ')') break;
    }
    return mrca(nodes, taxa);
}

// strtod gives 0 for a word that does not start with a number and ignores trailing text, so 12x is
// read as 12.
double readDouble(const std::string &text, int &pos) {
    const std::string word = readWord(text, pos);
    return std::strtod(word.c_str(), nullptr);
}

} // namespace lsd
