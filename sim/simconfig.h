// What a simulated unit is (its identity and its ports) and how it is told
// to misbehave. SimFaults can be changed while the unit runs.
#pragma once

#include "simdiscoveryfaults.h"
#include "zutypes.h"

#include <string>

struct SimFaults {
    // Nothing from the manager is answered, not even at the link level.
    bool silentLink = false;
    // The link runs, but no XMI request is answered.
    bool silentXmi = false;
    // The unit's XID flags word has its setup-mode bit (applies from the
    // next link set-up).
    bool setupMode = false;

    // Argument of the XMI interface's reset reply (the version code), of the
    // tasks' reset replies, and word 0 of the identification block.
    u32 xmiVersion = 1;
    u32 taskVersion = 1;
    u32 kdrProtocol = 1;

    // Every n-th numbered packet the unit sends skips one number (0 off).
    u32 skipNumberEvery = 0;
    // After 255 the numbering goes on with 0 instead of 1.
    bool wrapToZero = false;

    // Every n-th packet the unit sends (of class shortClass; 0 any class) is
    // cut to shortLength bytes (0 off).
    u32 shortEvery = 0;
    u32 shortLength = 12;
    u32 shortClass = 0;

    // Image answers of a save. The offset, count and length faults hit the
    // imageFaultAt-th data answer since the save started (1 the first; 0
    // every one): the first block number gets imageOffsetError added, the
    // block count word imageCountError (the blocks carried stay), and the
    // data is cut to imageShortLength bytes (0 off).
    i32 imageOffsetError = 0;
    i32 imageCountError = 0;
    u32 imageShortLength = 0;
    u32 imageFaultAt = 0;
    // The imageErrorAt-th image request of a save (1 the first; 0 every
    // one) is answered with this error code instead of data (0 off).
    u32 imageErrorCode = 0;
    u32 imageErrorAt = 0;
    // A save's image requests are answered by the unit's own stream (class
    // 12) from the first block asked for to the card's end; the requests
    // that follow in that save are not answered.
    bool imageStream = false;
    // Once this many image blocks of a save went out (answers or stream;
    // 0 off), the unit drops its link: it stays silent for linkLossTicks
    // (10 ms) and then waits for a new call. Once on each of its links
    // (UDP, USB) until the unit restarts.
    u32 dropLinkAfterBlocks = 0;
    u32 linkLossTicks = 100;
    // Status word of the master card answer when not 0 (0 no card, 4 ready,
    // 5 failed); 0 here means: as the card image gives it.
    u32 masterCardStatus = 0;
    // The master slot reads empty whatever card image there is.
    bool noCard = false;
    // A failed master-card read (status 5) reported this many times during
    // each operation.
    u32 masterFailures = 0;

    // The value reply of a variable read: its length word gets
    // valueLengthError added (the text carried stays), and with
    // valueReplyToError its reply-to byte names another request.
    i32 valueLengthError = 0;
    bool valueReplyToError = false;
    // Bytes of the IP settings reply's data (20 the whole reply).
    u32 ipReplyLength = 20;
    // The IP processor reports an address conflict after each of its resets.
    bool ipConflict = false;
    // After the command processor's reset and its greeting, the unit sends
    // console text of this kind (SIM_CONSOLE_ in simxmiunit.h; 0 none).
    u32 consoleText = 0;

    // Requests of this class and function (both not 0) are answered with an
    // error text from the XMI interface.
    u32 errorClass = 0;
    u32 errorFunction = 0;

    // Link frames lost, doubled or overtaken by the next one, in parts per
    // million, chosen by a generator from the seed; each direction.
    u32 lossPpm = 0;
    u32 duplicatePpm = 0;
    u32 reorderPpm = 0;
    u64 seed = 1;

    // What the discovery answer says (simdiscoveryfaults.h).
    SimDiscoveryFaults discovery;
};

// What the discovery answer (511 bytes at most) and the identification
// carry of the unit's own texts.
constexpr size_t SIM_IDENTITY_TEXT_MAX = 64;
// The longest system password a unit may start with: more than a write
// takes, so that a manager's own limit can be tried; still one packet.
constexpr size_t SIM_PASSWORD_START_MAX = 4096;

