// VokTLoad's run: the switches, the image module, the request to the device,
// the wait for its read request and the DATA/ACK loop. One object holds the
// program state of one run; Main ends the process.
//
// The run locks onto the sender of the read request it answers (address and
// port); datagrams from anyone else are ignored. Before that, with /Dev only
// datagrams from the device's address count.
#pragma once

#include "zconfig.h"
#include "zfile.h"
#include "zstring.h"
#include "zttcpaddr.h"
#include "zutypes.h"

#include "osnet.h"

// Where the password comes from when /Psw is not given, so that it need not
// stand on a command line.
constexpr char kTloadPasswordVariable[] = "KDR_TLOAD_PASSWORD";

class TloadProgram
{
public:
    TloadProgram();
    ~TloadProgram();
    TloadProgram(const TloadProgram&) = delete;
    TloadProgram& operator=(const TloadProgram&) = delete;

    [[noreturn]] void Main();

private:
    void ParseCommandLine();
    void PrintUsage(i32 exitCode);
    void StatusLine(const zString& caption);
    void UdpSend(const void* bytes, u32 length);
    // true with the datagram's length when one from an accepted sender
    // came within ms (0 meaning 1 s).
    bool UdpReceive(u8* buffer, u32 size, u32 ms, u32& length);
    void SendRequest(u32 setup);

    bool iAccepted(u32 ip, u16 port);
    void iOpenImage();
    void iContact();
    void iWaitForRequest();
    void iSendModule();
    zString iPeerText() const;
    void iPrintWait(u32 waited);

    // Switch variables.
    zString dev_;
    zString psw_;
    u32 preDelay_ = 0;
    u32 wait_ = 0;
    u32 retry_ = 0;
    zString rbtAc_;
    u32 xShow_ = 0;
    u32 modIdx_ = 0;
    u32 srcPort_ = 0;
    u32 prcErr_ = 0;
    u32 mgrMode_ = 0;
    zConfigEntry table_[12];

    zString imageName_;
    zFile* image_ = nullptr;
    u64 moduleStart_ = 0;
    u64 moduleSize_ = 0;
    OsSocket socket_ = OS_INVALID_SOCKET;
    zTTcpAddr peer_;
    bool locked_ = false;
    u32 lockIp_ = 0;
    u16 lockPort_ = 0;
    u16 block_ = 0;
    u64 bytesSent_ = 0;
    u32 timeouts_ = 0;
};
