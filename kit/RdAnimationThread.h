#pragma once
// Runs the cross-fade of an animated picture button on a thread of its own. The window thread hands it the
// two compositions while the thread is idle; each blended frame goes back to the window thread to be shown.
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "ui/Thread.h"

// Each colour and alpha byte becomes (255 - a) * from / 255 + a * to / 255; a is 0..255.
QImage BlendImages(const QImage& from, const QImage& to, int a);

class TRdAnimationThread : public platform::ui::Thread {
public:
    enum Status { Idle = 0, StartRequested = 1, Running = 2, StopRequested = 3, End = 4 };

    // `show` receives each frame on the window thread.
    explicit TRdAnimationThread(std::function<void(const QImage&)> show);
    ~TRdAnimationThread() override;

    int Status() const { return m_nStatus.load(); }
    // Stops a running fade and waits until the thread is idle, at most `timeout`; false when it did not
    // answer in time (the caller then shows its picture without a fade).
    bool StopAndWaitIdle(std::chrono::milliseconds timeout);
    // Hands over a fade; only while idle.
    void StartFade(const QImage& from, const QImage& to, int start, int end, int param);
    // Ends the thread for good and joins it.
    void Shutdown();

    bool m_bSpeedAdd = true;

protected:
    void Execute() override;

private:
    void setStatus(int s);
    bool transition(int from, int to);
    std::atomic<int> m_nStatus{Idle};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QImage m_PngFrom, m_PngTo;
    int m_nAnimationStart = 0, m_nAnimationEnd = 64, m_nAnimationParam = 4;
    std::function<void(const QImage&)> m_show;
    // Frames wait in the window thread's event queue; each carries the number of the fade it belongs to
    // and is dropped once a stop has moved this on, so a stale frame never covers a newer picture.
    std::shared_ptr<std::atomic<unsigned>> m_fadeNumber = std::make_shared<std::atomic<unsigned>>(0);
};
