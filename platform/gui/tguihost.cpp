#include "tguihost.h"

#include "tmediasound.h"
#include "tthreadbase.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace
{

// How often a wait in the GUI thread looks whether it is over; calls and
// events wake it at once.
constexpr int kWaitPollMs = 5;

// A hand-over is a few microseconds of work on either side, less than a
// sleep and a wake-up through the kernel cost. So each side first watches the
// other for a short while: a caller its call, the GUI thread, after a call
// whose caller waited, that caller's next one. Bounded, so a long call or an
// idle worker costs one sleep and one wake-up, as before.
constexpr auto kCallerWatch = std::chrono::microseconds(50);
constexpr auto kGuiLinger = std::chrono::microseconds(50);
// The longest the GUI thread serves calls back to back before its own
// events (paints, input, timers) get a turn.
constexpr auto kServeSlice = std::chrono::milliseconds(10);
// Pauses between two looks at the clock while watching.
constexpr unsigned kPausesPerClockLook = 16;

typedef std::chrono::steady_clock Clock;

enum class ItemState { Queued, Running, Done, Dropped };

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

// Watching only helps where the other side runs on another processor.
bool MayWatch()
{
    static const bool many = std::thread::hardware_concurrency() > 1;
    return many;
}

// Spins until ready() or for about span; ready()'s last answer.
template <typename Ready> bool Watch(Clock::duration span, Ready ready)
{
    if (!MayWatch())
        return ready();
    const Clock::time_point end = Clock::now() + span;
    for (unsigned i = 1;; ++i) {
        if (ready())
            return true;
        CpuRelax();
        if (i % kPausesPerClockLook == 0 && Clock::now() >= end)
            return ready();
    }
}

} // namespace

// One queued call. A caller that waits for its call keeps the item (and the
// function) on its own stack; a posted call's item is the host's, deleted
// once run or dropped.
struct TGuiHost::Item {
    const std::function<void()>* method = nullptr;
    std::function<void()> copy; // a posted call's function
    const TThreadBase* caller = nullptr;
    bool owned = false;
    // The caller goes on when the call returns (Synchronize), so its next
    // call may follow at once.
    bool synchronous = false;
    bool sleeping = false; // guarded by Core::mutex: the caller sleeps on Core::changed
    // Stored under Core::mutex, read by a watching caller without it. Once
    // Done or Dropped is stored the host touches the item no more: its
    // caller may have gone.
    std::atomic<ItemState> state{ItemState::Queued};

    bool Over() const
    {
        const ItemState s = state.load(std::memory_order_acquire);
        return s == ItemState::Done || s == ItemState::Dropped;
    }
};

struct TGuiHost::BoxWait {
    bool done = false; // both guarded by Core::mutex
    int answer = kIdNone;
};

// What the callers share with the host; it outlives the host for as long as
// a caller still holds it.
//
// The descriptor wakes the GUI thread's event loop (also one nested in a
// call) and stays readable while calls wait that no one serves: it is
// written when a call is queued and the GUI thread neither lingers for one
// nor has been woken already, and cleared only once the queue is empty.
struct TGuiHost::Core {
    std::thread::id guiThread;
    int wakeFd = -1;
    TGuiHost* host = nullptr; // read by the GUI thread only

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item*> queue;
    // queue.size(), for the GUI thread's look while it lingers.
    std::atomic<size_t> queued{0};
    bool closed = false;
    // The GUI thread looks at the queue again before it goes back to its
    // event loop: a new call needs no wake-up.
    bool lingering = false;
    bool wakeSent = false; // written since last cleared

    ~Core()
    {
        if (wakeFd >= 0)
            close(wakeFd);
    }

    // Under the lock: whether the descriptor must be written now (then
    // SendWake, after the lock) so that the calls queued reach the GUI
    // thread.
    bool NeedWakeLocked()
    {
        if (lingering || wakeSent || queue.empty())
            return false;
        wakeSent = true;
        return true;
    }

    void SendWake() const
    {
        const uint64_t one = 1;
        while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // Under the lock, with the queue empty. A write decided before may still
    // land after this; it costs one more wake-up that finds nothing.
    void ClearWakeLocked()
    {
        uint64_t count = 0;
        while (read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        wakeSent = false;
    }

    bool Enqueue(Item* item)
    {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed)
                return false;
            queue.push_back(item);
            queued.store(queue.size(), std::memory_order_relaxed);
            wake = NeedWakeLocked();
        }
        if (wake)
            SendWake();
        return true;
    }

    // The GUI thread, under the lock, with a call queued. wake: the calls
    // behind it must reach the GUI thread's event loop, in case this call
    // waits in a nested one.
    Item* TakeLocked(bool& wake)
    {
        Item* item = queue.front();
        queue.pop_front();
        queued.store(queue.size(), std::memory_order_relaxed);
        item->state.store(ItemState::Running, std::memory_order_relaxed);
        wake = NeedWakeLocked();
        return item;
    }

