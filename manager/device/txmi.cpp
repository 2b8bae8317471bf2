/*
 * Speaks XMI to the unit's tasks over a TTransport. XmiSend builds the 16-byte header and hands
 * the packet on. XmiReceive pulls one packet into packet_, and XmiAccept checks its size, copies
 * its data, and looks the sender up in kSenders to check its numbering and feed the console.
 * XmiTransact numbers a request per target through iSequenceOf, sends it, and polls in 100 ms
 * steps until the wanted reply, an error reply, a timeout or iEndWait. The Connect methods obtain
 * task handles from target 0 and then reset each task. Any target other than 0 must be one of
 * those handles.
 */
#include "txmi.h"

#include "kdrglobals.h"
#include "osclock.h"
#include "tguicmdposter.h"
#include "ttransport.h"
#include "zfile.h"
#include "zformat.h"
#include "zucontext.h"

#include <cstring>

// The senders the client knows. Any other is warned about and its packet is
// still returned.
const XmiRoute<TXmi::SenderAction> TXmi::kSenders[5] = {
    {XMI_ID_XMIA, XMI_ANY_CLASS, {&TXmi::expectXmiA, false}},
    {XMI_ID_CONA, XMI_ANY_CLASS, {&TXmi::expectConA, true}},
    {XMI_ID_KDRM, XMI_ANY_CLASS, {nullptr, false}},
    {XMI_ID_KDRL, XMI_ANY_CLASS, {nullptr, false}},
    {XMI_ID_IPA, XMI_ANY_CLASS, {nullptr, false}},
};

// The poster outlives the transport, so the client may still post after the
// transport is gone (its own destructor does).
TXmi::TXmi(TTransport* transport_, TGuiCmdPoster* poster)
    : transport(transport_), poster_(poster       ? poster
                                     : transport_ ? &transport_->Poster()
                                                  : nullptr)
{
    // Makes XmiReplyData read as an empty string before any transaction.
    reply[0] = 0;
}

TXmi::~TXmi()
{
    // Takes every held-back count, including those whose period has not passed yet.
    iLogRepeats(true);
}

void TXmi::iWarn(XmiWarning kind, const zString& text)
{
    ZuReportGate& gate = warnings_[kind];
    // Each kind has its own gate; a warning the gate refuses is only counted, for iLogRepeats to
    // report later.
    if (!gate.Admit(ZuClock(), text))
        return;
    ZuWarning(text);
    // A box stays until it is answered; the period counts from then.
    gate.Shown(ZuClock());
}

// With all false, only the counts that the gates release at this moment are taken. Without a
// poster, the counts are still taken and then dropped.
void TXmi::iLogRepeats(bool all)
{
    const u32 now = ZuClock();
    for (ZuReportGate& gate : warnings_)
        if (u32 n = all ? gate.TakeAll() : gate.TakeRepeats(now))
            if (poster_)
                poster_->PostCmd(Gc_LogText, "!W " + gate.RepeatText(n), 0);
}

void TXmi::SetConsoleCallback(XmiConsoleFn fn, void* user)
{
    console = fn;
    consoleUser = user;
}

void TXmi::SetTraceCallback(XmiTraceFn fn, void* user)
{
    trace = fn;
    traceUser = user;
}

void TXmi::SetInterrogationCallback(XmiInterrogationFn fn, void* user)
{
    interrogation = fn;
    interrogationUser = user;
}

bool TXmi::ChannelError() const
{
    return transport && transport->ChannelError() != 0;
}

void TXmi::iInterrogation(i32 line, const zString& text)
{
    if (interrogation)
        interrogation(line, text, interrogationUser);
}

// A wait ends early when the program closes or changes its interface, and
// when the session's channel or link has broken: no reply can come then.
bool TXmi::iEndWait() const
{
    // Used both inside wait loops and after them, to tell an abort from a real failure.
    return SessionAbortRequested() || ChannelError() || (transport && transport->LinkError() != 0);
}

