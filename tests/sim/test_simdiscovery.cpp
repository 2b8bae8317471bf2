// The simulated unit's discovery answer and KdrSim's options for it.
#include "simdiscovery.h"
#include "simprocess.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(SimDiscovery, Answers)
{
    SimDiscovery d({"KDR-SIM", "SIM01", 20070});
    const u32 remote = 0x0100007F; // 127.0.0.1 as the manager keeps it
    SimDiscoveryState held;
    held.udpBusy = true;
    held.udpPeer.sin_family = AF_INET;
    held.udpPeer.sin_addr.s_addr = htonl(0x7F000001);
    held.udpPeer.sin_port = htons(42000);
    // A USB link up turns the USB field from 0 to 16.
    SimDiscoveryState usb;
    usb.usbBusy = true;
    const std::string head = "VOK_ENUM_REPLY=16777343,KDR-SIM,SIM01,";
    using R = SimDiscoveryReply;
    // Each row pairs a state and faults with the exact answer; in "claims a peer" the faults'
    // 0x0500007F, 5 × 2^24 + 127 = 83886207, and port 42001 replace the held peer.
    struct Row {
        const char* name;
        SimDiscoveryState state;
        SimDiscoveryFaults faults;
        std::string answer;
    } rows[] = {
        {"free", {}, {}, head + "USB:0,UDP:20070:0:0"},
        {"UDP link held", held, {}, head + "USB:0,UDP:20070:16777343:42000"},
        {"USB link up", usb, {}, head + "USB:16,UDP:20070:0:0"},
        {"claims USB", {}, {R::kNormal, 1, true}, head + "USB:16,UDP:20070:0:0"},
        {"claims a peer",
         held,
         {R::kNormal, 1, false, 0x0500007F, 42001},
         head + "USB:0,UDP:20070:83886207:42001"},
        {"malformed", {}, {R::kMalformed}, head + "USB:0,UDP:20070:0:0,END"},
        {"no UDP part", {}, {R::kNoUdpPart}, head + "USB:0"},
        {"foreign", {}, {R::kForeign}, "HELLO from another program"},
        {"silent", {}, {R::kSilent}, ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(d.Answer(remote, r.state, r.faults), r.answer) << r.name;

    // An oversized answer is 600 bytes and keeps the normal start and end.
    SimDiscoveryFaults big;
    big.reply = R::kOversized;
    const std::string a = d.Answer(remote, {}, big);
    EXPECT_EQ(a.size(), 600u);
    EXPECT_EQ(a.compare(0, head.size(), head), 0);
    EXPECT_EQ(a.substr(a.size() - 20), ",USB:0,UDP:20070:0:0");
}

TEST(SimDiscovery, Options)
{
    // Each row gives an option, its value, the count of arguments it should take (1 for a flag, 2
    // with a value, -1 on error, 0 for an option not about discovery) and the start of any reason.
    struct Row {
        const char* name;
        const char* value;
        int taken;
        const char* why;
    } rows[] = {
        {"--discovery-usb-busy", nullptr, 1, ""},
        {"--discovery-reply", "oversized", 2, ""},
        {"--discovery-reply", "loud", -1, "--discovery-reply takes normal, silent, malformed"},
        {"--discovery-reply", nullptr, -1, "a value must follow --discovery-reply"},
        {"--discovery-repeat", "3", 2, ""},
        {"--discovery-repeat", "0", -1, "--discovery-repeat takes 1 to 16, not 0"},
        {"--discovery-repeat", "17", -1, "--discovery-repeat takes 1 to 16, not 17"},
        {"--discovery-peer", "127.0.0.1:42000", 2, ""},
        {"--discovery-peer", "127.0.0.1", -1, "--discovery-peer takes an IPv4 address"},
        {"--discovery-peer", "127.0.0.1:70000", -1, "--discovery-peer takes an IPv4 address"},
        {"--discovery-peer", "name:1", -1, "--discovery-peer takes an IPv4 address"},
        {"--port", "1", 0, ""},
    };
    SimDiscoveryFaults f;
    for (const Row& r : rows) {
        std::string why;
        EXPECT_EQ(SimDiscoveryOption(r.name, r.value, f, why), r.taken) << r.name;
        // Only the first strlen characters are compared, so an empty expected reason matches any
        // text.
        EXPECT_EQ(why.compare(0, strlen(r.why), r.why), 0) << why;
    }
    EXPECT_TRUE(f.usbBusy);
    EXPECT_EQ(f.reply, SimDiscoveryReply::kOversized);
    EXPECT_EQ(f.repeat, 3u);
    EXPECT_EQ(f.udpPeerIp, 0x0100007Fu);
    EXPECT_EQ(f.udpPeerPort, 42000u);
}

TEST(SimDiscovery, KdrSimTakesAndDocumentsTheOptions)
{
    // Help exits with status 1, as does a bad value, whose message, prefixed with the program's
    // name, starts the output.
    SimProcess help({"--help"});
    ASSERT_TRUE(help.Started());
    EXPECT_EQ(help.Wait(false), 1);
    EXPECT_NE(help.Output().find("one KdrSim per unit"), std::string::npos);
    EXPECT_NE(help.Output().find("--discovery-peer A:P"), std::string::npos);

    SimProcess bad({"--discovery-repeat", "99"});
    ASSERT_TRUE(bad.Started());
    EXPECT_EQ(bad.Wait(false), 1);
    EXPECT_EQ(bad.Output().rfind("KdrSim: --discovery-repeat takes 1 to 16, not 99", 0), 0u);
}

} // namespace
