// The simulated unit's loader side on its lines, on a thread of its own: one
// SimXmodemDevice reached over any of
//   - a pseudo-terminal pair of its own (PtyPath() is the slave, the path a
//     loader's KDR_COM<n> names);
//   - the Unix socket libVokFtdiSim.so connects to (the FTDI bridge: data and
//     the modem lines DTR, RTS, BREAK);
//   - a Unix stream socket (what KdrRmtCom --local unix:PATH connects to).
// What the unit sends goes to every line that has a peer; a pseudo-terminal
// whose slave nobody holds open loses it, as an unplugged cable would. All
// state sits behind one lock, taken by the thread for each pass and by every
// accessor and drive.
#pragma once

#include "simxmodemdevice.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SimXmodemPortConfig {
    bool pty = false;
    std::string ftdiSocket;
    std::string unixSocket;
    // Print the unit's log lines on standard output.
    bool print = false;
    SimXmodemConfig device;
};

class SimXmodemPort
{
public:
    explicit SimXmodemPort(const SimXmodemPortConfig& config);
    ~SimXmodemPort();
    SimXmodemPort(const SimXmodemPort&) = delete;
    SimXmodemPort& operator=(const SimXmodemPort&) = delete;

    // Opens the lines and starts the thread; false with LastError().
    bool Start();
    void Stop();
    std::string LastError() const;
    std::string PtyPath() const { return ptyPath_; }

    // Drives.
    void SetFaults(const SimXmodemFaults& faults);
    void SendText(const std::string& text);
    void SendCode(u8 code);
    void Reboot(SimSerialState to);

    // What the unit saw and holds.
    SimSerialState State() const;
    std::vector<SimXmodemLoad> Loads() const;
    std::vector<std::string> AtCommands() const;
    std::vector<std::string> RebootCodes() const;
    std::vector<std::string> Log() const;
    u32 Calls() const;
    u32 DtrSignatures() const;
    // FTDI bridge connections taken so far.
    u32 FtdiOpens() const;
    bool WaitFor(const std::function<bool()>& pred, int ms) const;

private:
    // One line's peer and what waits to go to it.
    struct Peer {
        int fd = -1;
        bool records = false;        // seqpacket: one record per send
        std::deque<std::string> out; // records, or pieces of the stream
        size_t queued = 0;
    };

    bool iFail(const std::string& text);
    bool iListen(const std::string& path, int type, int* fd);
    void iCloseAll();
    void iRun();
    void iPass();
    void iReadPty();
    void iAccept(int listenFd, Peer& peer, bool ftdi);
    void iReadStream(Peer& peer);
    void iReadFtdi();
    void iClosePeer(Peer& peer);
    void iQueue(Peer& peer, const std::vector<u8>& bytes);
    void iFlush(Peer& peer);
    void iLog(const std::string& line);

    SimXmodemPortConfig config_;
    std::deque<std::string> log_; // before device_, which logs from its start
    SimXmodemDevice device_;
    std::string ptyPath_;
    int ptyMaster_ = -1;
    bool ptyHup_ = true; // nobody holds the slave open
    int ftdiListen_ = -1;
    int unixListen_ = -1;
    Peer pty_, ftdi_, unix_;
    bool ftdiBound_ = false, unixBound_ = false;
    int wake_[2] = {-1, -1};
    u64 lastMs_ = 0;
    u32 ftdiOpens_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    bool running_ = false;
    std::string error_;
};
