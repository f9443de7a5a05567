/*
 * Builds a table of 0 and 1, one row per taxon and one column per locus, from an alignment, a text
 * file or a set of trees, and derives sums, overlaps and orders from it. Names and rows are
 * parallel vectors, and taxa_num and part_num are kept in step with them by hand. Taxa are looked
 * up by name, loci by column index. The finished table then yields the starting locus and the
 * taxon insertion order, or an order of loci by shared taxa.
 */
#include "terrace/presenceabsencematrix.h"

#include <algorithm>
#include <fstream>
#include <iostream>

#include "alignment/superalignment.h"
#include "terrace/tavrinclock.h"
#include "terrace/terracetree.h"
#include "utils/gzstream.h"
#include "utils/morvaneerror.h"
#include "utils/tools.h"

namespace {

const std::string DASHES(57, '-');

} // namespace

// The loop is bounded by the names present, not by taxa_num: while a file is read, taxa_num
// already holds the announced count although only the rows read so far exist. The first match
// wins.
int PresenceAbsenceMatrix::findTaxonID(const std::string &name) const {
    for (size_t i = 0; i < taxa_names.size(); i++)
        if (taxa_names[i] == name)
            return static_cast<int>(i);
    return -1;
}

// Rows are appended while the counts are overwritten, so the object has to be empty beforehand.
// Index entries 4 -1 0 of a taxon become the row 1 0 1.
void PresenceAbsenceMatrix::get_from_alignment(const SuperAlignment &alignment) {
    taxa_num = static_cast<int>(alignment.taxa_index.size());
    part_num = static_cast<int>(alignment.partitions.size());
    for (int i = 0; i < taxa_num; i++) {
        taxa_names.push_back(const_cast<SuperAlignment &>(alignment).getSeqName(i));
        IntVector row(part_num, 0);
        for (int j = 0; j < part_num; j++)
            row[j] = alignment.taxa_index[i][j] == -1 ? 0 : 1;
        pr_ab_matrix.push_back(row);
    }
    missing_percent = 0.0;
}

void PresenceAbsenceMatrix::read_pr_ab_matrix(const char *file_name) {
    igzstream in(file_name);
    if (!in.is_open())
        outError(file_read_error(file_name));
    // a cut-off or damaged file is a read error, whatever its cut content looked like
    std::string problem;
    // The stream reader throws a string literal for fixed messages and a std::string where a taxon
    // name is built in, so both types are caught.
    try {
        read_pr_ab_matrix(in);
    } catch (const char *message) {
        problem = message;
    } catch (const std::string &message) {
        problem = message;
    }
    if (!finish_reading(in))
        outError(file_read_error(file_name));
    if (!problem.empty())
        outError(problem);
}

// Parses tokens separated by white space, so line breaks carry no meaning: "2 3 A 1 0 1 B 0 1 1"
// is two taxa and three loci. Rows are appended, which requires an empty table on entry. After a
// throw the counts may exceed the rows present.
void PresenceAbsenceMatrix::read_pr_ab_matrix(std::istream &in) {
    const char *header = "The first line should start with a number of taxa followed by the number of partitions!";
    if (!(in >> taxa_num))
        throw header;
    if (!(in >> part_num))
        throw header;
    // A negative count would make rows of negative size.
    if (taxa_num < 0 || part_num < 0)
        throw "The numbers of taxa and partitions must not be negative!";
    for (int i = 0; i < taxa_num; i++) {
        std::string name;
        if (!(in >> name))
            throw "Each line should start with a taxon name!";
        // Rows are found by name: a second row of the same name could never be reached.
        if (findTaxonID(name) != -1)
            throw "Taxon " + name + " appears twice in the presence-absence matrix!";
        taxa_names.push_back(name);
        IntVector row;
        for (int j = 0; j < part_num; j++) {
            int entry;
            if (!(in >> entry))
                throw "Could not read a matrix entry! For each species make sure there are as many entries as "
                      "the number of partitions specified in the first line of the file. Moreover, "
                      "presence-absence matrix should only contain 0, 1!";
            if (entry < 0)
                throw "Error: A negative entry! Presence-absence matrix should only contain 0, 1!";
            if (entry > 1)
                throw "Error: The entry is greater than 1! Presence-absence matrix should only contain 0, 1!";
            row.push_back(entry);
        }
        pr_ab_matrix.push_back(row);
    }
    missing_percent = 0.0;
}

