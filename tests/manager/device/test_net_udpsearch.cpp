// The UDP discovery against simulated units on 127.0.0.2, .3, ... inside the
// test's network namespace, with the session and the window faked.
#include "../../sim/simprocess.h"
#include "netns_guard.h"
#include "searchfake.h"
#include "simunit.h"
#include "ttransport.h"
#include "udpsearch.h"
#include "unitlist.h"

#include "kdrglobals.h"
#include "osnet.h"
#include "tpublishedsettings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using searchfake::S;

namespace
{

// The session port the searches report to the units. A unit held over UDP from this same port
// counts as free.
constexpr u32 kSessionPort = 42000;

// a becomes the low byte, so on a little-endian host the value matches a network-order address:
// Ip(127,0,0,1) is 0x0100007F.
u32 Ip(u8 a, u8 b, u8 c, u8 d)
{
    return static_cast<u32>(a) | static_cast<u32>(b) << 8 | static_cast<u32>(c) << 16 |
           static_cast<u32>(d) << 24;
}

// A program that is no unit, on the discovery port: it counts the requests
// and answers each with its own text (none when empty), or, flooding, sends
// the text to the last requester without end.
class Stranger
{
public:
    // Binds the broadcast address on the discovery port with SO_REUSEADDR so it receives the
    // search's broadcast. bound_ records whether that bind worked. Answers go out on a second,
    // unbound socket whose port the system picks.
    explicit Stranger(std::string answer = std::string(), bool flood = false)
        : answer_(std::move(answer)), flood_(flood)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        a.sin_port = htons(DISCOVERY_PORT);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        out_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        thread_ = std::thread([this] { iRun(); });
    }
    // stop_ ends the loop within one poll, at most 20 ms. The thread is joined before the sockets
    // close, so it never uses a closed descriptor.
    ~Stranger()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
        close(out_);
    }
    bool Bound() const { return bound_; }
    u32 Requests() const { return requests_; }
    u32 Good() const { return good_; }

private:
    // Counts every datagram, and counts as good only one of exactly 17 bytes equal to
    // "VOK_ENUM_REQUEST" with its NUL. Without flood, each request gets one answer. With flood,
    // once a requester is known, poll no longer waits and an answer goes to the last requester
    // every 500 microseconds.
    void iRun()
    {
        sockaddr_in to{};
        bool target = false;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, flood_ && target ? 0 : 20) > 0) {
                u8 b[64];
                socklen_t n = sizeof to;
                ssize_t r = recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&to), &n);
                if (r >= 0) {
                    ++requests_;
                    good_ += r == 17 && memcmp(b, "VOK_ENUM_REQUEST", 17) == 0;
                    target = true;
                    if (!flood_)
                        iAnswer(to);
                }
            }
            if (flood_ && target) {
                iAnswer(to);
                usleep(500);
            }
        }
    }
    // An empty answer sends nothing, so the Stranger only counts.
    // NoUnitSendsThreeRequestsAndFindsNothing relies on that.
    void iAnswer(const sockaddr_in& to)
    {
        if (!answer_.empty())
            sendto(out_, answer_.data(), answer_.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
    }

    std::string answer_;
    bool flood_;
    int fd_ = -1, out_ = -1;
    bool bound_ = false;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // Atomic because the test thread reads these while iRun updates them.
    std::atomic<u32> requests_{0}, good_{0};
};

class UdpSearch : public ::testing::Test
{
protected:
    // A 200 ms silence keeps each search short. The globals are cleared so the search does not see
    // a closing or changing application.
    void SetUp() override
    {
        ASSERT_TRUE(OsNetStartup());
        AppClosing = 0;
        InterfaceChanged = 0;
        PublishedSettings.lapdLog = false;
        config.silenceMs = 200;
    }
    void TearDown() override
    {
        for (auto& u : units)
            u->Stop();
    }

    SimUnit& AddUnit(u8 last, const SimDiscoveryFaults& faults = SimDiscoveryFaults())
    {
        SimUnitConfig c;
        c.udpAddress = "127.0.0." + std::to_string(last);
        c.hwName = "KDR-" + std::to_string(last);
        c.serialText = "SIM000" + std::to_string(last);
        c.faults.discovery = faults;
        units.push_back(std::make_unique<SimUnit>(c));
        EXPECT_TRUE(units.back()->Start()) << units.back()->LastError();
        return *units.back();
    }

