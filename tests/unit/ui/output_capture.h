// Standard output moved onto a pipe (redirected output) or a pseudo-terminal
// of a chosen width for the life of the object, with the console and the
// notification state restarted so that they see it. The test framework's own
// reports (through stdio) keep going to the real standard output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "runtime/console.h"
#include "ui/notify.h"

class OutputCapture {
  public:
    enum Kind { pipe_output, terminal };

    explicit OutputCapture(Kind kind, int columns = 80) {
        fflush(stdout);
        saved_ = dup(1);
        reports_ = fdopen(dup(saved_), "w");
        if (reports_ == nullptr) abort();
        original_stdout_ = stdout;
        stdout = reports_;
        int target = -1;
        if (kind == terminal) {
            read_fd_ = posix_openpt(O_RDWR | O_NOCTTY);
            if (read_fd_ < 0 || grantpt(read_fd_) != 0 || unlockpt(read_fd_) != 0) abort();
            target = open(ptsname(read_fd_), O_RDWR | O_NOCTTY);
            if (target < 0) abort();
            termios mode{};
            tcgetattr(target, &mode);
            mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // bytes pass unchanged
            tcsetattr(target, TCSANOW, &mode);
            winsize size{};
            size.ws_col = static_cast<unsigned short>(columns);
            size.ws_row = 25;
            ioctl(target, TIOCSWINSZ, &size);
        } else {
            int fds[2];
            if (pipe(fds) != 0) abort();
            read_fd_ = fds[0];
            target = fds[1];
        }
        dup2(target, 1);
        close(target);
        restart();
    }
    ~OutputCapture() {
        coutput_done();
        fflush(stdout);
        stdout = original_stdout_;
        fclose(reports_);
        dup2(saved_, 1);
        close(saved_);
        close(read_fd_);
        restart();
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Everything written since the last call.
    std::string take() {
        std::string got;
        for (;;) {
            pollfd p{read_fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) return got;
            char buf[4096];
            const ssize_t n = read(read_fd_, buf, sizeof buf);
            if (n <= 0) return got;
            got.append(buf, static_cast<size_t>(n));
        }
    }

  private:
    static void restart() {
        coutput_done();
        coutput_init();
        notify_done();
        notify_init();
    }
    int saved_ = -1;
    int read_fd_ = -1;
    FILE* reports_ = nullptr;
    FILE* original_stdout_ = nullptr;
};