void PresenceAbsenceMatrix::print_pr_ab_matrix(std::ostream &out, bool matrix_only) const {
    if (!matrix_only)
        out << "Presence-absence matrix:\n";
    out << taxa_num << " " << part_num << "\n";
    for (int i = 0; i < taxa_num; i++) {
        out << taxa_names[i];
        int sum = 0;
        for (int j = 0; j < part_num; j++) {
            out << " " << pr_ab_matrix[i][j];
            sum += pr_ab_matrix[i][j];
        }
        if (!matrix_only)
            out << " | " << sum;
        out << "\n";
    }
    if (!matrix_only) {
        out << std::string(20, '-') << "\n";
        out << "Partition coverage: ";
        for (int j = 0; j < part_num; j++) {
            int sum = 0;
            for (int i = 0; i < taxa_num; i++)
                sum += pr_ab_matrix[i][j];
            out << sum << " ";
        }
        out << "\n\n";
    }
}

// A name not seen before gets a row of zeros, and taxa_num++ yields that row's index, which holds
// only while taxa_num equals the number of rows. Trees with leaves A, B and B, C give A 1 0, B 1 1
// and C 0 1.
void PresenceAbsenceMatrix::get_from_subtrees(std::vector<TerraceTree *> &trees) {
    part_num = static_cast<int>(trees.size());
    for (int k = 0; k < part_num; k++) {
        for (auto &entry : trees[k]->leafNodes) {
            int row = findTaxonID(entry.first);
            if (row == -1) {
                pr_ab_matrix.push_back(IntVector(part_num, 0));
                taxa_names.push_back(entry.first);
                row = taxa_num++;
            }
            pr_ab_matrix[row][k] = 1;
        }
    }
}

// Counts the zeros through the sum of ones: 4 taxa, 3 loci and 9 ones give (12 - 9) / 12 * 100 =
// 25. The cell count is formed in double, so a large table does not overflow int.
double PresenceAbsenceMatrix::percent_missing() {
    double sum = 0.0;
    for (int i = 0; i < taxa_num; i++)
        for (int j = 0; j < part_num; j++)
            sum += pr_ab_matrix[i][j];
    double cells = static_cast<double>(taxa_num) * part_num;
    // An empty table has nothing missing.
    missing_percent = cells > 0 ? (cells - sum) / cells * 100.0 : 0.0;
    return missing_percent;
}

// The table is a snapshot: adding or removing taxa later does not update it, so this has to run
// again. The diagonal is not computed and stays 0.
void PresenceAbsenceMatrix::getPartOverlapComplete() {
    if (taxa_num == 0 || part_num == 0)
        outError("The presence-absence matrix is empty: no partition overlap can be computed.");
    overlap_matrix.resize(part_num);
    for (auto &row : overlap_matrix)
        row.resize(part_num, 0);
    for (int i = 0; i < part_num; i++)
        for (int j = i + 1; j < part_num; j++) {
            // A cap of taxa_num + 1 cannot be reached, so the count is exact.
            int count = get2PartOverlap(i, j, taxa_num + 1);
            overlap_matrix[i][j] = count;
            overlap_matrix[j][i] = count;
        }
}

void PresenceAbsenceMatrix::print_overlap_matrix(std::ostream &out) const {
    if (static_cast<int>(overlap_matrix.size()) != part_num)
        outError("The partition overlap was not computed.");
    out << "\nPrinting matrix of partition overlap:\n";
    for (int i = 0; i < part_num; i++) {
        out << "Part " << i + 1 << ":";
        int sum = 0;
        for (int j = 0; j < part_num; j++) {
            out << " " << overlap_matrix[i][j];
            sum += overlap_matrix[i][j];
        }
        out << " | " << sum << "\n";
    }
    out << "\n";
}

