// The library's alignment record: PHYLIP and FASTA parsing, output, and the merging of
// identical columns within each partition.
#include "ell/ell.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Sequences are numbered from 1 and share one block, each row one byte longer than the sequence
// for a terminating zero. With 3 sequences of length 4, the rows start at bytes 0, 5 and 10. The
// column weights stay null until a parser fills them in.
ellAlignmentData *ellInitAlignmentData(int sequenceCount, int sequenceLength) {
    ellAlignmentData *alignmentData = static_cast<ellAlignmentData *>(malloc(sizeof(ellAlignmentData)));
    if (!alignmentData)
        return nullptr;
    alignmentData->seqCount = sequenceCount;
    alignmentData->seqLength = sequenceLength;
    alignmentData->initialLength = sequenceLength;
    // Zeroed, so that a record given up halfway through parsing can be destroyed and a sequence
    // without a name can be recognised.
    alignmentData->seqNames = static_cast<char **>(calloc(sequenceCount + 1, sizeof(char *)));
    alignmentData->seqRows = static_cast<unsigned char **>(malloc((sequenceCount + 1) * sizeof(unsigned char *)));
    unsigned char *block = static_cast<unsigned char *>(
        malloc(static_cast<size_t>(sequenceCount) * (sequenceLength + 1) * sizeof(unsigned char)));
    ELL_ASSERT("ell/alignment", alignmentData->seqNames && alignmentData->seqRows && block);
    alignmentData->seqRows[0] = nullptr;
    for (int i = 0; i < sequenceCount; i++) {
        alignmentData->seqRows[i + 1] = block + static_cast<size_t>(i) * (sequenceLength + 1);
        alignmentData->seqRows[i + 1][sequenceLength] = 0;
    }
    alignmentData->columnWeights = nullptr;
    return alignmentData;
}

void ellAlignmentDataDestroy(ellAlignmentData *alignmentData) {
    if (!alignmentData)
        return;
    for (int i = 1; i <= alignmentData->seqCount; i++)
        free(alignmentData->seqNames[i]);
    free(alignmentData->seqNames);
    // Row 1 points to the start of the shared block, so this one call releases all rows. It relies
    // on the record having at least one sequence.
    free(alignmentData->seqRows[1]);
    free(alignmentData->seqRows);
    free(alignmentData->columnWeights);
    free(alignmentData);
}

// ---------------------------------------------------------------------------------------
// PHYLIP
// ---------------------------------------------------------------------------------------

namespace {

void skip_whitespace_and_newlines(lexToken &token) { ell_skip_tokens(&token, true); }

// Returns 1 only when both numbers are present and positive. The lexer keeps its own position, so
// the body reader continues right behind the second number.
int read_phylip_header(int *sequenceCount, int *sequenceLength) {
    lexToken token;
    get_token(&token);
    skip_whitespace_and_newlines(token);
    if (token.tokenType != ELL_TOKEN_NUMBER)
        return 0;
    *sequenceCount = ell_token_to_int(&token);
    get_token(&token);
    skip_whitespace_and_newlines(token);
    if (token.tokenType != ELL_TOKEN_NUMBER)
        return 0;
    *sequenceLength = ell_token_to_int(&token);
    return (*sequenceCount > 0 && *sequenceLength > 0);
}

// Reads the body of interleaved PHYLIP text into the record; fill[i] is how much of sequence
// i is filled so far.
bool read_phylip_body(ellAlignmentData *alignmentData, int *fill) {
    const int count = alignmentData->seqCount;
    const int length = alignmentData->seqLength;
    lexToken token;
    get_token(&token);
    for (int line = 0;; ) {
        skip_whitespace_and_newlines(token);
        if (token.tokenType == ELL_TOKEN_EOF)
            break;
        if (line < count) {
            // A name made of digits arrives as a number token, so these token types are accepted
            // as names too.
            if (token.tokenType != ELL_TOKEN_STRING && token.tokenType != ELL_TOKEN_NUMBER &&
                token.tokenType != ELL_TOKEN_FLOAT)
                return false;
            alignmentData->seqNames[line + 1] = my_strndup(token.lexeme, token.len);
            get_token(&token);
            skip_whitespace_and_newlines(token);
        }
        const int seq = (line % count) + 1;
        // Appends the pieces of one line, which may be split by whitespace, until a newline or the
        // end of the text.
        for (;;) {
            if (token.tokenType == ELL_TOKEN_EOF)
                goto done;
            if (token.tokenType != ELL_TOKEN_STRING)
                return false;
            // Has to come before the copy: a row has room for exactly length characters, and the
            // next row starts right after its terminator.
            if (fill[seq] + token.len > length) {
                fprintf(stderr, "Sequence %d is larger than specified\n", seq);
                return false;
            }
            memcpy(alignmentData->seqRows[seq] + fill[seq], token.lexeme, token.len);
            fill[seq] += static_cast<int>(token.len);
            get_token(&token);
            if (token.tokenType == ELL_TOKEN_WHITESPACE)
                get_token(&token);
            if (token.tokenType == ELL_TOKEN_STRING)
                continue;
            if (token.tokenType == ELL_TOKEN_NEWLINE) {
                line++;
                break;
            }
            if (token.tokenType == ELL_TOKEN_EOF)
                goto done;
            return false;
        }
    }
done:
    // Catches text that ended early: each sequence must have a name and its full length.
    for (int i = 1; i <= count; i++)
        if (fill[i] != length || !alignmentData->seqNames[i])
            return false;
    return true;
}

} // namespace