    // A new search object on each call. host and result outlive it, so one test can inspect
    // several searches in turn.
    void Search(u32 sessionPort = kSessionPort)
    {
        TUdpSearch search(host, config);
        search.Search(sessionPort, result);
    }
    std::vector<std::string> Status() const { return host.poster.Texts(Gc_OpStatus); }

    TUdpSearchConfig config;
    searchfake::Host host;
    TSearchResult result;
    std::vector<std::unique_ptr<SimUnit>> units;
};

TEST_F(UdpSearch, NoUnitSendsThreeRequestsAndFindsNothing)
{
    Stranger listener;
    ASSERT_TRUE(listener.Bound());
    // Preset to a nonzero address so the check shows that a search which finds nothing sets it to
    // 0.
    result.unitIp = Ip(127, 0, 0, 9);
    Search();
    // A search sends three requests, all of them well formed.
    EXPECT_EQ(listener.Requests(), 3u);
    EXPECT_EQ(listener.Good(), 3u);
    EXPECT_EQ(result.unitIp, 0u);
    EXPECT_EQ(host.ui.clears, 1u);
    EXPECT_TRUE(host.ui.lines.empty());
    EXPECT_TRUE(host.ui.offered.empty());
    EXPECT_TRUE(Status().empty());
    EXPECT_EQ(result.allDetectedOffered, 0u);
}

