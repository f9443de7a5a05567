// Partition definitions: the queue, the text grammar, validation against an alignment and
// the commit that makes every partition one contiguous range of columns.
#include "ell/ell.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------------------
// Queue
// ---------------------------------------------------------------------------------------

int ellQueueInit(ellQueue *q) {
    *q = static_cast<ellQueue>(malloc(sizeof(ellQueueStruct)));
    // A failed allocation returns 0 and leaves the caller's handle null, which the size, append
    // and remove functions accept as a queue with nothing in it.
    if (!*q)
        return 0;
    (*q)->head = (*q)->tail = nullptr;
    return 1;
}

// Counts by walking the links, so the cost grows with the length; nothing stores a running count.
// A null queue counts as 0.
int ellQueueSize(ellQueue q) {
    if (!q)
        return 0;
    int n = 0;
    for (ellQueueItem *e = q->head; e; e = e->next)
        n++;
    return n;
}

// Adds at the tail in constant time. Only the pointer is stored, so the item must outlive its stay
// in the queue; when 0 is returned, nothing was linked and the item is still the caller's to free.
int ellQueueAppend(ellQueue q, void *item) {
    if (!q)
        return 0;
    ellQueueItem *qitem = static_cast<ellQueueItem *>(malloc(sizeof(ellQueueItem)));
    if (!qitem)
        return 0;
    qitem->data = item;
    qitem->next = nullptr;
    // Emptiness is read from head. In an empty queue tail is null, so it may be followed only in
    // the other branch.
    if (!q->head)
        q->head = qitem;
    else
        q->tail->next = qitem;
    q->tail = qitem;
    return 1;
}

