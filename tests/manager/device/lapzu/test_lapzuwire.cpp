// Two engines over the in-process wire: the manager calls out, the unit waits
// for the call (or calls too). Every run checks that each side delivers
// exactly what the other sent, in order, and never sends beyond the window.
#include "lapzuharness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lapzutest;

namespace
{

// Each fault recorded by either end becomes a test failure, and neither end may have any print
// counted under Prints(60).
void ExpectClean(const LapZuHarness& h, const std::string& what)
{
    for (const LapZuEnd* e : {&h.a, &h.b}) {
        for (auto& f : e->faults)
            ADD_FAILURE() << what << ": " << f;
        EXPECT_EQ(e->Prints(60), 0u) << what;
    }
}

// One window size is used for both receiving and sending.
EndConfig Config(bool stream, u32 options = 0, u8 window = 10)
{
    EndConfig c;
    c.stream = stream;
    c.options = options;
    c.rxWindow = c.txWindow = window;
    return c;
}

// One set-up of two simultaneous calls (or a call and a waiting unit) in the
// delivery order that `choices` gives wherever both directions hold a frame;
// past its end the first direction is taken. Returns the choices made.
std::vector<int> RunInterleaving(bool stream, bool unitCalls, const std::vector<int>& choices,
                                 bool& active)
{
    LapZuHarness h;
    h.Init(Config(stream));
    h.Connect(unitCalls);
    std::vector<int> taken;
    // The 200-step bound ends a set-up whose frames never stop.
    for (int steps = 0; steps < 200; steps++) {
        bool ab = !h.lane[0].Empty(), ba = !h.lane[1].Empty();
        if (!ab && !ba)
            break;
        // When only one lane holds a frame there is no choice, and nothing is recorded in taken.
        int lane = ab ? 0 : 1;
        if (ab && ba) {
            lane = taken.size() < choices.size() ? choices[taken.size()] : 0;
            taken.push_back(lane);
        }
        h.DeliverOne(lane);
    }
    // A short exchange after set-up checks that the link also carries data.
    active = h.BothActive();
    if (active) {
        h.SetTraffic(5, 5, 1, 300, 3);
        h.a.Pump(9);
        h.b.Pump(9);
        h.Drain();
        active = h.TrafficDone();
    }
    ExpectClean(h, "interleaving");
    return taken;
}

// Depth-first search over every order: a run follows its prefix and then takes lane 0, and each
// later choice point becomes a new prefix that takes lane 1 there.
TEST(LapZuWire, SetupInEveryInterleaving)
{
    for (bool stream : {false, true}) {
        for (bool unitCalls : {false, true}) {
            std::vector<std::vector<int>> todo = {{}};
            u32 runs = 0;
            while (!todo.empty() && runs < 100000) {
                std::vector<int> prefix = todo.back();
                todo.pop_back();
                bool active = false;
                std::vector<int> taken = RunInterleaving(stream, unitCalls, prefix, active);
                runs++;
                std::string order;
                for (int c : taken)
                    order += char('0' + c);
                EXPECT_TRUE(active)
                    << "stream " << stream << " unit calls " << unitCalls << " order " << order;
                // For example, prefix {} with taken {0,0,0} pushes {1}, {0,1} and {0,0,1}.
                for (size_t i = prefix.size(); i < taken.size(); i++) {
                    std::vector<int> next(taken.begin(), taken.begin() + i);
                    next.push_back(1);
                    todo.push_back(next);
                }
            }
            EXPECT_GE(runs, unitCalls ? 10u : 1u);
            EXPECT_TRUE(todo.empty());
        }
    }
}

// A lossy set-up may fail (and the host calls again), but no side may stay in
// set-up without a time-out running.
TEST(LapZuWire, LossySetupAlwaysEnds)
{
    u32 connected = 0, attempts = 0;
    for (bool stream : {false, true}) {
        for (u64 seed = 1; seed <= 150; seed++) {
            LapZuHarness h(seed);
            h.Init(Config(stream));
            h.faultsOn = true;
            h.faults.dropFrame = 250000;
            h.faults.delayFrame = stream ? 0 : 100000;
            h.faults.dupFrame = stream ? 0 : 100000;
            h.faults.flipByte = stream ? 300 : 0;
            h.faults.splitReads = stream;
            bool up = false;
            for (int attempt = 0; attempt < 30 && !up; attempt++) {
                attempts++;
                h.Connect();
                auto inSetup = [](const LapZuEnd& e) {
                    return e.State() == LAPZU_WAIT_CALL || e.State() == LAPZU_CALLING;
                };
                // Each attempt runs for at most 3000 steps, until neither side is still waiting
                // for a call or calling.
                bool ended = h.RunUntil([&] { return !inSetup(h.a) && !inSetup(h.b); }, 3000);
                ASSERT_TRUE(ended) << "stream " << stream << " seed " << seed << " states "
                                   << h.a.State() << "/" << h.b.State();
                up = h.BothActive();
            }
            EXPECT_TRUE(up) << "stream " << stream << " seed " << seed;
            connected += up;
            ExpectClean(h, "lossy set-up");
        }
    }
    // Each of the 2 × 150 seeds must come up in the end, and more attempts than seeds shows that
    // some set-ups failed and were retried.
    EXPECT_EQ(connected, 300u);
    EXPECT_GT(attempts, 300u) << "the loss should make some set-ups fail";
}

struct TrafficRun {
    bool stream;
    u32 options;
    u8 window;
    u64 seed;
    WireFaults faults;
    u32 takeLimit; // 0: the unit's host takes every packet whole
};

// The link comes up without faults within 100 steps; only then are faults and the unit's takeLimit
// switched on.
void RunTraffic(const TrafficRun& r, u64 packets, u32 maxLength)
{
    std::string what = std::string(r.stream ? "stream" : "datagram") + " seed " +
                       std::to_string(r.seed) + " window " + std::to_string(r.window);
    LapZuHarness h(r.seed);
    h.Init(Config(r.stream, r.options, r.window));
    h.SetTraffic(packets, packets / 2, 0, maxLength, r.seed);
    h.Connect();
    ASSERT_TRUE(h.RunUntil([&] { return h.BothActive(); }, 100)) << what;
    h.faults = r.faults;
    h.faultsOn = true;
    h.b.takeLimit = r.takeLimit;
    // Stops on completion or as soon as either side leaves the active state, which fails the run.
    bool done = h.RunUntil(
        [&] {
            h.b.Resume(); // a host with a small buffer takes the rest a tick later
            return h.TrafficDone() || !h.a.Active() || !h.b.Active();
        },
        200000);
    EXPECT_TRUE(done && h.TrafficDone())
        << what << ": delivered " << h.a.delivered << "/" << h.b.packetsToSend << " and "
        << h.b.delivered << "/" << h.a.packetsToSend << ", states " << h.a.State() << "/"
        << h.b.State() << " errors " << h.a.lz.error << "/" << h.b.lz.error;
    EXPECT_TRUE(h.a.Active() && h.b.Active()) << what;
    ExpectClean(h, what);
}

// The first run takes each packet whole; the second, with takeLimit 999, splits packets of up to
// 5120 bytes into as many as six takes.
TEST(LapZuWire, TrafficWithoutLoss)
{
    for (bool stream : {false, true}) {
        TrafficRun r{stream, 0, 10, 11, {}, 0};
        RunTraffic(r, 400, 5120);
        r.takeLimit = 999;
        RunTraffic(r, 100, 5120);
    }
}

TEST(LapZuWire, StreamFaults)
{
    for (u64 seed = 1; seed <= 24; seed++) {
        WireFaults f;
        f.flipByte = 100;
        f.dropByte = 40;
        f.insertByte = 40;
        f.dropFrame = 50000;
        f.splitReads = true;
        u8 window = u8(2 + seed % 12);
        // The window runs from 2 to 13 as the seed varies, and odd seeds offer J.
        RunTraffic({true, seed % 2 ? LAPZU_OPT_OFFER_J : 0u, window, seed, f, 0}, 200, 1500);
    }
}

TEST(LapZuWire, DatagramFaults)
{
    for (u64 seed = 1; seed <= 40; seed++) {
        WireFaults f;
        f.dropFrame = 150000;
        f.dupFrame = 100000;
        f.delayFrame = 150000;
        f.maxDelay = 1 + u32(seed % 4);
        u8 window = u8(2 + seed % 20);
        // The window runs from 2 to 21, and every fifth seed gives the unit a 700-byte take limit.
        RunTraffic(
            {false, seed % 2 ? LAPZU_OPT_OFFER_J : 0u, window, seed, f, seed % 5 == 0 ? 700u : 0u},
            300, 2000);
    }
}

TEST(LapZuWire, SelectiveRejectIsUsed)
{
    LapZuHarness h(7);
    h.Init(Config(false, LAPZU_OPT_OFFER_J));
    h.SetTraffic(2000, 0, 1, 500, 7);
    h.Connect();
    ASSERT_TRUE(h.RunUntil([&] { return h.BothActive(); }, 100));
    h.faultsOn = true;
    h.faults.dropFrame = 20000;
    ASSERT_TRUE(h.RunUntil([&] { return h.TrafficDone(); }, 100000));
    EXPECT_GT(h.b.sentCodes[LAPZU_SREJ], 0u);
    ExpectClean(h, "srej");
}

// After 100 steps with b refusing, b has sent RNR and a has PEER_BUSY set; for 3000 more steps a
// sends no new data, yet the link stays up.
TEST(LapZuWire, BusyReceiverThenResumption)
{
    for (bool stream : {false, true}) {
        LapZuHarness h(3);
        h.Init(Config(stream));
        h.SetTraffic(200, 0, 100, 3000, 5);
        h.Connect();
        ASSERT_TRUE(h.RunUntil([&] { return h.BothActive(); }, 100));
        h.b.refuse = true;
        h.RunUntil([] { return false; }, 100);
        EXPECT_GT(h.b.sentCodes[LAPZU_RNR], 0u);
        EXPECT_NE(h.a.lz.status & LAPZU_PEER_BUSY, 0u);
        u32 data = h.a.sentCodes[LAPZU_DATA];
        h.RunUntil([] { return false; }, 3000);
        EXPECT_EQ(h.a.sentCodes[LAPZU_DATA], data) << "nothing sent while the peer is busy";
        EXPECT_TRUE(h.a.Active() && h.b.Active()) << "polls keep the busy link alive";
        EXPECT_EQ(h.b.delivered, 0u);

        h.b.refuse = false;
        h.b.Resume();
        EXPECT_TRUE(h.RunUntil([&] { return h.TrafficDone(); }, 20000));
        EXPECT_EQ(h.b.statusCounts[12], 1u) << "end of the busy state";
        ExpectClean(h, "busy");
    }
}

// Both sides end on the same tick, 5181 ticks after the loss begins, having counted 102 expiries
// and sent 101 polls each.
TEST(LapZuWire, TotalLossEndsBothSides)
{
    for (bool stream : {false, true}) {
        LapZuHarness h;
        h.Init(Config(stream));
        h.Connect();
        h.Drain();
        ASSERT_TRUE(h.BothActive());
        u64 start = h.now;
        h.faultsOn = true;
        h.faults.dropFrame = 1000000;
        u64 endA = 0, endB = 0;
        h.RunUntil(
            [&] {
                if (!endA && h.a.Ended())
                    endA = h.now;
                if (!endB && h.b.Ended())
                    endB = h.now;
                return endA && endB;
            },
            10000);
        // First poll after 30 ticks, 101 polls of 51 ticks unanswered: the
        // 102nd expiry ends the link.
        for (LapZuEnd* e : {&h.a, &h.b}) {
            EXPECT_EQ(e->lz.error, 5u);
            EXPECT_EQ(e->statusCounts[1], 102u);
            EXPECT_EQ(e->sentCodes[LAPZU_RR], 101u);
        }
        EXPECT_EQ(endA - start, 30u + 101u * 51u);
        EXPECT_EQ(endB - start, 30u + 101u * 51u);
    }
}

// One step puts data on the wire before every frame is lost, so a ends through the same retransmit
// limit.
TEST(LapZuWire, TotalLossWithDataInFlight)
{
    LapZuHarness h;
    h.Init(Config(false));
    h.SetTraffic(1000, 0, 1, 5120, 2);
    h.Connect();
    h.Step();
    h.faultsOn = true;
    h.faults.dropFrame = 1000000;
    EXPECT_TRUE(h.RunUntil([&] { return h.a.Ended(); }, 20000));
    EXPECT_EQ(h.a.lz.error, 5u);
    EXPECT_STREQ(h.a.lz.errorText, "ReTransmit limit reached");
}

TEST(LapZuWire, DisconnectAfterTheLastAcknowledgement)
{
    LapZuHarness h;
    h.Init(Config(true));
    h.SetTraffic(5, 0, 100, 200, 4);
    h.Connect();
    h.Drain();
    ASSERT_TRUE(h.BothActive());
    // Hold the acknowledgements back while the packets and the request go in.
    h.a.Pump(5);
    EXPECT_EQ(h.a.queued, 5u);
    EXPECT_EQ(LapZuDisconnect(&h.a.lz), 1u);
    EXPECT_TRUE(h.RunUntil([&] { return h.a.Ended() && h.b.Ended(); }, 2000));
    EXPECT_EQ(h.b.delivered, 5u);
    for (LapZuEnd* e : {&h.a, &h.b}) {
        EXPECT_EQ(e->State(), LAPZU_TERMINATED);
        EXPECT_STREQ(e->lz.errorText, "Remote requests to disconnect");
    }
    EXPECT_EQ(h.a.sentCodes[LAPZU_DISC], 1u);
    EXPECT_EQ(h.b.sentCodes[LAPZU_DM], 1u);
    ExpectClean(h, "disconnect");
}

} // namespace