ellAlignmentData *ellParsePHYLIPString(const char *rawdata, long filesize) {
    int sequenceCount = 0, sequenceLength = 0;
    init_lexan(rawdata, filesize);
    if (!read_phylip_header(&sequenceCount, &sequenceLength)) {
        fprintf(stderr, "Error while parsing PHYLIP header (number of taxa and sequence length)\n");
        errno = EIO;
        return nullptr;
    }
    // The header numbers are read before the lexer table is changed. The table is restored before
    // the outcome is tested, so a failed parse puts it back as well.
    lex_table_amend_phylip();
    ellAlignmentData *alignmentData = ellInitAlignmentData(sequenceCount, sequenceLength);
    int *fill = static_cast<int *>(calloc(sequenceCount + 1, sizeof(int)));
    const bool ok = alignmentData && fill && read_phylip_body(alignmentData, fill);
    free(fill);
    lex_table_restore();
    if (!ok) {
        ellAlignmentDataDestroy(alignmentData);
        // Set after the record is destroyed, so that the cleanup cannot overwrite the error code.
        errno = ENXIO;
        return nullptr;
    }
    // Each column counts once until ellAlignmentRemoveDups merges equal ones. The caller owns the
    // returned record and releases it with ellAlignmentDataDestroy.
    alignmentData->columnWeights = static_cast<int *>(malloc(sequenceLength * sizeof(int)));
    for (int i = 0; i < sequenceLength; i++)
        alignmentData->columnWeights[i] = 1;
    return alignmentData;
}

// ---------------------------------------------------------------------------------------
// FASTA
// ---------------------------------------------------------------------------------------

