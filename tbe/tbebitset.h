// Sets of taxon ids for the transfer bootstrap: one bit per taxon, with the member count kept
// beside the words. Each set carries its own width (taken from the shared taxon-name table),
// so a tree with fewer taxa than the table never writes beyond its words.
#ifndef MORVANE_TBE_TBEBITSET_H
#define MORVANE_TBE_TBEBITSET_H

#include <cstdint>
#include <string>
#include <vector>

// Taxon count of the tree read last (the reader sets it).
extern int ntax;

struct id_hash_table {
    int num_items = 0;
    int width = 0; // ids below this are valid
    std::vector<uint64_t> words;
};

// Writes where a fatal error happened, then ends the run with the message as the program's
// fatal error (one "ERROR:" line, exit status 2).
[[noreturn]] void Generic_Exit(const char *file, int line, const char *function, const std::string &message);

// An empty set of `width` ids.
id_hash_table create_id_hash_table(int width);
// 1 when id is a member; an id outside the set's width is fatal.
int lookup_id(const id_hash_table &set, int id);
// 0 when id was added, 2 when it was a member already.
int add_id(id_hash_table &set, int id);
// destination = complement of source over n taxa.
void complement_id_hashtable(id_hash_table &destination, const id_hash_table &source, int n);
// destination = destination united with source.
void update_id_hashtable(const id_hash_table &source, id_hash_table &destination);

#endif
