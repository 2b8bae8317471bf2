// Small helpers of the link tests: a faster clock, waiting for a condition,
// reading a file whole.
#pragma once

#include "zucontext.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace linktest
{

inline std::chrono::steady_clock::time_point& ClockStart()
{
    static std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
    return t;
}
inline u32& ClockFactor()
{
    static u32 f = 1;
    return f;
}
inline u32 FastTicks()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - ClockStart())
                  .count();
    return static_cast<u32>(ms * ClockFactor());
}

// ZuClock runs `factor` times faster while the object lives. Make it before
// any thread that reads the clock starts, and let those threads end first.
class FastClock
{
public:
    explicit FastClock(u32 factor)
    {
        ClockFactor() = factor;
        ClockStart() = std::chrono::steady_clock::now();
        ZuSetTickSource(&FastTicks);
    }
    ~FastClock() { ZuSetTickSource(nullptr); }
};

inline bool WaitUntil(const std::function<bool()>& done, u32 ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline u32 MsSince(std::chrono::steady_clock::time_point t)
{
    return static_cast<u32>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
            .count());
}

} // namespace linktest
