// XmiVariable records: the configuration set, the password and IP records
// as golden bytes (worked out from the record layout by hand, not by this
// code), every record accepted by the simulated unit, and the reading of
// the unit's System_Password answer.
#include "kdrconfigwrite.h"
#include "simvariables.h"
#include "xmivariable.h"
#include "zutest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Turns each byte into two lowercase hex digits, high nibble first, so a byte 0xA2 reads "a2" and
// the result is twice the data length. The golden expectations below are written in this form.
std::string Hex(const zData& d)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (u32 i = 0; i < d.Length(); ++i) {
        s += digits[d.Data()[i] >> 4];
        s += digits[d.Data()[i] & 15];
    }
    return s;
}

// The hex of the name's characters followed by one zero byte, which is the prefix every record
// below starts with before its tail. An empty name gives just "00".
std::string NameHex(const char* name)
{
    zData d;
    for (const char* p = name; *p; ++p)
        d += static_cast<u8>(*p);
    d += static_cast<u8>(0);
    return Hex(d);
}

// Copies GetLen characters from GetPtr, so a zero byte inside the value stays in the std::string
// rather than ending it.
std::string S(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

// Every control set away from its default, so that each row shows its rule.
KdrConfigSnapshot Busy()
{
    // Each value here feeds one hand-worked tail in ConfigurationSetGolden and the mask read back
    // in SimulatedUnitTakesEveryRecord. Changing a value means working that row out again.
    KdrConfigSnapshot s;
    s.opMode = 1; // Duplicate Only
    s.eraseBefore = s.eraseAfter = s.burnIn = true;
    s.dataSource = 2;
    s.filesOnly = true;
    s.misSizeAction = 2;
    s.autoStart = true;
    s.verifyCount = 4;
    s.preTestCount = 9;
    s.retryCount = 0;
    s.fillPattern = "12345"; // above 0xFFFF
    s.fansOnTemperature = "35";
    s.masterWsAdjust = 0; // -2
    s.slavesWsAdjust = 4;
    s.safeMode = true;
    s.recoverHardware = s.recoverSoftware = true;
    s.debugMode = "1A2";
    s.sizeUnit = 2; // kByte
    s.startingLbn = "1.5";
    s.operationSize = "*";
    return s;
}

// Only the address varies, while mask and gateway are fixed. The octets are text, so a test can
// pass an empty or out-of-range octet and see how the encoder reads it.
KdrIpSnapshot Ip(const char* a0, const char* a1, const char* a2, const char* a3)
{
    KdrIpSnapshot s;
    const char* address[4] = {a0, a1, a2, a3};
    const char* mask[4] = {"255", "255", "255", "0"};
    const char* gateway[4] = {"192", "168", "1", "1"};
    for (int i = 0; i < 4; ++i) {
        s.address[i] = address[i];
        s.mask[i] = mask[i];
        s.gateway[i] = gateway[i];
    }
    return s;
}

// Encodes the snapshot, parses its first record with the simulated unit's parser (an empty string
// means it parsed), and joins the first four value bytes low byte first, so bytes 11 00 00 00 give
// 0x11. The cast on the top byte keeps the shift by 24 unsigned.
u32 OpMask(const KdrConfigSnapshot& s)
{
    SimVariableRecord r;
    zData first = EncodeKdrConfiguration(s)[0];
    EXPECT_EQ(SimVariables::Parse(first.Data(), first.Length(), r), "");
    return r.value[0] | r.value[1] << 8 | r.value[2] << 16 | u32(r.value[3]) << 24;
}

} // namespace

