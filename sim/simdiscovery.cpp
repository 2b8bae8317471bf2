/*
 * Answers discovery requests for one simulated unit. Open binds two nonblocking datagram sockets
 * on the discovery port, one on the broadcast address and one on the unit's own address, and
 * closes any earlier pair first. Serve drains each socket and drops what is not a request. It
 * builds the reply text with Answer as the faults shape it and sends it through the caller's reply
 * socket, counting answered requests and passing log lines through a rate limiter.
 * SimDiscoveryOption turns command-line options into SimDiscoveryFaults.
 */
#include "simdiscovery.h"

#include "zformat.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

const char kEnumRequest[] = "VOK_ENUM_REQUEST";
const char kEnumReply[] = "VOK_ENUM_REPLY=";
// Floods of answers are logged per period (ZuClock units): one line, then
// the count.
constexpr u32 kFloodPeriod = 100;
// Requests read in one pass of the unit's loop, per socket.
constexpr int kReadsPerPass = 64;
// An oversized answer: well past the 511 bytes a manager reads.
constexpr size_t kOversizedLength = 600;
// Copies of one answer at most.
constexpr u32 kRepeatMax = 16;

// The address bytes are copied as they sit in memory, with no byte-order conversion, which is the
// layout the answer's remote and peer words use.
u32 AddressWord(const sockaddr_in& a)
{
    u32 w;
    memcpy(&w, &a.sin_addr, 4);
    return w;
}

// Takes the word's lowest byte as the first octet, so 127.x.x.x counts as loopback.
bool Loopback(u32 word)
{
    return (word & 0xFF) == 127;
}

