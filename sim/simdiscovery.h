// The simulated unit's discovery side: it answers "VOK_ENUM_REQUEST" on the
// discovery port with "VOK_ENUM_REPLY=" remote "," name "," serial ","
// "USB:" mask "," "UDP:" link-port ":" peer-address ":" peer-port, where the
// remote and peer addresses are decimal words as the manager keeps them
// (first octet in the lowest byte) and the peer is the manager that holds
// the unit's UDP link (0:0 none).
//
// Several units run side by side, each on its own address 127.0.0.N: the
// broadcasts arrive on a socket bound to the broadcast address that every
// unit shares, the requests sent to one unit on a socket of its own address.
// The answer goes out through the unit's link socket, so it comes from the
// unit's address and link port. A unit on a loopback address answers its own
// machine only.
//
// Called by the unit's thread with its lock held; the log goes through the
// caller's function, a flood of answers as one line and a count.
#pragma once

#include "simdiscoveryfaults.h"
#include "simloglimiter.h"
#include "zutypes.h"

#include <netinet/in.h>
#include <string>

// What the discovery answer carries of the unit.
struct SimDiscoveryIdentity {
    std::string hwName;
    std::string serialText;
    u32 linkPort = 20070;
};

// What the unit's links hold right now.
struct SimDiscoveryState {
    bool usbBusy = false; // the USB link is up
    bool udpBusy = false; // a manager holds the UDP link
    sockaddr_in udpPeer{};
};

class SimDiscovery
{
public:
    typedef SimLogLimiter::LogFn LogFn;

    explicit SimDiscovery(const SimDiscoveryIdentity& identity);
    ~SimDiscovery();
    SimDiscovery(const SimDiscovery&) = delete;
    SimDiscovery& operator=(const SimDiscovery&) = delete;

    // Binds the broadcast and the unit's own socket on port; "" or why not.
    std::string Open(const sockaddr_in& unitAddress, u32 port);
    void Close();
    // The sockets to wait on; -1 while closed.
    int BroadcastSocket() const { return broadcast_; }
    int UnicastSocket() const { return unicast_; }

    // Answers the requests waiting on both sockets through replySocket. A
    // deaf unit (silent, rebooting) reads them and answers nothing.
    void Serve(int replySocket, const SimDiscoveryState& state, const SimDiscoveryFaults& faults,
               bool deaf, u32 now, const LogFn& log);
    // Logs the count of answers a period held back.
    void Flush(u32 now, const LogFn& log) { log_.Flush(now, log); }
    u32 Replies() const { return replies_; }

    // The answer to a request from the manager at remote (the address word
    // as the manager keeps it); empty for none.
    std::string Answer(u32 remote, const SimDiscoveryState& state,
                       const SimDiscoveryFaults& faults) const;

private:
    void iServe(int fd, int replySocket, const SimDiscoveryState& state,
                const SimDiscoveryFaults& faults, bool deaf, u32 now, const LogFn& log);

    SimDiscoveryIdentity identity_;
    sockaddr_in unit_{};
    int broadcast_ = -1;
    int unicast_ = -1;
    SimLogLimiter log_;
    u32 replies_ = 0;
};

// KdrSim's discovery options (kSimDiscoveryUsage): the count of arguments
// taken (1 a flag, 2 an option and its value), 0 when name is none of them,
// -1 with why when its value is wrong.
int SimDiscoveryOption(const char* name, const char* value, SimDiscoveryFaults& faults,
                       std::string& why);
extern const char kSimDiscoveryUsage[];