namespace {

// One pass over FASTA text: counts the entries and checks their lengths; with a record, also
// copies names and sequences into it.
bool read_fasta_entries(int *sequenceCount, int *sequenceLength, ellAlignmentData *alignmentData) {
    lexToken token;
    int count = 0, length = -1;
    get_token(&token);
    skip_whitespace_and_newlines(token);
    while (token.tokenType != ELL_TOKEN_EOF) {
        if (token.tokenType != ELL_TOKEN_STRING || token.len < 2 || token.lexeme[0] != '>')
            return false;
        // Kept as a copy because the next get_token call overwrites token, while the name is
        // stored only after its sequence has been checked.
        const lexToken name = token;
        get_token(&token);
        skip_whitespace_and_newlines(token);
        if (token.tokenType != ELL_TOKEN_STRING && token.tokenType != ELL_TOKEN_NUMBER)
            return false;
        // The first sequence sets the length and the others must match it; -1 means none has been
        // read yet.
        if (length == -1)
            length = static_cast<int>(token.len);
        else if (length != token.len)
            return false;
        count++;
        if (alignmentData) {
            // Skips the leading '>' of the name token.
            alignmentData->seqNames[count] = my_strndup(name.lexeme + 1, name.len - 1);
            memcpy(alignmentData->seqRows[count], token.lexeme, token.len);
        }
        get_token(&token);
        skip_whitespace_and_newlines(token);
    }
    *sequenceCount = count;
    *sequenceLength = length;
    return count > 0;
}

// The number and length of the sequences are not stated in the text, so a first pass checks and
// counts, the record is allocated to that size, and a second pass fills it.
ellAlignmentData *parse_fasta_text(const char *text, long n) {
    int sequenceCount = 0, sequenceLength = 0;
    lex_table_amend_fasta();
    init_lexan(text, n);
    if (!read_fasta_entries(&sequenceCount, &sequenceLength, nullptr)) {
        lex_table_restore();
        errno = E2BIG;
        return nullptr;
    }
    ellAlignmentData *alignmentData = ellInitAlignmentData(sequenceCount, sequenceLength);
    printf("\n---------------\n\n");
    // Puts the lexer back at the start of the text for the second pass.
    init_lexan(text, n);
    read_fasta_entries(&sequenceCount, &sequenceLength, alignmentData);
    lex_table_restore();
    alignmentData->columnWeights = static_cast<int *>(malloc(sequenceLength * sizeof(int)));
    for (int i = 0; i < sequenceLength; i++)
        alignmentData->columnWeights[i] = 1;
    return alignmentData;
}

} // namespace

// A null result comes with an errno that tells the cases apart: ENOENT for an unknown format,
// EPERM when the file could not be read, otherwise the value set by the parser.
ellAlignmentData *ellParseAlignmentFile(int fileFormat, const char *filename) {
    if (fileFormat != ELL_FORMAT_PHYLIP && fileFormat != ELL_FORMAT_FASTA) {
        errno = ENOENT;
        return nullptr;
    }
    long n = 0;
    char *rawdata = ellReadFile(filename, &n);
    if (!rawdata) {
        errno = EPERM;
        return nullptr;
    }
    ellAlignmentData *alignmentData =
        (fileFormat == ELL_FORMAT_PHYLIP) ? ellParsePHYLIPString(rawdata, n) : parse_fasta_text(rawdata, n);
    // The text can go now, since names and sequences were copied into the record.
    free(rawdata);
    return alignmentData;
}

void ellAlignmentDataDumpConsole(ellAlignmentData *alignmentData) {
    printf("%d %d\n", alignmentData->seqCount, alignmentData->seqLength);
    for (int i = 1; i <= alignmentData->seqCount; i++)
        printf("%s %s\n", alignmentData->seqNames[i], alignmentData->seqRows[i]);
}

