// Lines on a channel and the AT-command interpreter's initialisation,
// against an in-memory device.
#include "vokdevice.h"
#include "zduplexat.h"
#include "zmemduplex.h"
#include "zutest.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// A VOK interpreter: echoes the detection probes, answers "T\r" and the
// commands it recognises, and says OK to the reset lines.
struct VokDevice {
    // Defaults to the answer InitModem accepts for AT~~; NoDeviceOrAForeignOneIsFatal replaces it
    // with other text.
    std::string tildeAnswer = kVokAtTildeAnswer;
    bool echo = true;
    std::string command;
    void Attach(zMemDuplex& ch)
    {
        // Each write reaches onWrite as one block, so a command and its "\r" arrive apart. The
        // command is kept until "\r" comes, then echoed together with the answer for ATI2 or AT~~,
        // and with no answer for any other command.
        ch.onWrite = [this](zMemDuplex& c, const std::string& w) {
            if (w == "A") {
                if (echo)
                    c.Feed("A");
            } else if (w == "T\r") {
                c.Feed("T\r\r\nOK\r\n");
            } else if (w == "\r") {
                std::string answer = command == "ATI2"   ? "*** VOK device\r\nOK\r\n"
                                     : command == "AT~~" ? tildeAnswer + "\r\nOK\r\n"
                                                         : "";
                c.Feed(command + "\r" + answer);
            } else if (w == "\r\n") {
                c.Feed("OK\r\n");
            } else if (w != "\rA\r") {
                command = w;
            }
        };
    }
};

TEST(WriteLines, TextThenLineEnd)
{
    zMemDuplex ch;
    WriteS(ch, "ATZ", 0, 0);
    // WriteLn sends its text and then "\r\n" as a separate block.
    WriteLn(ch, "AT!", 1, 50);
    EXPECT_EQ(ch.WriteBlocks(), (std::vector<std::string>{"ATZ", "AT!", "\r\n"}));
}

TEST(WriteLines, PollModesAreRefused)
{
    zMemDuplex ch;
    // Modes 2 and 3 end the program with code 3.
    EXPECT_REPORT_EXIT(WriteS(ch, "x", 2, 0), 3, "zDuplex::WriteS does not supports poll modes");
    EXPECT_REPORT_EXIT(WriteLn(ch, "x", 3, 10), 3, "does not supports poll modes");
}

TEST(InitModem, ResetOrNotThenTheTildeCheck)
{
    for (u32 reset : {0u, 1u}) {
        zMemDuplex ch;
        VokDevice device;
        device.Attach(ch);
        // Reset 1 sends "AT!Z!\r\n" and reset 0 sends "AT!\r\n". Both go on to AT~~, and no block
        // the device fed may be left unread.
        InitModem(ch, reset);
        std::string written = ch.Written();
        EXPECT_NE(written.find(reset ? "AT!Z!\r\n" : "AT!\r\n"), std::string::npos) << written;
        EXPECT_NE(written.find("AT~~\r"), std::string::npos);
        EXPECT_EQ(ch.PendingBlocks(), 0u);
    }
}

TEST(InitModem, NoDeviceOrAForeignOneIsFatal)
{
    zMemDuplex silent;
    // With no device answering, detection fails with code 1 and the program ends with code 2. A
    // device that answers AT~~ with other text also ends it with code 2.
    EXPECT_REPORT_EXIT(InitModem(silent, 0), 2,
                       "Bad VOK AT-command device attached: detection error code = 1");
    zMemDuplex ch;
    VokDevice other;
    other.tildeAnswer = "XYZ";
    other.Attach(ch);
    EXPECT_REPORT_EXIT(InitModem(ch, 0), 2, "");
}

} // namespace
