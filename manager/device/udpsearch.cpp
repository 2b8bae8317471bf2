/*
 * Runs one discovery on its own broadcast socket. Each cycle sends the request and reads datagrams
 * until the socket stays silent for silenceMs or the per-cycle cap is reached. Each reply goes
 * through ParseDiscoveryReply into either the unit list or a status line. After the cycles, the
 * result is the single listed unit or the operator's choice among several.
 */
#include "udpsearch.h"

#include "osnet.h"
#include "tguicmdevent.h"
#include "znethelpers.h"
#include "zureport.h"

namespace
{

// The receive buffer: the longest reply read and room to see that a
// datagram was longer.
constexpr u32 kReceiveBuffer = DISCOVERY_REPLY_MAX + 1;

u16 NetPort(u16 hostOrder)
{
    // The two bytes are swapped unconditionally: 0x1F90 becomes 0x901F.
    return static_cast<u16>((hostOrder >> 8) | (hostOrder << 8));
}

} // namespace

TUdpSearch::TUdpSearch(TSearchHost& host, const TUdpSearchConfig& config)
    : host_(host), config_(config), choice_(host.Ui())
{
}

void TUdpSearch::iStatus(const zString& text)
{
    host_.Poster().PostCmd(Gc_OpStatus, text, 0);
}

void TUdpSearch::Search(u32 sessionPort, TSearchResult& result)
{
    result.unitIp = 0;
    choice_.Clear();
    zWsaInit();

    OsSocket s = OsSocketCreate(OS_SOCK_DGRAM);
    if (s == OS_INVALID_SOCKET)
        ZuFatal("Could not create UDP socket -- " + zWsaErrText(0));
    if (!OsSocketBind(s, config_.bindIp, 0))
        ZuFatal("Could not bind UDP socket -- " + zWsaErrText(0));
    if (!OsSocketSetBroadcast(s, true))
        ZuFatal("Could not enable UDP broadcast -- " + zWsaErrText(0));

    // Reads ask for at most kReceiveBuffer bytes, one more than DISCOVERY_REPLY_MAX, so a longer
    // datagram shows up as that extra byte and is flagged as truncated.
    u8 buffer[kReceiveBuffer + 1];
    for (u32 cycle = 0; cycle < config_.cycles; ++cycle) {
        const i32 sent = OsSocketSendTo(s, kDiscoveryRequest, DISCOVERY_REQUEST_SIZE,
                                        config_.broadcastIp, NetPort(config_.port));
        if (sent != static_cast<i32>(DISCOVERY_REQUEST_SIZE)) {
            // No way to ask (no network, no route): no unit this time.
            iStatus(sent < 0
                        ? "No available units found (could not send UDP -- " + zWsaErrText(0) + ")"
                        : zString("No available units found (UDP send cut short)"));
            // Units listed in earlier cycles are dropped too, so a failed send leaves
            // result.unitIp at 0.
            choice_.Clear();
            break;
        }
        for (u32 read = 0; read < config_.maxDatagramsPerCycle; ++read) {
            // Each datagram restarts the silence wait, so a cycle lasts as long as replies keep
            // coming, up to the cap.
            const int ready = OsSocketWait(s, false, config_.silenceMs);
            if (ready < 0)
                ZuFatal("UDP Select() error -- " + zWsaErrText(0));
            if (ready == 0)
                break;
            u32 ip = 0;
            u16 port = 0;
            const i32 n = OsSocketRecvDatagram(s, buffer, kReceiveBuffer, &ip, &port);
            if (n < 0)
                ZuFatal("UDP RecvFrom() error -- " + zWsaErrText(0));
            const u32 length = static_cast<u32>(n);
            const bool truncated = length > DISCOVERY_REPLY_MAX;
            iHandle(buffer, truncated ? DISCOVERY_REPLY_MAX : length, truncated, ip, sessionPort);
        }
    }

    if (choice_.Count() == 1) {
        // A line whose address does not read as an IP gives 0 rather than a wrong address.
        if (!choice_.List().AddressOf(0, result.unitIp))
            result.unitIp = 0;
    } else if (choice_.Count() > 1) {
        result.allDetectedOffered = 1;
        choice_.Choose(true, result);
    }
    if (!OsSocketClose(s))
        ZuFatal("UDP CloseSocket() error -- " + zWsaErrText(0));
}

void TUdpSearch::iHandle(const u8* bytes, u32 length, bool truncated, u32 senderIp, u32 sessionPort)
{
    const DiscoveryReply reply = ParseDiscoveryReply(bytes, length, truncated, sessionPort);
    if (reply.verdict == DiscoveryVerdict::Free)
        choice_.Add(DiscoveryUnitLine(reply, senderIp));
    else
        iStatus(DiscoveryStatusText(reply, senderIp));
}
