/*
 * Checks one discovery datagram step by step and returns at the first failure with a verdict and,
 * where it helps, a reason; two text helpers then turn a parsed reply into a unit line or a status
 * line. The length is checked before any byte is read, the text stops at its first zero byte, and
 * a Reader gives both a string_view for searching and zString copies of the pieces. The USB and
 * UDP parts are looked for anywhere in the text, and what they hold decides between Free, Busy and
 * NotEnoughInfo.
 */
#include "discoveryreply.h"

#include "zformat.h"
#include "znethelpers.h"
#include "ztext.h"

#include <string_view>

const u8 kDiscoveryRequest[DISCOVERY_REQUEST_SIZE] = {'V', 'O', 'K', '_', 'E', 'N', 'U', 'M', '_',
                                                      'R', 'E', 'Q', 'U', 'E', 'S', 'T', 0};
const char* const kDiscoveryReplyPrefix = "VOK_ENUM_REPLY=";

namespace
{

constexpr std::string_view kUsbTag = "USB:";
constexpr std::string_view kUdpTag = "UDP:";
constexpr size_t kNone = std::string_view::npos;

class Reader
{
public:
    // Holds text by reference, so the zString must outlive the Reader; positions found in View()
    // index the same characters that Piece copies.
    Reader(const zString& text) : text_(text), view_(text.GetPtr(), text.GetLen()) {}

    std::string_view View() const { return view_; }
    zString Piece(size_t from, size_t to) const
    {
        return text_.Copy(static_cast<u32>(from), static_cast<u32>(to - from));
    }
    // The piece from `from` up to the next `c` (or the end).
    zString UpTo(size_t from, char c) const
    {
        size_t end = view_.find(c, from);
        return Piece(from, end == kNone ? view_.size() : end);
    }
    zString Quoted() const { return "\"" + text_ + "\""; }

private:
    const zString& text_;
    std::string_view view_;
};

// Takes r by value, so the fields parsed so far stay in the reply that is returned.
DiscoveryReply Malformed(DiscoveryReply r, const zString& reason)
{
    r.verdict = DiscoveryVerdict::Malformed;
    r.reason = reason;
    return r;
}

} // namespace

DiscoveryReply ParseDiscoveryReply(const u8* bytes, u32 length, bool truncated, u32 sessionPort)
{
    DiscoveryReply r;
    // Either sign of an oversized datagram refuses it before any byte is read, so bytes is only
    // ever read up to a length of at most DISCOVERY_REPLY_MAX.
    if (truncated || length > DISCOVERY_REPLY_MAX) {
        r.verdict = DiscoveryVerdict::Truncated;
        zSprintf(r.reason, "reply longer than %u bytes", DISCOVERY_REPLY_MAX);
        return r;
    }
    // The text ends at the first zero byte or at length; for example, 20 bytes with a zero at
    // index 15 give 15 characters.
    u32 n = 0;
    while (n < length && bytes[n] != 0)
        ++n;
    zData raw;
    raw.DExpand(n, 0);
    for (u32 i = 0; i < n; ++i)
        raw[i] = bytes[i];
    const zString text(raw);
    const Reader in(text);
    const std::string_view v = in.View();

    const std::string_view prefix(kDiscoveryReplyPrefix);
    // A text shorter than the prefix compares its shorter substring, fails, and so counts as
    // NotAUnit rather than Malformed.
    if (v.substr(0, prefix.size()) != prefix) {
        r.verdict = DiscoveryVerdict::NotAUnit;
        return r;
    }

    size_t comma1 = v.find(',', prefix.size());
    if (comma1 == kNone)
        return Malformed(r, "Cannot find ',' after remote IP in reply " + in.Quoted());
    if (!zStrToU32(in.Piece(prefix.size(), comma1), r.remoteIp))
        return Malformed(r, "Cannot parse remote IP in reply " + in.Quoted());
    size_t comma2 = v.find(',', comma1 + 1);
    if (comma2 == kNone)
        return Malformed(r, "Cannot find ',' after hardware name in reply " + in.Quoted());
    r.hwName = in.Piece(comma1 + 1, comma2);
    // The serial runs to the next comma or to the end, so a reply that ends after its serial still
    // has every earlier field filled.
    r.serial = in.UpTo(comma2 + 1, ',');

    // Both tags are searched from the start of the text, so their order in the reply does not
    // matter.
    size_t usb = v.find(kUsbTag);
    if (usb != kNone) {
        r.usbSeen = true;
        if (!zStrToU32(in.UpTo(usb + kUsbTag.size(), ','), r.usbMask))
            return Malformed(r, "Cannot parse USB state mask in string " + in.Quoted());
        r.usbBusy = (r.usbMask & DISCOVERY_USB_BUSY) != 0;
    }

    size_t udp = v.find(kUdpTag);
    if (udp != kNone) {
        r.udpSeen = true;
        size_t colon1 = v.find(':', udp + kUdpTag.size());
        if (colon1 == kNone)
            return Malformed(r, "Cannot find the first ':' after \"UDP:\"");
        size_t colon2 = v.find(':', colon1 + 1);
        if (colon2 == kNone)
            return Malformed(r, "Cannot find the second ':' after \"UDP:\"");
        if (!zStrToU32(in.Piece(colon1 + 1, colon2), r.peerIp))
            return Malformed(r, "Cannot parse UDP ip in string " + in.Quoted());
        // The port piece runs to the end of the text, which is why the UDP part has to come last.
        if (!zStrToU32(in.Piece(colon2 + 1, v.size()), r.peerPort))
            return Malformed(r, "Cannot parse UDP port in string " + in.Quoted());
        // A nonzero peer address or port means some manager holds the UDP session.
        r.udpBusy = r.peerIp != 0 || r.peerPort != 0;
    }

    // Held over UDP by this very manager: its own session, so free.
    bool ours = r.udpBusy && !r.usbBusy && r.peerIp == r.remoteIp && r.peerPort == sessionPort;
    // For example, with no USB busy bit, peerIp equal to remoteIp, and peerPort 5000 against a
    // sessionPort of 5000, the reply is ours and so Free; with a sessionPort of 5001 it is Busy.
    if (!r.usbSeen || !r.udpSeen)
        r.verdict = DiscoveryVerdict::NotEnoughInfo;
    else if ((r.usbBusy || r.udpBusy) && !ours)
        r.verdict = DiscoveryVerdict::Busy;
    else
        r.verdict = DiscoveryVerdict::Free;
    return r;
}

zString DiscoveryUnitLine(const DiscoveryReply& reply, u32 senderIp)
{
    return reply.hwName + " S/N:" + reply.serial + " at " + zIpToStr(senderIp);
}

zString DiscoveryStatusText(const DiscoveryReply& reply, u32 senderIp)
{
    zString address = zIpToStr(senderIp);
    switch (reply.verdict) {
    case DiscoveryVerdict::Free:
        return zString();
    case DiscoveryVerdict::Busy:
        return "No available units found (UDP busy at " + address + ")";
    case DiscoveryVerdict::NotEnoughInfo:
        return "No available units found (not enough info on " + address + ")";
    case DiscoveryVerdict::NotAUnit:
        return "Ignored a reply from " + address + ": not a KDR unit";
    // Malformed and Truncated fall here, and their reason supplies the detail.
    default:
        return "Ignored a reply from " + address + ": " + reply.reason;
    }
}