// Unknown names are reported and skipped. With loci given, the columns follow the order of that
// list: loci 2 0 turn the row 1 0 0 into 0 1. Rows already in the target need the same width,
// because part_num is taken from its first row.
void PresenceAbsenceMatrix::getSubPrAbMatrix(const std::vector<std::string> &names,
                                             PresenceAbsenceMatrix *target, const IntVector *loci) const {
    bool found = false;
    for (const std::string &name : names) {
        int id = findTaxonID(name);
        if (id == -1) {
            std::cout << "Taxon " << name << " is not found in the presence-absence matrix..." << std::endl;
            continue;
        }
        found = true;
        if (loci) {
            IntVector row;
            for (int j : *loci)
                row.push_back(pr_ab_matrix[id][j]);
            target->pr_ab_matrix.push_back(row);
        } else {
            target->pr_ab_matrix.push_back(pr_ab_matrix[id]);
        }
        target->taxa_names.push_back(name);
    }
    // Without a match the target may have no first row to measure, so its counts stay as they
    // were.
    if (found) {
        target->taxa_num = static_cast<int>(target->taxa_names.size());
        target->part_num = static_cast<int>(target->pr_ab_matrix[0].size());
    }
}

void PresenceAbsenceMatrix::getSubPrAbMatrix(const NodeVector &taxa, PresenceAbsenceMatrix *target,
                                             const IntVector *loci) const {
    std::vector<std::string> names;
    for (Node *node : taxa)
        names.push_back(node->name);
    getSubPrAbMatrix(names, target, loci);
}

// The row needs part_num entries, since the column loops index it that far.
void PresenceAbsenceMatrix::extend_by_new_taxa(const std::string &name, const IntVector &row) {
    taxa_names.push_back(name);
    pr_ab_matrix.push_back(row);
    taxa_num++;
}

// Name and row are erased together to keep the vectors parallel. Later rows move up by one, so a
// row index taken before the call may now mean another taxon.
void PresenceAbsenceMatrix::remove_taxon(const std::string &name) {
    int id = findTaxonID(name);
    if (id == -1)
        return;
    taxa_names.erase(taxa_names.begin() + id);
    pr_ab_matrix.erase(pr_ab_matrix.begin() + id);
    taxa_num--;
}

// Stops once the count equals cap. Passing the smaller coverage of the two loci loses nothing, as
// the overlap cannot exceed it: with coverages 5 and 3 the scan may end at the third shared taxon.
// A cap of 0 returns 0 at once.
int PresenceAbsenceMatrix::get2PartOverlap(int i, int j, int cap) const {
    int count = 0;
    for (int t = 0; t < taxa_num && count != cap; t++)
        if (pr_ab_matrix[t][i] == 1 && pr_ab_matrix[t][j] == 1)
            count++;
    return count;
}

void PresenceAbsenceMatrix::print_trivial_terrace_report(int locus) {
    int special = 0;
    for (int i = 0; i < taxa_num; i++) {
        int sum = 0;
        for (int j = 0; j < part_num; j++)
            sum += pr_ab_matrix[i][j];
        special += sum == 1;
    }
    percent_missing();
    std::cout << "\n"
              << std::string(57, '+') << "\n"
              << "INPUT INFO:\n"
              << DASHES << "\n"
              << "Number of taxa: " << taxa_num << "\n"
              << "Number of partitions: " << part_num << "\n"
              << "Number of special taxa (row sum = 1): " << special << "\n"
              << "% of missing entries in supermatrix: " << tavrin_clock::plain_number(missing_percent) << "\n"
              << DASHES << "\n\n"
              << "INFO: \n"
              << "At least one partition (partition " << locus + 1 << ") covers all taxa.\n"
              << "There are only trivial terraces (contain just 1 tree) for this dataset. Great!\n\n"
              << DASHES << "\n"
              << "SUMMARY:\n"
              << "Number of trees on terrace: 1\n"
              << "Number of intermediated trees visited: 0\n"
              << "Number of dead ends encountered: 0\n"
              << DASHES << "\n";
    tavrin_clock::print_total_times(std::cout);
    std::cout << std::endl;
}

