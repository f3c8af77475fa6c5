// The io loop of a Process: its thread reads the captured streams, writes the input, takes in what the
// reaper says and watches its deadlines, until the child is reaped.
#include "process/ProcessImpl.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace platform {

using namespace detail;

void Process::Impl::readSome(int& fd, std::string& target, bool& cut, size_t limit) {
    char buffer[65536];
    size_t total = 0;
    while (fd >= 0 && total < limit) {
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - total));
        if (n > 0) {
            const size_t got = static_cast<size_t>(n);
            total += got;
            if (cut) continue;
            std::lock_guard lock(mutex);
            const size_t room = keep - std::min(keep, target.size());
            target.append(buffer, std::min(got, room));
            if (got > room) cut = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        closeFd(fd);  // end of file or a read error
    }
}

void Process::Impl::writeInput() {
    while (inFd >= 0 && inputWritten < input.size()) {
        ssize_t n = ::write(inFd, input.data() + inputWritten, input.size() - inputWritten);
        if (n > 0) {
            inputWritten += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n < 0 && errno == EPIPE) {
            // The child closed its input; the SIGPIPE this raised is blocked in this thread: consume it.
            sigset_t pipeSet;
            sigemptyset(&pipeSet);
            sigaddset(&pipeSet, SIGPIPE);
            timespec zero{0, 0};
            ::sigtimedwait(&pipeSet, nullptr, &zero);
        }
        break;
    }
    closeFd(inFd);  // everything written (or the child stopped reading): the child sees end of file
}