// One unit, as its discovery answer says it is.
TEST_F(UdpSearch, OneUnitByItsAnswer)
{
    using R = SimDiscoveryReply;
    const std::string busy = "No available units found (UDP busy at 127.0.0.2)";
    const std::string ignored = "Ignored a reply from 127.0.0.2: ";
    const u32 me = Ip(127, 0, 0, 1);
    // Per row: the fault set on the unit, the session port the search uses, whether the unit gets
    // listed, and the expected prefix of its status lines.
    struct Row {
        const char* name;
        SimDiscoveryFaults faults;
        u32 sessionPort;
        bool listed;
        std::string status; // the start of the only status line; "" none
    } rows[] = {
        {"free", {}, kSessionPort, true, ""},
        {"three answers to each request", {R::kNormal, 3}, kSessionPort, true, ""},
        {"held over USB", {R::kNormal, 1, true}, kSessionPort, false, busy},
        {"held over USB, UDP ours",
         {R::kNormal, 1, true, me, kSessionPort},
         kSessionPort,
         false,
         busy},
        {"held over UDP by this manager",
         {R::kNormal, 1, false, me, kSessionPort},
         kSessionPort,
         true,
         ""},
        {"held over UDP from another port",
         {R::kNormal, 1, false, me, kSessionPort},
         kSessionPort + 1,
         false,
         busy},
        {"held over UDP by another manager",
         {R::kNormal, 1, false, Ip(127, 0, 0, 5), kSessionPort},
         kSessionPort,
         false,
         busy},
        {"no UDP part",
         {R::kNoUdpPart},
         kSessionPort,
         false,
         "No available units found (not enough info on 127.0.0.2)"},
        {"malformed",
         {R::kMalformed},
         kSessionPort,
         false,
         ignored + "Cannot parse UDP port in string \"VOK_ENUM_REPLY=16777343,KDR-2,SIM0002,"},
        {"oversized",
         {R::kOversized},
         kSessionPort,
         false,
         ignored + "reply longer than 511 bytes"},
        {"not a unit", {R::kForeign}, kSessionPort, false, ignored + "not a KDR unit"},
        {"silent", {R::kSilent}, kSessionPort, false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        host.poster.Clear();
        SimUnit& unit = AddUnit(2, r.faults);
        Search(r.sessionPort);
        // The unit answers each of the three requests unless it is silent.
        EXPECT_EQ(unit.DiscoveryReplies(), r.faults.reply == R::kSilent ? 0u : 3u);
        if (r.listed) {
            ASSERT_EQ(host.ui.lines.size(), 1u);
            EXPECT_EQ(host.ui.lines[0], "KDR-2 S/N:SIM0002 at 127.0.0.2");
            EXPECT_EQ(result.unitIp, Ip(127, 0, 0, 2));
        } else {
            EXPECT_TRUE(host.ui.lines.empty());
            EXPECT_EQ(result.unitIp, 0u);
        }
        // One unit: no choice and no serial text.
        EXPECT_TRUE(host.ui.offered.empty());
        EXPECT_EQ(result.unitSerial[0], 0);
        std::vector<std::string> status = Status();
        if (r.status.empty()) {
            EXPECT_TRUE(status.empty()) << status[0];
        } else {
            // One line for each of the three answers.
            ASSERT_EQ(status.size(), 3u * r.faults.repeat);
            for (const std::string& s : status)
                EXPECT_EQ(s.substr(0, r.status.size()), r.status);
        }
        // Destroys this row's unit so that the next row starts a new one at 127.0.0.2.
        units.clear();
    }
}

TEST_F(UdpSearch, BusyAndFreeUnitsListOnlyTheFreeOne)
{
    SimDiscoveryFaults usb;
    usb.usbBusy = true;
    AddUnit(2, usb);
    AddUnit(3);
    SimDiscoveryFaults other;
    other.reply = SimDiscoveryReply::kMalformed;
    AddUnit(4, other);
    Search();
    ASSERT_EQ(host.ui.lines.size(), 1u);
    EXPECT_EQ(host.ui.lines[0], "KDR-3 S/N:SIM0003 at 127.0.0.3");
    EXPECT_EQ(result.unitIp, Ip(127, 0, 0, 3));
    EXPECT_TRUE(host.ui.offered.empty());
    // Each unit that is not free is reported once per request, so three times each.
    u32 busy = 0, malformed = 0;
    for (const std::string& s : Status()) {
        busy += s == "No available units found (UDP busy at 127.0.0.2)";
        malformed += s.find("from 127.0.0.4: Cannot parse UDP port") != std::string::npos;
    }
    EXPECT_EQ(busy, 3u);
    EXPECT_EQ(malformed, 3u);
}

// The unit tells who holds its UDP link: this manager's own session socket
// is free for it, any other port is not.
TEST_F(UdpSearch, TheSessionPeerOfARealLink)
{
    SimUnit& unit = AddUnit(2);
    OsSocket session = OsSocketCreate(OS_SOCK_DGRAM);
    // The transport's socket on kSessionPort, so the unit's UDP link has that peer port, as
    // UdpPeerPort confirms.
    ASSERT_TRUE(OsSocketBind(session, Ip(127, 0, 0, 1), htons(kSessionPort)));
    {
        auto transport = std::make_unique<TTransport>(TRANSPORT_UDP, nullptr, Ip(127, 0, 0, 2),
                                                      session, host.poster);
        ASSERT_EQ(transport->TTransportStatus(), 0u);
        ASSERT_EQ(unit.UdpPeerPort(), kSessionPort);
        Search(kSessionPort);
        ASSERT_EQ(host.ui.lines.size(), 1u);
        EXPECT_EQ(result.unitIp, Ip(127, 0, 0, 2));
        // The same unit, searched from another port, is held by someone else and so counts as
        // busy.
        Search(kSessionPort + 1);
        EXPECT_TRUE(host.ui.lines.empty());
        EXPECT_EQ(result.unitIp, 0u);
        EXPECT_EQ(Status().back(), "No available units found (UDP busy at 127.0.0.2)");
    }
    OsSocketClose(session);
}

TEST_F(UdpSearch, SeveralFreeUnitsGoToTheChoice)
{
    AddUnit(2);
    AddUnit(3);
    AddUnit(4);
    const std::vector<std::string> lines = {"KDR-2 S/N:SIM0002 at 127.0.0.2",
                                            "KDR-3 S/N:SIM0003 at 127.0.0.3",
                                            "KDR-4 S/N:SIM0004 at 127.0.0.4"};
    // The answers arrive in no fixed order, so the lines are compared after sorting.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };

    // The second line, without the all-detected box.
    host.ui.script = {{1, false}};
    Search();
    ASSERT_EQ(host.ui.offered.size(), 1u);
    EXPECT_TRUE(host.ui.offered[0]);
    ASSERT_EQ(sorted(host.ui.shownLines[0]), lines);
    // picked is whatever line index 1 showed.
    const std::string picked = host.ui.shownLines[0][1];
    EXPECT_EQ(result.allDetectedOffered, 1u);
    EXPECT_EQ(result.allDetected, 0u);
    u32 ip = 0;
    zString address;
    ASSERT_TRUE(UnitLineAddress(picked.c_str(), address));
    // An empty error text means the address converted. The resulting IP is the one the result must
    // hold.
    ASSERT_EQ(UnitAddressToIp(address, ip).GetLen(), 0u);
    EXPECT_EQ(result.unitIp, ip);
    // "SIM000N at 127.0.0.N" cut to the field.
    EXPECT_EQ(std::string(result.unitSerial), picked.substr(picked.find("S/N:") + 4, 19));
    EXPECT_EQ(host.ui.chosen, std::vector<std::string>{picked});

    // All detected: every line behind the entry, the chosen one selected.
    host.ui.script = {{2, true}};
    Search();
    const std::vector<std::string> shown = host.ui.shownLines.back();
    std::vector<std::string> all = {"<All detected>"};
    all.insert(all.end(), shown.begin(), shown.end());
    EXPECT_EQ(host.ui.chosen, all);
    EXPECT_EQ(host.ui.chosenIndex, 3);
    EXPECT_EQ(result.allDetected, 1u);

    // Cancel: no unit, no serial; the main window's list stays.
    const u32 calls = host.ui.chosenCalls;
    host.ui.script = {{-1, false}};
    Search();
    EXPECT_EQ(result.unitIp, 0u);
    EXPECT_EQ(result.unitSerial[0], 0);
    EXPECT_EQ(host.ui.chosenCalls, calls);
    // All three searches in this test offered the choice.
    EXPECT_EQ(host.ui.offered.size(), 3u);
}

TEST_F(UdpSearch, AProgramThatIsNoUnitIsIgnored)
{
    Stranger stranger("HELLO");
    ASSERT_TRUE(stranger.Bound());
    AddUnit(2);
    Search();
    ASSERT_EQ(host.ui.lines.size(), 1u);
    EXPECT_EQ(result.unitIp, Ip(127, 0, 0, 2));
    const std::vector<std::string> status = Status();
    // The Stranger's answer to each of the three requests gives one status line, and the unit is
    // still listed.
    ASSERT_EQ(status.size(), 3u);
    EXPECT_EQ(status[0], "Ignored a reply from 127.0.0.1: not a KDR unit");
}

// A peer that never stops sending cannot keep the session in the search.
TEST_F(UdpSearch, AFloodEndsEachCycleAtItsBound)
{
    Stranger stranger("HELLO", true);
    ASSERT_TRUE(stranger.Bound());
    config.maxDatagramsPerCycle = 50;
    Search();
    // 3 cycles × 50 = 150 status lines: each cycle stops at its bound instead of reading the flood
    // for as long as it lasts.
    EXPECT_EQ(Status().size(), 150u);
    // The Stranger's counter can lag behind the search, so the test waits up to 2 s (100 × 20 ms)
    // for it to reach three.
    for (int i = 0; i < 100 && stranger.Requests() < 3; ++i)
        usleep(20000);
    EXPECT_EQ(stranger.Requests(), 3u);
    EXPECT_EQ(result.unitIp, 0u);
}

TEST_F(UdpSearch, ARequestThatCannotBeSentMeansNoUnit)
{
    AddUnit(2);
    // The request goes straight to the unit's address with port 0, and the send refuses it.
    config.broadcastIp = Ip(127, 0, 0, 2);
    config.port = 0; // refused by the system
    Search();
    EXPECT_EQ(result.unitIp, 0u);
    EXPECT_TRUE(host.ui.lines.empty());
    const std::vector<std::string> status = Status();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].rfind("No available units found (could not send UDP -- ", 0), 0u)
        << status[0];
    // No request reached the unit, so it sent no answer.
    EXPECT_EQ(units[0]->DiscoveryReplies(), 0u);
}

