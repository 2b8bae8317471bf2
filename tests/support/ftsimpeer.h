// A small stand-in for the simulated unit on the far end of
// libVokFtdiSim.so: it listens on a Unix SEQPACKET socket, takes one
// connection at a time on its own thread and records what the host sent.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FtSimPeer
{
public:
    explicit FtSimPeer(const std::string& path);
    ~FtSimPeer();
    FtSimPeer(const FtSimPeer&) = delete;
    FtSimPeer& operator=(const FtSimPeer&) = delete;

    const std::string& Path() const { return path_; }
    bool WaitConnected(int ms);
    // Waits until the host has sent count data bytes (or ms passed); returns
    // and forgets what came.
    std::string TakeData(size_t count, int ms);
    // The control records as text: "B 921600", "F 0100 11 13", "L 3";
    // waits up to ms until there are at least count of them.
    std::vector<std::string> Controls(size_t count = 0, int ms = 0);
    void ClearControls();

    void SendData(const std::string& bytes);
    void SendModem(uint8_t status);
    void SendFault(uint32_t status);
    void SendUnplug();
    // Closes the connection (an unplug the host sees as end of stream).
    void Disconnect();

    // Echo every data byte back to the host.
    std::atomic<bool> echo{false};

private:
    void iRun();
    void iClose();
    void iTake(const uint8_t* record, size_t size);
    void iSend(uint8_t type, const void* payload, size_t size);

    std::string path_;
    int listen_ = -1;
    std::atomic<int> conn_{-1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string data_;
    std::vector<std::string> controls_;
};
