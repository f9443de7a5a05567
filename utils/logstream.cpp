// Console and log streams.
#include "utils/logstream.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <new>

#include "utils/morvaneerror.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

const char ERROR_PREFIX[] = "ERROR: ";
const std::streamsize ERROR_PREFIX_LENGTH = 7;

bool is_master() { return MPIHelper::getInstance().getProcessID() == 0; }

bool log_suppressed() { return (Params::getInstance().suppress_output_flags & 1) != 0; }

bool console_shows() { return verbose_mode > 0 && (is_master() || verbose_mode > 1); }

bool log_usable(std::filebuf *log) { return log != nullptr && log->is_open(); }

bool is_eof(int c) { return std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof()); }

// Whether the last character of standard output (or cmust) ended a line.
bool output_at_line_start = true;

} // namespace

bool outputAtLineStart() { return output_at_line_start; }

// ---------------------------------------------------------------------------------------
// Standard output
// ---------------------------------------------------------------------------------------

outstreambuf *outstreambuf::open(const char *file_name, std::ios_base::openmode mode) {
    if (!log_suppressed() && is_master()) {
        open_output_stream(fout, file_name, mode | std::ios_base::out);
        if (!fout.is_open())
            throw MorvaneError(std::string("Could not open ") + file_name + " for logging");
        fout_buf = fout.rdbuf();
    }
    if (std::cout.rdbuf() != this)
        cout_buf = std::cout.rdbuf();
    std::cout.rdbuf(this);
    return this;
}

outstreambuf *outstreambuf::close() {
    if (cout_buf && std::cout.rdbuf() == this)
        std::cout.rdbuf(cout_buf);
    if (!fout.is_open())
        return nullptr;
    // The log closes in the exit handler, where a failure can only be let go: a finished run
    // has flushed (and so checked) the log with its last line, a failed one is ending anyway.
    if (console_shows() && cout_buf)
        cout_buf->pubsync();
    fout.close();
    return this;
}

outstreambuf::~outstreambuf() { close(); }

void outstreambuf::drop_log() {
    log_dropped = true;
    fout_buf = nullptr;
}

int outstreambuf::overflow(int c) {
    if (is_eof(c))
        return traits_type::not_eof(c);
    output_at_line_start = c == '\n';
    // A console that takes no more text does not keep the text from the log.
    const bool console_failed =
        console_shows() && cout_buf && is_eof(cout_buf->sputc(static_cast<char>(c)));
    if (log_suppressed() || !is_master() || log_dropped)
        return console_failed ? traits_type::eof() : c;
    if (!log_usable(fout_buf))
        return traits_type::eof();
    if (is_eof(fout_buf->sputc(static_cast<char>(c)))) {
        report_log_write_failure();
        return console_failed ? traits_type::eof() : c;
    }
    return c;
}

int outstreambuf::sync() {
    if (console_shows() && cout_buf)
        cout_buf->pubsync();
    if (log_suppressed() || !is_master() || !log_usable(fout_buf))
        return 0;
    if (fout_buf->pubsync() != 0)
        report_log_write_failure();
    return 0;
}

// ---------------------------------------------------------------------------------------
// Standard error
// ---------------------------------------------------------------------------------------

void errstreambuf::init(std::streambuf *console, std::filebuf *log) {
    cerr_buf = console;
    fout_buf = log;
    new_line = true;
}

void errstreambuf::drop_log() { fout_buf = nullptr; }

errstreambuf::~errstreambuf() {
    if (cerr_buf && std::cerr.rdbuf() == this)
        std::cerr.rdbuf(cerr_buf);
}

int errstreambuf::overflow(int c) {
    if (is_eof(c))
        return traits_type::not_eof(c);
    if (!cerr_buf)
        return traits_type::eof();
    const bool ends_line = (c == '\n');
    if (new_line)
        cerr_buf->sputn(ERROR_PREFIX, ERROR_PREFIX_LENGTH);
    if (is_eof(cerr_buf->sputc(static_cast<char>(c)))) {
        new_line = ends_line;
        return traits_type::eof();
    }
    // Writes to a log that is not (or no longer) open are dropped.
    if (!log_usable(fout_buf)) {
        new_line = ends_line;
        return c;
    }
    const bool prefix_failed =
        new_line && fout_buf->sputn(ERROR_PREFIX, ERROR_PREFIX_LENGTH) != ERROR_PREFIX_LENGTH;
    new_line = ends_line;
    // the character is on the console: the message goes on there when the log fails
    if (prefix_failed || is_eof(fout_buf->sputc(static_cast<char>(c))))
        report_log_write_failure();
    return c;
}

