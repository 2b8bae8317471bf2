// A pseudo-terminal whose master a test serves on a thread of its own: the
// loader opens the slave as its COM port (KDR_COM<n> names it), and every
// block it writes goes to a handler whose answer is written back. The test
// keeps the slave open too, so the loader's close never hangs the line up
// under bytes still on their way.
#pragma once

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

class PtyPeer
{
public:
    PtyPeer()
    {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            return;
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        path_ = name;
    }
    ~PtyPeer()
    {
        Stop();
        if (master_ >= 0)
            close(master_);
        if (slave_ >= 0)
            close(slave_);
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

    void Start(std::function<std::string(const std::string&)> handler)
    {
        handler_ = std::move(handler);
        stop_ = false;
        thread_ = std::thread([this] { iRun(); });
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    void Send(const std::string& bytes)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        iWrite(bytes);
    }
    // Everything the loader wrote.
    std::string Received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    void iWrite(const std::string& bytes)
    {
        size_t at = 0;
        while (at < bytes.size()) {
            ssize_t n = write(master_, bytes.data() + at, bytes.size() - at);
            if (n > 0)
                at += static_cast<size_t>(n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                return;
        }
    }
    void iRun()
    {
        char buf[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                continue;
            std::string bytes(buf, static_cast<size_t>(n));
            std::lock_guard<std::mutex> lock(mutex_);
            received_ += bytes;
            std::string reply = handler_(bytes);
            if (!reply.empty())
                iWrite(reply);
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::function<std::string(const std::string&)> handler_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string received_;
};