// Compares every record of the Busy snapshot against bytes worked out by hand: the name in hex,
// its zero, then the tail.
TEST(XmiVariable, ConfigurationSetGolden)
{
    // Type, mode, size and value after each name.
    const struct {
        const char* name;
        const char* tail;
    } golden[KDR_CONFIG_ROWS] = {
        {"KDR_Operations_Mask", "04000000050000000400000023000010"},
        {"KDR_Data_Source_Code", "04000000050000000400000004000000"},
        {"KDR_File_System_Usage", "04000000050000000400000001000000"},
        {"KDR_Mismatching_Size_Action", "04000000050000000400000002000000"},
        {"KDR_Operation_Auto_Start", "04000000050000000400000001000000"},
        {"KDR_Operation_Auto_Stop", "04000000050000000400000001000000"},
        {"KDR_Verify_Count", "04000000050000000400000005000000"},
        {"KDR_PreTest_Count", "0400000005000000040000000a000000"},
        {"KDR_Max_WV_Retry_Count", "04000000050000000400000001000000"},
        {"KDR_Fill_Pattern", "040000000500000004000000ffff0000"},
        {"KDR_Fans_On_Temperature", "04000000050000000400000023000000"},
        {"KDR_Master_Ws_Adjust", "040000000600000004000000feffffff"},
        {"KDR_Slaves_Ws_Adjust", "04000000060000000400000002000000"},
        {"KDR_Misc_Config_Flags", "04000000060000000400000002000000"},
        {"KDR_Modules_Auto_Recover", "04000000050000000400000003000000"},
        {"KDR_Debug_Mode", "040000000600000004000000a2010000"},
        {"KDR_Manager_Settings", "04000000060000000400000002000000"},
        {"KDR_Starting_LBN", "0b00000006000000080000000300000000000000"},
        {"KDR_Operation_Size", "0b0000000600000008000000ffffffffffffffff"},
    };
    std::vector<zData> records = EncodeKdrConfiguration(Busy());
    // Stops here so that the loop never indexes past a shorter vector.
    ASSERT_EQ(records.size(), KDR_CONFIG_ROWS);
    for (u32 i = 0; i < KDR_CONFIG_ROWS; ++i) {
        // A reordered or renamed row in the encoder's table fails here, before its bytes are
        // compared.
        EXPECT_STREQ(kKdrConfigRows[i].name, golden[i].name);
        EXPECT_EQ(Hex(records[i]), NameHex(golden[i].name) + golden[i].tail) << golden[i].name;
    }
}

// Passes each configuration record, an IP record and a password write through the parser and the
// unit's Write, where an empty string means accepted. It then reads back values as the unit stored
// them.
TEST(XmiVariable, SimulatedUnitTakesEveryRecord)
{
    SimVariables unit;
    std::vector<zData> records = EncodeKdrConfiguration(Busy());
    records.push_back(EncodeIpSettings(Ip("192", "168", "1", "10")));
    records.push_back(SystemPasswordWriteRecord("secret12"));
    for (const zData& d : records) {
        SimVariableRecord r;
        ASSERT_EQ(SimVariables::Parse(d.Data(), d.Length(), r), "");
        EXPECT_EQ(unit.Write(r), "") << r.name;
    }
    EXPECT_EQ(unit.GetU32("KDR_Operations_Mask"), 0x10000023u);
    // The "*" operation size of Busy is stored as all ones.
    EXPECT_EQ(unit.GetU64("KDR_Operation_Size"), ~0ULL);
    EXPECT_EQ(unit.GetText("System_Password"), "secret12");
}

// Maps the mode and the erase-before box to the operations mask. In the mode 3 pair the box adds
// the low bit, so 0x10 becomes 0x11.
TEST(XmiVariable, OperationModeAndSource)
{
    struct Row {
        i32 mode;
        bool eraseBefore;
        u32 mask;
    } rows[] = {
        {0, false, 6}, {1, true, 3}, {2, false, 4}, {3, false, 0x10}, {3, true, 0x11},
    };
    for (const Row& r : rows) {
        KdrConfigSnapshot s;
        s.opMode = r.mode;
        s.eraseBefore = r.eraseBefore;
        EXPECT_EQ(OpMask(s), r.mask) << r.mode;
    }
    // No data source selected sends the master card.
    KdrConfigSnapshot s;
    s.dataSource = -1;
    // Record 1 is the data source, and a data source of -1 is sent as value zero.
    zData source = EncodeKdrConfiguration(s)[1];
    EXPECT_EQ(Hex(source), NameHex("KDR_Data_Source_Code") + "04000000050000000400000000000000");
    // Empty edits read as 0.
    std::vector<zData> empty = EncodeKdrConfiguration(KdrConfigSnapshot());
    EXPECT_EQ(Hex(empty[9]), NameHex("KDR_Fill_Pattern") + "04000000050000000400000000000000");
    EXPECT_EQ(Hex(empty[18]),
              NameHex("KDR_Operation_Size") + "0b000000060000000800000000000000" + "00000000");
}

// A selector outside its range stops the encoder through a report that names the index. The mode
// is printed unsigned, so -1 shows as 4294967295, which is 2^32 - 1. A data source of 3 fails
// here, while -1 and 2 are accepted above.
TEST(XmiVariableDeath, SelectorOutsideItsTable)
{
    KdrConfigSnapshot s;
    s.opMode = -1;
    EXPECT_REPORT_EXIT(EncodeKdrConfiguration(s), 2, "Undefined CfgOpMode index: 4294967295");
    s.opMode = 4;
    EXPECT_REPORT_EXIT(EncodeKdrConfiguration(s), 2, "Undefined CfgOpMode index: 4");
    s.opMode = 0;
    s.dataSource = 3;
    EXPECT_REPORT_EXIT(EncodeKdrConfiguration(s), 2, "Undefined CfgDataSource index: 3");
}