size_t Process::Impl::available(int fd) {
    int n = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

void Process::Impl::finishProgram(const ExitStatus& ended) {
    readSome(outFd, out, outCut, available(outFd));
    readSome(errFd, err, errCut, available(errFd));
    handStreamsToReaper();
    closeFd(outFd);
    closeFd(errFd);
    closeFd(inFd);
    std::lock_guard lock(mutex);
    closeFd(programPidfd);  // under the lock: `terminate` looks at it
    if (finished) return;
    status = ended;
    // A child already on its way out when the signal came ended by itself.
    if (status.exited() || status.signal != SIGKILL) wasTerminated = false;
    finished = true;
    cv.notify_all();
}

void Process::Impl::handStreamsToReaper() {
    int fds[2];
    size_t count = 0;
    if (outFd >= 0) fds[count++] = outFd;
    if (errFd >= 0) fds[count++] = errFd;
    if (!viaReaper || reaperControl < 0 || count == 0) return;
    char byte = 'D';
    iovec part{&byte, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof fds)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
    while (::sendmsg(reaperControl, &message, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void Process::Impl::readReaper() {
    messages.read(reaperControl, [this](const int32_t* words) {
        if (words[0] == kReaperDone) toldDone = true;
        if (words[0] == kReaperProgramEnded) finishProgram(statusFromWait(words[1]));
    });
}

int Process::Impl::reaperTimers() {
    if (!viaReaper) return -1;
    std::optional<Clock::time_point> ordered;
    bool known = false;
    bool endedFirst = false;
    {
        std::lock_guard lock(mutex);
        ordered = endOrdered;
        known = finished;
        endedFirst = programEndedBeforeOrder;
    }
    if (known) programGone.reset();
    // Leftovers are warned when the program had ended before the order.
    const bool graceful = known || endedFirst || (programGone && (!ordered || *programGone <= *ordered));
    return deadlines.look(pid, pidfd, description, ordered, graceful, programGone);
}

ExitStatus Process::Impl::programStatusAtReaperEnd(const siginfo_t& info) {
    // A reaper that ended by itself, its tree gone, ends as its program ended (see reaper/ReaperMain.cpp).
    if (toldDone && !deadlines.forced()) return statusFrom(info);
    std::optional<Clock::time_point> ordered;
    bool endedFirst = false;
    {
        std::lock_guard lock(mutex);
        ordered = endOrdered;
        endedFirst = programEndedBeforeOrder;
    }
    // A program still running at a terminate was killed, by its reaper or by this side's walk.
    const bool ranAtTheOrder = ordered && !endedFirst && (!programGone || *programGone > *ordered);
    if (ranAtTheOrder) {
        ExitStatus killed;
        killed.kind = ExitStatus::Kind::Signaled;
        killed.code = -1;
        killed.signal = SIGKILL;
        return killed;
    }
    // Its end was seen (its pidfd) but never told, or its reaper ended before it: how it ended is not known.
    ExitStatus unknown;
    unknown.kind = ExitStatus::Kind::Unknown;
    unknown.code = -1;
    return unknown;
}

void Process::Impl::reap() {
    if (viaReaper && reaperControl >= 0) readReaper();  // what it said before it ended
    deadlines.finish();  // a walk of this side uses the reaper's number and pidfd
    siginfo_t info{};
    bool known = false;
    {
        // Reaped under the lock: until then `terminate` may still signal the child's group by its number.
        std::lock_guard lock(mutex);
        if (viaReaper) {
            info = reapReaper(pid);
        } else {
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
            }
        }
        reaped = true;
        known = finished;
    }
    if (viaReaper && !toldDone && !deadlines.forced()) noteReaperEndedEarly(description, info);
    if (!known) finishProgram(viaReaper ? programStatusAtReaperEnd(info) : statusFrom(info));
    std::lock_guard lock(mutex);
    cv.notify_all();
}

void Process::Impl::run() {
    // SIGPIPE is blocked meanwhile (run also on a caller's thread, when no thread could be had for it).
    struct PipeBlocked {
        sigset_t before;
        PipeBlocked() {
            sigset_t pipeSet;
            sigemptyset(&pipeSet);
            sigaddset(&pipeSet, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSet, &before);
        }
        ~PipeBlocked() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    } blocked;

    for (;;) {
        pollfd fds[7];
        nfds_t count = 0;
        int outIndex = -1, errIndex = -1, inIndex = -1, pidIndex = -1, controlIndex = -1, programIndex = -1,
            wakeIndex = -1;
        auto add = [&](int fd, short events, int& index) {
            if (fd < 0) return;
            index = static_cast<int>(count);
            fds[count++] = {fd, events, 0};
        };
        add(outFd, POLLIN, outIndex);
        add(errFd, POLLIN, errIndex);
        add(inFd, POLLOUT, inIndex);
        add(pidfd, POLLIN, pidIndex);
        add(reaperControl, POLLIN, controlIndex);
        if (!programGone) add(programPidfd, POLLIN, programIndex);
        add(wake, POLLIN, wakeIndex);
        // Without a pidfd the child's end is noticed by looking every few milliseconds.
        int timeout = reaperTimers();
        if (pidfd < 0 && (timeout < 0 || timeout > 20)) timeout = 20;
        int ready = ::poll(fds, count, timeout);
        if (handOver) return;
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            if (pidfd < 0 && exitedNoReap()) break;
            continue;
        }
        if (wakeIndex >= 0 && fds[wakeIndex].revents) {
            uint64_t n = 0;
            [[maybe_unused]] auto got = ::read(wake, &n, sizeof n);
        }
        if (outIndex >= 0 && fds[outIndex].revents) readSome(outFd, out, outCut, SIZE_MAX);
        if (errIndex >= 0 && fds[errIndex].revents) readSome(errFd, err, errCut, SIZE_MAX);
        if (inIndex >= 0 && fds[inIndex].revents) {
            if (fds[inIndex].revents & (POLLERR | POLLHUP)) closeFd(inFd);
            else writeInput();
        }
        if (controlIndex >= 0 && fds[controlIndex].revents) {
            readReaper();
            if (fds[controlIndex].revents & (POLLHUP | POLLERR)) {
                // The reaper's end of the socket went: it is ending; its pidfd tells when.
                closeFd(reaperControl);
            }
        }
        if (programIndex >= 0 && fds[programIndex].revents) {
            std::lock_guard lock(mutex);
            if (!finished) programGone = Clock::now();
        }
        if (pidIndex >= 0 && (fds[pidIndex].revents & POLLIN)) break;
        if (pidfd < 0 && exitedNoReap()) break;
    }
    reap();
}

} // namespace platform
