// String-keyed hash table of the library (taxon names, protein model keywords).
#include "ell/ell.h"

#include <cstdlib>
#include <cstring>

// The counts ascend, so the first one not below a request is also the smallest that fits it.
static const unsigned int initTable[] = {
    53u,        97u,        193u,       389u,       769u,       1543u,      3079u,       6151u,      12289u,
    24593u,     49157u,     98317u,     196613u,    393241u,    786433u,    1572869u,    3145739u,   6291469u,
    12582917u,  25165843u,  50331653u,  100663319u, 201326611u, 402653189u, 805306457u,  1610612741u,
    3221225473u, 4294967291u};

// Takes the first bucket count not below n: for n = 100, 53 and 97 are too small and 193 is used.
// The last entry is preset for the few values of n above it. When the bucket array cannot be
// allocated, the header is released before null is returned.
ellHashTable *ellHashInit(unsigned int n) {
    ellHashTable *hTable = static_cast<ellHashTable *>(malloc(sizeof(ellHashTable)));
    if (!hTable)
        return nullptr;
    const size_t primes = sizeof(initTable) / sizeof(initTable[0]);
    unsigned int size = initTable[primes - 1];
    for (size_t i = 0; i < primes; i++)
        if (n <= initTable[i]) {
            size = initTable[i];
            break;
        }
    hTable->table = static_cast<ellHashItem **>(calloc(size, sizeof(ellHashItem *)));
    if (!hTable->table) {
        free(hTable);
        return nullptr;
    }
    hTable->size = size;
    hTable->entries = 0;
    return hTable;
}

unsigned int ellHashString(const char *s, unsigned int size) {
    unsigned int h = 0;
    // Bytes enter as signed char, so the hash does not depend on whether plain char is signed.
    // "ab" gives 97 * 31 + 98 = 3105, which is bucket 31 of 53.
    for (; *s; ++s)
        h = h * 31u + static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(*s)));
    return h % size;
}

// hash is used directly as the bucket index, so it must be ellHashString's result for this table's
// size. A key already present is refused with 0; a null key skips that test, and ellHashSearch
// never returns such an entry.
int ellHashAdd(ellHashTable *hTable, unsigned int hash, const char *s, void *item) {
    if (s)
        for (ellHashItem *e = hTable->table[hash]; e; e = e->next)
            if (e->key && !strcmp(e->key, s))
                return 0;
    ellHashItem *hItem = static_cast<ellHashItem *>(malloc(sizeof(ellHashItem)));
    if (!hItem)
        return 0;
    hItem->key = s ? rax_malloc_string_copy(s) : nullptr;
    hItem->data = item;
    hItem->next = hTable->table[hash];
    hTable->table[hash] = hItem;
    hTable->entries++;
    return 1;
}

int ellHashSearch(ellHashTable *hTable, const char *s, void **item) {
    if (!s)
        return 0;
    const unsigned int pos = ellHashString(s, hTable->size);
    for (ellHashItem *e = hTable->table[pos]; e; e = e->next)
        if (e->key && !strcmp(s, e->key)) {
            *item = e->data;
            return 1;
        }
    return 0;
}

void ellHashDestroy(ellHashTable **hTable, void (*cbDealloc)(void *)) {
    if (!*hTable)
        return;
    for (unsigned int i = 0; i < (*hTable)->size; i++) {
        ellHashItem *e = (*hTable)->table[i];
        while (e) {
            // The link is read before the entry that holds it is freed.
            ellHashItem *next = e->next;
            free(e->key);
            if (cbDealloc)
                cbDealloc(e->data);
            free(e);
            e = next;
        }
    }
    free((*hTable)->table);
    free(*hTable);
    *hTable = nullptr;
}
