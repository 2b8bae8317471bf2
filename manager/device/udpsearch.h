// TUdpSearch: one discovery of the KDR units on the local IP subnet
// (SearchUdpUnits). It broadcasts "VOK_ENUM_REQUEST" in three cycles from a
// socket of its own, reads every reply until the socket has been silent for
// the wait, lists each free unit once, and leaves the address of the unit to
// connect to: the only one found, or the operator's choice among several.
//
// Whatever arrives, the search goes on: a reply that is malformed, cut
// (longer than DISCOVERY_REPLY_MAX), from a busy unit or from something that
// is not a unit is shown as a status line and not listed. A request that
// cannot be sent ends the search with no unit. Only a socket that cannot be
// made or waited on is fatal (a fault of this machine, not of a peer).
#pragma once

#include "discoveryreply.h"
#include "tsearchhost.h"
#include "unitchoice.h"
#include "zutypes.h"

// Where and how the discovery asks. The defaults are the system's; tests
// change them (a shorter wait, another port).
struct TUdpSearchConfig {
    u32 broadcastIp = 0xFFFFFFFF; // network byte order (first octet lowest)
    u16 port = DISCOVERY_PORT;    // host byte order
    u32 bindIp = 0;               // the discovery socket's local address; 0 any
    u32 cycles = 3;               // requests sent
    u32 silenceMs = 500;          // a cycle ends after this long without data
    // Datagrams read in one cycle at most: a peer that never stops sending
    // cannot hold the session in the search.
    u32 maxDatagramsPerCycle = 256;
};

class TUdpSearch
{
public:
    explicit TUdpSearch(TSearchHost& host, const TUdpSearchConfig& config = TUdpSearchConfig());

    // One search. sessionPort: the manager's own session port (a unit held
    // by this manager is free). result.unitIp: 0 when no free unit answered
    // or the choice was cancelled; allDetectedOffered becomes 1 when several
    // free units answered (unchanged otherwise); unitSerial and allDetected
    // are set only by a choice among several.
    void Search(u32 sessionPort, TSearchResult& result);

    const TUnitChoice& Choice() const { return choice_; }

private:
    void iHandle(const u8* bytes, u32 length, bool truncated, u32 senderIp, u32 sessionPort);
    void iStatus(const zString& text);

    TSearchHost& host_;
    TUdpSearchConfig config_;
    TUnitChoice choice_;
};
