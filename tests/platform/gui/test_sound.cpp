/*
 * Checks that a sound played through TGuiHost reaches the installed TSoundOutput on the GUI
 * thread, whichever thread asks. An error from that output comes back to the caller's handler on
 * the GUI thread too. TPlayOnce makes the request from a worker thread. TFakeSound records each
 * path and the thread it played on. A second test checks that the real TMediaSound keeps an odd
 * file name as a local file and reports exactly one error when the file is missing.
 */
#include "qtestapp.h"
#include "tguihost.h"
#include "tmediasound.h"
#include "tsoundoutput.h"
#include "tthread.h"

#include <QUrl>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{

class TPlayOnce final : public TThread
{
public:
    explicit TPlayOnce(QString path, TSoundOutput::ErrorHandler onError)
        : TThread(false), path_(std::move(path)), onError_(std::move(onError))
    {
        // Called after path_ and onError_ are set, because Execute reads both.
        AfterConstruction();
    }
    // The thread is stopped and joined before path_ and onError_ are destroyed.
    ~TPlayOnce() override
    {
        Terminate();
        WaitFor();
    }
    // Stays -1 until Execute runs, then holds 1 or 0 depending on whether PlaySound accepted the
    // request.
    std::atomic<int> posted{-1};

protected:
    void Execute() override { posted = TGuiHost::PlaySound(path_, onError_) ? 1 : 0; }

private:
    QString path_;
    TSoundOutput::ErrorHandler onError_;
};

// Records what it is told to play; fails every file named "broken".
class TFakeSound final : public TSoundOutput
{
public:
    struct Log {
        std::vector<QString> played;
        std::vector<std::thread::id> threads;
    };
    explicit TFakeSound(Log* log) : log_(log) {}
    // Runs the error handler at once, inside Play, for any path ending in "broken". So the error
    // arrives on whatever thread Play runs on.
    void Play(const QString& path, ErrorHandler onError) override
    {
        log_->played.push_back(path);
        log_->threads.push_back(std::this_thread::get_id());
        if (path.endsWith("broken") && onError)
            onError("ResourceError cannot open " + path);
    }

private:
    Log* log_;
};

TEST(Sound, PlaysGoThroughTheGuiThreadAndErrorsComeBack)
{
    TGuiHost host;
    TFakeSound::Log log;
    host.SetSoundOutput(std::make_unique<TFakeSound>(&log));
    std::vector<QString> errors;
    std::vector<std::thread::id> errorThreads;
    auto onError = [&](const QString& e) {
        errors.push_back(e);
        errorThreads.push_back(std::this_thread::get_id());
    };

    EXPECT_TRUE(TGuiHost::PlaySound("/snd/notify.wav", onError)); // in the GUI thread: now
    // On the GUI thread the play has already happened when PlaySound returns.
    ASSERT_EQ(log.played.size(), 1u);
    TPlayOnce worker("/snd/broken", onError);
    // The worker has finished, but its play was only posted. Nothing plays until the loop below
    // processes events.
    ASSERT_TRUE(worker.WaitFor());
    EXPECT_EQ(worker.posted, 1);
    ASSERT_TRUE(ProcessUntil([&] { return log.played.size() == 2; }));

    EXPECT_EQ(log.played[1], "/snd/broken");
    // Both the play and its error must run on this test's thread, which is the GUI thread.
    EXPECT_EQ(log.threads[1], std::this_thread::get_id());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "ResourceError cannot open /snd/broken");
    EXPECT_EQ(errorThreads[0], std::this_thread::get_id());
}

TEST(Sound, TheMediaPlayerReportsAMissingFileOnce)
{
    // A name that would mean something else as a URL is still a local file.
    TMediaSound sound;
    std::vector<QString> errors;
    // The space, '#' and '?' would become a separator, a fragment and a query if the name were
    // parsed as a URL.
    const QString path = "/nonexistent/kdr test/notify#1?.wav";
    sound.Play(path, [&](const QString& e) { errors.push_back(e); });
    EXPECT_TRUE(sound.Source().isLocalFile());
    EXPECT_EQ(sound.Source().toLocalFile(), path);
    ASSERT_TRUE(ProcessUntil([&] { return !errors.empty(); }));
    // Any further error of the same play stays with the player.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    ProcessUntil([&] { return std::chrono::steady_clock::now() > settle; });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].startsWith("ResourceError ")) << errors[0].toStdString();
}

} // namespace