std::streamsize errstreambuf::xsputn(const char *text, std::streamsize count) {
    if (!cerr_buf)
        return 0;
    std::string piece;
    bool ends_line = new_line;
    try {
        piece.reserve(static_cast<size_t>(count) + ERROR_PREFIX_LENGTH);
        for (std::streamsize i = 0; i < count; i++) {
            if (ends_line)
                piece.append(ERROR_PREFIX, ERROR_PREFIX_LENGTH);
            piece += text[i];
            ends_line = text[i] == '\n';
        }
    } catch (const std::bad_alloc &) {
        // no memory left for the piece (the report of an exhausted memory): one character at
        // a time
        return std::streambuf::xsputn(text, count);
    }
    const std::streamsize size = static_cast<std::streamsize>(piece.size());
    const bool console_failed = cerr_buf->sputn(piece.data(), size) != size;
    new_line = ends_line;
    if (console_failed)
        return 0;
    if (log_usable(fout_buf) && fout_buf->sputn(piece.data(), size) != size)
        report_log_write_failure();
    return count;
}

int errstreambuf::sync() {
    int result = cerr_buf ? cerr_buf->pubsync() : 0;
    if (log_usable(fout_buf) && fout_buf->pubsync() != 0)
        report_log_write_failure();
    return result;
}

// ---------------------------------------------------------------------------------------
// Console and log regardless of verbosity
// ---------------------------------------------------------------------------------------

void muststreambuf::init(std::streambuf *console, std::filebuf *log) {
    cout_buf = console;
    fout_buf = log;
}

void muststreambuf::drop_log() { fout_buf = nullptr; }

int muststreambuf::overflow(int c) {
    if (is_eof(c))
        return traits_type::not_eof(c);
    output_at_line_start = c == '\n';
    // Before the log starts, cmust writes to the console as it stands.
    std::streambuf *console = cout_buf ? cout_buf : std::cout.rdbuf();
    if (is_eof(console->sputc(static_cast<char>(c))))
        return traits_type::eof();
    if (log_usable(fout_buf) && is_eof(fout_buf->sputc(static_cast<char>(c))))
        report_log_write_failure();
    return c;
}

int muststreambuf::sync() {
    std::streambuf *console = cout_buf ? cout_buf : std::cout.rdbuf();
    int result = console->pubsync();
    if (log_usable(fout_buf) && fout_buf->pubsync() != 0)
        report_log_write_failure();
    return result;
}

// ---------------------------------------------------------------------------------------
// Globals, built in this order and destroyed in reverse order
// ---------------------------------------------------------------------------------------

outstreambuf _out_buf;
errstreambuf _err_buf;
muststreambuf _must_buf;
std::ostream cmust(&_must_buf);
std::string _log_file;

void startLogFile(bool append_log) {
    refuse_writing_input(_log_file);
    _out_buf.open(_log_file.c_str(), append_log ? std::ios_base::app : std::ios_base::trunc);
    std::streambuf *console_err = std::cerr.rdbuf();
    if (console_err == &_err_buf)  // started before: keep its console buffer
        console_err = _err_buf.get_cerr_buf();
    _err_buf.init(console_err, _out_buf.get_fout_buf());
    std::cerr.rdbuf(&_err_buf);
    _must_buf.init(_out_buf.get_cout_buf(), _out_buf.get_fout_buf());
}

void endLogFile() { _out_buf.close(); }

void report_log_write_failure() {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true))
        return;
    // The log is let go in every stream first, so that the message reaches the console and
    // no later text waits for a file that takes none.
    _out_buf.drop_log();
    _err_buf.drop_log();
    _must_buf.drop_log();
    std::cout.clear();
    std::cerr.clear();
    cmust.clear();
    // a failure while the process is already ending for another error leaves that error's
    // message to be told on the console
    if (fatal_error_in_progress())
        return;
    // (a warning cut off mid-line by the failure keeps its own line)
    if (std::cerr.rdbuf() == &_err_buf && !_err_buf.at_line_start())
        std::cerr << std::endl;
    outError("Cannot write to file ", _log_file);
}
