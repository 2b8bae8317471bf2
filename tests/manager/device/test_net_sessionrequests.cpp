// Every request of the operator, served by a linked session and checked
// against what the simulated unit received: the configuration set, the
// password and IP records byte for byte, the main task's requests, the
// module keys, the logs, and the queue that keeps a save ahead of a reboot.
#include "sessionrig.h"

#include "osnet.h"
#include "xmivariable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace sessionrig;
using reportcapture::Capture;

namespace
{

std::vector<u8> U32(u32 v)
{
    return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16),
            static_cast<u8>(v >> 24)};
}
// The low 32 bits come first and the high 32 bits follow, giving eight bytes in all, so U64(100)
// is 100 followed by seven zero bytes and U64(~0ULL) is eight 0xFF bytes.
std::vector<u8> U64(u64 v)
{
    std::vector<u8> b = U32(static_cast<u32>(v)), h = U32(static_cast<u32>(v >> 32));
    b.insert(b.end(), h.begin(), h.end());
    return b;
}
// Keeps the terminating NUL, so Text("secret12") is nine bytes, and the expected record size
// counts that NUL too.
std::vector<u8> Text(const char* s)
{
    return std::vector<u8>(s, s + std::strlen(s) + 1);
}

// One expected variable record: the name, type and mode the unit must receive, and the exact value
// bytes. ExpectWrites checks the record's size against value.size(), so the size is never written
// out separately.
struct Golden {
    const char* name;
    u32 type, mode;
    std::vector<u8> value;
};

class Requests : public ::testing::Test
{
protected:
    // Each test starts with a fresh unit that is already linked. Any request sent while linking,
    // such as the settings load, is therefore in the unit's log before the test body runs.
    void SetUp() override
    {
        ASSERT_TRUE(OsNetStartup());
        Link(UnitConfig());
    }
    void Link(const SimUnitConfig& config)
    {
        unit = std::make_unique<SimUnit>(config);
        ASSERT_TRUE(unit->Start()) << unit->LastError();
        rig.Start(kInterfaceUdpHost, "127.0.0.2");
        ASSERT_TRUE(rig.WaitLinked());
    }
    // The main task's requests of function (class 11), their arguments.
    std::vector<u32> MainRequests(u16 function)
    {
        // Collects the arguments in the order the unit received them, so back() is the latest
        // request of that function.
        std::vector<u32> args;
        for (const SimRequest& r : unit->Requests())
            if (r.packet.cls == Xfc_KdrM && r.packet.function == function)
                args.push_back(r.packet.argument);
        return args;
    }
    // Polls the unit for up to 5 seconds until at least n variable writes have arrived. It returns
    // false on timeout.
    bool WaitWrites(size_t n)
    {
        return unit->WaitFor([&] { return unit->VariableWrites().size() >= n; }, 5000);
    }
    // from skips the writes that earlier steps of the same test made. The total must match
    // exactly, so one extra or one missing write fails before any record is compared. Each record
    // is then compared field by field and with the packet argument, and SCOPED_TRACE names the
    // record in any failure.
    void ExpectWrites(const std::vector<Golden>& golden, u32 argument, size_t from = 0)
    {
        ASSERT_TRUE(WaitWrites(from + golden.size()));
        const std::vector<SimVariableWrite> writes = unit->VariableWrites();
        ASSERT_EQ(writes.size(), from + golden.size());
        for (size_t i = 0; i < golden.size(); ++i) {
            const SimVariableWrite& w = writes[from + i];
            SCOPED_TRACE(golden[i].name);
            EXPECT_EQ(w.record.name, golden[i].name);
            EXPECT_EQ(w.record.type, golden[i].type);
            EXPECT_EQ(w.record.mode, golden[i].mode);
            EXPECT_EQ(w.record.size, golden[i].value.size());
            EXPECT_EQ(w.record.value, golden[i].value);
            EXPECT_EQ(w.argument, argument);
        }
    }

    // Drives the session under test together with the faked window it posts to.
    SessionRig rig;
    // Replaced on each Link, so the request and write logs always belong to the current unit.
    std::unique_ptr<SimUnit> unit;
};