std::string Dotted(const sockaddr_in& a)
{
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

std::string Str(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

int BoundSocket(u32 addressNetOrder, u32 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addressNetOrder;
    a.sin_port = htons(static_cast<u16>(port));
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    // Every unit binds the same broadcast address and port.
    if (fd >= 0 && (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
                    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)) {
        // errno is kept across close so that Open's message reports the failing setsockopt or
        // bind.
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

} // namespace

SimDiscovery::SimDiscovery(const SimDiscoveryIdentity& identity)
    : identity_(identity), log_("discovery answers", kFloodPeriod, 1)
{
}

SimDiscovery::~SimDiscovery()
{
    Close();
}

std::string SimDiscovery::Open(const sockaddr_in& unitAddress, u32 port)
{
    Close();
    unit_ = unitAddress;
    broadcast_ = BoundSocket(htonl(INADDR_BROADCAST), port);
    if (broadcast_ < 0)
        return std::string("Could not bind the discovery broadcast socket -- ") + strerror(errno);
    unicast_ = BoundSocket(unitAddress.sin_addr.s_addr, port);
    // A failed unit socket also closes the broadcast one, leaving both at -1.
    if (unicast_ < 0) {
        std::string why = std::string("Could not bind the discovery socket -- ") + strerror(errno);
        Close();
        return why;
    }
    return std::string();
}

void SimDiscovery::Close()
{
    for (int* fd : {&broadcast_, &unicast_}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

std::string SimDiscovery::Answer(u32 remote, const SimDiscoveryState& state,
                                 const SimDiscoveryFaults& faults) const
{
    if (faults.reply == SimDiscoveryReply::kSilent)
        return std::string();
    if (faults.reply == SimDiscoveryReply::kForeign)
        return "HELLO from another program";
    u32 peerIp = 0, peerPort = 0;
    if (faults.udpPeerIp || faults.udpPeerPort) {
        peerIp = faults.udpPeerIp;
        peerPort = faults.udpPeerPort;
    } else if (state.udpBusy) {
        peerIp = AddressWord(state.udpPeer);
        peerPort = ntohs(state.udpPeer.sin_port);
    }
    zString s;
    std::string head = Str(zSprintf(s, "%s%u,%s,%s,", kEnumReply, remote, identity_.hwName.c_str(),
                                    identity_.serialText.c_str()));
    std::string usb = Str(zSprintf(s, "USB:%u", state.usbBusy || faults.usbBusy ? 0x10u : 0u));
    std::string udp = Str(zSprintf(s, "UDP:%u:%u:%u", identity_.linkPort, peerIp, peerPort));
    switch (faults.reply) {
    case SimDiscoveryReply::kMalformed:
        // More after the port: it no longer reads as a number.
        return head + usb + "," + udp + ",END";
    case SimDiscoveryReply::kNoUdpPart:
        return head + usb;
    case SimDiscoveryReply::kOversized: {
        std::string text = head + usb + "," + udp;
        // The padding makes the whole answer exactly kOversizedLength bytes: "PAD=" and "," add 5
        // to the x's, and the padding plus the rest of the text come to 600.
        std::string pad = "PAD=" + std::string(kOversizedLength - text.size() - 5, 'x') + ",";
        return head + pad + usb + "," + udp;
    }
    default:
        return head + usb + "," + udp;
    }
}

void SimDiscovery::Serve(int replySocket, const SimDiscoveryState& state,
                         const SimDiscoveryFaults& faults, bool deaf, u32 now, const LogFn& log)
{
    for (int fd : {broadcast_, unicast_})
        if (fd >= 0)
            iServe(fd, replySocket, state, faults, deaf, now, log);
}

void SimDiscovery::iServe(int fd, int replySocket, const SimDiscoveryState& state,
                          const SimDiscoveryFaults& faults, bool deaf, u32 now, const LogFn& log)
{
    u8 buffer[512];
    for (int i = 0; i < kReadsPerPass; i++) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
        // A negative result, which is an empty queue on the nonblocking socket or an error, stops
        // this socket for this pass; at most kReadsPerPass requests are read.
        if (n < 0)
            return;
        // A deaf unit still reads its requests, so they are discarded rather than answered after
        // it wakes. A datagram need only start with the request text; the terminating null is not
        // compared.
        if (deaf || static_cast<size_t>(n) < sizeof kEnumRequest - 1 ||
            memcmp(buffer, kEnumRequest, sizeof kEnumRequest - 1) != 0)
            continue;
        // A unit bound to a loopback address ignores senders from other machines.
        if (Loopback(AddressWord(unit_)) && !Loopback(AddressWord(from)))
            continue;
        const std::string answer = Answer(AddressWord(from), state, faults);
        if (answer.empty())
            continue;
        // A repeat of 0 sends one copy; larger values are capped at kRepeatMax.
        const u32 copies = faults.repeat == 0 ? 1 : std::min(faults.repeat, kRepeatMax);
        for (u32 c = 0; c < copies; c++)
            sendto(replySocket, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&from), sizeof from);
        // replies_ counts answered requests, not datagrams sent.
        replies_++;
        log_.Line(now, "discovery answered to " + Dotted(from) + ": " + answer, log);
    }
}

const char kSimDiscoveryUsage[] =
    "Discovery answers (one KdrSim per unit, each on its own --address 127.0.0.N\n"
    "and its own --ftdi socket; all of them answer the same broadcast):\n"
    "  --discovery-reply R   normal, silent, malformed (text after the peer port),\n"
    "                        oversized (600 bytes), no-udp (no \"UDP:\" part), foreign\n"
    "  --discovery-repeat N  datagrams per request (1 to 16)\n"
    "  --discovery-usb-busy  claim to be held over USB\n"
    "  --discovery-peer A:P  claim to be held over UDP by the manager at A, port P\n";

int SimDiscoveryOption(const char* name, const char* value, SimDiscoveryFaults& faults,
                       std::string& why)
{
    const std::string n(name);
    if (n == "--discovery-usb-busy") {
        faults.usbBusy = true;
        return 1;
    }
    // Names that are not discovery options return 0 before the value is looked at, so the caller
    // can offer them to other parsers.
    if (n != "--discovery-reply" && n != "--discovery-repeat" && n != "--discovery-peer")
        return 0;
    if (!value) {
        why = "a value must follow " + n;
        return -1;
    }
    const std::string v(value);
    if (n == "--discovery-reply") {
        static const struct {
            const char* name;
            SimDiscoveryReply reply;
        } kReplies[] = {
            {"normal", SimDiscoveryReply::kNormal},
            {"silent", SimDiscoveryReply::kSilent},
            {"malformed", SimDiscoveryReply::kMalformed},
            {"oversized", SimDiscoveryReply::kOversized},
            {"no-udp", SimDiscoveryReply::kNoUdpPart},
            {"foreign", SimDiscoveryReply::kForeign},
        };
        for (const auto& r : kReplies)
            if (v == r.name) {
                faults.reply = r.reply;
                return 2;
            }
        why = "--discovery-reply takes normal, silent, malformed, oversized, no-udp or foreign, "
              "not " +
              v;
        return -1;
    }
    if (n == "--discovery-repeat") {
        // The "0" prefix lets an empty value reach the range test instead of making stoul throw.
        // The two-digit limit keeps stoul in range, so "17" and "016" are both refused.
        if (v.size() > 2 || v.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul("0" + v) < 1 || std::stoul("0" + v) > kRepeatMax) {
            why = "--discovery-repeat takes 1 to 16, not " + v;
            return -1;
        }
        faults.repeat = static_cast<u32>(std::stoul(v));
        return 2;
    }
    size_t colon = v.rfind(':');
    in_addr a{};
    const std::string port = colon == std::string::npos ? std::string() : v.substr(colon + 1);
    if (colon == std::string::npos || inet_pton(AF_INET, v.substr(0, colon).c_str(), &a) != 1 ||
        port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535) {
        why = "--discovery-peer takes an IPv4 address, ':' and a port, not " + v;
        return -1;
    }
    // The address bytes are stored raw, the same layout AddressWord produces.
    memcpy(&faults.udpPeerIp, &a, 4);
    faults.udpPeerPort = static_cast<u32>(std::stoul(port));
    return 2;
}
