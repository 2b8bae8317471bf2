// TXmi: the manager's client of the unit's XMI interface for one session. It
// numbers what it sends per target, checks the numbering of what arrives per
// sender, sends requests and waits for their replies, posts requests without
// waiting, hands the command processor's text to a console callback and
// connects the three unit tasks the manager talks to.
#pragma once

#include "xmiheader.h"
#include "xmiroute.h"
#include "zureportgate.h"
#include "zstring.h"
#include "zutypes.h"

class TGuiCmdPoster;
class TTransport;
class zFile;

typedef void (*XmiConsoleFn)(const u8* data, u32 length, void* user);
// id: the target of a packet sent, the sender of one received.
typedef void (*XmiTraceFn)(u32 id, u8 sequence, u8 replyTo, u16 cls, u16 function, u32 argument,
                           const u8* data, u32 length, void* user);
// A line of the interrogation window: 1 the step in progress, 2 its outcome.
typedef void (*XmiInterrogationFn)(i32 line, const zString& text, void* user);

// Receive time-outs a request waits for its reply, by function.
constexpr u32 XMI_SHORT_LIMIT_MS = 4000; // reset and connect
constexpr u32 XMI_LONG_LIMIT_MS = 40000; // everything else
// The KdrMain connect window, in ZuClock units from ConnectWaitStart.
constexpr u32 XMI_CONNECT_WINDOW = 1000;

class TXmi
{
public:
    // The counts of warnings held back go to poster as log lines; nullptr:
    // to the transport's poster (none without a transport).
    explicit TXmi(TTransport* transport, TGuiCmdPoster* poster = nullptr);
    // Logs the counts of warnings still held back.
    ~TXmi();
    TXmi(const TXmi&) = delete;
    TXmi& operator=(const TXmi&) = delete;

    void SetConsoleCallback(XmiConsoleFn fn, void* user);
    void SetTraceCallback(XmiTraceFn fn, void* user);
    void SetInterrogationCallback(XmiInterrogationFn fn, void* user);
    void SetConAcpFile(zFile* file) { conAcpFile = file; }

    // Data longer than XMI_MAX_SEND_DATA is cut. False when the transport did
    // not take the packet.
    bool XmiSend(u32 target, u8 sequence, u8 replyTo, u16 cls, u16 function, u32 argument,
                 const void* data, u32 count);
    // One packet: its header (target = the sender id) and its data in buffer
    // (length: the capacity in, the data copied out). False when none came.
    bool XmiReceive(XmiHeader& header, u8* buffer, u32& length, u32 timeoutMs);
    // The checks and routing of one received packet (header and data, count
    // bytes), as XmiReceive does them after the transport gave it.
    bool XmiAccept(const u8* packet, u32 count, XmiHeader& header, u8* buffer, u32& length);

    // Sends a request and waits for the reply of replyClass:replyFunction.
    // Returns the reply's argument, or 0: an error reply, no reply in time, a
    // broken channel or link, the program closing or changing its interface,
    // or noWait.
    u32 XmiTransact(u32 target, u16 cls, u16 function, u32 argument, u16 replyClass,
                    u16 replyFunction, const void* data, u32 count, u32 noWait);
    void XmiPost(u16 cls, u16 function, u32 argument, const void* data, u32 count);
    void XmiPostMain(u16 function, u32 argument, const void* data, u32 count);
    static zString XmiEventText(u32 sender, u16 cls, u16 function, u32 argument);

    u32 ConnectConAcp();
    u32 ConnectIpAcp();
    u32 ConnectKdrMain();

    // The data of the last reply, zero-terminated, and its length.
    const u8* XmiReplyData() const { return reply; }
    u32 XmiReplyLength() const { return replyLength; }
    // The number the next XmiPost will carry.
    u8 NextPostSequence() const { return sendSeq0; }
    // True when the transport's channel has recorded an error.
    bool ChannelError() const;
    // True when the last XmiTransact ended without its reply.
    bool XmiFailed() const { return failed; }

    u32 KdrMainHandle() const { return kdrMainHandle; }
    u32 ConAcpHandle() const { return conAcpHandle; }
    u32 IpAcpHandle() const { return ipAcpHandle; }

private:
    // What the client does with a sender's packets: check its numbering
    // (where the number expected next is kept; nullptr: not numbered), and
    // hand the data to the console.
    struct SenderAction {
        u8 TXmi::*expected;
        bool console;
    };
    static const XmiRoute<SenderAction> kSenders[5];
    // The warnings about what arrives: of a flood of one kind the first is
    // shown and the count of the rest goes to the global log.
    enum XmiWarning : u32 {
        XMI_WARN_SIZE,
        XMI_WARN_SENDER,
        XMI_WARN_SEQUENCE_XMIA,
        XMI_WARN_SEQUENCE_CONA,
        XMI_WARNINGS,
    };
    void iWarn(XmiWarning kind, const zString& text);
    void iLogRepeats(bool all);

    u8* iSequenceOf(u32 target);
    void iInterrogation(i32 line, const zString& text);
    bool iEndWait() const;

    XmiConsoleFn console = nullptr;
    void* consoleUser = nullptr;
    XmiTraceFn trace = nullptr;
    void* traceUser = nullptr;
    XmiInterrogationFn interrogation = nullptr;
    void* interrogationUser = nullptr;
    TTransport* transport;
    TGuiCmdPoster* poster_;
    zFile* conAcpFile = nullptr;
    u8 reply[XMI_MAX_RECEIVE + 1];
    u32 replyLength = 0;
    u32 kdrMainHandle = 0, conAcpHandle = 0, ipAcpHandle = 0;
    u8 sendSeq0 = 1, sendSeqKdrMain = 1, sendSeqConAcp = 1, sendSeqIpAcp = 1;
    u8 expectXmiA = 1, expectConA = 1;
    bool failed = false;
    u8 packet_[XMI_MAX_RECEIVE];
    ZuReportGate warnings_[XMI_WARNINGS];
};
