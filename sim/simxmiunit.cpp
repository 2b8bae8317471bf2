/*
 * Simulates the unit's XMI side of one link. OnPacket decodes a packet, checks the manager's
 * numbering and dispatches it by handle and class: to control (echo, reset), to the interface
 * services, or to the main task. Every answer goes through Send, which numbers it per sender,
 * applies the short-packet fault and queues the coded bytes in a bounded outbox. TakePacket, Tick
 * and OnPacket top that outbox up from the main task's image and stream steps. LinkDown clears the
 * outbox and the learnt manager numbering.
 */
#include "simxmiunit.h"

#include "zformat.h"

#include <algorithm>
#include <cstring>

namespace
{

// Set in ipFlags_ when an ETH0_IP_MASK_GATE write leaves address, mask and gateway all zero, and
// cleared by any other such write.
constexpr u32 kDhcpFlag = 0x100;
// Packets the unit makes on its own (image answers, the stream) queued ahead
// of the link.
constexpr size_t kStreamAhead = 16;
// Answers waiting for the link; a manager that asks faster than the link
// carries the answers loses the rest.
constexpr size_t kOutboxMax = 1024;

// Copies by pointer and length, so a zero byte inside the text is kept.
std::string Str(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

// Handle 0 addresses the interface itself. Any unlisted handle maps to 0, which iOnPacket answers
// with an error text.
u32 SenderOf(u32 handle)
{
    switch (handle) {
    case 0:
        return SIM_ID_XMIA;
    case SIM_HANDLE_CONACP:
        return SIM_ID_CONA;
    case SIM_HANDLE_IPACP:
        return SIM_ID_IPA;
    case SIM_HANDLE_KDRMAIN:
        return SIM_ID_KDRM;
    default:
        return 0;
    }
}

} // namespace

// A literal containing '\0' would end at that byte, so the zero-byte case is built by std::string
// concatenation. NONE and unknown kinds give an empty text, and SendConsole sends no packet for
// it.
std::string SimConsoleText(u32 kind)
{
    switch (kind) {
    case SIM_CONSOLE_UNTERMINATED:
        return "KDR unit: a line without its end";
    case SIM_CONSOLE_BARE_LF:
        return "KDR unit: a line ended by a bare LF\n";
    case SIM_CONSOLE_ZERO_BYTE:
        return std::string("KDR unit: before a zero byte") + '\0' + "after it\r\n";
    case SIM_CONSOLE_LONG_LINE:
        return std::string(9000, 'L') + "\r\nKDR unit: after the long line\r\n";
    default:
        return "";
    }
}

// The main task's packets enter through Send as KDRM, so they share the per-sender numbering, the
// fault counters and the outbox limit with every other answer.
SimXmiUnit::SimXmiUnit(const SimUnitConfig& config, const SimFaults& faults,
                       SimVariables& variables, const SimCardImage& card, SimObserver& observer)
    : config_(config), faults_(faults), variables_(variables), observer_(observer),
      main_(config, faults, variables, card, observer,
            [this](u16 cls, u16 function, u32 argument, std::vector<u8> data) {
                Send(SIM_ID_KDRM, cls, function, argument, std::move(data));
            }),
      ipFlags_(config.ipFlags)
{
}

void SimXmiUnit::iLog(const std::string& line)
{
    observer_.OnLog(line);
}

// Numbers run 1..255 per sender and start at 1. After 255 comes 1, or 0 under wrapToZero. With
// skipNumberEvery 3, every third numbered packet (counted over all senders) skips one: a sender at
// 5 sends 6, and 5 is never used.
u8 SimXmiUnit::iNextNumber(u32 sender)
{
    auto it = numbers_.find(sender);
    if (it == numbers_.end())
        it = numbers_.emplace(sender, 1).first;
    auto advance = [this](u8 n) -> u8 {
        if (n == 255)
            return faults_.wrapToZero ? 0 : 1;
        return static_cast<u8>(n + 1);
    };
    numbered_++;
    if (faults_.skipNumberEvery && numbered_ % faults_.skipNumberEvery == 0)
        it->second = advance(it->second);
    u8 n = it->second;
    it->second = advance(n);
    return n;
}

// The number is taken before the outbox check, so a dropped packet still uses one. Data is cut to
// SIM_XMI_MAX_DATA before encoding.
void SimXmiUnit::Send(u32 sender, u16 cls, u16 function, u32 argument, std::vector<u8> data,
                      u8 replyTo)
{
    SimXmiPacket p;
    p.handle = sender;
    p.seq = iNextNumber(sender);
    p.replyTo = replyTo;
    p.cls = cls;
    p.function = function;
    p.argument = argument;
    if (data.size() > SIM_XMI_MAX_DATA)
        data.resize(SIM_XMI_MAX_DATA);
    p.data = std::move(data);
    std::vector<u8> bytes = p.Encode();
    // sent_ only advances for packets of shortClass (or of any class when it is 0), because of
    // short-circuiting. With shortEvery 2, the 2nd, 4th and later matching packets are cut to
    // shortLength, if they are longer.
    if (faults_.shortEvery && (!faults_.shortClass || faults_.shortClass == cls) &&
        ++sent_ % faults_.shortEvery == 0 && bytes.size() > faults_.shortLength)
        bytes.resize(faults_.shortLength);
    // Only the first drop of a run is logged; TakePacket reports the total once the outbox has
    // emptied.
    if (outbox_.size() >= kOutboxMax) {
        if (dropped_++ == 0)
            iLog("the link is behind: packets dropped");
        return;
    }
    outbox_.push_back(std::move(bytes));
}

// Splits the text into pieces of at most SIM_XMI_MAX_DATA bytes. A 9000-byte text becomes several
// consecutive console packets.
void SimXmiUnit::SendConsole(const std::string& text)
{
    for (size_t at = 0; at < text.size(); at += SIM_XMI_MAX_DATA) {
        auto piece = text.begin() + static_cast<std::ptrdiff_t>(at);
        size_t n = std::min<size_t>(text.size() - at, SIM_XMI_MAX_DATA);
        Send(SIM_ID_CONA, SIM_XFC_CONSOLE, 1, 0,
             std::vector<u8>(piece, piece + static_cast<std::ptrdiff_t>(n)));
    }
}

// Each pass tries ImageStep first and calls StreamStep only when that returns false. The loop
// stops once kStreamAhead packets wait or neither step reports progress.
void SimXmiUnit::iFill()
{
    while (outbox_.size() < kStreamAhead && (main_.ImageStep() || main_.StreamStep())) {
    }
}

bool SimXmiUnit::TakePacket(std::vector<u8>& out)
{
    iFill();
    if (outbox_.empty())
        return false;
    out = std::move(outbox_.front());
    outbox_.pop_front();
    // Resetting dropped_ here lets the next overflow run log its first drop again.
    if (outbox_.empty() && dropped_) {
        zString s;
        iLog(Str(zSprintf(s, "%u. packets dropped while the link was behind", dropped_)));
        dropped_ = 0;
    }
    return true;
}

bool SimXmiUnit::TakeRebootRequest()
{
    bool r = rebootRequested_;
    rebootRequested_ = false;
    return r;
}

void SimXmiUnit::LinkDown()
{
    outbox_.clear();
    main_.DropImageRequests();
    managerExpected_.clear();
}

void SimXmiUnit::Tick(u32 now)
{
    now_ = now;
    main_.Tick(now);
    iFill();
}

void SimXmiUnit::IpSettings(u32& address, u32& mask, u32& gateway, u32& flags) const
{
    variables_.GetIp(address, mask, gateway);
    flags = ipFlags_;
}

// Number 0 is always an error. The first packet to a target sets the expectation without
// complaint. The expectation then follows the packet received: expecting 7 and getting 9 logs
// "9/7" and next expects 10. After 255 it expects 1.
void SimXmiUnit::iCheckNumber(const SimXmiPacket& p)
{
    auto it = managerExpected_.find(p.handle);
    if (p.seq == 0 || (it != managerExpected_.end() && it->second != p.seq)) {
        managerNumberErrors_++;
        zString s;
        iLog(Str(zSprintf(s, "manager's number out of step for target %u.: %u/%u", p.handle, p.seq,
                          it != managerExpected_.end() ? it->second : 0)));
    }
    managerExpected_[p.handle] = p.seq == 255 ? 1 : static_cast<u8>(p.seq + 1);
}

// Error answers always come from XMIA, whatever the target. They carry the request's number as
// reply-to.
void SimXmiUnit::iErrorText(const SimXmiPacket& request, const std::string& text)
{
    iLog("error answer: " + text);
    Send(SIM_ID_XMIA, SIM_XFC_CTL_REPLY, SIM_CTL_ERROR_TEXT, 0,
         std::vector<u8>(text.begin(), text.end()), request.seq);
}

// The reply repeats the request's function.
void SimXmiUnit::iReply(u32 sender, const SimXmiPacket& request, u16 cls, u32 argument,
                        std::vector<u8> data)
{
    Send(sender, cls, request.function, argument, std::move(data), request.seq);
}

void SimXmiUnit::OnPacket(const u8* bytes, u32 count, u32 now)
{
    now_ = now;
    iOnPacket(bytes, count);
    // Answers of the unit's own making follow the request in order.
    iFill();
}

// The number check runs before the silent fault, so a silent unit still tracks the manager's
// numbering. The error fault is matched before the handle is looked up.
void SimXmiUnit::iOnPacket(const u8* bytes, u32 count)
{
    u32 now = now_;
    zString s;
    SimXmiPacket p;
    if (!SimXmiPacket::Decode(bytes, count, p)) {
        iLog(Str(zSprintf(s, "XMI packet of %u. bytes dropped", count)));
        return;
    }
    observer_.OnPacket(p);
    iCheckNumber(p);
    if (faults_.silentXmi)
        return;
    if (faults_.errorClass && faults_.errorClass == p.cls && faults_.errorFunction == p.function) {
        iErrorText(p, "Simulated error");
        return;
    }
    u32 sender = SenderOf(p.handle);
    if (!sender) {
        iErrorText(p, Str(zSprintf(s, "Unknown XMI handle %u.", p.handle)));
        return;
    }
    // Control requests are served for every known handle, before handle 0 is routed to the
    // interface.
    if (p.cls == SIM_XFC_CTL) {
        iControl(sender, p);
        return;
    }
    if (p.handle == 0) {
        iInterface(p);
        return;
    }
    if (p.handle == SIM_HANDLE_KDRMAIN && p.cls == SIM_XFC_KDRM) {
        main_.OnRequest(p.function, p.argument, p.data.data(), static_cast<u32>(p.data.size()),
                        now);
        return;
    }
    iErrorText(p, Str(zSprintf(s, "Unsupported request %04X:%04X for %s", p.cls, p.function,
                               SimXmiPacket::IdText(sender).c_str())));
}

// An echo returns the request's argument. Every control function other than echo or reset gets an
// error text.
void SimXmiUnit::iControl(u32 sender, const SimXmiPacket& p)
{
    zString s;
    if (p.function == SIM_CTL_ECHO) {
        iReply(sender, p, SIM_XFC_CTL_REPLY, p.argument);
        return;
    }
    if (p.function != SIM_CTL_RESET) {
        iErrorText(p, Str(zSprintf(s, "Unsupported control function %u.", p.function)));
        return;
    }
    iLog("reset of " + SimXmiPacket::IdText(sender));
    // Reset restarts numbering before its reply is sent, so that reply carries number 1, unless
    // the skip fault hits.
    if (config_.restartNumbersAtReset)
        numbers_[sender] = 1;
    u32 version = sender == SIM_ID_XMIA ? faults_.xmiVersion : faults_.taskVersion;
    if (sender == SIM_ID_KDRM)
        main_.Reset();
    iReply(sender, p, SIM_XFC_CTL_REPLY, version);
    // The ready line goes first, then the fault's console text.
    if (sender == SIM_ID_CONA) {
        SendConsole("KDR simulated unit, command processor ready\r\n");
        SendConsole(SimConsoleText(faults_.consoleText));
    }
    if (sender == SIM_ID_IPA) {
        Send(SIM_ID_IPA, SIM_XFC_IPACP, SIM_IPACP_LINK_STATUS, ipFlags_, {});
        if (faults_.ipConflict) {
            u32 address, mask, gateway;
            variables_.GetIp(address, mask, gateway);
            Send(SIM_ID_IPA, SIM_XFC_IPACP, SIM_IPACP_CONFLICT, address, {});
        }
    }
}

void SimXmiUnit::iInterface(const SimXmiPacket& p)
{
    zString s;
    if (p.cls != SIM_XFC_SVC) {
        iErrorText(p, Str(zSprintf(s, "Unsupported request %04X:%04X", p.cls, p.function)));
        return;
    }
    std::vector<u8> d;
    switch (p.function) {
    case SIM_SVC_HW_VERSION:
        SimPutText(d, config_.hwVersion);
        iReply(SIM_ID_XMIA, p, SIM_XFC_SVC_REPLY, 0, std::move(d));
        break;
    case SIM_SVC_SERIAL:
        SimPut32(d, config_.serialNumber);
        SimPutText(d, config_.serialText);
        iReply(SIM_ID_XMIA, p, SIM_XFC_SVC_REPLY, config_.serialNumber, std::move(d));
        break;
    case SIM_SVC_IP_SETTINGS: {
        u32 address, mask, gateway;
        variables_.GetIp(address, mask, gateway);
        const u8* m = config_.mac;
        // MAC bytes 0..3 make the first word with byte 0 least significant, and bytes 4..5 the
        // second. For 00:11:22:33:44:55 this gives 0x33221100 and 0x00005544. The address travels
        // in the reply's argument, not in the data.
        SimPut32(d, static_cast<u32>(m[0] | m[1] << 8 | m[2] << 16) | static_cast<u32>(m[3]) << 24);
        SimPut32(d, static_cast<u32>(m[4] | m[5] << 8));
        SimPut32(d, mask);
        SimPut32(d, gateway);
        SimPut32(d, ipFlags_);
        // ipReplyLength only shortens the reply; it never lengthens it.
        if (faults_.ipReplyLength < d.size())
            d.resize(faults_.ipReplyLength);
        iReply(SIM_ID_XMIA, p, SIM_XFC_SVC_REPLY, address, std::move(d));
        break;
    }
    // No answer is sent. The owner learns of the reboot through TakeRebootRequest.
    case SIM_SVC_REBOOT:
        iLog("reboot requested");
        rebootRequested_ = true;
        break;
    case SIM_SVC_VARIABLE:
        iVariable(p);
        break;
    case SIM_SVC_CONNECT:
        iConnect(p);
        break;
    default:
        iErrorText(p, Str(zSprintf(s, "Unsupported request %04X:%04X", p.cls, p.function)));
        break;
    }
}

void SimXmiUnit::iVariable(const SimXmiPacket& p)
{
    SimVariableRecord r;
    std::string why = SimVariables::Parse(p.data.data(), static_cast<u32>(p.data.size()), r);
    if (!why.empty()) {
        iErrorText(p, why);
        return;
    }
    if (r.mode == SIM_VAR_MODE_READ) {
        std::vector<u8> d;
        why = variables_.ReadReply(r.name, d);
        if (!why.empty()) {
            iErrorText(p, why);
            return;
        }
        iLog("variable read: " + r.name);
        // The fault adds valueLengthError to the 32-bit field at name length plus 5 in the read
        // reply, and writes it back least significant byte first.
        if (faults_.valueLengthError) {
            u8* length = d.data() + r.name.size() + 5;
            u32 n = SimGet32(length) + static_cast<u32>(faults_.valueLengthError);
            for (int i = 0; i < 4; i++)
                length[i] = static_cast<u8>(n >> (8 * i));
        }
        // A value, not an answer to the function asked; the reply-to byte
        // ties it to the read.
        u8 replyTo = p.seq;
        if (faults_.valueReplyToError)
            replyTo = replyTo == 255 ? 1 : static_cast<u8>(replyTo + 1);
        // The value carries SIM_SVC_VARIABLE_VALUE rather than the requested function. Under
        // valueReplyToError the reply-to is one higher, wrapping 255 to 1.
        Send(SIM_ID_XMIA, SIM_XFC_SVC_REPLY, SIM_SVC_VARIABLE_VALUE, 0, std::move(d), replyTo);
        return;
    }
    why = variables_.Write(r);
    if (!why.empty()) {
        iErrorText(p, why);
        return;
    }
    // The observer receives the request's argument along with the record that was written.
    observer_.OnVariableWrite(r, p.argument);
    iLog("variable written: " + SimVariables::Describe(r.name, r.type, r.value));
    if (r.name == "ETH0_IP_MASK_GATE") {
        u32 address, mask, gateway;
        variables_.GetIp(address, mask, gateway);
        // All zero hands the configuration to DHCP.
        if (!address && !mask && !gateway)
            ipFlags_ |= kDhcpFlag;
        else
            ipFlags_ &= ~kDhcpFlag;
        // An IPACP change event follows every write of this variable, whether or not the DHCP flag
        // changed.
        Send(SIM_ID_IPA, SIM_XFC_IPACP, SIM_IPACP_CHANGED, 0, {});
    }
}

// The name runs to the first zero byte, or to the end of the data. An unknown name is answered
// with handle 0, not with an error text.
void SimXmiUnit::iConnect(const SimXmiPacket& p)
{
    size_t n = 0;
    while (n < p.data.size() && p.data[n])
        n++;
    std::string name(p.data.begin(), p.data.begin() + static_cast<std::ptrdiff_t>(n));
    u32 handle = 0;
    if (name == "ConAcp")
        handle = SIM_HANDLE_CONACP;
    else if (name == "IpAcp")
        handle = SIM_HANDLE_IPACP;
    else if (name == "KdrMain")
        handle = SIM_HANDLE_KDRMAIN;
    zString s;
    iLog(Str(zSprintf(s, "connect \"%s\": handle %u.", name.c_str(), handle)));
    iReply(SIM_ID_XMIA, p, SIM_XFC_SVC_REPLY, handle);
}