// Values chosen so the translation into records shows. fillPattern "12345" is above 0xFFFF and
// arrives as 0xFFFF, and masterWsAdjust 0 arrives as 0xFFFFFFFE, which is -2 as a two's complement
// u32.
KdrConfigSnapshot SampleConfig()
{
    KdrConfigSnapshot s;
    s.opMode = 1; // duplicate only
    s.eraseBefore = true;
    s.dataSource = 2;
    s.filesOnly = true;
    s.misSizeAction = 2;
    s.autoStart = true;
    s.verifyCount = 1;
    s.preTestCount = 0;
    s.retryCount = 2;
    s.fillPattern = "12345"; // above 0xFFFF
    s.fansOnTemperature = "45";
    s.masterWsAdjust = 0; // -2
    s.slavesWsAdjust = 4;
    s.safeMode = true;
    s.recoverHardware = true;
    s.recoverSoftware = true;
    s.debugMode = "A5";
    s.sizeUnit = 0;
    s.startingLbn = "100";
    s.operationSize = "*";
    return s;
}

// The records the unit must get for SampleConfig, in this order. The last two have type 11 and
// eight bytes each, and operationSize "*" becomes all ones.
const std::vector<Golden> kSampleRecords = {
    {"KDR_Operations_Mask", 4, 5, U32(3)},      {"KDR_Data_Source_Code", 4, 5, U32(4)},
    {"KDR_File_System_Usage", 4, 5, U32(1)},    {"KDR_Mismatching_Size_Action", 4, 5, U32(2)},
    {"KDR_Operation_Auto_Start", 4, 5, U32(1)}, {"KDR_Operation_Auto_Stop", 4, 5, U32(1)},
    {"KDR_Verify_Count", 4, 5, U32(2)},         {"KDR_PreTest_Count", 4, 5, U32(1)},
    {"KDR_Max_WV_Retry_Count", 4, 5, U32(3)},   {"KDR_Fill_Pattern", 4, 5, U32(0xFFFF)},
    {"KDR_Fans_On_Temperature", 4, 5, U32(45)}, {"KDR_Master_Ws_Adjust", 4, 6, U32(0xFFFFFFFE)},
    {"KDR_Slaves_Ws_Adjust", 4, 6, U32(2)},     {"KDR_Misc_Config_Flags", 4, 6, U32(2)},
    {"KDR_Modules_Auto_Recover", 4, 5, U32(3)}, {"KDR_Debug_Mode", 4, 6, U32(0xA5)},
    {"KDR_Manager_Settings", 4, 6, U32(0)},     {"KDR_Starting_LBN", 11, 6, U64(100)},
    {"KDR_Operation_Size", 11, 6, U64(~0ULL)},
};

KdrIpSnapshot SampleIp()
{
    KdrIpSnapshot s;
    const char* a[4] = {"192", "168", "1", "10"};
    const char* m[4] = {"255", "255", "255", "0"};
    const char* g[4] = {"192", "168", "1", "1"};
    for (int i = 0; i < 4; ++i) {
        s.address[i] = a[i];
        s.mask[i] = m[i];
        s.gateway[i] = g[i];
    }
    return s;
}

// Twelve bytes in all: address, then mask, then gateway, each as a little-endian u32.
std::vector<u8> IpValue(u32 a, u32 m, u32 g)
{
    std::vector<u8> v = U32(a), vm = U32(m), vg = U32(g);
    v.insert(v.end(), vm.begin(), vm.end());
    v.insert(v.end(), vg.begin(), vg.end());
    return v;
}

} // namespace

