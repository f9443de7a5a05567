// Console and log streams. Once the log starts, standard output and standard error are
// re-routed through forwarding stream buffers that copy every character to the console and
// to the log file (the output prefix followed by ".log"), under the rules of the global
// verbosity and the MPI rank; every line on standard error then begins with "ERROR: ".
// cmust reaches console and log whatever the verbosity.
#ifndef MORVANE_UTILS_LOGSTREAM_H
#define MORVANE_UTILS_LOGSTREAM_H

#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>

// Forwards standard output: to the console at verbosity 1 to 4 on the master and 2 to 4 on
// other processes; to the log on the master at every verbosity unless the log is
// suppressed (--no-log, --no-outfiles).
class outstreambuf : public std::streambuf {
public:
    // Opens the log (master only, unless suppressed; failure ends the process with exit
    // code 2) and switches standard output to this buffer.
    outstreambuf *open(const char *file_name, std::ios_base::openmode mode = std::ios_base::out);
    bool is_open() const { return fout.is_open(); }
    // Switches standard output back to the console and closes the log file; returns null
    // when no log file was open.
    outstreambuf *close();
    // Stops writing to the log file (after it failed); the console goes on as before.
    void drop_log();
    ~outstreambuf() override;

    std::streambuf *get_cout_buf() const { return cout_buf; }
    std::filebuf *get_fout_buf() const { return fout_buf; }

protected:
    int overflow(int c) override;
    int sync() override;

private:
    std::ofstream fout;
    std::streambuf *cout_buf = nullptr;
    std::filebuf *fout_buf = nullptr;
    bool log_dropped = false;
};

// Forwards standard error to the console and, when a log is open, to the log; every line
// on both sides begins with "ERROR: ".
class errstreambuf : public std::streambuf {
public:
    // Sets the console and log buffers and the line-start flag.
    void init(std::streambuf *console, std::filebuf *log);
    std::streambuf *get_cerr_buf() const { return cerr_buf; }
    void drop_log();
    bool at_line_start() const { return new_line; }
    ~errstreambuf() override;

protected:
    int overflow(int c) override;
    // A piece of text goes to each side in one write, so that nothing written meanwhile by
    // another thread (standard output on the same pipe) falls inside its lines.
    std::streamsize xsputn(const char *text, std::streamsize count) override;
    int sync() override;

private:
    std::streambuf *cerr_buf = nullptr;
    std::filebuf *fout_buf = nullptr;
    bool new_line = false;
};

// Forwards to the console and to the log (when open) without any verbosity or rank test.
class muststreambuf : public std::streambuf {
public:
    void init(std::streambuf *console, std::filebuf *log);
    void drop_log();

protected:
    int overflow(int c) override;
    int sync() override;

private:
    std::streambuf *cout_buf = nullptr;
    std::filebuf *fout_buf = nullptr;
};

extern outstreambuf _out_buf;
extern errstreambuf _err_buf;
extern muststreambuf _must_buf;
extern std::ostream cmust;
// Name of the log file; set by the entry before startLogFile.
extern std::string _log_file;

// Opens _log_file (appending when resuming, else truncating) and routes standard output,
// standard error and cmust through the forwarding buffers.
void startLogFile(bool append_log = false);
// Switches standard output back to the console and closes the log.
void endLogFile();
// Whether standard output, once routed through the log, stands at the start of a line (also
// before anything was written): an error message must not continue a line of progress text.
bool outputAtLineStart();
// A write to the log failed (a full disk): every stream stops writing to the log and the run
// ends with "Cannot write to file " and the log's name, unless it is ending for another fatal
// error already, whose message then reaches the console alone. Reported once.
void report_log_write_failure();

#endif
