#include "fileio/stop_signals.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <mutex>

#include <pthread.h>
#include <unistd.h>

namespace {

constexpr std::array kStopSignals { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

// The rewrites running, and the signal that ends the process once none is (0 for none). The
// handlers read and write only these.
std::atomic<int> g_rewrites { 0 };
std::atomic<int> g_pending { 0 };

// The handlers put in place for the rewrites, with what was there before them.
std::mutex g_handlersLock;
int g_holders = 0;
std::array<struct sigaction, kStopSignals.size()> g_previous {};
std::array<bool, kStopSignals.size()> g_installed {};

void EndNow(int signal)
{
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Inside a handler its own signal is blocked; let it through, to be taken at once.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
}

extern "C" void HoldStopSignal(int signal)
{
    EndProcessBySignal(signal);
}

bool IsHoldingHandler(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == HoldStopSignal;
}

void PutHandlersInPlace()
{
    std::lock_guard lock(g_handlersLock);
    if (g_holders++ > 0)
        return;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        g_installed[i] = false;
        struct sigaction now { };
        if (::sigaction(kStopSignals[i], nullptr, &now) != 0)
            continue;
        // A handler of the program's own, or an ignored signal, stays as it is.
        if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL)
            continue;
        struct sigaction holding { };
        holding.sa_handler = HoldStopSignal;
        sigemptyset(&holding.sa_mask);
        holding.sa_flags = SA_RESTART;
        g_installed[i] = ::sigaction(kStopSignals[i], &holding, &g_previous[i]) == 0;
    }
}

void TakeHandlersAway()
{
    std::lock_guard lock(g_handlersLock);
    if (--g_holders > 0)
        return;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        struct sigaction now { };
        if (g_installed[i] && ::sigaction(kStopSignals[i], nullptr, &now) == 0 && IsHoldingHandler(now))
            ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
}

} // namespace

void EndProcessBySignal(int signal)
{
    int none = 0;
    g_pending.compare_exchange_strong(none, signal);
    // A rewrite that begins after this look sees the pending signal and ends the process itself.
    if (g_rewrites.load() == 0)
        EndNow(g_pending.load());
}

StopSignalsHeld::StopSignalsHeld()
{
    PutHandlersInPlace();
    g_rewrites.fetch_add(1);
    if (g_pending.load() != 0) {
        // The process is ending: no rewrite begins now. The last one running ends it.
        if (g_rewrites.fetch_sub(1) == 1)
            EndNow(g_pending.load());
        for (;;)
            ::pause();
    }
}

StopSignalsHeld::~StopSignalsHeld()
{
    if (g_rewrites.fetch_sub(1) == 1 && g_pending.load() != 0)
        EndNow(g_pending.load());
    TakeHandlersAway();
}

bool RewritingInPlace()
{
    return g_rewrites.load() > 0;
}