TEST(XmiVariable, SingleRecordsGolden)
{
    EXPECT_EQ(Hex(SystemPasswordWriteRecord("secret12")),
              "53797374656d5f50617373776f726400010000000600000009000000736563726574313200");
    EXPECT_EQ(Hex(SystemPasswordReadRecord()),
              "53797374656d5f50617373776f72640001000000030000000400000000000000");
    EXPECT_EQ(Hex(EncodeIpSettings(Ip("192", "168", "1", "10"))),
              "455448305f49505f4d41534b5f474154450003000000050000000c000000"
              "c0a8010affffff00c0a80101");
    u32 a, m, g;
    KdrIpWords(Ip("192", "168", "1", "10"), a, m, g);
    // The first octet lands in the lowest byte: 192, 168, 1 and 10 are C0, A8, 01 and 0A, which
    // read high to low give 0x0A01A8C0.
    EXPECT_EQ(a, 0x0A01A8C0u);
    // Octets above 255 are held to it; empty ones read 0.
    KdrIpWords(Ip("300", "", "1", "999"), a, m, g);
    // Going from the first octet to the last, 300 is held to FF, the empty octet reads 00, 1 stays
    // 01 and 999 is held to FF. Read high to low, that gives 0xFF0100FF.
    EXPECT_EQ(a, 0xFF0100FFu);
    // DHCP sends twelve zero bytes whatever the edits show.
    KdrIpSnapshot dhcp = Ip("192", "168", "1", "10");
    dhcp.dhcp = true;
    // The 24 hex zeros are twelve bytes, the same length as the value of the non-DHCP record
    // above.
    EXPECT_EQ(Hex(EncodeIpSettings(dhcp)),
              NameHex("ETH0_IP_MASK_GATE") + "03000000050000000c000000" + std::string(24, '0'));
}

TEST(XmiVariable, SystemPasswordValue)
{
    // Builds a reply as the unit sends it: the name, a zero byte, the word 1 and the length n,
    // each word four bytes low byte first. Then come the value bytes, which may be more or fewer
    // than n.
    auto reply = [](const std::string& name, u32 n, const std::string& value) {
        std::vector<u8> d(name.begin(), name.end());
        d.push_back(0);
        for (u32 w : {1u, n})
            for (int i = 0; i < 4; ++i)
                d.push_back(static_cast<u8>(w >> (8 * i)));
        d.insert(d.end(), value.begin(), value.end());
        return d;
    };
    struct Row {
        std::vector<u8> data;
        bool ok;
        std::string text;
    } rows[] = {
        {reply("System_Password", 6, "kdr123"), true, "kdr123"},
        {reply("System_Password", 0, ""), true, ""},
        // Bytes beyond the value are not part of it.
        {reply("System_Password", 3, "abcdef"), true, "abc"},
        {reply("System_Password", 6, std::string("ab\0def", 6)), true, "ab"},
        {reply("System_Password", 300, std::string(300, 'p')), true, std::string(255, 'p')},
        // The length claims more than arrived.
        {reply("System_Password", 7, "kdr123"), false, ""},
        {reply("System_Password", 0xFFFFFFFF, "x"), false, ""},
        {reply("Other_Variable", 2, "ab"), false, ""},
        {reply("System_Passwor", 2, "ab"), false, ""},
        {std::vector<u8>{'S', 'y', 's'}, false, ""},
    };
    // The rows show the value ending at the length, at a zero byte or at 255 characters. A read
    // fails when the name differs in any way or the length runs past the data.
    for (const Row& r : rows) {
        // Starting from a non-empty text shows that a failed read leaves the output as it was.
        zString text("unchanged");
        bool ok = ReadSystemPasswordValue(r.data.data(), static_cast<u32>(r.data.size()), text);
        EXPECT_EQ(ok, r.ok) << r.text;
        EXPECT_EQ(S(text), r.ok ? r.text : "unchanged");
    }
    // The simulated unit's own answer.
    SimVariables unit;
    unit.SetText("System_Password", "fromSim");
    std::vector<u8> data;
    ASSERT_EQ(unit.ReadReply("System_Password", data), "");
    zString text;
    ASSERT_TRUE(ReadSystemPasswordValue(data.data(), static_cast<u32>(data.size()), text));
    EXPECT_EQ(S(text), "fromSim");
}
