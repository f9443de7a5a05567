// Taxon bit sets of the transfer bootstrap.
#include "tbe/tbebitset.h"

#include <cstdio>
#include <cstdlib>

#include "utils/tools.h"

// Keeps taxon sets as 64-bit words together with a member count, so that a set's size is known
// without counting bits. create_id_hash_table must come first, as it gives a set the width that
// lookup_id and add_id check ids against; an id out of range goes to Generic_Exit and ends the
// run.
int ntax = 0;

void Generic_Exit(const char *file, int line, const char *function, const std::string &message) {
    std::fprintf(stderr, "\n== Err. in file '%s' (line %d), function '%s'\n", file, line, function);
    std::fflush(stderr);
    std::string text = message;
    // Trailing line breaks are dropped so that the reported error stays on one line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    outError(text);
    std::abort(); // not reached
}

id_hash_table create_id_hash_table(int width) {
    id_hash_table set;
    set.width = width;
    // Rounds up to whole words: 70 ids need (70 + 63) / 64 = 2.
    set.words.assign((width + 63) / 64, 0);
    return set;
}

int lookup_id(const id_hash_table &set, int id) {
    if (id < 0 || id >= set.width) {
        Generic_Exit(__FILE__, __LINE__, __func__,
                     "Error in lookup_id: taxon ID " + std::to_string(id) + " is out of range. Aborting.");
    }
    return (set.words[id / 64] >> (id % 64)) & 1ULL ? 1 : 0;
}

int add_id(id_hash_table &set, int id) {
    if (id < 0 || id >= set.width) {
        Generic_Exit(__FILE__, __LINE__, __func__,
                     "Error in add_id: taxon ID " + std::to_string(id) + " is out of range. Aborting.");
    }
    const uint64_t bit = 1ULL << (id % 64);
    if (set.words[id / 64] & bit)
        return 2;
    set.words[id / 64] |= bit;
    set.num_items++;
    return 0;
}

void complement_id_hashtable(id_hash_table &destination, const id_hash_table &source, int n) {
    destination.width = source.width;
    destination.words.resize(source.words.size());
    // Flipping also sets the unused bits past n, so code that counts bits must mask them.
    for (size_t w = 0; w < source.words.size(); w++)
        destination.words[w] = ~source.words[w];
    destination.num_items = n - source.num_items;
}

void update_id_hashtable(const id_hash_table &source, id_hash_table &destination) {
    for (size_t w = 0; w < destination.words.size() && w < source.words.size(); w++) {
        // Only members new to the destination are counted, so this must precede the union.
        destination.num_items += __builtin_popcountll(source.words[w] & ~destination.words[w]);
        destination.words[w] |= source.words[w];
    }
}