    void Finish(Item& item)
    {
        bool sleeping = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            sleeping = item.sleeping;
            item.state.store(ItemState::Done, std::memory_order_release);
        }
        if (sleeping)
            changed.notify_all();
    }

    // The caller of a queued item (not owned) until the host has run or
    // dropped it; true when it ran.
    bool Await(Item& item)
    {
        if (!Watch(kCallerWatch, [&item] { return item.Over(); })) {
            std::unique_lock<std::mutex> lock(mutex);
            item.sleeping = true;
            changed.wait(lock, [&item] { return item.Over(); });
        }
        return item.state.load(std::memory_order_relaxed) == ItemState::Done;
    }

    // The first answer counts.
    void Complete(BoxWait& wait, int answer)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (wait.done)
                return;
            wait.done = true;
            wait.answer = answer;
        }
        changed.notify_all();
    }
};

struct TGuiHost::Registry {
    std::mutex mutex;
    std::shared_ptr<Core> core;
};

TGuiHost::Registry& TGuiHost::TheRegistry()
{
    static Registry registry;
    return registry;
}

std::shared_ptr<TGuiHost::Core> TGuiHost::Current()
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.core;
}

TGuiHost* TGuiHost::RunningHost()
{
    std::shared_ptr<Core> core = Current();
    return core ? core->host : nullptr;
}

TGuiHost::TGuiHost(QObject* parent) : QObject(parent), core_(std::make_shared<Core>())
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        qFatal("TGuiHost must be made in the GUI thread, after the application object");
    core_->guiThread = std::this_thread::get_id();
    core_->host = this;
    core_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (core_->wakeFd < 0)
        qFatal("TGuiHost: no wake-up descriptor: %s", strerror(errno));
    notifier_ =
        new QSocketNotifier(static_cast<qintptr>(core_->wakeFd), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Serve(true); });

    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.core)
        qFatal("TGuiHost: there is one already");
    r.core = core_;
}

TGuiHost::~TGuiHost()
{
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.core.reset();
    }
    std::vector<Item*> posted; // deleted outside the lock: their functions are the posters'
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->closed = true;
        for (Item* item : core_->queue) {
            if (item->owned)
                posted.push_back(item);
            else
                item->state.store(ItemState::Dropped, std::memory_order_release);
        }
        core_->queue.clear();
        core_->queued.store(0, std::memory_order_relaxed);
    }
    core_->changed.notify_all();
    for (Item* item : posted)
        delete item;
    // Each box's end gives its waiter the default answer.
    for (QPointer<QMessageBox>& box : boxes_)
        delete box.data();
    boxes_.clear();
    sound_.reset();
    delete notifier_;
    notifier_ = nullptr;
    core_->host = nullptr;
}

bool TGuiHost::InGuiThread()
{
    std::shared_ptr<Core> core = Current();
    return core && core->guiThread == std::this_thread::get_id();
}

bool TGuiHost::Synchronize(const std::function<void()>& method, const TThreadBase* caller)
{
    std::shared_ptr<Core> core = Current();
    if (!core)
        return false;
    if (core->guiThread == std::this_thread::get_id()) {
        method();
        return true;
    }
    // The caller waits, so the call needs no copy of anything.
    Item item;
    item.method = &method;
    item.caller = caller;
    item.synchronous = true;
    if (!core->Enqueue(&item))
        return false;
    return core->Await(item);
}

bool TGuiHost::Post(std::function<void()> method)
{
    std::shared_ptr<Core> core = Current();
    if (!core)
        return false;
    auto* item = new Item;
    item->copy = std::move(method);
    item->method = &item->copy;
    item->owned = true;
    if (core->Enqueue(item))
        return true;
    delete item;
    return false;
}

bool TGuiHost::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return Post([message, wParam, lParam] {
        TGuiHost* host = RunningHost();
        if (host && host->messageTarget_)
            host->messageTarget_(message, wParam, lParam);
    });
}

int TGuiHost::MessageBox(const TMessageBox& box)
{
    std::shared_ptr<Core> core = Current();
    if (!core)
        return kIdNone;
    auto wait = std::make_shared<BoxWait>();
    auto answered = [&] {
        std::lock_guard<std::mutex> lock(core->mutex);
        return wait->done;
    };
    if (core->guiThread == std::this_thread::get_id()) {
        core->host->OpenBox(box, wait);
        core->host->ServeUntil(answered);
        std::lock_guard<std::mutex> lock(core->mutex);
        return wait->answer;
    }
    // The call only opens the box; the caller waits for the answer, not for
    // the call, so the GUI thread is free while the box is open. The item is
    // the caller's, so it also waits for the call's end, which may come
    // after an answerer's answer.
    const std::function<void()> open = [&box, wait] {
        if (TGuiHost* host = RunningHost())
            host->OpenBox(box, wait);
    };
    Item item;
    item.method = &open;
    item.sleeping = true;
    if (!core->Enqueue(&item))
        return kIdNone;
    std::unique_lock<std::mutex> lock(core->mutex);
    core->changed.wait(lock, [&] {
        const ItemState s = item.state.load(std::memory_order_relaxed);
        return (wait->done && s == ItemState::Done) || s == ItemState::Dropped;
    });
    return wait->done ? wait->answer : kIdNone;
}