TEST_F(Requests, SaveSettingsWritesTheConfigurationSetAndReadsItBack)
{
    rig.ui.SetConfig(SampleConfig());
    // Linking has already made some loads, so only the requests past this count belong to the
    // save.
    const size_t loads = MainRequests(Kd_LoadSettings).size();
    rig.session->RequestSaveSettings();
    ExpectWrites(kSampleRecords, XMI_VAR_ARG_CONFIG);
    // The read-back follows without anyone asking.
    ASSERT_TRUE(unit->WaitFor([&] { return MainRequests(Kd_LoadSettings).size() > loads; }, 5000));
    // The read-back is a load with argument 0, the same as an explicit load in
    // DefaultsAndLoadAskTheMainTask.
    EXPECT_EQ(MainRequests(Kd_LoadSettings).back(), 0u);
    // Shows the unit stored the written value, and did not merely receive the packet.
    EXPECT_EQ(unit->Variables().GetU32("KDR_Fans_On_Temperature"), 45u);
}

TEST_F(Requests, StartWithUnsavedSettingsWritesThemFirst)
{
    rig.ui.SetConfig(SampleConfig());
    // Marks the settings as unsaved, so the start has to write them first.
    SaveNeeded = 1;
    rig.session->RequestOperation(1);
    ExpectWrites(kSampleRecords, XMI_VAR_ARG_CONFIG);
    ASSERT_TRUE(unit->WaitFor([&] { return !MainRequests(Kd_Operation).empty(); }, 5000));
    EXPECT_EQ(MainRequests(Kd_Operation), std::vector<u32>{1});
    EXPECT_TRUE(rig.ui.poster.WaitCount(Gc_OperationStarted, 1, 2000));
    // The variable writes went before the start.
    const std::vector<SimRequest> seen = unit->Requests();
    // Each index ends on the last packet of its kind. A start that came before any write would
    // leave start below lastWrite and fail the check.
    size_t lastWrite = 0, start = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].packet.cls == Xfc_Svc && seen[i].packet.function == XMI_SVC_VARIABLE)
            lastWrite = i;
        if (seen[i].packet.cls == Xfc_KdrM && seen[i].packet.function == Kd_Operation)
            start = i;
    }
    EXPECT_LT(lastWrite, start);

    // A second start with argument 2 arrives as its own operation request, making two in all.
    rig.session->RequestOperation(2);
    ASSERT_TRUE(unit->WaitFor([&] { return MainRequests(Kd_Operation).size() == 2; }, 5000));
    EXPECT_EQ(MainRequests(Kd_Operation).back(), 2u);
}

TEST_F(Requests, DefaultsAndLoadAskTheMainTask)
{
    // The idle button state the unit sends after the identification asks for
    // the settings once more; that request, still queued, would take the
    // place of this test's second one.
    ASSERT_TRUE(unit->WaitFor([&] { return MainRequests(Kd_LoadSettings).size() >= 2; }, 5000));
    const size_t before = MainRequests(Kd_LoadSettings).size();
    rig.session->RequestDefaults();
    rig.session->RequestLoadSettings();
    ASSERT_TRUE(
        unit->WaitFor([&] { return MainRequests(Kd_LoadSettings).size() >= before + 2; }, 5000));
    const std::vector<u32> loads = MainRequests(Kd_LoadSettings);
    // Defaults arrive as a load with argument 1 and the plain load as argument 0, in the order
    // they were asked.
    EXPECT_EQ(loads[before], 1u);
    EXPECT_EQ(loads[before + 1], 0u);
}

TEST_F(Requests, PasswordAndIpRecords)
{
    rig.session->RequestSetSystemPassword("secret12");
    // The record has type 1 and mode 6 and holds the nine text bytes. The session then reports the
    // same password back.
    ExpectWrites({{"System_Password", 1, 6, Text("secret12")}}, XMI_VAR_ARG_SINGLE);
    zString password;
    rig.session->GetSystemPassword(password);
    EXPECT_STREQ(password.GetPtr(), "secret12");

    rig.ui.SetIp(SampleIp());
    rig.session->RequestSaveIp();
    ExpectWrites({{"ETH0_IP_MASK_GATE", 3, 5, IpValue(0x0A01A8C0, 0x00FFFFFF, 0x0101A8C0)}},
                 XMI_VAR_ARG_SINGLE, 1);

    KdrIpSnapshot dhcp = SampleIp();
    dhcp.dhcp = true;
    rig.ui.SetIp(dhcp);
    rig.session->RequestSaveIp();
    // With DHCP set, all twelve bytes are zero, whatever address, mask and gateway the snapshot
    // still holds. from 2 skips the two earlier writes.
    ExpectWrites({{"ETH0_IP_MASK_GATE", 3, 5, std::vector<u8>(12, 0)}}, XMI_VAR_ARG_SINGLE, 2);
}