// The program as an operator runs it: one KdrSim per unit address.
TEST_F(UdpSearch, OneKdrSimPerUnit)
{
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--address", "127.0.0.2", "--name", "KDR-P2", "--serial-text",
                                   "P2"},
          std::vector<std::string>{"--address", "127.0.0.3", "--name", "KDR-P3", "--serial-text",
                                   "P3", "--discovery-usb-busy"},
          std::vector<std::string>{"--address", "127.0.0.4", "--name", "KDR-P4", "--serial-text",
                                   "P4", "--discovery-peer", "127.0.0.1:42000"}}) {
        sims.push_back(std::make_unique<SimProcess>(args));
        ASSERT_TRUE(sims.back()->Started());
    }
    // Each unit says when its sockets are bound.
    for (auto& sim : sims)
        for (int i = 0; i < 100 && sim->Output(50).find(" started: ") == std::string::npos; ++i)
            continue;
    host.ui.script = {{0, false}};
    Search(kSessionPort);
    ASSERT_EQ(host.ui.shownLines.size(), 1u);
    std::vector<std::string> shown = host.ui.shownLines[0];
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"KDR-P2 S/N:P2 at 127.0.0.2",
                                               "KDR-P4 S/N:P4 at 127.0.0.4"}));
    // Only P3 is unavailable, and each of its three answers gives one status line.
    EXPECT_EQ(Status().size(), 3u);
    for (auto& sim : sims)
        EXPECT_EQ(sim->Wait(true), 0);
}

} // namespace
