// zUsbF against libVokFtdiSim.so, with a small unit stand-in on the device's
// socket and the library's call log.
#include "deliverables.h"
#include "zusbf.h"
#include "ftsimpeer.h"
#include "zutest.h"

#include "oserror.h"
#include "zucontext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Copies exactly GetLen bytes, so comparisons do not depend on a terminating zero.
std::string str(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

std::string binDir()
{
    return str(zuContext->programDir);
}

// Each test gets a fresh temp folder, a peer listening on a socket in it, and environment
// variables. These point the loader at the simulator library, a one-device list and a call log in
// that folder.
class UsbFSim : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place, so dir already holds the created path.
        char dir[] = "/tmp/kdr-usbf-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        log_ = dir_ + "/calls.log";
        peer_ = std::make_unique<FtSimPeer>(dir_ + "/unit.sock");
        setenv("KDR_FTDI_LIBRARY", (DeliverablesDir() + "libVokFtdiSim.so").c_str(), 1);
        // A device entry is serial|description|socket path; more entries can follow, separated by
        // ';'.
        setenv("KDR_FTDI_SIM_DEVICES", ("SIM001|KDR Duplicator|" + peer_->Path()).c_str(), 1);
        setenv("KDR_FTDI_SIM_LOG", log_.c_str(), 1);
    }
    void TearDown() override
    {
        // The peer is dropped first. rmdir removes only an empty folder, so the log is unlinked
        // before it.
        peer_.reset();
        unlink(log_.c_str());
        rmdir(dir_.c_str());
        unsetenv("KDR_FTDI_SIM_DEVICES");
        unsetenv("KDR_FTDI_SIM_LOG");
    }
    // Reads the call log line by line; a missing file yields no lines.
    std::vector<std::string> Log()
    {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Removing the file makes the next Log show only the calls made after this point.
    void ClearLog() { unlink(log_.c_str()); }
    bool Logged(const std::string& prefix)
    {
        // rfind(prefix, 0) == 0 is a starts-with test.
        for (const std::string& l : Log())
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    void OpenSerial(zUsbF& u)
    {
        // The id is the address of the serial text, passed as uintptr_t. Open returns 1 on
        // success, and errText explains a failure.
        ASSERT_EQ(u.Open(reinterpret_cast<uintptr_t>("SIM001"), ZU_USBF_BY_SERIAL), 1u)
            << str(u.errText);
        // Waits up to 1000 ms for the simulator to connect to the peer's socket.
        ASSERT_TRUE(peer_->WaitConnected(1000));
    }

    std::string dir_;
    std::string log_;
    std::unique_ptr<FtSimPeer> peer_;
};

TEST_F(UsbFSim, OpenSequence)
{
    {
        zUsbF u;
        OpenSerial(u);
        EXPECT_EQ(Log(), (std::vector<std::string>{
                             "FT_OpenEx 1 SIM001 = 0",
                             "FT_SetFlowControl 0100 11 13 = 0",
                             "FT_SetBaudRate 921600 = 0",
                             "FT_SetTimeouts 30 30 = 0",
                             "FT_SetUSBParameters 61440 61440 = 0",
                             "FT_SetDtr = 0",
                             "FT_SetRts = 0",
                         }));
        EXPECT_EQ(u.readTmo, 30u);
        // Open writes no data bytes to the device.
        EXPECT_EQ(peer_->TakeData(0, 0), "");
        // Cleared inside the scope, so the log checked after the destructor holds only the close
        // calls.
        ClearLog();
    }
    // Closing drops DTR first.
    EXPECT_EQ(Log(), (std::vector<std::string>{"FT_ClrDtr = 0", "FT_Close = 0"}));
    // Waits up to 1000 ms for five control events, in the order the peer saw them, from both the
    // open and the close.
    EXPECT_EQ(peer_->Controls(5, 1000),
              (std::vector<std::string>{"F 0100 11 13", "B 921600", "L 1", "L 3", "L 2"}));
}

TEST_F(UsbFSim, DataBothWays)
{
    zUsbF u;
    OpenSerial(u);
    EXPECT_EQ(u.Write("hello", 5, 0, 0), 5u);
    EXPECT_EQ(peer_->TakeData(5, 1000), "hello");
    peer_->SendData("world\r\nOK\r\n");
    char buf[5];
    EXPECT_EQ(u.Read(buf, 5, 0, 0), 5u);
    EXPECT_EQ(std::string(buf, 5), "world");
    // WaitFor finds "OK" in what is left unread after "world", namely "\r\nOK\r\n".
    EXPECT_EQ(u.WaitFor("OK", 0, 0, 0), 1u);
    // A write in another time-out mode sets the write time-out first.
    ClearLog();
    // The log shows that mode 3 sets the write time-out to 0 before FT_Write.
    EXPECT_EQ(u.Write("x", 1, 3, 0), 1u);
    EXPECT_EQ(Log(), (std::vector<std::string>{"FT_SetTimeouts 30 0 = 0", "FT_Write 1 = 0"}));
}

TEST_F(UsbFSim, PollReadOfAnEmptyQueueCallsNoRead)
{
    zUsbF u;
    OpenSerial(u);
    ClearLog();
    char buf[16];
    // In mode 3 with an empty queue, the library is only asked for its status and no FT_Read
    // follows.
    EXPECT_EQ(u.Read(buf, sizeof buf, 3, 0), 0u);
    EXPECT_EQ(Log(), (std::vector<std::string>{"FT_GetStatus = 0"}));
    peer_->SendData("abc");
    // 50 ms for the three bytes to reach the library's queue before polling.
    usleep(50000);
    ClearLog();
    EXPECT_EQ(u.Read(buf, sizeof buf, 3, 0), 3u);
    // The read asks only for the 3 queued bytes, not for all 16 of the buffer.
    EXPECT_EQ(Log(), (std::vector<std::string>{"FT_GetStatus = 0", "FT_Read 3 = 0"}));
}

TEST_F(UsbFSim, ReadTimeoutInMode0)
{
    zUsbF u;
    // With quiet set, the failure is read back through errText and the error code.
    u.quiet = 1;
    u.defaultTmo = 90;
    OpenSerial(u);
    char buf[4];
    // Cleared, so the check below proves that the failed read set it.
    OsSetLastError(0);
    EXPECT_EQ(u.Read(buf, 4, 0, 0), 0u);
    EXPECT_EQ(u.GetErrorCode(), 21u);
    // The last error is the time-out, as on the serial channel.
    EXPECT_EQ(OsGetLastError(), 21u);
    EXPECT_EQ(
        str(u.errText),
        "Could not (user timeout) read from the UsbF S/N=\"SIM001\" -- Undefined error code 21.");
    // A failed read leaves the channel closed.
    EXPECT_EQ(u.handleOpen, 0u);
}

TEST_F(UsbFSim, IoErrorStatusGivesCouldNotReadFrom)
{
    zUsbF u;
    u.quiet = 1;
    OpenSerial(u);
    // The peer reports status fault 4, which becomes the error code and the "I/O error" text.
    peer_->SendFault(4);
    usleep(20000);
    char buf[4];
    EXPECT_EQ(u.Read(buf, 4, 3, 5), 0u);
    EXPECT_EQ(u.GetErrorCode(), 4u);
    EXPECT_EQ(str(u.errText), "Could not read from the UsbF S/N=\"SIM001\" -- I/O error");
    EXPECT_EQ(u.handleOpen, 0u);
    // The first error stays.
    zString line;
    // The channel is already closed, so ReadLn returns 0 and does not replace errText.
    EXPECT_EQ(u.ReadLn(line, 0, 0), 0u);
    EXPECT_EQ(str(u.errText), "Could not read from the UsbF S/N=\"SIM001\" -- I/O error");
}

TEST_F(UsbFSim, UnplugEndsTheSession)
{
    zUsbF u;
    u.quiet = 1;
    OpenSerial(u);
    peer_->Disconnect();
    usleep(20000);
    char buf[4];
    // After the peer disconnects, the read fails with the same code 4 as the I/O fault.
    EXPECT_EQ(u.Read(buf, 4, 3, 100), 0u);
    EXPECT_EQ(u.GetErrorCode(), 4u);
}

TEST_F(UsbFSim, OpenFailuresNameTheDevice)
{
    struct Row {
        uintptr_t id;
        u32 type;
        const char* text;
        u32 code;
    };
    // Each id type names the device its own way: a location as eight hex digits with "h", and an
    // index as a decimal with a dot. Type 3 is unknown and gives code 6 instead of 2.
    const Row rows[] = {
        {reinterpret_cast<uintptr_t>("NOPE"), ZU_USBF_BY_SERIAL,
         "Could not open_ex UsbF S/N=\"NOPE\" -- Device was not found", 2},
        {reinterpret_cast<uintptr_t>("Other"), ZU_USBF_BY_DESCRIPTION,
         "Could not open_ex UsbF Dsc=\"Other\" -- Device was not found", 2},
        {0xABCD, ZU_USBF_BY_LOCATION,
         "Could not open_ex UsbF Loc=0000ABCDh -- Device was not found", 2},
        {5, ZU_USBF_BY_INDEX, "Could not open UsbF #5. -- Device was not found", 2},
        {1, 3,
         "Could not open_ex UsbF ??? Undefined DevIdType = 3.??? -- Invalid parameter specified",
         6},
    };
    for (const Row& r : rows) {
        zUsbF u;
        u.quiet = 1;
        EXPECT_EQ(u.Open(r.id, r.type), 0u);
        EXPECT_EQ(str(u.errText), r.text);
        EXPECT_EQ(u.GetErrorCode(), r.code);
        // After a failed open, GetErrorName(0) gives the name of the stored code.
        EXPECT_EQ(str(u.GetErrorName(0)), str(u.GetErrorName(r.code)));
    }
}

TEST_F(UsbFSim, OpenByIndexDescriptionAndLocation)
{
    // Index 0, the description text and location 1 all select the one simulated device; its
    // location shows as 00000001h in the device list.
    const std::pair<uintptr_t, u32> ways[] = {
        {0, ZU_USBF_BY_INDEX},
        {reinterpret_cast<uintptr_t>("KDR Duplicator"), ZU_USBF_BY_DESCRIPTION},
        {1, ZU_USBF_BY_LOCATION},
    };
    for (const auto& w : ways) {
        zUsbF u;
        EXPECT_EQ(u.Open(w.first, w.second), 1u) << str(u.errText);
    }
}

TEST_F(UsbFSim, TheSerialNumberIsCopiedAndBounded)
{
    zUsbF u;
    u.quiet = 1;
    char serial[64];
    // The serial is 20 characters long.
    snprintf(serial, sizeof serial, "%s", "0123456789ABCDEFGHIJ");
    EXPECT_EQ(u.Open(reinterpret_cast<uintptr_t>(serial), ZU_USBF_BY_SERIAL), 0u);
    // Overwritten after Open, so the check below proves the text was copied, and only its first 16
    // characters kept.
    memset(serial, 'z', 20);
    EXPECT_EQ(str(u.deviceIdText), "0123456789ABCDEF");
    EXPECT_EQ(str(u.errText),
              "Could not open_ex UsbF S/N=\"0123456789ABCDEF\" -- Device was not found");
}

TEST_F(UsbFSim, DeviceList)
{
    zUsbF u;
    zString* list = u.ListFtdiDevices();
    ASSERT_NE(list, nullptr);
    // One colon-separated line per device: index, a number, VID/PID, location, serial and
    // description.
    EXPECT_EQ(str(*list), "0:5:VID_0403&PID_C8D2:00000001h:\"SIM001\":\"KDR Duplicator\"");
    // A single device gives a chain of one.
    EXPECT_EQ(list->link, nullptr);
    // zFreeStrChain frees the whole chain and sets the pointer to null.
    zFreeStrChain(&list);
    EXPECT_EQ(list, nullptr);

    // An empty device list gives null, not an empty chain.
    setenv("KDR_FTDI_SIM_DEVICES", "", 1);
    EXPECT_EQ(u.ListFtdiDevices(), nullptr);
}

TEST_F(UsbFSim, EveryDeviceIsListed)
{
    std::string devices;
    // 130 entries, each with a fourth field that shows up as VID_0403&PID_6001 in the list instead
    // of the default C8D2 id.
    for (int i = 0; i < 130; i++)
        devices += "S" + std::to_string(i) + "|Other|" + peer_->Path() + "|04036001;";
    setenv("KDR_FTDI_SIM_DEVICES", devices.c_str(), 1);
    zUsbF u;
    zString* list = u.ListFtdiDevices();
    u32 n = 0;
    for (zString* s = list; s; s = s->link)
        n++;
    EXPECT_EQ(n, 130u);
    EXPECT_EQ(str(*list).rfind("0:5:VID_0403&PID_6001:00000001h:\"S0\"", 0), 0u);
    zFreeStrChain(&list);
}

TEST_F(UsbFSim, NamesLinesAndVersions)
{
    zUsbF u;
    OpenSerial(u);
    EXPECT_EQ(str(u.GetDeviceName()), "UsbF:5:0403C8D2:\"SIM001\":\"KDR Duplicator\"");
    EXPECT_EQ(str(u.GetDrvLibVer()), "1.00.00/1.00.00");
    // usleep lets the modem value reach the library before GetModemStatus reads it back.
    peer_->SendModem(0x30);
    usleep(20000);
    EXPECT_EQ(u.GetModemStatus(), 0x30u);
    // Cleared, so Controls below sees only the six events from these calls.
    peer_->ClearControls();
    EXPECT_EQ(u.DropDtr(2), 1u);
    EXPECT_EQ(u.DropRts(0), 1u);
    EXPECT_EQ(u.DropBreak(1), 1u);
    EXPECT_EQ(u.SetFc(1), 1u);
    EXPECT_EQ(u.SetFc(0), 1u);
    EXPECT_EQ(peer_->Controls(6, 1000), (std::vector<std::string>{"L 2", "L 3", "L 1", "L 5",
                                                                  "F 0400 11 13", "F 0000 11 13"}));
}

TEST_F(UsbFSim, ErrorNames)
{
    zUsbF u;
    EXPECT_EQ(str(u.GetErrorName(0)), "Success");
    EXPECT_EQ(str(u.GetErrorName(18)), "Unspecified error");
    // 18 is the last named code tested; 19 already falls back to the undefined text.
    EXPECT_EQ(str(u.GetErrorName(19)), "Undefined error code 19.");
    // Before any open, the device name is this marker text.
    EXPECT_EQ(str(u.GetDeviceName()), "??? ERROR ???");
}

TEST_F(UsbFSim, NeverOpenedOnlyUnloads)
{
    {
        zUsbF u;
    }
    // A zUsbF that was never opened makes no logged calls, not even a close.
    EXPECT_TRUE(Log().empty());
}

TEST_F(UsbFSim, RepeatedLoadAndUnload)
{
    for (int i = 0; i < 20; i++) {
        zUsbF u;
        OpenSerial(u);
        EXPECT_EQ(u.Close(), 1u);
        // A second Close on a closed channel still returns 1.
        EXPECT_EQ(u.Close(), 1u);
    }
}

TEST(UsbFLibrary, CheckNamesAMissingLibrary)
{
    // A library file that does not exist.
    std::string path = binDir() + "libVokFtdiAbsent.so";
    setenv("KDR_FTDI_LIBRARY", path.c_str(), 1);
    std::string text = str(zUsbFCheckLib());
    EXPECT_EQ(text.rfind("Could not load FTDI USB library \"" + path + "\" -- ", 0), 0u) << text;
    // Constructing a zUsbF with the library missing ends the process with code 2.
    EXPECT_REPORT_EXIT({ zUsbF u; }, 2, "Could not load FTDI USB library");
    // Pointing back at the simulator makes zUsbFCheckLib return an empty text, which means
    // success.
    setenv("KDR_FTDI_LIBRARY", (DeliverablesDir() + "libVokFtdiSim.so").c_str(), 1);
    EXPECT_EQ(str(zUsbFCheckLib()), "");
}

TEST(UsbFLibrary, MissingFunctionIsInternal)
{
    setenv("KDR_FTDI_LIBRARY", (binDir() + "libVokFtdiBroken.so").c_str(), 1);
    // A library without FT_Purge is an internal error with exit code 3.
    EXPECT_REPORT_EXIT({ zUsbF u; }, 3,
                       "Could not get FTDI USB procedure \"FT_Purge\" address -- ");
}

TEST(UsbFLibrary, DefaultIsTheRealLibraryBesideTheProgram)
{
    unsetenv("KDR_FTDI_LIBRARY");
    EXPECT_EQ(str(zUsbFCheckLib()), "");
    zUsbF u;
    u.quiet = 1;
    // The real library beside the program loads, but it lists no devices here.
    EXPECT_EQ(u.ListFtdiDevices(), nullptr);
}

} // namespace