// Returns 1 on success and 0 on failure. After a failed write the loop stops, but the file is
// still closed.
int ellAlignmentDataDumpFile(ellAlignmentData *alignmentData, int fileFormat, const char *filename) {
    if (fileFormat != ELL_FORMAT_PHYLIP && fileFormat != ELL_FORMAT_FASTA)
        return 0;
    FILE *fp = fopen(filename, "wb");
    if (!fp)
        return 0;
    bool ok = true;
    if (fileFormat == ELL_FORMAT_PHYLIP)
        ok = fprintf(fp, "%d %d\n", alignmentData->seqCount, alignmentData->seqLength) > 0;
    for (int i = 1; ok && i <= alignmentData->seqCount; i++) {
        if (fileFormat == ELL_FORMAT_PHYLIP)
            ok = fprintf(fp, "%s %s\n", alignmentData->seqNames[i], alignmentData->seqRows[i]) > 0;
        else
            ok = fprintf(fp, ">%s\n%s\n", alignmentData->seqNames[i], alignmentData->seqRows[i]) > 0;
    }
    // Buffered output may fail only when it is flushed on closing, so the result of fclose counts
    // too. It stands first in the expression so that the file is closed even when ok is false.
    ok = (fclose(fp) == 0) && ok;
    return ok ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Multikey quicksort of strings (three-way radix quicksort)
// ---------------------------------------------------------------------------------------

namespace {

// Moves string and index together, so idx[k] keeps naming the original place of x[k].
inline void swap_entries(char **x, int *idx, int a, int b) {
    char *t = x[a];
    x[a] = x[b];
    x[b] = t;
    const int i = idx[a];
    idx[a] = idx[b];
    idx[b] = i;
}

inline void swap_ranges(char **x, int *idx, int a, int b, int n) {
    for (int k = 0; k < n; k++)
        swap_entries(x, idx, a + k, b + k);
}

// The cast makes the order the same on platforms where plain char is signed and where it is not.
inline int key(char **x, int i, int depth) { return static_cast<signed char>(x[i][depth]); }

// Pivot positions. The sorted order does not depend on them; drawing them from a stream of
// the sort's own rather than the process-wide rand keeps alignments loaded on several threads
// at once from sharing any state.
struct pivot_stream {
    // The fixed start makes equal input give the same permutation on each run, including the order
    // among equal strings.
    uint32_t state = 12345u;
    int next(int n) {
        state = state * 1664525u + 1013904223u;
        // Scales the 32-bit state to 0..n-1 by taking the upper half of the product: a state of
        // 2^31 with n = 10 gives 5.
        return static_cast<int>((static_cast<uint64_t>(state) * static_cast<uint64_t>(n)) >> 32);
    }
};

// Sorts n strings that already agree in their first depth characters. Partitioning by the
// character at depth gathers entries equal to the pivot at both ends, smaller ones in [a, b) and
// larger ones in (c, d]. The equal entries are then swapped to the middle and the three parts are
// sorted on their own.
void ssort1(char **x, int *idx, int n, int depth, pivot_stream &pivots) {
    while (n > 1) {
        swap_entries(x, idx, 0, pivots.next(n));
        const int v = key(x, 0, depth);
        int a = 1, b = 1, c = n - 1, d = n - 1;
        for (;;) {
            int r;
            while (b <= c && (r = key(x, b, depth) - v) <= 0) {
                if (r == 0)
                    swap_entries(x, idx, a++, b);
                b++;
            }
            while (b <= c && (r = key(x, c, depth) - v) >= 0) {
                if (r == 0)
                    swap_entries(x, idx, c, d--);
                c--;
            }
            if (b > c)
                break;
            swap_entries(x, idx, b++, c--);
        }
        // Swapping the shorter of the two neighbouring ranges is enough. With a = 2 equal entries
        // before 3 smaller ones (b = 5), positions 0-1 trade with 3-4, leaving the smaller entries
        // in 0-2 and the equal ones in 3-4.
        int r = (a < b - a) ? a : b - a;
        swap_ranges(x, idx, 0, b - r, r);
        r = (d - c < n - d - 1) ? d - c : n - d - 1;
        swap_ranges(x, idx, b, n - r, r);
        // below the pivot, same depth
        r = b - a;
        ssort1(x, idx, r, depth, pivots);
        // equal to the pivot, next depth unless the pivot character ended the strings
        if (key(x, r, depth) != 0)
            ssort1(x + r, idx + r, a + n - d - 1, depth + 1, pivots);
        // above the pivot, same depth
        r = d - c;
        // The larger part is handled by going round the loop again instead of by a third recursive
        // call.
        x += n - r;
        idx += n - r;
        n = r;
    }
}

} // namespace

// Sorts x in place and returns the original positions, which the caller must free: "b", "a"
// becomes "a", "b" with indices 1, 0. An empty input still gets an allocated array.
int *ellssort1main(char **x, int n) {
    int *idx = static_cast<int *>(malloc((n > 0 ? n : 1) * sizeof(int)));
    for (int i = 0; i < n; i++)
        idx[i] = i;
    pivot_stream pivots;
    ssort1(x, idx, n, 0, pivots);
    return idx;
}

// ---------------------------------------------------------------------------------------
// Identical columns
// ---------------------------------------------------------------------------------------

void ellAlignmentRemoveDups(ellAlignmentData *alignmentData, partitionList *pr) {
    // Turns each column into a string, sorts the strings within each partition so that equal ones
    // become neighbours, and keeps one of each with its count as weight. Rows ACA and GTG have
    // columns AG, CT, AG; they become AC and GT with weights 2 and 1. Columns end up in sorted
    // order, not in their original one. The partitions must cover the alignment without gaps or
    // overlaps, as columns is filled only through them but freed over the full length.
    const int rows = alignmentData->seqCount;
    const int length = alignmentData->seqLength;
    // per column of the alignment: its text, and per sorted position whether it repeats the one before
    char **columns = static_cast<char **>(malloc((length > 0 ? length : 1) * sizeof(char *)));
    char **sorted = static_cast<char **>(malloc((length > 0 ? length : 1) * sizeof(char *)));
    char *duplicate = static_cast<char *>(calloc(length > 0 ? length : 1, 1));
    int duplicates = 0;

    for (int p = 0; p < pr->numberOfPartitions; p++) {
        PartitionData *partition = pr->partitionData[p];
        const int lower = partition->lower, width = partition->upper - partition->lower;
        for (int j = 0; j < width; j++) {
            char *column = static_cast<char *>(malloc(rows + 1));
            for (int i = 0; i < rows; i++)
                column[i] = static_cast<char>(alignmentData->seqRows[i + 1][lower + j]);
            // Both the sort and strcmp rely on this terminator.
            column[rows] = '\0';
            columns[lower + j] = column;
            sorted[lower + j] = column;
        }
        // The returned permutation is not needed, only the reordered pointers are.
        free(ellssort1main(sorted + lower, width));
        // Starting at 1 means that the first column of a partition is never marked, so equal
        // columns in different partitions stay apart.
        for (int j = 1; j < width; j++)
            if (!strcmp(sorted[lower + j], sorted[lower + j - 1])) {
                duplicate[lower + j] = 1;
                duplicates++;
            }
    }

    const int newLength = length - duplicates;
    unsigned char *block = static_cast<unsigned char *>(malloc(static_cast<size_t>(rows) * (newLength + 1)));
    int *weights = static_cast<int *>(malloc((newLength > 0 ? newLength : 1) * sizeof(int)));
    for (int i = 0; i < rows; i++)
        block[static_cast<size_t>(i) * (newLength + 1) + newLength] = 0;

    int written = 0;
    for (int p = 0; p < pr->numberOfPartitions; p++) {
        PartitionData *partition = pr->partitionData[p];
        const int lower = partition->lower, width = partition->upper - partition->lower;
        const int newLower = written;
        for (int j = 0; j < width; j++) {
            if (duplicate[lower + j]) {
                // The column written last is the one this repeats: duplicates follow their first
                // copy directly, and that copy lies in the same partition.
                weights[written - 1]++;
                continue;
            }
            const char *column = sorted[lower + j];
            for (int i = 0; i < rows; i++)
                block[static_cast<size_t>(i) * (newLength + 1) + written] = static_cast<unsigned char>(column[i]);
            // Counting starts from 1 whatever columnWeights held before, so weights from an
            // earlier merge are not carried over.
            weights[written] = 1;
            written++;
        }
        // The bounds now refer to the shortened alignment, with upper still exclusive. Partitions
        // [0, 3) and [3, 6) with one duplicate in the first become [0, 2) and [2, 5).
        partition->lower = newLower;
        partition->upper = written;
        partition->width = written - newLower;
    }

    for (int j = 0; j < length; j++)
        free(columns[j]);
    free(columns);
    free(sorted);
    free(duplicate);

    // The old block must be released before row 1 is pointed at the new one, as this is the
    // pointer that owns it.
    free(alignmentData->seqRows[1]);
    for (int i = 0; i < rows; i++)
        alignmentData->seqRows[i + 1] = block + static_cast<size_t>(i) * (newLength + 1);
    free(alignmentData->columnWeights);
    alignmentData->columnWeights = weights;
    // initialLength is left alone and still tells the number of columns before merging.
    alignmentData->seqLength = newLength;
}
