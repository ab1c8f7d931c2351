// Running the built programs from tests: in a fresh temporary directory, with
// a given argv, stdin and environment, through pipes or a pseudo-terminal.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

// A directory under $TMPDIR (or /tmp) removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

struct RunResult {
    std::string out;   // standard output (with a pty: everything the terminal received)
    std::string err;   // standard error (empty with a pty)
    int exit_code = -1;  // -1 when killed by a signal
    int signal = 0;
};

// Everything a run printed, standard output first.
inline std::string output_of(const RunResult& r) { return r.out + r.err; }

struct RunOptions {
    std::string input;                           // written to stdin, then closed
    std::map<std::string, std::string> env;      // added to (or replacing) the environment
    std::vector<std::string> unset_env;          // removed from it (NUX_CFG_FILE too: no default then)
    bool use_pty = false;                        // stdin, stdout and stderr on one terminal
    int pty_columns = 80;
    std::chrono::milliseconds timeout{20000};
};

// A started program. With a pty, the test can wait for output, type, and send signals.
class Program {
public:
    Program(const std::string& exe, const std::vector<std::string>& args,
            const std::string& dir, const RunOptions& options);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Waits until the output so far contains `text`; false on timeout or exit.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void type(const std::string& text);   // pty only
    void send_signal(int sig);
    RunResult finish();                   // closes input, collects output, waits
    pid_t pid() const { return pid_; }

private:
    void pump(int timeout_ms);
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1, in_fd_ = -1;
    bool pty_ = false;
    std::chrono::milliseconds timeout_;
    RunResult result_;
};

// Path of the built nux32 and of the test programs.
std::string nux32_path();
std::string test_program_path(const std::string& name);

// Runs nux32 in a fresh temporary directory (or `dir` when given) with
// NUX_CFG_FILE pointing to nux.cfg inside it, unless `options.env` sets it or
// `options.unset_env` removes it.
// A missing nux.cfg there is written as a comment line (all defaults).
RunResult run_nux(const std::vector<std::string>& args, RunOptions options = {},
                  const std::string& dir = "");
// The same for any executable.
RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      RunOptions options = {}, const std::string& dir = "");