bool TGuiHost::PlaySound(const QString& path, SoundErrorHandler onError)
{
    std::shared_ptr<Core> core = Current();
    if (!core)
        return false;
    if (core->guiThread == std::this_thread::get_id()) {
        core->host->PlayNow(path, std::move(onError));
        return true;
    }
    return Post([path, onError] {
        if (TGuiHost* host = RunningHost())
            host->PlayNow(path, onError);
    });
}

bool TGuiHost::WaitFor(TThreadBase& thread, uint32_t* returnValue)
{
    std::shared_ptr<Core> core = Current();
    if (core && core->guiThread == std::this_thread::get_id()) {
        TGuiHost* host = core->host;
        if (!thread.Finished() && host->IsRunningCallOf(&thread))
            return false;
        host->ServeUntil([&thread] { return !thread.Started() || thread.Finished(); });
    }
    const uint32_t value = thread.WaitFor();
    if (returnValue)
        *returnValue = value;
    return true;
}

void TGuiHost::SetSoundOutput(std::unique_ptr<TSoundOutput> output)
{
    sound_ = std::move(output);
}

size_t TGuiHost::Pending() const
{
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->queue.size();
}

bool TGuiHost::Serve(bool woken)
{
    Core& c = *core_;
    const Clock::time_point sliceEnd = Clock::now() + kServeSlice;
    bool ran = false;
    bool linger = false; // the last call's caller may come back at once
    std::unique_lock<std::mutex> lock(c.mutex);
    for (;;) {
        if (ran && Clock::now() >= sliceEnd)
            break;
        if (c.queue.empty()) {
            if (!linger)
                break;
            c.lingering = true;
            lock.unlock();
            Watch(kGuiLinger, [&c] { return c.queued.load(std::memory_order_relaxed) != 0; });
            lock.lock();
            c.lingering = false;
            if (c.queue.empty())
                break;
        }
        bool wake = false;
        Item* item = c.TakeLocked(wake);
        lock.unlock();
        if (wake)
            c.SendWake();
        linger = item->synchronous;
        Run(*item);
        ran = true;
        lock.lock();
    }
    // The wake-up that brought us here is used up once nothing waits;
    // what still waits after a full slice keeps the descriptor readable.
    if (c.queue.empty()) {
        if (woken || c.wakeSent)
            c.ClearWakeLocked();
    } else if (c.NeedWakeLocked()) {
        lock.unlock();
        c.SendWake();
    }
    return ran;
}

void TGuiHost::Run(Item& item)
{
    running_.push_back(item.caller);
    (*item.method)();
    running_.pop_back();
    if (item.owned)
        delete &item;
    else
        core_->Finish(item);
}

void TGuiHost::ServeUntil(const std::function<bool()>& done)
{
    QTimer tick; // wakes the event wait below now and then
    tick.start(kWaitPollMs);
    while (!done()) {
        // After calls, the GUI's events get their turn without a wait.
        if (Serve(false))
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void TGuiHost::OpenBox(const TMessageBox& request, const std::shared_ptr<BoxWait>& wait)
{
    if (boxAnswerer_) {
        core_->Complete(*wait, boxAnswerer_(request));
        return;
    }
    QMessageBox* box = request.Create(boxOwner_.data());
    std::shared_ptr<Core> core = core_;
    const int fallback = request.DefaultAnswer();
    connect(box, &QDialog::finished, this,
            [core, wait, request](int code) { core->Complete(*wait, request.Answer(code)); });
    connect(box, &QObject::destroyed, this,
            [core, wait, fallback] { core->Complete(*wait, fallback); });
    boxes_.erase(std::remove_if(boxes_.begin(), boxes_.end(),
                                [](const QPointer<QMessageBox>& b) { return b.isNull(); }),
                 boxes_.end());
    boxes_.emplace_back(box);
    box->show();
}

void TGuiHost::PlayNow(const QString& path, SoundErrorHandler onError)
{
    if (!sound_)
        sound_ = std::make_unique<TMediaSound>();
    sound_->Play(path, std::move(onError));
}

bool TGuiHost::IsRunningCallOf(const TThreadBase* thread) const
{
    return std::find(running_.begin(), running_.end(), thread) != running_.end();
}
