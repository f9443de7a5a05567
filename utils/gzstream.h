// Standard streams over zlib's gzip file interface. Input is transparent: a file that is not
// gzip-compressed is read byte for byte, so one reader serves plain and compressed files; a
// UTF-8 byte-order mark at the start of the data is skipped, since no input format of the
// program gives it a meaning. Input is text: a NUL byte in the data ends the run with an ERROR
// naming its file, line and column (see utils/textposition.h). Output is always gzip, compression level 1. Seeking is not
// supported.
//
// A damaged or cut-off compressed file ends its data early, as if the file had ended; zlib
// can tell only once the data have been read. Closing an input stream is therefore the check:
// a reader that has read to the end closes the stream and treats the bad bit as a read error,
// so that a truncated file never passes for shorter data.
#ifndef MORVANE_UTILS_GZSTREAM_H
#define MORVANE_UTILS_GZSTREAM_H

#include <cstdint>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

#include "utils/textposition.h"

// zlib's file handle, declared here so that callers need not include zlib.
struct gzFile_s;

class gzstreambuf : public std::streambuf {
public:
    gzstreambuf();
    ~gzstreambuf() override;

    bool is_open() const { return isOpen; }
    // Opens the file for input or for output (not both, never appending or at the end);
    // returns this buffer, or null on failure (also when already open).
    gzstreambuf *open(const char *name, std::ios_base::openmode open_mode, int compression_level);
    // Writes pending output and closes; null when not open or when zlib reports a failure,
    // which for input includes compressed data found damaged or cut off while reading.
    gzstreambuf *close();

    int overflow(int c = traits_type::eof()) override;
    int underflow() override;
    int sync() override;

    // On-disk size of a file opened for reading (0 until then).
    int64_t getCompressedLength() const { return compressedLength; }
    // On-disk bytes consumed by zlib, updated at each refill of the input buffer; readers of
    // large inputs use it with getCompressedLength() to drive a progress meter.
    int64_t getCompressedPosition() const { return compressedPosition; }
    // The most characters that a file opened for reading can deliver: its size when it is
    // plain, the most its compressed size can inflate to when it is gzip, -1 when it is no
    // regular file (a pipe). Readers refuse a declared count that their input cannot hold
    // before they allocate for it.
    int64_t getMaximumDataLength() const { return maximumDataLength; }

private:
    static const int bufferSize = 47 + 256;
    static const int putbackSize = 4;

    // Writes the pending output with one gzwrite; returns the count or end-of-file.
    int flush_buffer();

    gzFile_s *zfile;
    char dataBuffer[bufferSize];
    bool isOpen;
    std::ios_base::openmode openMode;
    int64_t compressedLength;
    int64_t compressedPosition;
    int64_t maximumDataLength;
    // No data handed out yet since the file was opened (a byte-order mark may follow).
    bool atDataStart;
    // A read failed or the compressed data were damaged.
    bool readFailed;
    // The file read, and where the data handed out so far end, to name a NUL byte.
    std::string inputName;
    TextPosition inputPosition;
};

class gzstreambase : virtual public std::ios {
public:
    gzstreambase();
    gzstreambase(const char *name, std::ios_base::openmode open_mode);
    ~gzstreambase() override;

    // Opens through the buffer (compression level 1); sets the bad bit on failure.
    void open(const char *name, std::ios_base::openmode open_mode);
    // Closes the buffer when open; sets the bad bit when closing fails, and for input also
    // when the data read were damaged or cut off.
    void close();
    bool is_open() const { return buf.is_open(); }
    gzstreambuf *rdbuf() { return &buf; }

protected:
    gzstreambuf buf;
};

// The named constructors open in their body: the standard stream base resets the state when
// it installs the buffer, which would hide a failed open made any earlier.
class igzstream : public gzstreambase, public std::istream {
public:
    igzstream() : gzstreambase(), std::istream(&buf) {}
    explicit igzstream(const char *name, std::ios_base::openmode open_mode = std::ios_base::in)
        : gzstreambase(), std::istream(&buf) {
        open(name, open_mode);
    }
    gzstreambuf *rdbuf() { return gzstreambase::rdbuf(); }
    void open(const char *name, std::ios_base::openmode open_mode = std::ios_base::in) {
        gzstreambase::open(name, open_mode);
    }
};

class ogzstream : public gzstreambase, public std::ostream {
public:
    ogzstream() : gzstreambase(), std::ostream(&buf) {}
    explicit ogzstream(const char *name, std::ios_base::openmode open_mode = std::ios_base::out)
        : gzstreambase(), std::ostream(&buf) {
        open(name, open_mode);
    }
    gzstreambuf *rdbuf() { return gzstreambase::rdbuf(); }
    void open(const char *name, std::ios_base::openmode open_mode = std::ios_base::out) {
        gzstreambase::open(name, open_mode);
    }
};

// Reads what its reader left of an input stream, closes it and tells whether the whole file was
// sound: false after a read error or for compressed data that are damaged or cut off. Since
// that shows only at the end of the data, a reader that stops once it has what it needs calls
// this too, and what it left is read and dropped.
bool finish_reading(igzstream &in);

// The whole content of a file, plain or gzip-compressed, read through igzstream. False when
// the file cannot be opened (then `opened`, when given, is false) or was not read soundly
// (finish_reading), in which case the text is what could be read.
bool read_whole_file(const std::string &name, std::string &text, bool *opened = nullptr);

#endif
