// Where what programs leave running is kept: LeftoverKeeper, the one thread that watches every kept tree,
// and the hand-over of an object's reaper to its keeper.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "process/Process.h"
#include "process/ProcessImpl.h"
#include "process/ProcessTree.h"
#include "process/ReaperControl.h"

namespace platform {

struct LeftoverKeeper::State {
    // The keeper has ended; a tree still handed to it is ended at once.
    std::atomic<bool> closed = false;
};

namespace {

// The keeper of the threads that start programs under a LeftoverKeeper::Scope.
thread_local const std::shared_ptr<LeftoverKeeper::State>* t_keeper = nullptr;

} // namespace

namespace detail {
namespace {

// A tree kept: a reaper whose program ended by itself and which still holds what the program left. It costs
// this process two descriptors (the reaper's pidfd and its control socket) and no thread.
struct KeptTree {
    const LeftoverKeeper::State* owner = nullptr;
    pid_t pid = -1;
    int pidfd = -1;
    int control = -1;
    std::string description;
    std::optional<Clock::time_point> ordered;  // under the watcher's mutex
    // Only the watcher thread's.
    ReaperMessages messages;
    bool done = false;
    ReaperDeadlines deadlines;

    ~KeptTree() {
        deadlines.finish();
        closeFd(pidfd);
        closeFd(control);
    }
};

// One thread watches every tree kept in this process: an epoll over the reapers' pidfds, and the deadlines
// of those ordered to end. Started with the first tree kept; stopped when the process keeper is released
// and no tree is kept (a module that is unloaded leaves no thread behind).
class Watcher {
public:
    // The watcher, made at the first tree kept. Not destroyed at exit, as the process keeper: kept trees end
    // with the process.
    static Watcher& get() {
        std::lock_guard lock(s_mutex);
        if (!s_watcher) s_watcher = new Watcher();
        return *s_watcher;
    }
    // The watcher if there is one: without one nothing is kept.
    static Watcher* existing() {
        std::lock_guard lock(s_mutex);
        return s_watcher;
    }
    // Lets the watcher go, its thread and descriptors with it, when nothing is kept: a module that is
    // unloaded leaves nothing of it behind. A later tree kept makes a new one.
    static void releaseIfIdle() {
        std::lock_guard lock(s_mutex);
        if (s_watcher && s_watcher->stopIfIdle()) {
            delete s_watcher;
            s_watcher = nullptr;
        }
    }

    // Takes the tree of `impl` (its pidfd and control socket) for `owner`; false when it cannot be watched
    // (no thread, no descriptor): the caller ends it itself then.
    bool adopt(LeftoverKeeper::State& owner, Process::Impl& impl);

    void orderEnd(const LeftoverKeeper::State* owner) {
        std::lock_guard lock(m_mutex);
        for (auto& tree : m_trees)
            if (tree->owner == owner) order(*tree);
    }

    // Orders the trees of `owner` to end and waits until all have ended.
    void endAll(LeftoverKeeper::State* owner) {
        std::unique_lock lock(m_mutex);
        for (auto& tree : m_trees)
            if (tree->owner == owner) order(*tree);
        m_ended.wait(lock, [&] { return count(owner) == 0; });
    }

    size_t running(const LeftoverKeeper::State* owner) {
        std::lock_guard lock(m_mutex);
        return count(owner);
    }

private:
    // Lets the thread and the descriptors go when nothing is kept; false when something is.
    bool stopIfIdle() {
        std::thread ending;
        {
            std::lock_guard lock(m_mutex);
            if (!m_trees.empty()) return false;
            if (m_thread.joinable()) {
                m_stopping = true;
                wakeUp();
                ending = std::move(m_thread);
            }
        }
        if (ending.joinable()) ending.join();
        std::lock_guard lock(m_mutex);
        m_stopping = false;
        closeFd(m_epoll);
        closeFd(m_wake);
        return true;
    }

    size_t count(const LeftoverKeeper::State* owner) const {
        size_t n = 0;
        for (const auto& tree : m_trees) n += tree->owner == owner;
        return n;
    }