struct SimUnitConfig {
    // Datagram form: the unit's address and port; an empty address means no
    // UDP link. Discovery answers on discoveryPort (0: none).
    std::string udpAddress = "127.0.0.2";
    u32 udpPort = 20070;
    u32 discoveryPort = 20069;
    // Stream form: the Unix socket libVokFtdiSim.so connects to; empty for
    // none.
    std::string ftdiSocket;
    // The master card image; empty for no card.
    std::string cardImage;

    // Identity; each text at most SIM_IDENTITY_TEXT_MAX characters.
    std::string hwVersion = "KS.01.00.02.05";
    std::string hwName = "KDR-SIM";
    u32 serialNumber = 10001;
    std::string serialText = "SIM0010001";
    u32 numSlaves = 12;
    u64 validSlots = 0; // 0: every port and the unit itself
    u32 mediaType = 1;
    u32 firmwareMajor = 1;
    u32 firmwareMinor = 21;
    u32 dupCounter = 0;
    std::string deviceText = "KDR simulated duplicator";
    std::string bootText = "KDR simulated boot loader 1.00";
    // IP settings (first octet in the lowest byte); an address of 0 means
    // the address the UDP link is bound to.
    u32 ipAddress = 0;
    u32 ipMask = 0x000000FF;
    u32 ipGateway = 0x0100007F;
    u8 mac[6] = {0x02, 0x00, 0x5E, 0x00, 0x00, 0x01};
    u32 ipFlags = 0x0F; // link up, full duplex, 100 Mbit/s, auto-negotiation
    // The system password the unit starts with (at most
    // SIM_PASSWORD_START_MAX characters).
    std::string systemPassword;

    // The unit restarts a sender's numbering at the reset of that sender
    // (the interface or a task): the reset reply carries 1 and the next
    // packet 2. That is what the manager relies on when it expects the main
    // task's next number to be 2 right after connecting it, and what keeps a
    // new session's numbering in step with a unit that kept running. Off: a
    // sender's numbers run on across resets and sessions.
    bool restartNumbersAtReset = true;

    // An operation: this many progress steps, one every stepTicks (10 ms).
    u32 operationSteps = 10;
    u32 stepTicks = 10;
    // After a reboot request the unit is away this long (10 ms ticks).
    u32 rebootTicks = 200;

    // Print every line of the unit's own log to standard output.
    bool print = false;

    SimFaults faults;
};

// How the UDP loader's device side misbehaves. Block numbers count from 1;
// 0 turns a fault off.
struct SimLoaderFaults {
    // Nothing is answered: no read request, no ACK, no echo.
    bool silent = false;
    // The first arrival of this DATA block is dropped; and every n-th DATA
    // datagram that arrives.
    u32 loseBlock = 0;
    u32 loseEvery = 0;
    // The ACK of this block goes out twice.
    u32 duplicateAckAt = 0;
    // The first ACK of this block carries the number before it.
    u32 wrongAckAt = 0;
    // This block is answered with an ERROR datagram, and the transfer ends.
    u32 errorAt = 0;
    u32 errorCode = 3;
    std::string errorText = "Disk full";
    // After this many blocks, nothing more is acknowledged.
    u32 silentAfter = 0;
    // Before the ACK of this block, another socket of the device sends the
    // loader an ERROR and a wrong ACK (a foreign sender).
    u32 foreignAt = 0;
};

// The UDP loader's device side: requests on port 20069 ("VOK_TFTP_REQUEST=",
// and the echo "VOK_ENUMERATION_REQUEST"), the read request and the
// DATA/ACK exchange from a port of its own.
struct SimLoaderConfig {
    std::string address = "127.0.0.1";
    u32 port = 20069;
    // Empty: any password is taken.
    std::string password;
    // Shown in the echo reply (letters, vendor, line, version, revision).
    std::string hwVersion = "KS.01.00.02.05";
    // The echo names the setup mode (also after a SETUP request).
    bool setupMode = false;
    // After a load or a SETUP request the device is away this long (ms).
    u32 rebootMs = 0;
    bool print = false;
    SimLoaderFaults faults;
};