// Takes items from the head, so they come out in the order they were appended. Only the link is
// freed; the item passes to the caller. On a null or empty queue *item is left untouched, so test
// the result before using it.
int ellQueueRemove(ellQueue q, void **item) {
    if (!q || !q->head)
        return 0;
    ellQueueItem *qitem = q->head;
    *item = qitem->data;
    // The next link has to be read before qitem is freed. When the last item goes, tail is cleared
    // too, so that it doesn't point at freed memory.
    q->head = qitem->next;
    if (!q->head)
        q->tail = nullptr;
    free(qitem);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Grammar
// ---------------------------------------------------------------------------------------

const char *protModels[ELL_NUM_PROT_MODELS] = {"DAYHOFF", "DCMUT", "JTT",   "MTREV",    "WAG",  "RTREV", "CPREV", "VT",
                                   "BLOSUM62", "MTMAM", "LG",    "MTART",    "MTZOA", "PMB",  "HIVB",  "HIVW",
                                   "JTTDCMUT", "FLU",   "AUTO",  "LG4M",     "LG4X", "GTR"};
static const int NUM_PROT_MODELS = ELL_NUM_PROT_MODELS;

// Drains both levels: each spec's ranges first, then the emptied range queue, the strings and the
// spec itself. It also serves specs whose parsing stopped early: they come from calloc, so a name
// or model not yet read is null, which free accepts.
void ellQueuePartitionsDestroy(ellQueue *q) {
    if (!*q)
        return;
    void *item;
    while (ellQueueRemove(*q, &item)) {
        partitionSpec *spec = static_cast<partitionSpec *>(item);
        void *range;
        while (ellQueueRemove(spec->ranges, &range))
            free(range);
        free(spec->ranges);
        free(spec->partitionName);
        free(spec->partitionModel);
        free(spec);
    }
    free(*q);
    *q = nullptr;
}

namespace {

void skip_whitespace(lexToken &token) { ell_skip_tokens(&token, false); }

void skip_whitespace_and_newlines(lexToken &token) { ell_skip_tokens(&token, true); }

// The result points at the integer held by the table, not at a copy, so it is valid only until the
// table is destroyed; read_model copies the value out at once. Null means the keyword is unknown.
int *protein_index(ellHashTable *keywords, const char *key) {
    void *item = nullptr;
    if (ellHashSearch(keywords, key, &item))
        return static_cast<int *>(item);
    return nullptr;
}

// The model keyword of a definition (steps 2 and 3 of the grammar).
bool read_model(partitionSpec *spec, const lexToken &token, ellHashTable *keywords) {
    if (token.tokenType != ELL_TOKEN_STRING)
        return false;
    // The stored copy is upper-cased in place, which makes keywords case-insensitive, and it keeps
    // any ASC_ prefix; only the local pointer moves past it. For example, "asc_dnax" is stored as
    // "ASC_DNAX", sets ascBias, and is then matched as "DNAX".
    spec->partitionModel = my_strndup(token.lexeme, token.len);
    for (char *c = spec->partitionModel; *c; c++)
        *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
    const char *model = spec->partitionModel;
    if (!strncmp(model, "ASC_", 4)) {
        spec->ascBias = 1;
        model += 4;
    }
    if (!strcmp(model, "BIN") || !strcmp(model, "BINX")) {
        spec->dataType = ELL_BINARY_DATA;
        // Both accepted spellings have three letters before this position, so it holds either the
        // X or the terminating zero.
        spec->optimizeBaseFrequencies = (model[3] == 'X');
        return true;
    }
    if (!strcmp(model, "DNA") || !strcmp(model, "DNAX")) {
        spec->dataType = ELL_DNA_DATA;
        spec->optimizeBaseFrequencies = (model[3] == 'X');
        return true;
    }
    spec->dataType = ELL_AA_DATA;
    // The whole name is tried before a suffix is split off, because some model names end in a
    // suffix letter themselves: LG4X must be found as it stands, not as LG4 plus X.
    if (int *index = protein_index(keywords, model)) {
        spec->protModels = *index;
        return true;
    }
    const size_t n = strlen(model);
    // A bare "ASC_" leaves an empty name, and model[n - 1] would then read before its start.
    if (n == 0)
        return false;
    const char last = model[n - 1];
    if (last != 'X' && last != 'F')
        return false;
    // The suffix selects where the frequencies come from. WAGF gives stem WAG, index 4, and sets
    // protUseEmpiricalFreqs; WAGX gives the same index and sets optimizeBaseFrequencies instead.
    char *stem = my_strndup(model, n - 1);
    if (int *index = protein_index(keywords, stem)) {
        spec->protModels = *index;
        if (last == 'X')
            spec->optimizeBaseFrequencies = 1;
        else
            spec->protUseEmpiricalFreqs = 1;
    }
    free(stem);
    return true;
}

// One range "a", "a-b" or "a-b/s"; leaves the token after it (whitespace skipped).
bool read_range(partitionSpec *spec, lexToken &token) {
    if (token.tokenType != ELL_TOKEN_NUMBER)
        return false;
    partitionRange *range = static_cast<partitionRange *>(malloc(sizeof(partitionRange)));
    // A single number is a range of one column: "5" becomes start 5, end 5, stride 1. Positions
    // are kept one-based and inclusive, as written.
    range->start = range->end = ell_token_to_int(&token);
    range->stride = 1;
    // The range is queued before the rest of it is read, so that on a later syntax error it is
    // freed along with its spec.
    ellQueueAppend(spec->ranges, range);
    get_token(&token);
    skip_whitespace(token);
    if (token.tokenType == ELL_TOKEN_DASH) {
        get_token(&token);
        skip_whitespace(token);
        if (token.tokenType != ELL_TOKEN_NUMBER)
            return false;
        range->end = ell_token_to_int(&token);
        // Equal ends pass and descending ones fail. The upper limit and the stride can't be judged
        // by the grammar alone; ellPartitionsValidate checks them against the alignment.
        if (range->end < range->start)
            return false;
        get_token(&token);
        skip_whitespace(token);
        if (token.tokenType == ELL_TOKEN_SLASH) {
            get_token(&token);
            skip_whitespace(token);
            if (token.tokenType != ELL_TOKEN_NUMBER)
                return false;
            range->stride = ell_token_to_int(&token);
            get_token(&token);
            skip_whitespace(token);
        }
    }
    return true;
}

// Reads one definition such as "DNA, g1 = 1-300, 601-900/3". Each step expects the current token
// to be the one it tests and moves on past whitespace only after accepting it, so the order of
// test and advance must be kept.
bool read_partition(partitionSpec *spec, lexToken &token, ellHashTable *keywords) {
    if (!read_model(spec, token, keywords))
        return false;
    get_token(&token);
    skip_whitespace(token);
    if (token.tokenType != ELL_TOKEN_COMMA)
        return false;
    get_token(&token);
    skip_whitespace(token);
    if (token.tokenType != ELL_TOKEN_STRING)
        return false;
    spec->partitionName = my_strndup(token.lexeme, token.len);
    get_token(&token);
    skip_whitespace(token);
    if (token.tokenType != ELL_TOKEN_EQUAL)
        return false;
    get_token(&token);
    skip_whitespace(token);
    for (;;) {
        if (!read_range(spec, token))
            return false;
        if (token.tokenType != ELL_TOKEN_COMMA)
            break;
        get_token(&token);
        skip_whitespace(token);
    }
    // Newlines are skipped only here, after the last range, so a definition can't continue on the
    // next line. Skipping them now also lets trailing blank lines run out to the end token before
    // the caller's loop tests for it; otherwise they would start another, empty definition.
    skip_whitespace_and_newlines(token);
    return true;
}

} // namespace

// Returns a queue of partitionSpec that the caller releases with ellQueuePartitionsDestroy, or
// null if any definition fails; there is no partial result. Empty text gives an empty queue, which
// validation and commit both refuse.
ellQueue ellPartitionParseString(const char *p) {
    ellHashTable *keywords = ellHashInit(NUM_PROT_MODELS);
    for (int i = 0; i < NUM_PROT_MODELS; i++) {
        // Each index gets its own allocation because the table is destroyed with free as the
        // destructor of its items.
        int *index = static_cast<int *>(malloc(sizeof(int)));
        *index = i;
        ellHashAdd(keywords, ellHashString(protModels[i], keywords->size), protModels[i], index);
    }
    ellQueue partitions = nullptr;
    ellQueueInit(&partitions);
    long n = 0;
    while (p[n])
        n++;
    init_lexan(p, n);
    lexToken token;
    get_token(&token);
    bool ok = true;
    while (ok && token.tokenType != ELL_TOKEN_EOF) {
        partitionSpec *spec = static_cast<partitionSpec *>(calloc(1, sizeof(partitionSpec)));
        // Zero is the index of DAYHOFF, so the cleared memory can't stand for "no protein model";
        // -1 does.
        spec->protModels = -1;
        ellQueueInit(&spec->ranges);
        // Queued before it is parsed, so that destroying the partitions after a failure also frees
        // the unfinished spec.
        ellQueueAppend(partitions, spec);
        skip_whitespace_and_newlines(token);
        ok = read_partition(spec, token, keywords);
    }
    ellHashDestroy(&keywords, free);
    if (!ok)
        ellQueuePartitionsDestroy(&partitions);
    return partitions;
}

// Null means either an unreadable file or a syntax error; only the first prints a message here.
ellQueue ellPartitionParse(const char *filename) {
    long n = 0;
    char *rawdata = ellReadFile(filename, &n);
    if (!rawdata) {
        fprintf(stderr, "Error while opening/reading file %s\n", filename);
        return nullptr;
    }
    ellQueue partitions = ellPartitionParseString(rawdata);
    free(rawdata);
    return partitions;
}

// Writes the definitions back in the form the grammar reads: "5", "1-300" or "1-900/3". The queue
// must not be null.
void ellPartitionDump(ellQueue partitions) {
    for (ellQueueItem *e = partitions->head; e; e = e->next) {
        partitionSpec *spec = static_cast<partitionSpec *>(e->data);
        printf("%s, %s = ", spec->partitionModel, spec->partitionName);
        for (ellQueueItem *r = spec->ranges->head; r; r = r->next) {
            partitionRange *range = static_cast<partitionRange *>(r->data);
            printf("%d", range->start);
            if (range->start != range->end) {
                if (range->stride == 1)
                    printf("-%d", range->end);
                else
                    printf("-%d/%d", range->end, range->stride);
            }
            if (r->next)
                printf(", ");
        }
        printf("\n");
    }
}

// ---------------------------------------------------------------------------------------
// Validation and commit
// ---------------------------------------------------------------------------------------

int ellPartitionsValidate(ellQueue parts, ellAlignmentData *alignmentData) {
    // Accepts the definitions only if each column of the alignment is covered exactly once. With 6
    // columns, "1-6/2" marks indexes 0, 2, 4 and "2-6/2" marks 1, 3, 5, which passes; adding "3"
    // would hit index 2 again and fail.
    if (!parts || !parts->head)
        return 0;
    const int length = alignmentData->seqLength;
    char *used = static_cast<char *>(calloc(length, 1));
    int ok = 1;
    for (ellQueueItem *e = parts->head; ok && e; e = e->next) {
        partitionSpec *spec = static_cast<partitionSpec *>(e->data);
        for (ellQueueItem *r = spec->ranges->head; ok && r; r = r->next) {
            partitionRange *range = static_cast<partitionRange *>(r->data);
            // a stride below one would never reach the end of its range
            if (range->start < 1 || range->end > length || range->stride < 1) {
                ok = 0;
                break;
            }
            // One-based inclusive bounds become zero-based here: the start drops by one, while end
            // serves unchanged as the exclusive limit.
            for (int i = range->start - 1; i < range->end; i += range->stride) {
                if (used[i]) {
                    ok = 0;
                    break;
                }
                used[i] = 1;
            }
        }
    }
    // Overlaps were caught while marking; this pass finds the gaps, columns that belong to no
    // partition.
    for (int i = 0; ok && i < length; i++)
        if (!used[i])
            ok = 0;
    free(used);
    return ok;
}

namespace {

// Exchanges two columns in every row (and their weights).
void swap_columns(ellAlignmentData *alignmentData, int a, int b) {
    // Sequence rows are numbered from 1 to seqCount, while columns count from 0. The weights have
    // to move with their columns, when there are any.
    if (a == b)
        return;
    for (int i = 1; i <= alignmentData->seqCount; i++) {
        unsigned char *row = alignmentData->seqRows[i];
        const unsigned char t = row[a];
        row[a] = row[b];
        row[b] = t;
    }
    if (alignmentData->columnWeights) {
        const int t = alignmentData->columnWeights[a];
        alignmentData->columnWeights[a] = alignmentData->columnWeights[b];
        alignmentData->columnWeights[b] = t;
    }
}

} // namespace

// Reorders the alignment in place so that each partition's columns lie together, in queue order,
// then builds the partition list from the resulting bounds. With 4 columns, "2-4/2" followed by
// "1-3/2" puts original columns 1, 3, 0, 2 in that order, with bounds 0 to 2 and 2 to 4.
partitionList *ellPartitionsCommit(ellQueue parts, ellAlignmentData *alignmentData) {
    const int count = ellQueueSize(parts);
    if (count < 1 || count > ELL_MAX_PARTITIONS)
        return nullptr;
    const int length = alignmentData->seqLength;
    // where = current position of each original column; at = original column at each position
    int *where = static_cast<int *>(malloc(length * sizeof(int)));
    int *at = static_cast<int *>(malloc(length * sizeof(int)));
    for (int i = 0; i < length; i++)
        where[i] = at[i] = i;
    int *lower = static_cast<int *>(malloc(count * sizeof(int)));
    int *upper = static_cast<int *>(malloc(count * sizeof(int)));

    int destination = 0, k = 0;
    for (ellQueueItem *e = parts->head; e; e = e->next, k++) {
        partitionSpec *spec = static_cast<partitionSpec *>(e->data);
        lower[k] = destination;
        for (ellQueueItem *r = spec->ranges->head; r; r = r->next) {
            partitionRange *range = static_cast<partitionRange *>(r->data);
            // Replacing a stride below one keeps the loop finite even for definitions that weren't
            // validated; the tests on column and destination likewise keep the array accesses in
            // bounds.
            const int stride = range->stride > 0 ? range->stride : 1;
            for (int column = range->start - 1; column < range->end && column < length; column += stride) {
                if (column < 0 || destination >= length)
                    continue;
                // An earlier swap may have moved this column, so its present place must be looked
                // up. In the 4-column example, original column 0 is pushed to position 1 and then
                // to 3 before its own turn comes.
                const int source = where[column];
                const int displaced = at[destination];
                swap_columns(alignmentData, destination, source);
                // Both lookups are done before any update, and where and at must stay inverses of
                // each other. If the column is already in place, displaced equals column and these
                // writes change nothing.
                at[source] = displaced;
                where[displaced] = source;
                at[destination] = column;
                where[column] = destination;
                destination++;
            }
        }
        // The upper bound is exclusive, so upper minus lower is the width, and one partition's
        // upper is the next one's lower.
        upper[k] = destination;
    }
    free(where);
    free(at);

    partitionList *pl = static_cast<partitionList *>(calloc(1, sizeof(partitionList)));
    pl->partitionData = static_cast<PartitionData **>(calloc(ELL_MAX_PARTITIONS, sizeof(PartitionData *)));
    pl->numberOfPartitions = count;
    pl->perGeneBranchLengths = 0;
    pl->dirty = 0;
    bool ok = true;
    k = 0;
    for (ellQueueItem *e = parts->head; e; e = e->next, k++) {
        partitionSpec *spec = static_cast<partitionSpec *>(e->data);
        // The data type indexes pLengths below, so it must lie strictly between the two limits
        // before that table is read.
        if (spec->dataType <= ELL_MIN_MODEL || spec->dataType >= ELL_MAX_MODEL) {
            ok = false;
            break;
        }
        PartitionData *pd = static_cast<PartitionData *>(calloc(1, sizeof(PartitionData)));
        pl->partitionData[k] = pd;
        pd->dataType = spec->dataType;
        pd->states = pLengths[spec->dataType].states;
        pd->maxTipStates = pLengths[spec->dataType].undetermined + 1;
        pd->partitionName = rax_malloc_string_copy(spec->partitionName ? spec->partitionName : "");
        pd->lower = lower[k];
        pd->upper = upper[k];
        pd->width = upper[k] - lower[k];
        // The weight starts as the plain number of columns; columnWeights isn't consulted here.
        pd->partitionWeight = pd->width;
        if (spec->dataType == ELL_AA_DATA) {
            pd->protModels = spec->protModels;
            pd->protUseEmpiricalFreqs = spec->protUseEmpiricalFreqs;
        } else {
            // The protein settings mean nothing for other data types, and -1 marks them as unset.
            pd->protModels = -1;
            pd->protUseEmpiricalFreqs = -1;
        }
        pd->optimizeBaseFrequencies = spec->optimizeBaseFrequencies;
        pd->ascBias = spec->ascBias;
        pd->optimizeAlphaParameter = 1;
        // Substitution rates are optimised by default for every type except protein data, while
        // the alpha parameter is switched on for all.
        pd->optimizeSubstitutionRates = (spec->dataType == ELL_AA_DATA) ? 0 : 1;
        pd->numberOfCategories = 1;
        pd->autoProtModels = 0;
        pd->nonGTR = 0;
        pd->executeModel = 1;
        pd->fracchange = 1.0;
        pd->partitionContribution = -1.0;
        pd->parsVect = nullptr;
    }
    free(lower);
    free(upper);
    // The loop above stops at the first bad type, so the slots from there on are still null from
    // calloc when this cleanup visits all of them.
    if (!ok) {
        for (int i = 0; i < count; i++)
            ellPartitionDataFree(pl->partitionData[i]);
        free(pl->partitionData);
        free(pl);
        return nullptr;
    }
    return pl;
}