    // With the mutex. The reaper ends what the program left: SIGTERM, the grace, then all is killed.
    void order(KeptTree& tree) {
        if (tree.ordered) return;
        tree.ordered = Clock::now();
        tree::pidfdSignal(tree.pidfd, SIGTERM);
        tree::pidfdSignal(tree.pidfd, SIGCONT);  // one stopped from outside must still take the order
        wakeUp();
    }

    void wakeUp() {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
    }

    // With the mutex: the epoll, the wake and the thread, unless there already.
    bool ready() {
        if (m_epoll < 0) m_epoll = aboveStreams(::epoll_create1(EPOLL_CLOEXEC));
        if (m_wake < 0) m_wake = aboveStreams(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (m_epoll < 0 || m_wake < 0) return false;
        if (m_thread.joinable()) return true;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = nullptr;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event) != 0 && errno != EEXIST) return false;
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void run();
    void reap(KeptTree* tree);

    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::vector<std::unique_ptr<KeptTree>> m_trees;  // oldest first
    int m_epoll = -1;
    int m_wake = -1;
    bool m_stopping = false;
    std::thread m_thread;

    static inline std::mutex s_mutex;
    static inline Watcher* s_watcher = nullptr;
};

} // namespace

bool Watcher::adopt(LeftoverKeeper::State& owner, Process::Impl& impl) {
    if (impl.pidfd < 0 || impl.reaperControl < 0) return false;
    std::lock_guard lock(m_mutex);
    if (!ready()) return false;
    auto tree = std::make_unique<KeptTree>();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = tree.get();
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, impl.pidfd, &event) != 0) return false;
    tree->owner = &owner;
    tree->pid = impl.pid;
    tree->pidfd = std::exchange(impl.pidfd, -1);
    tree->control = std::exchange(impl.reaperControl, -1);
    tree->description = impl.description;
    tree->messages = impl.messages;
    tree->done = impl.toldDone;
    // Past the bound, what the program that has just ended left is ended (with the grace), and the older
    // trees are kept: the oldest are the likeliest to hold a server that the work's programs still use (a
    // Wine prefix's wineserver starts with its first program). Trees ordered to end count until they ended.
    size_t kept = 0;
    for (const auto& other : m_trees) kept += other->owner == &owner;
    if (kept >= kKeptTreesPerKeeper && !owner.closed)
        logNote("\"" + tree->description + "\": what it left running is ended: " + std::to_string(kept) +
                " programs of the same work already left processes running, as many as are kept");
    if (owner.closed || kept >= kKeptTreesPerKeeper) order(*tree);
    m_trees.push_back(std::move(tree));
    wakeUp();
    return true;
}

void Watcher::run() {
    std::vector<std::pair<KeptTree*, std::optional<Clock::time_point>>> looks;
    for (;;) {
        looks.clear();
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping && m_trees.empty()) return;
            for (const auto& tree : m_trees)
                if (tree->ordered) looks.emplace_back(tree.get(), tree->ordered);
        }
        // Only this thread takes trees out, so the pointers hold outside the lock.
        int timeout = -1;
        for (const auto& [tree, ordered] : looks) {
            const int next = tree->deadlines.look(tree->pid, tree->pidfd, tree->description, ordered, true, std::nullopt);
            if (next >= 0 && (timeout < 0 || next < timeout)) timeout = next;
        }
        epoll_event events[64];
        const int ready = ::epoll_wait(m_epoll, events, 64, timeout);
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.ptr) {
                reap(static_cast<KeptTree*>(events[i].data.ptr));
            } else {
                uint64_t n = 0;
                [[maybe_unused]] auto got = ::read(m_wake, &n, sizeof n);
            }
        }
    }
}

void Watcher::reap(KeptTree* tree) {
    {
        // The tree's end may come before adopt, which registered it first, has filled it in: adopt does so
        // under the mutex, so once the mutex is had here, the tree is whole.
        std::lock_guard lock(m_mutex);
    }
    tree->messages.read(tree->control, [&](const int32_t* words) {
        if (words[0] == kReaperDone) tree->done = true;
    });
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, tree->pidfd, nullptr);
    tree->deadlines.finish();  // a walk of this side uses the reaper's number and pidfd
    const siginfo_t info = reapReaper(tree->pid);
    if (!tree->done && !tree->deadlines.forced()) noteReaperEndedEarly(tree->description, info);
    std::unique_ptr<KeptTree> gone;
    std::lock_guard lock(m_mutex);
    for (auto it = m_trees.begin(); it != m_trees.end(); ++it) {
        if (it->get() != tree) continue;
        gone = std::move(*it);
        m_trees.erase(it);
        break;
    }
    m_ended.notify_all();
}

} // namespace detail

