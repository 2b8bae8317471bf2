#include "tguihost.h"

#include "tmediasound.h"
#include "tthreadbase.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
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

// The longest the GUI thread serves calls back to back before its own
// events (paints, input, timers) get a turn.
constexpr auto kServeSlice = std::chrono::milliseconds(10);

typedef std::chrono::steady_clock Clock;

enum class ItemState { Queued, Running, Done, Dropped };

// A copy that shares no buffer with s, for a text from another thread that
// is handed on to Qt.
QString OwnCopy(const QString& s)
{
    return QString(s.constData(), s.size());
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
    // Guarded by Core::mutex. Once Done or Dropped is stored the host
    // touches the item no more: its caller may have gone.
    ItemState state = ItemState::Queued;

    bool Over() const { return state == ItemState::Done || state == ItemState::Dropped; }
};

struct TGuiHost::BoxWait {
    bool done = false; // both guarded by Core::mutex
    int answer = kIdNone;
};

// What the callers share with the host; it outlives the host for as long as
// a caller still holds it.
//
// The descriptor wakes the GUI thread's event loop (also one nested in a
// call) and stays readable while calls wait: it is written when a call is
// queued and no write has been made since it was last cleared, and it is
// cleared only with the queue empty. So a queue that holds calls always
// has the descriptor readable (or about to be), and one write serves every
// call queued until the GUI thread has taken them all.
struct TGuiHost::Core {
    std::thread::id guiThread;
    int wakeFd = -1;
    TGuiHost* host = nullptr; // read by the GUI thread only

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item*> queue;
    bool closed = false;
    bool wakeSent = false; // written since last cleared

    ~Core()
    {
        if (wakeFd >= 0)
            close(wakeFd);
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
            wake = !wakeSent;
            wakeSent = true;
        }
        if (wake)
            SendWake();
        return true;
    }

    // The GUI thread, under the lock, with a call queued.
    Item* TakeLocked()
    {
        Item* item = queue.front();
        queue.pop_front();
        item->state = ItemState::Running;
        return item;
    }

    void Finish(Item& item)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            item.state = ItemState::Done;
        }
        changed.notify_all();
    }

    // The caller of a queued item (not owned) until the host has run or
    // dropped it; true when it ran.
    bool Await(Item& item)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&item] { return item.Over(); });
        return item.state == ItemState::Done;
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
                item->state = ItemState::Dropped;
        }
        core_->queue.clear();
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
    if (!core->Enqueue(&item))
        return kIdNone;
    std::unique_lock<std::mutex> lock(core->mutex);
    core->changed.wait(lock, [&] {
        return (wait->done && item.state == ItemState::Done) || item.state == ItemState::Dropped;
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
            host->PlayNow(OwnCopy(path), onError);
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
    std::unique_lock<std::mutex> lock(c.mutex);
    while (!c.queue.empty() && !(ran && Clock::now() >= sliceEnd)) {
        Item* item = c.TakeLocked();
        lock.unlock();
        Run(*item);
        ran = true;
        lock.lock();
    }
    // The wake-up that brought us here is used up once nothing waits; what
    // still waits after a full slice keeps the descriptor readable.
    if (c.queue.empty() && (woken || c.wakeSent))
        c.ClearWakeLocked();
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
    // The answers need no texts, which are the caller's.
    TMessageBox answers;
    answers.buttons = request.buttons;
    connect(box, &QDialog::finished, this,
            [core, wait, answers](int code) { core->Complete(*wait, answers.Answer(code)); });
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
