// The UDP loader's device side of a simulated unit, on its own thread: it
// takes load and setup requests and echo requests on its request port, asks
// the loader for the image with a read request from a port of its own, and
// acknowledges the DATA blocks, misbehaving as its faults say. It can also
// pull an image from a loader that waits passively. What it received is kept
// for tests.
#pragma once

#include "simconfig.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

struct SimLoad {
    std::string name;
    std::string password;
    std::vector<u8> image;
    std::vector<u32> blockSizes; // of the blocks taken, in order
    u32 repeats = 0;             // DATA blocks that came again
    bool complete = false;       // ended with a short block
    bool failed = false;         // ended with an ERROR of the device
};

struct SimSetup {
    std::string password;
    std::string code;
};

class SimLoadDevice
{
public:
    explicit SimLoadDevice(const SimLoaderConfig& config);
    ~SimLoadDevice();
    SimLoadDevice(const SimLoadDevice&) = delete;
    SimLoadDevice& operator=(const SimLoadDevice&) = delete;

    // Binds the request port and starts the thread; false with LastError().
    bool Start();
    void Stop();
    std::string LastError() const;
    // The port the requests are taken on (the given one, or the one the
    // system chose for 0).
    u32 Port() const;

    void SetFaults(const SimLoaderFaults& faults);
    // Sends a read request to a loader that waits at ip:port.
    bool Pull(const std::string& ip, u32 port, const std::string& name);

    // Loads finished or ended, and the one running (last).
    std::vector<SimLoad> Loads() const;
    std::vector<SimSetup> Setups() const;
    u32 Requests() const; // load requests taken (repeats included)
    u32 Heard() const;    // datagrams on the request port, answered or not
    u32 EchoReplies() const;
    u32 ReadRequests() const; // read requests sent
    bool WaitFor(const std::function<bool()>& pred, int ms) const;

private:
    struct Transfer {
        bool active = false;
        int fd = -1;
        sockaddr_in loader{};
        u16 expected = 1;
        u32 taken = 0;
        u32 arrivals = 0;
        bool lost = false;
        bool wrongSent = false;
        bool foreignSent = false;
        bool started = false; // a DATA block came
        // The last block is in: the transfer stays a while to answer its
        // repeats, as a TFTP client dallies.
        bool finished = false;
        std::chrono::steady_clock::time_point dallyUntil{};
    };

    void iRun();
    void iRequest(const u8* bytes, u32 count, const sockaddr_in& from);
    void iData(const u8* bytes, u32 count, const sockaddr_in& from);
    void iOpenTransfer(const sockaddr_in& loader, const std::string& name,
                       const std::string& password);
    void iSendReadRequest();
    void iAck(u16 block);
    void iForeign(u16 block);
    void iEnd(bool complete, bool failed);
    void iClose();
    void iSend(int fd, const std::vector<u8>& bytes, const sockaddr_in& to);
    bool iAway() const;
    void iLog(const std::string& line);

    SimLoaderConfig config_;
    int request_ = -1;
    u32 port_ = 0;
    sockaddr_in local_{};
    Transfer transfer_;
    std::string readName_;
    std::chrono::steady_clock::time_point awayUntil_{};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::thread thread_;
    bool stop_ = false;
    bool running_ = false;
    std::string error_;

    std::vector<SimLoad> loads_;
    std::vector<SimSetup> setups_;
    u32 requests_ = 0;
    u32 heard_ = 0;
    u32 echoes_ = 0;
    u32 readRequests_ = 0;
};