bool TXmi::XmiSend(u32 target, u8 sequence, u8 replyTo, u16 cls, u16 function, u32 argument,
                   const void* data, u32 count)
{
    // The trace and the transport both see the cut count.
    if (count > XMI_MAX_SEND_DATA)
        count = XMI_MAX_SEND_DATA;
    if (trace)
        trace(target, sequence, replyTo, cls, function, argument, static_cast<const u8*>(data),
              count, traceUser);
    u8 header[XMI_HEADER_SIZE];
    XmiPutHeader(header, XmiHeader{target, sequence, replyTo, cls, function, argument});
    // The trace callback has already seen the packet even when this returns false.
    return transport && transport->Send(header, static_cast<const u8*>(data), count);
}

bool TXmi::XmiReceive(XmiHeader& header, u8* buffer, u32& length, u32 timeoutMs)
{
    // Runs on every poll, so held-back counts reach the log even while a request is only waiting.
    iLogRepeats(false);
    u32 count = 0;
    // The length is set to 0 on failure so the caller never reads stale data.
    if (!transport || !transport->Receive(packet_, &count, timeoutMs)) {
        length = 0;
        return false;
    }
    return XmiAccept(packet_, count, header, buffer, length);
}

bool TXmi::XmiAccept(const u8* packet, u32 count, XmiHeader& header, u8* buffer, u32& length)
{
    iLogRepeats(false);
    header = XmiGetHeader(packet, count);
    if (count < XMI_HEADER_SIZE) {
        zString text;
        iWarn(XMI_WARN_SIZE,
              zSprintf(text, "? Bad XmiAcp packet size = %u, Class:FncCd = %04Xh:%04Xh\r\n", count,
                       header.cls, header.function));
        length = 0;
        return false;
    }
    // Example: with count 116 and a capacity of 64, the payload of 100 bytes is cut to 64, and the
    // rest is dropped.
    u32 n = count - XMI_HEADER_SIZE;
    if (n > length)
        n = length;
    if (n)
        std::memcpy(buffer, packet + XMI_HEADER_SIZE, n);
    length = n;

    const u32 sender = header.target;
    // Every entry matches any class, so only the sender id decides the route.
    const XmiRoute<SenderAction>* route = XmiFindRoute(kSenders, sender, header.cls);
    if (!route) {
        zString text;
        iWarn(XMI_WARN_SENDER, "Unexpected XMI sender ID = '" + zCodeStr(sender) + "' (" +
                                   zSprintf(text, "%u", sender) + ".)");
    }
    // The pointer to member picks this object's counter; KDRM, KDRL and IPA packets have none and
    // are not checked.
    u8* expected = route && route->action.expected ? &(this->*route->action.expected) : nullptr;
    if (expected) {
        // A task restarts its numbering when it is reset: the reset reply
        // carries 1 whatever came before, and the count goes on from there.
        const bool resetReply = header.cls == Xfc_CtlReply && header.function == XMI_CTL_RESET;
        // Example: if 5 is expected and 7 arrives, only a warning is given, and 8's successor
        // logic resumes from 7 through XmiNextSequence.
        if (header.sequence != *expected && !resetReply) {
            zString text;
            iWarn(sender == XMI_ID_XMIA ? XMI_WARN_SEQUENCE_XMIA : XMI_WARN_SEQUENCE_CONA,
                  zSprintf(text, "Bad '%C' reply sequence %u/%u", sender, header.sequence,
                           *expected));
        }
        *expected = XmiNextSequence(header.sequence);
    }
    // Only the CONA route feeds the console. The file is flushed after each packet, and both the
    // file and the callback get the copied bytes, possibly cut.
    if (route && route->action.console) {
        if (conAcpFile) {
            conAcpFile->Write(buffer, n);
            conAcpFile->Flush();
        }
        if (console)
            console(buffer, n, consoleUser);
    }
    if (trace)
        trace(sender, header.sequence, header.replyTo, header.cls, header.function, header.argument,
              buffer, n, traceUser);
    // Returns true even for an unknown sender or a numbering mismatch; those only warn.
    return true;
}

