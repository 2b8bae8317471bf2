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

enum class ItemState { Queued, Running, Done, Dropped };

} // namespace

struct TGuiHost::Item {
    std::function<void()> method;
    const TThreadBase* caller = nullptr;
    ItemState state = ItemState::Queued; // guarded by Core::mutex
};

struct TGuiHost::BoxWait {
    bool done = false; // both guarded by Core::mutex
    int answer = kIdNone;
};

// What the callers share with the host; it outlives the host for as long as
// a caller still holds it.
struct TGuiHost::Core {
    std::thread::id guiThread;
    int wakeFd = -1;
    TGuiHost* host = nullptr; // read by the GUI thread only

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Item>> queue;
    bool closed = false;

    ~Core()
    {
        if (wakeFd >= 0)
            close(wakeFd);
    }

    bool Enqueue(const std::shared_ptr<Item>& item)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed)
                return false;
            queue.push_back(item);
        }
        // One count per call: the GUI thread takes one call per wake-up.
        const uint64_t one = 1;
        while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
        return true;
    }

    void Finish(Item& item, ItemState state)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            item.state = state;
        }
        changed.notify_all();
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
    core_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (core_->wakeFd < 0)
        qFatal("TGuiHost: no wake-up descriptor: %s", strerror(errno));
    notifier_ =
        new QSocketNotifier(static_cast<qintptr>(core_->wakeFd), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { OnWake(); });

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
    std::deque<std::shared_ptr<Item>> dropped;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->closed = true;
        dropped.swap(core_->queue);
        for (const std::shared_ptr<Item>& item : dropped)
            item->state = ItemState::Dropped;
    }
    core_->changed.notify_all();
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
    auto item = std::make_shared<Item>();
    item->method = method;
    item->caller = caller;
    if (!core->Enqueue(item))
        return false;
    std::unique_lock<std::mutex> lock(core->mutex);
    core->changed.wait(
        lock, [&] { return item->state == ItemState::Done || item->state == ItemState::Dropped; });
    return item->state == ItemState::Done;
}

bool TGuiHost::Post(std::function<void()> method)
{
    std::shared_ptr<Core> core = Current();
    if (!core)
        return false;
    auto item = std::make_shared<Item>();
    item->method = std::move(method);
    return core->Enqueue(item);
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
    // the call, so the GUI thread is free while the box is open.
    auto item = std::make_shared<Item>();
    item->method = [box, wait] {
        if (TGuiHost* host = RunningHost())
            host->OpenBox(box, wait);
    };
    if (!core->Enqueue(item))
        return kIdNone;
    std::unique_lock<std::mutex> lock(core->mutex);
    core->changed.wait(lock, [&] { return wait->done || item->state == ItemState::Dropped; });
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

void TGuiHost::OnWake()
{
    uint64_t count = 0;
    // Nothing to read: the call of this wake-up was served by a wait.
    if (read(core_->wakeFd, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
        return;
    RunNext();
}

bool TGuiHost::RunNext()
{
    std::shared_ptr<Item> item;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (core_->queue.empty())
            return false;
        item = std::move(core_->queue.front());
        core_->queue.pop_front();
        item->state = ItemState::Running;
    }
    running_.push_back(item->caller);
    item->method();
    running_.pop_back();
    core_->Finish(*item, ItemState::Done);
    return true;
}

void TGuiHost::ServeUntil(const std::function<bool()>& done)
{
    QTimer tick; // wakes the event wait below now and then
    tick.start(kWaitPollMs);
    while (!done()) {
        if (RunNext())
            continue;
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