TEST_F(Requests, SaveIpThenRebootBothReachTheUnitInOrder)
{
    rig.ui.SetIp(SampleIp());
    // Back to back, as the operator's "save, then reboot?" yes does.
    rig.session->RequestSaveIp();
    rig.session->RequestReboot();
    // Waiting for the reboot also covers the write, which must come before it. The exact count of
    // one shows the save was neither lost nor repeated.
    ASSERT_TRUE(unit->WaitFor([&] { return unit->Reboots() == 1; }, 5000));
    ASSERT_EQ(unit->VariableWrites().size(), 1u);
    EXPECT_EQ(unit->VariableWrites()[0].record.name, "ETH0_IP_MASK_GATE");
    // write ends on the variable write with argument 1 and reboot on the reboot request. Only
    // service-class packets are looked at.
    size_t write = 0, reboot = 0;
    const std::vector<SimRequest> seen = unit->Requests();
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].packet.cls != Xfc_Svc)
            continue;
        if (seen[i].packet.function == XMI_SVC_VARIABLE && seen[i].packet.argument == 1)
            write = i;
        if (seen[i].packet.function == XMI_SVC_REBOOT)
            reboot = i;
    }
    EXPECT_LT(write, reboot);
    // The unit comes back and the session finds it again.
    EXPECT_TRUE(rig.WaitLinked(2));
}

TEST_F(Requests, ReopenLogsClosesAndOpens)
{
    rig.ui.poster.Clear();
    rig.session->RequestReopenLogs();
    ASSERT_TRUE(rig.ui.poster.WaitCount(Gc_LogsOpened, 1, 5000));
    const std::vector<TGuiCmdEvent> e = rig.ui.poster.Events();
    // Both start at e.size(), past every index, so a missing close event leaves closed there and
    // fails the EXPECT_LT. closed takes the first close event and opened the last open event.
    size_t closed = e.size(), opened = e.size();
    for (size_t i = 0; i < e.size(); ++i) {
        if (e[i].code == Gc_LogsClosed && closed == e.size())
            closed = i;
        if (e[i].code == Gc_LogsOpened)
            opened = i;
    }
    EXPECT_LT(closed, opened);
}

TEST(RequestsEncryption, OneKeyPerModuleAndNoneForAnUnknownCount)
{
    ASSERT_TRUE(OsNetStartup());
    const u8 key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Row {
        u32 mediaType;
        size_t modules;
    } rows[] = {{3, 4}, {1, 12}, {0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mediaType);
        SimUnitConfig config = UnitConfig();
        config.mediaType = row.mediaType;
        // Each row gets its own unit and rig, both stopped at the end of the row, so keys from one
        // row never count in the next.
        SimUnit unit(config);
        ASSERT_TRUE(unit.Start()) << unit.LastError();
        SessionRig rig;
        rig.Start(kInterfaceUdpHost, "127.0.0.2");
        ASSERT_TRUE(rig.WaitLinked());
        rig.session->RequestEncryption(key);
        if (row.modules) {
            ASSERT_TRUE(
                unit.WaitFor([&] { return unit.ModuleKeys().size() == row.modules; }, 5000));
            // Every module index must be below the row's count, and every module must get the same
            // 16-byte key.
            for (const auto& [module, bytes] : unit.ModuleKeys()) {
                EXPECT_LT(module, row.modules);
                EXPECT_EQ(bytes, std::vector<u8>(key, key + 16));
            }
        } else {
            ASSERT_TRUE(
                rig.ui.poster.WaitText(Gc_ErrorBox, "Unknown number of cards per module", 5000));
            // Once the error box is shown, no key may have reached the unit.
            EXPECT_TRUE(unit.ModuleKeys().empty());
        }
        rig.Stop();
        unit.Stop();
    }
}
