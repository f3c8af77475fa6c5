#include "ui/TerminationSignals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <iterator>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

namespace platform::ui {

namespace {

int g_pipe[2] = {-1, -1};

// A kill or a log-out, Ctrl+C, and the closing of the terminal the program was started from.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Those this program listens to: one it was started with ignored (nohup, a script's background job) stays so.
bool g_listening[std::size(kSignals)] = {};

void onSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Async-signal-safe: one byte into a non-blocking pipe; a full pipe already holds a signal.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void closeOnTerminationSignals() {
    if (g_pipe[0] >= 0 || !QCoreApplication::instance()) return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char number = 0;
        if (::read(g_pipe[0], &number, 1) != 1) return;
        struct sigaction plain{};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i)
            if (g_listening[i]) ::sigaction(kSignals[i], &plain, nullptr);
        // An exit asked for before the main loop runs (a signal read while the window is still being made)
        // would be forgotten when that loop starts; asking again until a loop ends reaches it.
        const int code = 128 + number;
        auto* again = new QTimer(QCoreApplication::instance());
        QObject::connect(again, &QTimer::timeout, again, [code] { QCoreApplication::exit(code); });
        again->start(20);
        QCoreApplication::exit(code);
    });
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction before{};
        if (::sigaction(kSignals[i], nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        g_listening[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

} // namespace platform::ui