// Each step feeds the next: coverage per taxon, coverage per locus, rank of the loci, then the
// taxa outside the initial locus grouped by coverage. Both lists are appended to, so they should
// arrive empty.
int PresenceAbsenceMatrix::getINFO_init_tree_taxon_order(std::vector<std::string> &init_taxa,
                                                         std::vector<std::string> &list_taxa_to_insert,
                                                         int m) {
    IntVector taxon_cov(taxa_num, 0);
    for (int i = 0; i < taxa_num; i++)
        for (int j = 0; j < part_num; j++)
            taxon_cov[i] += pr_ab_matrix[i][j];
    for (int i = 0; i < taxa_num; i++)
        if (taxon_cov[i] == 0)
            throw MorvaneError("taxon " + std::to_string(i) + " (" + taxa_names[i] +
                               ") is not covered by any partition (row sum = 0). Remove it from the dataset.");
    IntVector part_cov(part_num, 0);
    IntVector special_count(part_num, 0);
    for (int j = 0; j < part_num; j++) {
        for (int i = 0; i < taxa_num; i++) {
            if (pr_ab_matrix[i][j] != 1)
                continue;
            // A taxon present in a single locus is counted apart, so part_cov holds just the taxa
            // shared with another locus. The initial locus is chosen by that number: 4 shared and
            // 0 special wins over 3 shared and 5 special.
            if (taxon_cov[i] == 1)
                special_count[j]++;
            else
                part_cov[j]++;
        }
        if (part_cov[j] + special_count[j] == taxa_num) {
            // a trivial terrace is the whole answer: the run ends with its report
            print_trivial_terrace_report(j);
            throw MorvaneError::finished();
        }
    }
    special_taxa_num = 0;
    for (int j = 0; j < part_num; j++)
        special_taxa_num += special_count[j];

    // Loci by decreasing coverage; among equals the later locus first.
    IntVector order;
    // Each locus goes before the first one that is not larger, so part_cov 3 5 5 gives the order 2
    // 1 0. rank is the inverse of order, and the chosen locus has rank 0.
    for (int i = 0; i < part_num; i++) {
        auto it = order.begin();
        while (it != order.end() && part_cov[*it] > part_cov[i])
            ++it;
        order.insert(it, i);
    }
    IntVector rank(part_num, 0);
    for (int r = 0; r < part_num; r++)
        rank[order[r]] = r;
    int part_init = order[0];

    // buckets[c] takes the rows present in c loci but not in the initial one. A row present in
    // every locus is also in the initial one, so buckets[part_num] stays empty; buckets[0] does
    // too, as uncovered taxa were rejected above.
    std::vector<IntVector> buckets(part_num + 1);
    int special_in_init = 0;
    for (int i = 0; i < taxa_num; i++) {
        if (pr_ab_matrix[i][part_init] == 1) {
            init_taxa.push_back(taxa_names[i]);
            special_in_init += taxon_cov[i] == 1;
        } else {
            buckets[taxon_cov[i]].push_back(i);
        }
    }
    if (m == 0) {
        std::cout << "Partition " << part_init + 1 << " is chosen for the initial tree." << std::endl;
        // Special taxa of the initial locus are already in the tree: 5 in total with 2 of them
        // there leave 3 to insert.
        special_taxa_to_insert = special_taxa_num - special_in_init;
    } else {
        std::cout << "The initial tree will be created by removing from the input tree " << m << " leaves."
                  << std::endl;
        std::cout << "Note, that this procedure does not guarantee generating all trees from a stand! It is only "
                     "meant to investigate, if at least some trees from a stand can be generated."
                  << std::endl;
    }
    // Within a bucket the ranks of a taxon's loci decide: loci ranked 1 and 4 come before loci
    // ranked 2 and 3. All lists of a bucket have b entries, which orderTaxaByCoverage depends on.
    for (int b = 1; b < part_num; b++) {
        if (buckets[b].size() <= 1)
            continue;
        std::vector<IntVector> ranks;
        for (int taxon : buckets[b]) {
            IntVector list;
            for (int j = 0; j < part_num; j++)
                if (pr_ab_matrix[taxon][j] == 1)
                    list.push_back(rank[j]);
            std::sort(list.begin(), list.end());
            ranks.push_back(list);
        }
        IntVector ordered;
        orderTaxaByCoverage(buckets[b], ranks, ordered);
        buckets[b] = ordered;
    }
    // Taxa present in more loci go first. With 10 taxa, an initial locus covering 6 and m = 2, the
    // first two taken here still join the initial tree and the last two are left for insertion.
    for (int b = part_num; b >= 0; b--)
        for (int taxon : buckets[b]) {
            // With m > 0 at least one taxon must remain to be inserted.
            if (m > 0 && static_cast<int>(init_taxa.size()) < taxa_num - m)
                init_taxa.push_back(taxa_names[taxon]);
            else
                list_taxa_to_insert.push_back(taxa_names[taxon]);
        }
    return m > 0 ? -1 : part_init;
}

