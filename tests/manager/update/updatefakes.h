// Fakes for the update worker's seams: a clock that only moves when asked,
// a scripted unit on the UDP side, loader runs that are only recorded, and
// in-memory channels that answer as a unit in (or out of) its setup mode.
#pragma once

#include "executeloader.h"
#include "updatechannels.h"
#include "updateclock.h"
#include "updatenet.h"
#include "updatetestutil.h"
#include "zmemduplex.h"
#include "znethelpers.h"

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace updatetest
{

class FakeClock : public TUpdateClock
{
public:
    u32 NowMs() override { return now; }
    void Sleep(u32 ms) override
    {
        sleeps.push_back(ms);
        now += ms;
    }
    u32 now = 1000;
    std::vector<u32> sleeps;
};

// Every datagram sent goes to answer(), which may queue replies; a wait
// with nothing queued lets the whole time pass.
class FakeNet : public TUpdateNet
{
public:
    struct Datagram {
        u32 ip;
        std::string bytes;
    };
    explicit FakeNet(FakeClock& clock) : clock_(clock) {}

    OsSocket Socket() override
    {
        log.push_back("socket");
        return fail == "socket" ? OS_INVALID_SOCKET : 7;
    }
    bool Bind(OsSocket, u32 port) override
    {
        log.push_back("bind " + std::to_string(port));
        bound = port != 0 ? port : systemPort;
        return fail != "bind";
    }
    bool SendTo(OsSocket, const void* bytes, u32 count, u32 ip, u32 port) override
    {
        const std::string b(static_cast<const char*>(bytes), count);
        log.push_back("send " + Str(zIpToStr(ip)) + ":" + std::to_string(port) + " " + b);
        if (fail == "send")
            return false;
        if (answer)
            answer(*this, b);
        return true;
    }
    int Wait(OsSocket, u32 ms) override
    {
        if (fail == "wait")
            return -1;
        if (!queue.empty())
            return 1;
        clock_.now += ms;
        return 0;
    }
    i32 RecvFrom(OsSocket, void* buffer, u32 size, u32& ip, u32& port) override
    {
        if (fail == "recv")
            return -1;
        const Datagram d = queue.front();
        queue.pop_front();
        const u32 n = d.bytes.size() < size ? static_cast<u32>(d.bytes.size()) : size;
        memcpy(buffer, d.bytes.data(), n);
        ip = d.ip;
        port = 20069;
        return static_cast<i32>(n);
    }
    bool LocalPort(OsSocket, u32& port) override
    {
        port = bound;
        return fail != "name";
    }
    void Close(OsSocket) override { log.push_back("close"); }
    zString ErrorText() override { return "fake socket error"; }

    void Reply(u32 ip, const std::string& bytes) { queue.push_back({ip, bytes}); }

    std::function<void(FakeNet&, const std::string&)> answer;
    std::deque<Datagram> queue;
    std::vector<std::string> log;
    std::string fail; // the call that fails: socket, bind, send, wait, recv, name
    u32 systemPort = 50123;
    u32 bound = 0;

private:
    FakeClock& clock_;
};

// Records every run as its command line; results are taken from the queue
// (1 when it is empty).
class FakeRunner : public TLoaderRunner
{
public:
    u32 Run(const zString&, const TLoaderRun& run, TUpdateView& view) override
    {
        std::string line = Str(run.CommandLine());
        for (const zString& e : run.env)
            line += " {" + Str(e) + "}";
        runs.push_back(line);
        if (during)
            during(run, view);
        if (results.empty())
            return 1;
        const u32 r = results.front();
        results.pop_front();
        return r;
    }
    std::vector<std::string> runs;
    std::deque<u32> results;
    std::function<void(const TLoaderRun&, TUpdateView&)> during;
};

// What a unit on the channel does.
enum class UnitState {
    kAbsent,     // the open fails
    kRunning,    // the firmware runs: no AT interpreter answers
    kSetupMode,  // the setup mode's AT interpreter answers
    kErrorReply, // it answers, but "ERROR" to the last line of the probe
};

// An AT interpreter over an in-memory channel: it echoes every byte and
// answers "AT", "ATI2" and "ATX" lines.
class FakeUnitChannel : public zMemDuplex
{
public:
    FakeUnitChannel(UnitState state, std::vector<std::string>& log, const std::string& name)
        : log_(log), name_(name)
    {
        quiet = 1;
        if (state == UnitState::kAbsent) {
            errCode = 2;
            errText = "no such device";
            handleOpen = 0;
            return;
        }
        if (state == UnitState::kRunning)
            return;
        onWrite = [this, state](zMemDuplex& self, const std::string& bytes) {
            for (char c : bytes) {
                self.Feed(&c, 1);
                if (c != '\r') {
                    line_ += c;
                    continue;
                }
                std::string cmd = line_;
                line_.clear();
                while (cmd.size() > 2 && cmd[0] == 'A' && cmd[1] == 'A')
                    cmd.erase(0, 1);
                if (cmd == "AT" || cmd == "ATX")
                    self.Feed("\r\nOK\r\n");
                else if (cmd == "ATI2")
                    self.Feed(state == UnitState::kErrorReply ? "\r\n*** VOK unit\r\nERROR\r\n"
                                                              : "\r\n*** VOK unit\r\nOK\r\n");
                else if (cmd.rfind("AT", 0) == 0)
                    self.Feed("\r\nERROR\r\n");
            }
        };
    }
    ~FakeUnitChannel() override
    {
        const std::string w = Written();
        if (w.find("ATX\r") != std::string::npos)
            log_.push_back(name_ + " ATX");
    }

private:
    std::vector<std::string>& log_;
    std::string name_;
    std::string line_;
};

// Hands out one channel per open, in the state the script gives for that
// open (the last state repeats).
class FakeChannels : public TUpdateChannels
{
public:
    std::unique_ptr<zDuplex> OpenCom(u32 com) override
    {
        return Open("COM" + std::to_string(com), comStates, comModem);
    }
    std::unique_ptr<zDuplex> OpenUsb(const zString& serial) override
    {
        if (!usbLibrary) {
            log.push_back("USB no library");
            return nullptr;
        }
        return Open("USB " + Str(serial), usbStates, 0x30);
    }
    std::vector<UnitState> comStates{UnitState::kRunning};
    std::vector<UnitState> usbStates{UnitState::kRunning};
    u32 comModem = 0x30;
    bool usbLibrary = true;
    std::vector<std::string> log;

private:
    std::unique_ptr<zDuplex> Open(const std::string& name, std::vector<UnitState>& states,
                                  u32 modem)
    {
        const UnitState s = states.front();
        if (states.size() > 1)
            states.erase(states.begin());
        static const char* const kNames[] = {"absent", "running", "setup", "error"};
        log.push_back("open " + name + " " + kNames[static_cast<int>(s)]);
        auto channel = std::make_unique<FakeUnitChannel>(s, log, name);
        channel->modemStatus = modem;
        return channel;
    }
};

} // namespace updatetest
