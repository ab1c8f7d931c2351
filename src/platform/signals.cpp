#include "platform/signals.h"

#include <signal.h>

#include <atomic>
#include <initializer_list>

namespace {

// Touched by the signal handler: lock-free atomics only.
std::atomic<int> g_pending{0};
std::atomic<int> g_disabled{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_interrupt(int) {
    if (g_disabled.load() != 0) return;
    int expected = 0;
    g_pending.compare_exchange_strong(expected, 1);
}

}  // namespace

void plat_break_install() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A request to end the run from outside is handled as Ctrl+C.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    // A closed pipe and a file-size limit become ordinary write errors.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

bool plat_break_pending() {
    return g_pending.load() != 0;
}

void plat_break_enable() {
    g_pending.store(0);
    g_disabled.store(0);
}

void plat_break_disable() {
    // Refuse first, so a request arriving in between cannot stay behind.
    g_disabled.store(1);
    g_pending.store(0);
}