// Insertion sort on positions, not taxon ids: permutation indexes both taxon_ids and lists. Lists
// 1 3, 0 4 and 1 2 give the positions 1 2 0. The length of the first list bounds each comparison,
// so no list may be shorter.
void PresenceAbsenceMatrix::orderTaxaByCoverage(const IntVector &taxon_ids, const std::vector<IntVector> &lists,
                                                IntVector &ordered) {
    IntVector permutation;
    for (size_t i = 0; i < taxon_ids.size(); i++) {
        auto it = permutation.begin();
        for (; it != permutation.end(); ++it) {
            const IntVector &mine = lists[i];
            const IntVector &theirs = lists[*it];
            size_t k = 0;
            while (k < lists[0].size() && mine[k] == theirs[k])
                k++;
            if (k < lists[0].size() && mine[k] < theirs[k])
                break;
        }
        permutation.insert(it, static_cast<int>(i));
    }
    for (int p : permutation)
        ordered.push_back(taxon_ids[p]);
}

void PresenceAbsenceMatrix::getPartOverlap(int part, const IntVector &parts, const IntVector &coverage,
                                           IntVector &overlaps) const {
    for (int other : parts)
        overlaps.push_back(get2PartOverlap(part, other, std::min(coverage[part], coverage[other])));
}

namespace {

void print_parts(const char *title, const IntVector &parts) {
    std::cout << title;
    for (int p : parts)
        std::cout << " " << p;
    std::cout << std::endl;
}

// Decreasing by score; among equal scores the later member first.
IntVector by_decreasing_score(const IntVector &group, const IntVector &score) {
    // score is indexed by position in group, not by locus. Starting from reversed positions makes
    // the stable sort keep the later member in front on a tie: group 4 7 9 with scores 2 5 2
    // becomes 7 9 4.
    IntVector order(group.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = static_cast<int>(order.size() - 1 - i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return score[a] > score[b]; });
    IntVector result;
    for (int i : order)
        result.push_back(group[i]);
    return result;
}

} // namespace

// Expects ordered_parts sorted by coverage, because only neighbours of equal coverage form a
// group, and only the order inside a group changes. The first group is ordered by its internal
// overlaps; with two members both would have the same score, hence the minimum of three. Later
// groups are compared with the locus at position 0, which is final by then.
void PresenceAbsenceMatrix::orderPartByOverlap(IntVector &ordered_parts, const IntVector &coverage) {
    size_t start = 0;
    while (start < ordered_parts.size()) {
        size_t end = start + 1;
        while (end < ordered_parts.size() && coverage[ordered_parts[end]] == coverage[ordered_parts[start]])
            end++;
        IntVector group(ordered_parts.begin() + start, ordered_parts.begin() + end);
        if (start == 0 && group.size() >= 3) {
            print_parts("BEFORE: ordered_partitions: ", ordered_parts);
            orderPartByOverlap_within(0, ordered_parts, group, coverage);
            print_parts("AFTER: ordered_partitions: ", ordered_parts);
        } else if (start > 0 && group.size() >= 2) {
            orderPartByOverlap_preceding(static_cast<int>(start), ordered_parts, group, coverage);
        }
        start = end;
    }
}

