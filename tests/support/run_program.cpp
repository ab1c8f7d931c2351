/*
 * Starts a program in a child process and gathers its output and exit status for a test. The
 * constructor forks, with the child on a pseudo-terminal or on three pipes, and each later read
 * goes through pump(), which appends to the shared result_ and marks a finished stream by setting
 * its descriptor to -1. wait_for() and finish() loop on pump() until their condition or deadline
 * is met. finish() reaps the child and gives up pid_, so signals must be sent before it; the
 * destructor kills and reaps a child that was never finished. run_program() wraps this for runs
 * that need no interaction.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/nuxtest.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real directory name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
    fs::create_directories(fs::path(file(name)).parent_path());
    std::ofstream(file(name), std::ios::binary) << content;
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string nux32_path() {
#ifdef NUX32_PATH
    return NUX32_PATH;
#else
    return "nux32";
#endif
}

std::string test_program_path(const std::string& name) {
#ifdef NUX_TEST_PROGRAM_DIR
    return std::string(NUX_TEST_PROGRAM_DIR) + "/" + name;
#else
    return name;
#endif
}

namespace {

[[noreturn]] void exec_child(const std::string& exe, const std::vector<std::string>& args,
                             const std::string& dir, const RunOptions& options) {
    // Runs in the child only. It leaves by _exit, which skips the exit handlers and stdio buffers
    // copied from the test process. Changing directory first means that a relative exe is resolved
    // against dir; execv does not search PATH.
    if (chdir(dir.c_str()) != 0) _exit(127);
    // Removal comes before setting, so a name in both lists ends up set.
    for (const auto& name : options.unset_env) unsetenv(name.c_str());
    for (const auto& [key, value] : options.env) setenv(key.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // An ignored signal stays ignored across exec; the default is restored so that SIGINT can end
    // the program.
    signal(SIGINT, SIG_DFL);
    execv(exe.c_str(), argv.data());
    _exit(127);
}

}  // namespace

Program::Program(const std::string& exe, const std::vector<std::string>& args,
                 const std::string& dir, const RunOptions& options)
    : pty_(options.use_pty), timeout_(options.timeout) {
    if (pty_) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = static_cast<unsigned short>(options.pty_columns);
        int master = -1;
        pid_ = forkpty(&master, nullptr, nullptr, &size);
        if (pid_ < 0) throw std::runtime_error("forkpty failed");
        if (pid_ == 0) exec_child(exe, args, dir, options);
        // One descriptor serves both directions and err_fd_ stays -1. The other methods compare
        // in_fd_ with out_fd_ to avoid closing it twice.
        out_fd_ = in_fd_ = master;
        if (!options.input.empty()) type(options.input);
        return;
    }
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must not keep in[1], or it would hold its own stdin open and never see end of
        // input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        exec_child(exe, args, dir, options);
    }
    // The parent drops the child's ends; while it held a write end of out or err, reading would
    // never reach end of output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_fd_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
    // With SIGPIPE ignored, writing to a program that has already exited returns an error, which
    // ends the loop in type(), instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
    if (!options.input.empty()) type(options.input);
    close(in_fd_);
    in_fd_ = -1;
}

Program::~Program() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
    if (in_fd_ >= 0 && in_fd_ != out_fd_) close(in_fd_);
}

void Program::type(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the loop continues from done; an error ends
        // it silently.
        ssize_t n = ::write(in_fd_, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

void Program::send_signal(int sig) { kill(pid_, sig); }

// Reads whatever is available within timeout_ms into the result.
void Program::pump(int timeout_ms) {
    pollfd fds[2];
    int count = 0;
    if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
    if (count == 0) return;
    if (poll(fds, count, timeout_ms) <= 0) return;
    for (int i = 0; i < count; ++i) {
        // POLLHUP and POLLERR also lead to a read, since only its result tells remaining output
        // from the end. Each call takes at most 4096 bytes per stream.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        std::string& target = fds[i].fd == out_fd_ ? result_.out : result_.err;
        if (n > 0) {
            target.append(buf, static_cast<size_t>(n));
        } else {
            close(fds[i].fd);  // end of output (EIO on a pty whose child is gone)
            if (fds[i].fd == out_fd_) {
                if (in_fd_ == out_fd_) in_fd_ = -1;
                out_fd_ = -1;
            } else {
                err_fd_ = -1;
            }
        }
    }
}

bool Program::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Searches all output since the start, so text that has already arrived matches at once, even
    // after the deadline.
    while (result_.out.find(text) == std::string::npos) {
        if (out_fd_ < 0 || std::chrono::steady_clock::now() >= end) return false;
        pump(50);
    }
    return true;
}

RunResult Program::finish() {
    if (in_fd_ >= 0 && in_fd_ != out_fd_) {
        close(in_fd_);
        in_fd_ = -1;
    }
    const auto end = std::chrono::steady_clock::now() + timeout_;
    while ((out_fd_ >= 0 || err_fd_ >= 0) && std::chrono::steady_clock::now() < end) pump(50);
    int status = 0;
    // A stream still open here means the deadline passed. Without the kill, waitpid could block;
    // the result then normally shows SIGKILL and exit_code -1.
    if (out_fd_ >= 0 || err_fd_ >= 0) kill(pid_, SIGKILL);  // timed out
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    return result_;
}

RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      RunOptions options, const std::string& dir) {
    if (dir.empty()) {
        TempDir temp;
        // The inner call finishes before temp is destroyed, so the directory lasts for the whole
        // run and is gone on return.
        return run_program(exe, args, std::move(options), temp.path());
    }
    const bool unset = std::find(options.unset_env.begin(), options.unset_env.end(), "NUX_CFG_FILE") !=
                       options.unset_env.end();
    if (!options.env.count("NUX_CFG_FILE") && !unset) {
        // A configuration of defaults, so runs are free of the missing-file warning.
        const std::string cfg = dir + "/nux.cfg";
        // An existing nux.cfg is kept, so a test can write its own into dir before the run.
        if (!fs::exists(cfg)) std::ofstream(cfg, std::ios::binary) << "; test defaults\r\n";
        options.env["NUX_CFG_FILE"] = cfg;
    }
    Program program(exe, args, dir, options);
    return program.finish();
}

RunResult run_nux(const std::vector<std::string>& args, RunOptions options, const std::string& dir) {
    return run_program(nux32_path(), args, std::move(options), dir);
}
