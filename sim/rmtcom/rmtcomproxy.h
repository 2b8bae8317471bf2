// RmtComProxy: a remote COM port server of our own, the far end of zTcpIp's
// SIO emulation (the framing of port 4023): it takes one TCP client at a time
// and forwards the serial data of its 'D' frames to a local byte channel (a
// pseudo-terminal, a Unix socket, or a descriptor a test holds) and what comes
// back there to the client as 'D' frames. It answers 'O', 'F' and 'R' frames
// as a port server would, can be told to send 'E' and 'S' frames, and can
// misbehave on purpose: frames split into small TCP segments, headers with
// bad lengths, bytes between frames.
//
// Written from the frame layout alone; it shares no code with the channel.
// Every frame, both ways: DLE (0x10), type letter, u16 length (little-endian),
// payload. Runs in-process (tests) or as the program KdrRmtCom.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RmtComFrame {
    char type;
    std::string payload;
};

struct RmtComOptions {
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 4023; // 0: any free port, see Port()
    // The local channel, opened at the client's 'O' frame: "unix:PATH" a Unix
    // stream socket to connect to, any other text a device path such as a
    // pseudo-terminal, "" none.
    std::string local;
    // In-process: a descriptor to use as the local channel (stays the
    // caller's); takes the place of local.
    int localFd = -1;
    // Without a local channel: the client's data comes back to it.
    bool echo = false;
    // Serve one client, then end.
    bool once = false;

    // Faults in what goes to the client.
    size_t segment = 0;        // send every frame in pieces of this many bytes
    bool badLengths = false;   // headers of length 0 and 5121 before each 'D' frame
    bool junk = false;         // bytes outside any frame before each frame
    bool statusOnLine = false; // answer each 'R' frame with an 'S' frame
    // Answer the 'O' frame with an 'E' frame of this code and text.
    bool errorOnOpen = false;
    uint32_t openErrorCode = 0;
    std::string openErrorText;
    size_t dataFrameMax = 5120; // longest 'D' payload sent
};

class RmtComProxy
{
public:
    // Modem status bits of 'S' frames: the lines come back as over a
    // null-modem cable (RTS as CTS, DTR as DSR).
    static constexpr uint32_t kCts = 0x10;
    static constexpr uint32_t kDsr = 0x20;
    // Lines as the client set them with 'R' frames.
    static constexpr uint32_t kLineDtr = 1;
    static constexpr uint32_t kLineRts = 2;
    static constexpr uint32_t kLineBreak = 4;

    explicit RmtComProxy(RmtComOptions options);
    ~RmtComProxy();
    RmtComProxy(const RmtComProxy&) = delete;
    RmtComProxy& operator=(const RmtComProxy&) = delete;

    // Listens and starts serving on a thread of its own; false with why.
    bool Start(std::string* why);
    void Stop();
    // The port listened on, host order.
    uint16_t Port() const { return port_; }
    // With once: true after the client has gone.
    bool Finished();

    bool WaitConnected(int ms);
    bool WaitDisconnected(int ms);
    // What the client sent, frame by frame, and its serial data as one.
    std::vector<RmtComFrame> Frames();
    bool WaitFrames(size_t count, int ms);
    std::string Data();
    bool WaitData(size_t count, int ms);
    // Bytes the client sent outside any frame.
    size_t Junk();
    uint32_t Lines();

    // To the client, faults applied.
    void SendData(const std::string& bytes);
    void SendError(uint32_t code, const std::string& text);
    void SendStatus(uint32_t status);
    // To the client as they are.
    void SendRaw(const std::string& bytes);
    // Ends the client's connection.
    void Disconnect();

private:
    void iRun();
    void iServe(int client);
    void iTake(const char* bytes, size_t n);
    void iFrame(char type, const std::string& payload);
    void iOpenLocal();
    void iCloseLocal();
    void iToLocal(const std::string& bytes);
    void iSendFrame(char type, const std::string& payload);
    void iSend(const std::string& bytes, size_t segment);
    // Waits up to ms until done (called under mutex_) holds.
    bool iWait(int ms, const std::function<bool()>& done);

    RmtComOptions options_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    bool stop_ = false;

    std::mutex sendMutex_; // one frame at a time on the client's socket
    int client_ = -1;      // under sendMutex_
    int local_ = -1;       // thread only
    bool ownLocal_ = false;
    std::string in_; // thread only: the client's bytes not yet a frame

    std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = false;
    bool served_ = false;
    std::vector<RmtComFrame> frames_;
    std::string data_;
    size_t junk_ = 0;
    uint32_t lines_ = 0;
};
