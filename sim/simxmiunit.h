// The unit's XMI side of one link: its interface ('XmiA': reset, echo,
// hardware version, serial number, IP settings, task connects, variables,
// reboot), the command processor ('ConA'), the IP processor ('IpA') and the
// main task ('KdrM'), with each sender's numbering and the reply-to byte.
// Plain logic: packets in, packets out, ticks from the owner.
#pragma once

#include "simcardimage.h"
#include "simconfig.h"
#include "simkdrmain.h"
#include "simobserver.h"
#include "simvariables.h"
#include "simxmipacket.h"

#include <deque>
#include <map>
#include <vector>

// Console texts a test can ask for, each as it is sent (SimConsoleText).
enum SimConsoleKind : u32 {
    SIM_CONSOLE_NONE = 0,
    SIM_CONSOLE_UNTERMINATED = 1, // no line end at all
    SIM_CONSOLE_BARE_LF = 2,      // a line ended by LF alone
    SIM_CONSOLE_ZERO_BYTE = 3,    // a zero byte inside a line
    SIM_CONSOLE_LONG_LINE = 4,    // a line of 9000 bytes, then a short one
    SIM_CONSOLE_KINDS = 5,
};
std::string SimConsoleText(u32 kind);

// Task handles the interface hands out at a connect.
enum : u32 {
    SIM_HANDLE_CONACP = 0x0101,
    SIM_HANDLE_IPACP = 0x0102,
    SIM_HANDLE_KDRMAIN = 0x0103,
};

class SimXmiUnit
{
public:
    SimXmiUnit(const SimUnitConfig& config, const SimFaults& faults, SimVariables& variables,
               const SimCardImage& card, SimObserver& observer);

    // One packet the link delivered.
    void OnPacket(const u8* bytes, u32 count, u32 now);
    void Tick(u32 now);
    // The link ended: what waited for it is dropped, and the manager's
    // numbering of the next session is learnt afresh.
    void LinkDown();

    // The next packet for the link, coded; false when none waits. What the
    // unit produces on its own (image answers, the stream) is made here, as
    // the link takes it.
    bool TakePacket(std::vector<u8>& out);
    size_t Pending() const { return outbox_.size(); }
    // True once after a reboot request arrived.
    bool TakeRebootRequest();
    // True once when a fault wants the link dropped.
    bool TakeLinkDrop() { return main_.TakeLinkDrop(); }

    // A packet of the unit's own; replyTo 0 for events.
    void Send(u32 sender, u16 cls, u16 function, u32 argument, std::vector<u8> data,
              u8 replyTo = 0);
    // Text of the command processor, in as many packets as it takes.
    void SendConsole(const std::string& text);
    void StartImageStream() { main_.StartImageStream(); }

    SimKdrMain& Main() { return main_; }
    u32 ManagerNumberErrors() const { return managerNumberErrors_; }
    void IpSettings(u32& address, u32& mask, u32& gateway, u32& flags) const;

private:
    void iOnPacket(const u8* bytes, u32 count);
    void iFill();
    void iLog(const std::string& line);
    u8 iNextNumber(u32 sender);
    void iCheckNumber(const SimXmiPacket& p);
    void iErrorText(const SimXmiPacket& request, const std::string& text);
    void iReply(u32 sender, const SimXmiPacket& request, u16 cls, u32 argument,
                std::vector<u8> data = {});
    void iInterface(const SimXmiPacket& p);
    void iControl(u32 sender, const SimXmiPacket& p);
    void iVariable(const SimXmiPacket& p);
    void iConnect(const SimXmiPacket& p);

    const SimUnitConfig& config_;
    const SimFaults& faults_;
    SimVariables& variables_;
    SimObserver& observer_;
    SimKdrMain main_;
    u32 ipFlags_;
    u32 now_ = 0;

    std::deque<std::vector<u8>> outbox_;
    std::map<u32, u8> numbers_;         // next number per sender
    std::map<u32, u8> managerExpected_; // next number expected per target
    u32 managerNumberErrors_ = 0;
    u32 numbered_ = 0; // packets numbered, for the skip fault
    u32 sent_ = 0;     // packets sent that the short fault counts
    u32 dropped_ = 0;  // packets dropped while the link was behind
    bool rebootRequested_ = false;
};
