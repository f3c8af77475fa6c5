/*
 * Blends two images frame by frame on a worker thread and hands each frame to a callback. Every
 * status change goes through m_nStatus under m_mutex with m_changed notified, so both the worker
 * waiting in Execute and the window thread in StopAndWaitIdle see it. StartFade hands over work
 * only in Idle. m_fadeNumber tags queued frames, so after a stop the older frames are dropped.
 */
#include "RdAnimationThread.h"

QImage BlendImages(const QImage& from, const QImage& to, int a) {
    a = std::clamp(a, 0, 255);
    QImage f = from.convertToFormat(QImage::Format_ARGB32);
    const QImage t = to.convertToFormat(QImage::Format_ARGB32).scaled(f.size());
    for (int y = 0; y < f.height(); ++y) {
        uchar* d = f.scanLine(y);
        const uchar* s = t.constScanLine(y);
        // Works byte by byte across all four channels; with a = 128, the bytes 200 and 0 give 127
        // × 200 / 255 = 99 plus 0.
        for (int i = 0; i < f.width() * 4; ++i) d[i] = uchar((255 - a) * d[i] / 255 + a * s[i] / 255);
    }
    return f;
}

TRdAnimationThread::TRdAnimationThread(std::function<void(const QImage&)> show) : m_show(std::move(show)) {}

TRdAnimationThread::~TRdAnimationThread() { Shutdown(); }

bool TRdAnimationThread::transition(int from, int to) {
    bool done;
    {
        std::lock_guard lock(m_mutex);
        // The exchange happens under the mutex, so a waiter between its predicate check and its
        // sleep cannot miss the notification.
        done = m_nStatus.compare_exchange_strong(from, to);
    }
    if (done) m_changed.notify_all();
    return done;
}

void TRdAnimationThread::setStatus(int s) {
    {
        std::lock_guard lock(m_mutex);
        m_nStatus.exchange(s);
    }
    m_changed.notify_all();
}

void TRdAnimationThread::Shutdown() {
    setStatus(End);
    Terminate();
    WaitFor();
}

bool TRdAnimationThread::StopAndWaitIdle(std::chrono::milliseconds timeout) {
    if (!Started()) return true;
    // Withdraws a fade still waiting to start as well as a running one.
    if (!transition(Running, StopRequested)) transition(StartRequested, StopRequested);
    bool idle;
    {
        std::unique_lock lock(m_mutex);
        idle = m_changed.wait_for(lock, timeout, [&] { return m_nStatus.load() == Idle; });
    }
    // After the wait: every frame of the stopped fade, also one a late thread still makes, is stale.
    ++*m_fadeNumber;
    return idle;
}

void TRdAnimationThread::StartFade(const QImage& from, const QImage& to, int start, int end, int param) {
    {
        std::lock_guard lock(m_mutex);
        if (m_nStatus.load() != Idle) return;
        // Deep copies: the thread reads them while the window thread goes on with its own.
        m_PngFrom = from.copy();
        m_PngTo = to.copy();
        m_nAnimationStart = start;
        m_nAnimationEnd = end;
        m_nAnimationParam = param;
        m_nStatus.exchange(StartRequested);
    }
    m_changed.notify_all();
}

void TRdAnimationThread::Execute() {
    while (m_nStatus.load() != End && !Terminated()) {
        if (transition(StartRequested, Running)) {
            QImage from, to;
            int start, end, param;
            unsigned number;
            {
                std::lock_guard lock(m_mutex);
                number = m_fadeNumber->load();
                from = m_PngFrom;
                to = m_PngTo;
                start = m_nAnimationStart;
                end = m_nAnimationEnd;
                param = m_nAnimationParam;
            }
            // With the defaults (0, 64, 4), steps 0 to 32 give alphas 0, 8, … 248 and then 255,
            // the last one clipped from 256.
            for (int step = start; step <= end / 2; ++step) {
                // Checked before every frame, so a stop takes effect within one blend.
                if (m_nStatus.load() != Running) break;
                const QImage frame = BlendImages(from, to, std::min(255, 2 * step * param));
                if (m_show)
                    Queue([show = m_show, frame, number, current = m_fadeNumber] {
                        if (current->load() == number) show(frame);
                    });
            }
            if (!transition(Running, Idle)) transition(StopRequested, Idle);
        }
        // Also settles a stop that was requested while no fade ran, so StopAndWaitIdle sees Idle.
        transition(StopRequested, Idle);
        std::unique_lock lock(m_mutex);
        // The 10 ms limit lets the loop notice Terminated() even without a status change.
        m_changed.wait_for(lock, std::chrono::milliseconds(10), [&] {
            const int s = m_nStatus.load();
            return s == StartRequested || s == StopRequested || s == End;
        });
    }
}
