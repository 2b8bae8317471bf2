// Collects the warning reports of a test instead of showing them, and takes
// what was posted to the GUI command queue.
#pragma once

#include "tguicmdqueue.h"
#include "zucontext.h"
#include "zureport.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace reportcapture
{

inline std::mutex& Mutex()
{
    static std::mutex m;
    return m;
}
inline std::vector<std::string>& Store()
{
    static std::vector<std::string> v;
    return v;
}

class Capture
{
public:
    Capture()
    {
        Clear();
        ZuSetMessageBoxHook(&Hook);
    }
    ~Capture() { ZuSetMessageBoxHook(nullptr); }

    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return Store();
    }
    size_t Count(const std::string& part)
    {
        size_t n = 0;
        for (auto& t : Texts())
            n += t.find(part) != std::string::npos;
        return n;
    }
    size_t Size() { return Texts().size(); }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Store().clear();
    }

private:
    static void Hook(const char*, const char* text, u32)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Store().push_back(text ? text : "");
    }
};

// ZuClock stands still while the object lives, until Advance moves it (in
// milliseconds).
class StillClock
{
public:
    StillClock()
    {
        Ms() = 1000000;
        ZuSetTickSource(&Read);
    }
    ~StillClock() { ZuSetTickSource(nullptr); }
    static void Advance(u32 ms) { Ms() += ms; }

private:
    static std::atomic<u32>& Ms()
    {
        static std::atomic<u32> ms{0};
        return ms;
    }
    static u32 Read() { return Ms().load(); }
};

// Everything waiting in the GUI command queue, oldest first.
inline std::vector<TGuiCmdEvent> TakePosts()
{
    std::vector<TGuiCmdEvent> posts;
    TGuiCmdEvent e;
    while (GuiCmdQueue.Take(e))
        posts.push_back(e);
    return posts;
}

} // namespace reportcapture
