// A simulated KDR unit on its own thread: the link over UDP (one frame per
// datagram, 127.0.0.N port 20070) and over the simulated FTDI library's
// socket (the stream form), discovery answers on port 20069, the unit's XMI
// interface and tasks behind both, and a record of what the manager sent, so
// that tests can drive the unit and assert on what it saw.
//
// All state sits behind one lock: the unit's thread takes it for each pass of
// its loop, every accessor and every drive takes it too.
#pragma once

#include "simcardimage.h"
#include "simconfig.h"
#include "simdiscovery.h"
#include "simlink.h"
#include "simloglimiter.h"
#include "simobserver.h"
#include "simvariables.h"
#include "simwirefaults.h"
#include "simxmiunit.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

constexpr size_t SIM_REQUESTS_KEPT = 256;
constexpr size_t SIM_CONTROLS_KEPT = 256;
constexpr size_t SIM_COUNTED_KINDS = 1024;

enum SimLinkKind : u32 {
    SIM_LINK_UDP = 0,
    SIM_LINK_USB = 1,
};

struct SimRequest {
    SimLinkKind link;
    SimXmiPacket packet;
};

struct SimVariableWrite {
    SimLinkKind link;
    SimVariableRecord record;
    u32 argument;
};

class SimUnit : private SimObserver
{
public:
    explicit SimUnit(const SimUnitConfig& config);
    ~SimUnit() override;
    SimUnit(const SimUnit&) = delete;
    SimUnit& operator=(const SimUnit&) = delete;

    // Opens the card image and the sockets and starts the unit's thread;
    // false with LastError() when something could not be set up.
    bool Start();
    void Stop();
    std::string LastError() const;

    void SetFaults(const SimFaults& faults);
    SimFaults Faults() const;

    // Drives: packets of the unit's own, sent over the link that is up (the
    // UDP one when both are).
    void SendKdrMessage(u16 function, u32 argument, std::vector<u8> data);
    void SendPacket(u32 sender, u16 cls, u16 function, u32 argument, std::vector<u8> data);
    void SendConsoleText(const std::string& text);
    void StartImageStream();
    // The FTDI bridge's side: modem status, a fault status every later call
    // of the library returns (0 ends it), and the device pulled out.
    void FtdiModemStatus(u8 status);
    void FtdiFaultStatus(u32 status);
    void FtdiUnplug();

    // What the unit saw and holds. A unit flooded with requests keeps the
    // last SIM_REQUESTS_KEPT requests and variable writes and the last
    // SIM_CONTROLS_KEPT FTDI controls.
    std::vector<SimRequest> Requests() const;
    std::vector<SimVariableWrite> VariableWrites() const;
    SimVariables Variables() const;
    std::map<u32, std::vector<u8>> ModuleKeys() const;
    std::vector<std::string> Log() const;
    std::vector<std::string> FtdiControls() const;
    u64 LinksUp(SimLinkKind link) const;
    bool LinkActive(SimLinkKind link) const;
    u32 Reboots() const;
    u32 DiscoveryReplies() const;
    u32 ManagerNumberErrors() const;
    u32 UnitState() const;
    // The UDP port a manager calls from, 0 while none holds the link.
    u32 UdpPeerPort() const;

    // Waits until pred holds or ms passed; pred may call the accessors.
    bool WaitFor(const std::function<bool()>& pred, int ms) const;
    // Requests of this class and function seen so far (counted for the first
    // SIM_COUNTED_KINDS pairs of class and function that came).
    u32 CountRequests(u16 cls, u16 function) const;

private:
    struct Port {
        SimLinkKind kind;
        std::unique_ptr<SimLink> link;
        std::unique_ptr<SimXmiUnit> xmi;
        SimWireFaults out, in;
    };

    // SimObserver, called by the logic with the lock held.
    void OnPacket(const SimXmiPacket& packet) override;
    void OnVariableWrite(const SimVariableRecord& record, u32 argument) override;
    void OnModuleKey(u32 module, const u8* key16) override;
    void OnLog(const std::string& line) override;
    void iWriteLog(const std::string& line);
    void iFlushLogs(u32 now);

    SimObserver& Observer() { return *this; }
    bool iFail(const std::string& text);
    void iCloseAll();
    bool iOpenUdp();
    bool iOpenFtdi();
    void iMakePorts();
    void iConfigureWire();
    Port* iDrivePort() const;
    void iRun();
    void iPass(u32 now);
    void iReadUdp();
    void iServeDiscovery();
    void iAcceptFtdi();
    void iReadFtdi();
    void iFtdiClosed();
    void iControl(const char* text);
    void iTransmit(Port& port, const u8* bytes, u32 count);
    void iWire(Port& port, const u8* bytes, u32 count);
    void iSendUdp(const u8* bytes, u32 count);
    void iSendFtdi(u8 type, const u8* bytes, u32 count);
    void iIncoming(Port& port, const u8* bytes, u32 count);
    void iMovePackets(Port& port, u32 now);
    void iReboot(u32 now);
    void iGoAway(u32 now, u32 ticks, bool restart);
    bool iDeaf() const;

    SimUnitConfig config_;
    SimDiscovery discovery_;
    SimFaults faults_;
    SimVariables variables_;
    SimCardImage card_;
    std::vector<std::unique_ptr<Port>> ports_;
    Port* udpPort_ = nullptr;
    Port* usbPort_ = nullptr;
    SimLinkKind current_ = SIM_LINK_UDP;

    int udp_ = -1;
    int ftdiListen_ = -1;
    int ftdiConn_ = -1;
    sockaddr_in unitAddress_{};
    sockaddr_in peer_{};
    bool peerSet_ = false;
    bool ftdiBound_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    bool running_ = false;
    std::string error_;

    u32 now_ = 0;
    bool rebootPending_ = false;
    bool dropPending_ = false;
    u32 dropAt_ = 0;
    u32 rebootAt_ = 0;
    u32 deafUntil_ = 0;
    bool deaf_ = false;

    std::deque<SimRequest> requests_;
    std::map<u32, u32> requestCounts_; // by class << 16 | function
    std::deque<SimVariableWrite> writes_;
    std::map<u32, std::vector<u8>> keys_;
    std::deque<std::string> log_;
    std::deque<std::string> controls_;
    // Floods are logged as counts: the log as a whole beyond a burst of
    // lines per period (discovery answers keep their own count).
    SimLogLimiter logBudget_;
    u32 reboots_ = 0;
    u32 foreignDatagrams_ = 0;
};