using detail::Watcher;

LeftoverKeeper::LeftoverKeeper() : m_state(std::make_shared<State>()) {}
LeftoverKeeper::~LeftoverKeeper() {
    m_state->closed = true;
    if (Watcher* watcher = Watcher::existing()) watcher->endAll(m_state.get());
}
void LeftoverKeeper::orderEnd() {
    if (Watcher* watcher = Watcher::existing()) watcher->orderEnd(m_state.get());
}
void LeftoverKeeper::endAll() {
    if (Watcher* watcher = Watcher::existing()) watcher->endAll(m_state.get());
}
size_t LeftoverKeeper::running() const {
    Watcher* watcher = Watcher::existing();
    return watcher ? watcher->running(m_state.get()) : 0;
}

namespace {
std::mutex g_processKeeperMutex;
LeftoverKeeper* g_processKeeper = nullptr;
} // namespace

LeftoverKeeper& LeftoverKeeper::processKeeper() {
    // Not destroyed at exit: its trees end with the process, when their reapers' sockets close, and its
    // objects are never torn down under threads that still run then. A module that is unloaded releases it.
    std::lock_guard lock(g_processKeeperMutex);
    if (!g_processKeeper) g_processKeeper = new LeftoverKeeper();
    return *g_processKeeper;
}

void LeftoverKeeper::releaseProcessKeeper() {
    LeftoverKeeper* keeper = nullptr;
    {
        std::lock_guard lock(g_processKeeperMutex);
        keeper = std::exchange(g_processKeeper, nullptr);
    }
    delete keeper;  // ends its trees
    Watcher::releaseIfIdle();
}

LeftoverKeeper::Scope::Scope(LeftoverKeeper& keeper) : m_previous(std::exchange(t_keeper, &keeper.m_state)) {}
LeftoverKeeper::Scope::~Scope() { t_keeper = static_cast<const std::shared_ptr<State>*>(m_previous); }

namespace detail {

const std::shared_ptr<LeftoverKeeper::State>* scopeKeeper() { return t_keeper; }

// An object's child once the object is done with it: a reaper whose program ended but whose tree still
// runs goes to its keeper (or, with the keeper gone or no watcher to be had, is ended now, the grace
// given); anything else goes now.
void release(std::unique_ptr<Process::Impl> impl) {
    bool reaperRuns = false;
    {
        std::lock_guard lock(impl->mutex);
        reaperRuns = impl->viaReaper && !impl->reaped;
    }
    // A reaper with nothing left below it is ending by itself; the order only makes sure it does.
    if (reaperRuns && tree::hasChildren(impl->pid, impl->pidfd)) {
        if (auto keeper = impl->keeper.lock()) {
            // The io thread lets the reaper go unreaped.
            impl->handOver = true;
            {
                std::lock_guard lock(impl->mutex);
                impl->wakeUp();
            }
            if (impl->io.joinable()) impl->io.join();
            impl->deadlines.finish();  // a walk of the object's own ends before the keeper takes the reaper
            bool reaped = false;
            {
                std::lock_guard lock(impl->mutex);
                reaped = impl->reaped;
            }
            if (reaped || Watcher::get().adopt(*keeper, *impl)) return;  // joined: the object may go
            // No watcher: ended here, on this thread.
            impl->handOver = false;
            {
                std::lock_guard lock(impl->mutex);
                impl->orderReaperEnd();
            }
            impl->run();
            return;
        }
    }
    if (reaperRuns) {
        std::lock_guard lock(impl->mutex);
        impl->orderReaperEnd();
    }
    impl.reset();  // joins the io thread, which ends once the child is reaped
}

} // namespace detail
} // namespace platform