// Checked in order, so target 0 always gets sendSeq0, even while a handle is still 0. Any
// unmatched target is fatal.
u8* TXmi::iSequenceOf(u32 target)
{
    if (target == 0)
        return &sendSeq0;
    if (target == kdrMainHandle)
        return &sendSeqKdrMain;
    if (target == conAcpHandle)
        return &sendSeqConAcp;
    if (target == ipAcpHandle)
        return &sendSeqIpAcp;
    zString text;
    ZuFatal("Unexpected XMI handle = " + zSprintf(text, "%u", target) + ".");
}

u32 TXmi::XmiTransact(u32 target, u16 cls, u16 function, u32 argument, u16 replyClass,
                      u16 replyFunction, const void* data, u32 count, u32 noWait)
{
    // Reset first, so every early return reports failure with an empty reply.
    failed = true;
    replyLength = 0;
    reply[0] = 0;
    u8* sequence = iSequenceOf(target);
    const u8 used = *sequence;
    *sequence = XmiNextSequence(used);
    if (!XmiSend(target, used, 0, cls, function, argument, data, count))
        return 0;
    // Resets and connects may go unanswered (the task is not there yet); any
    // other request, the hardware-version request of class 3 function 1
    // included, waits the long time.
    const bool quiet = (cls == Xfc_Ctl && function == XMI_CTL_RESET) ||
                       (cls == Xfc_Svc && function == XMI_SVC_CONNECT);
    const u32 limit = quiet ? XMI_SHORT_LIMIT_MS : XMI_LONG_LIMIT_MS;
    u32 waited = 0;
    for (;;) {
        // With noWait, the request is sent and 0 is returned before any read; otherwise iEndWait
        // is checked once per 100 ms poll.
        if (noWait || iEndWait())
            return 0;
        XmiHeader h;
        u32 length = XMI_MAX_RECEIVE;
        if (!XmiReceive(h, reply, length, 100)) {
            // Only time spent waiting counts; packets that do not match do not.
            waited += 100;
            // Example: the short limit of 4000 allows 40 empty polls, and the long limit of 40000
            // allows 400.
            if (waited >= limit) {
                if (!quiet) {
                    // A unit gone silent ends the session, not the program.
                    zString text;
                    zSprintf(text, "XMI reply timeout: T:C:F:A=%u:%04X:%04X:%08X", target, cls,
                             function, argument);
                    // transport is non-null here because XmiSend has succeeded.
                    transport->LogLine(text);
                    ZuWarning(text);
                }
                return 0;
            }
            continue;
        }
        replyLength = length;
        // reply has one spare byte for this terminator.
        reply[length] = 0;
        if (h.cls == Xfc_CtlReply && h.function == XMI_CTL_ERROR_TEXT)
            return 0;
        if (h.cls == replyClass && h.function == replyFunction) {
            failed = false;
            // A reply whose argument is 0 returns 0 too; only XmiFailed tells it from a failure.
            return h.argument;
        }
        // CONA text has already gone to the console in XmiAccept, so it is not turned into an
        // event line.
        if (h.target != XMI_ID_CONA) {
            zString event = XmiEventText(h.target, h.cls, h.function, h.argument);
            if (event.GetLen())
                iInterrogation(2, event);
        }
    }
}

void TXmi::XmiPost(u16 cls, u16 function, u32 argument, const void* data, u32 count)
{
    // Shares sendSeq0 with XmiTransact to target 0, so both draw from one numbering. The send
    // result is ignored.
    u8 used = sendSeq0;
    sendSeq0 = XmiNextSequence(used);
    XmiSend(0, used, 0, cls, function, argument, data, count);
}

void TXmi::XmiPostMain(u16 function, u32 argument, const void* data, u32 count)
{
    u8 used = sendSeqKdrMain;
    sendSeqKdrMain = XmiNextSequence(used);
    XmiSend(kdrMainHandle, used, 0, Xfc_KdrM, function, argument, data, count);
}