// Only the overlap with ordered_parts[0] decides; the others are just printed. group must be the
// entries starting at position k, because the result is written back over that range.
void PresenceAbsenceMatrix::orderPartByOverlap_preceding(int k, IntVector &ordered_parts, const IntVector &group,
                                                         const IntVector &coverage) {
    IntVector preceding(ordered_parts.begin(), ordered_parts.begin() + k);
    IntVector with_first;
    std::cout << "------------" << std::endl << "preceding" << std::endl << "------------" << std::endl;
    for (int part : group) {
        IntVector overlaps;
        getPartOverlap(part, preceding, coverage, overlaps);
        std::cout << part << ":";
        for (int o : overlaps)
            std::cout << " " << o;
        std::cout << std::endl;
        with_first.push_back(overlaps.empty() ? 0 : overlaps[0]);
    }
    IntVector ordered = by_decreasing_score(group, with_first);
    std::copy(ordered.begin(), ordered.end(), ordered_parts.begin() + k);
}

// Puts the locus with the largest overlap with any other member first, then has the rest sorted by
// their overlap with ordered_parts[0], which for k = 0 is that locus.
void PresenceAbsenceMatrix::orderPartByOverlap_within(int k, IntVector &ordered_parts, const IntVector &group,
                                                      const IntVector &coverage) {
    std::vector<IntVector> table;
    for (int part : group) {
        IntVector overlaps;
        getPartOverlap(part, group, coverage, overlaps);
        table.push_back(overlaps);
    }
    auto print_table = [&] {
        for (size_t i = 0; i < group.size(); i++) {
            std::cout << group[i] << ":";
            for (int o : table[i])
                std::cout << " " << o;
            std::cout << std::endl;
        }
    };
    print_table();
    IntVector largest;
    for (size_t i = 0; i < table.size(); i++) {
        table[i][i] = 0; // a locus's overlap with itself says nothing
        // Sorting loses which column belongs to which locus, so afterwards only the maximum of a
        // row is meaningful.
        std::sort(table[i].begin(), table[i].end(), std::greater<int>());
        largest.push_back(table[i].empty() ? 0 : table[i][0]);
    }
    print_table();
    std::cout << "NEW ORDER" << std::endl;
    IntVector ordered = by_decreasing_score(group, largest);
    std::copy(ordered.begin(), ordered.end(), ordered_parts.begin() + k);
    if (ordered.size() > 2)
        orderPartByOverlap_preceding(k + 1, ordered_parts, IntVector(ordered.begin() + 1, ordered.end()), coverage);
}

// Sorts the range by second, then replaces the scores of each tied run by overlaps with the locus
// at position level and sorts that run again. The caller's scores are lost there. level grows with
// each recursion and stops it at pairs.size(); ties left then have no defined order.
void PresenceAbsenceMatrix::reordering(std::vector<std::pair<int, int>> &pairs, int begin, int end,
                                       const IntVector &coverage, int level) {
    std::sort(pairs.begin() + begin, pairs.begin() + end,
              [](const std::pair<int, int> &a, const std::pair<int, int> &b) { return a.second > b.second; });
    if (level >= static_cast<int>(pairs.size()))
        return;
    int start = begin;
    while (start < end) {
        int stop = start + 1;
        while (stop < end && pairs[stop].second == pairs[start].second)
            stop++;
        if (stop - start > 1) {
            int reference = pairs[level].first;
            for (int i = start; i < stop; i++)
                pairs[i].second = get2PartOverlap(pairs[i].first, reference,
                                                  std::min(coverage[pairs[i].first], coverage[reference]));
            reordering(pairs, start, stop, coverage, level + 1);
        }
        start = stop;
    }
}

// Leaf ids serve as positions, so they must be distinct and start at 0. New vectors are filled
// first, since moving rows in place could overwrite one still to be read. taxa_num is not
// adjusted, so the leaves have to cover every row.
void PresenceAbsenceMatrix::reorderAccordingToTree(const NodeVector &taxa_nodes) {
    std::vector<IntVector> rows(taxa_nodes.size());
    std::vector<std::string> names(taxa_nodes.size());
    for (Node *leaf : taxa_nodes) {
        int id = findTaxonID(leaf->name);
        ASSERT(id != -1 && leaf->id < static_cast<int>(taxa_nodes.size()));
        rows[leaf->id] = pr_ab_matrix[id];
        names[leaf->id] = taxa_names[id];
    }
    pr_ab_matrix = rows;
    taxa_names = names;
}

PresenceAbsenceMatrix *getSubMatrix(PresenceAbsenceMatrix *, const std::vector<std::string> &, MTree *) {
    return new PresenceAbsenceMatrix();
}