zString TXmi::XmiEventText(u32 sender, u16 cls, u16 function, u32 argument)
{
    zString text;
    // Example: argument 0x00030001 gives "Interface Card detected: 2/3". Any other event gives an
    // empty text, which callers skip.
    if (sender == XMI_ID_KDRL && cls == Xfc_KdrM && function == XMI_KDRL_CARD_DETECTED)
        zSprintf(text, "Interface Card detected: %u/%u", (argument & 0xFFFF) + 1, argument >> 16);
    return text;
}

u32 TXmi::ConnectConAcp()
{
    iInterrogation(1, "Connecting to Aux.Command Processor Task");
    conAcpHandle =
        XmiTransact(0, Xfc_Svc, XMI_SVC_CONNECT, 0, Xfc_SvcReply, XMI_SVC_CONNECT, "ConAcp", 7, 0);
    if (conAcpHandle == 0)
        return 0;
    iInterrogation(1, "Resetting Aux.Command Processor Task");
    u32 version = XmiTransact(conAcpHandle, Xfc_Ctl, XMI_CTL_RESET, 0, Xfc_CtlReply, XMI_CTL_RESET,
                              nullptr, 0, 0);
    // The reset reply's argument is taken as the version; a timeout gives 0 and also fails here.
    if (version != 1) {
        // A unit this client does not understand: the attempt fails.
        zString text;
        // No mismatch box is shown when the wait ended because of an abort or a broken link.
        if (!iEndWait())
            ZuWarning(zSprintf(text, "ConAcp XMI version code mismatch %u/1", version));
        return 0;
    }
    return 1;
}

u32 TXmi::ConnectIpAcp()
{
    iInterrogation(1, "Connecting to IP Processor Task");
    ipAcpHandle =
        XmiTransact(0, Xfc_Svc, XMI_SVC_CONNECT, 0, Xfc_SvcReply, XMI_SVC_CONNECT, "IpAcp", 6, 0);
    if (SessionAbortRequested() || ipAcpHandle == 0)
        return 0;
    iInterrogation(1, "Resetting IP Processor Task");
    // The reset result is ignored, so this returns 1 once the connect has succeeded.
    XmiTransact(ipAcpHandle, Xfc_Ctl, XMI_CTL_RESET, 0, Xfc_CtlReply, XMI_CTL_RESET, nullptr, 0, 0);
    return 1;
}

u32 TXmi::ConnectKdrMain()
{
    ConnectWaitStart.store(ZuClock());
    for (;;) {
        // The window is tested against the start value read anew on each pass, and each connect
        // attempt may itself wait up to XMI_SHORT_LIMIT_MS.
        if (ZuClock() - ConnectWaitStart.load() > XMI_CONNECT_WINDOW - 1) {
            // The unit's main task never came up: the attempt fails.
            transport->LogLine("Cannot connect to the main KDR application.");
            ZuWarning("Cannot connect to the main KDR application.");
            return 0;
        }
        iInterrogation(1, "Connecting to KDR Main Task");
        kdrMainHandle = XmiTransact(0, Xfc_Svc, XMI_SVC_CONNECT, 0, Xfc_SvcReply, XMI_SVC_CONNECT,
                                    "KdrMain", 7, 0);
        if (kdrMainHandle != 0)
            break;
        OsSleep(200);
        if (iEndWait())
            return 0;
    }
    // The window restarts for the reset phase; a nonzero reset result ends it successfully.
    ConnectWaitStart.store(ZuClock());
    while (ZuClock() - ConnectWaitStart.load() < XMI_CONNECT_WINDOW) {
        iInterrogation(1, "Resetting KDR Main Task");
        u32 result = XmiTransact(kdrMainHandle, Xfc_Ctl, XMI_CTL_RESET, 0, Xfc_CtlReply,
                                 XMI_CTL_RESET, nullptr, 0, 0);
        if (result != 0)
            return result;
        transport->LogLine("*** Timeout resetting KDR Main Task");
        OsSleep(200);
        if (iEndWait())
            return 0;
    }
    // The reset window ran out without a reply.
    return 0;
}
