// The unit's side of a manager's session over UDP on loopback: master image
// saves by request and by stream with their faults, the system password, the
// IP settings, the reboot and the console text, against a manager stand-in
// with its own link engine.
#include "mgrlink.h"
#include "simkdrmain.h"
#include "simunit.h"
#include "simxmiunit.h"
#include "udppipe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{

typedef std::vector<u8> Bytes;

// 20 blocks of 512, so the card holds 10240 bytes.
constexpr u32 kCardBlocks = 20;

// Runs a SimUnit in this process, given a card file written into a fresh temporary folder.
// Managers reach it through links the UdpPipe makes.
class SimSession : public ::testing::Test
{
protected:
    SimUnitConfig config;
    std::unique_ptr<SimUnit> unit;
    std::string dir;
    Bytes card;
    UdpPipe pipe;

    void SetUp() override
    {
        char d[] = "/tmp/kdr-simsession-XXXXXX";
        ASSERT_NE(mkdtemp(d), nullptr);
        dir = d;
        card.resize(kCardBlocks * 512);
        for (size_t i = 0; i < card.size(); i++)
            card[i] = u8(i * 13 + i / 512);
        config.cardImage = dir + "/card.img";
        FILE* f = fopen(config.cardImage.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(card.data(), 1, card.size(), f);
        fclose(f);
    }
    void TearDown() override
    {
        // The unit ends before its card file is removed.
        unit.reset();
        std::remove(config.cardImage.c_str());
        rmdir(dir.c_str());
    }
    void Start()
    {
        unit = std::make_unique<SimUnit>(config);
        ASSERT_TRUE(unit->Start()) << unit->LastError();
    }
    // Read, change, write back, so fields the change leaves alone keep their values.
    void SetFaults(const std::function<void(SimFaults&)>& change)
    {
        SimFaults f = unit->Faults();
        change(f);
        unit->SetFaults(f);
    }
    static void ConnectMain(MgrLink& m)
    {
        ASSERT_EQ(
            m.Transact(0, SIM_XFC_SVC, SIM_SVC_CONNECT, 0, {'K', 'd', 'r', 'M', 'a', 'i', 'n'}),
            u32(SIM_HANDLE_KDRMAIN));
        // Resets KdrMain; the answer is awaited but its argument is not checked.
        m.Transact(SIM_HANDLE_KDRMAIN, SIM_XFC_CTL, SIM_CTL_RESET, 0);
    }
    static SimXmiPacket SaveStart(MgrLink& m)
    {
        m.Send(SIM_HANDLE_KDRMAIN, SIM_XFC_KDRM, SIM_KD_IMAGE_SAVE_START, 0xFFFFFFFF);
        SimXmiPacket mc;
        // EXPECT rather than ASSERT: on a timeout an empty packet is returned and the test goes
        // on.
        EXPECT_TRUE(m.Await(SIM_XFC_KDRM, SIM_KD_MASTER_CARD, mc));
        return mc;
    }
    static void Ask(MgrLink& m, u32 count, u64 first)
    {
        Bytes at;
        SimPut64(at, first);
        m.Send(SIM_HANDLE_KDRMAIN, SIM_XFC_KDRM, SIM_KD_IMAGE_REQUEST, count, at);
    }
    // The card bytes of blocks first to first + count - 1; Blocks(3, 17) is bytes 1536 to 10239.
    Bytes Blocks(u64 first, u64 count) const
    {
        return Bytes(card.begin() + long(first * 512), card.begin() + long((first + count) * 512));
    }
};

TEST_F(SimSession, SaveStartAnswersTheMasterCard)
{
    Start();
    MgrLink m = pipe.Link();
    ASSERT_TRUE(m.Up());
    ConnectMain(m);
    struct Row {
        bool noCard;
        u32 status;
        u32 wantStatus;
        u64 wantBlocks;
    };
    const std::vector<Row> rows = {
        {false, 0, SIM_CARD_READY, kCardBlocks},
        {true, 0, SIM_CARD_NONE, 0},
        {false, SIM_CARD_FAILED, SIM_CARD_FAILED, 0},
    };
    // The master-card answer is 28 bytes, with the 64-bit block count at 0 and the status at 8.
    // Its argument repeats the request's 0xFFFFFFFF.
    for (const Row& r : rows) {
        SetFaults([&](SimFaults& f) {
            f.noCard = r.noCard;
            f.masterCardStatus = r.status;
        });
        SimXmiPacket mc = SaveStart(m);
        EXPECT_EQ(mc.argument, 0xFFFFFFFFu);
        ASSERT_EQ(mc.data.size(), 28u);
        EXPECT_EQ(SimGet32(&mc.data[8]), r.wantStatus);
        EXPECT_EQ(SimGet64(mc.data.data()), r.wantBlocks);
    }
    // Without a card, blocks are refused.
    Ask(m, 2, 0);
    SimXmiPacket d;
    ASSERT_TRUE(m.Await(SIM_XFC_KDRM, SIM_KD_IMAGE_DATA, d));
    EXPECT_EQ(d.argument, u32(SIM_IMAGE_NO_CARD));
}

TEST_F(SimSession, RequestedBlocksAndTheirFaults)
{
    Start();
    MgrLink m = pipe.Link();
    ASSERT_TRUE(m.Up());
    ConnectMain(m);
    // Three requests of two blocks at 0, 2 and 4; what each answer holds.
    struct Answer {
        u32 argument;
        u64 first;
        u32 n;
        size_t size;
    };
    // A 12-byte head, a 64-bit first block and a 32-bit count, plus two blocks: 1036 bytes.
    const size_t whole = 12 + 2 * 512;
    struct Row {
        const char* what;
        std::function<void(SimFaults&)> faults;
        std::vector<Answer> want;
    };
    // Fault positions count requests from 1. An offset of 3 on the second makes it 2 + 3 = 5. An
    // offset of -1 on the first wraps 0 to ~0ull. A count 1 too large on the first claims 3. The
    // cut inside the second block leaves 12 + 512 + 100 = 624 bytes.
    const std::vector<Row> rows = {
        {"none", [](SimFaults&) {}, {{0, 0, 2, whole}, {0, 2, 2, whole}, {0, 4, 2, whole}}},
        {"error code 5 for the second request",
         [](SimFaults& f) {
             f.imageErrorCode = SIM_IMAGE_READ_ERROR;
             f.imageErrorAt = 2;
         },
         {{0, 0, 2, whole}, {SIM_IMAGE_READ_ERROR, 0, 0, 0}, {0, 4, 2, whole}}},
        {"second answer's offset 3 off",
         [](SimFaults& f) {
             f.imageOffsetError = 3;
             f.imageFaultAt = 2;
         },
         {{0, 0, 2, whole}, {0, 5, 2, whole}, {0, 4, 2, whole}}},
        {"every answer one block early",
         [](SimFaults& f) { f.imageOffsetError = -1; },
         {{0, ~0ull, 2, whole}, {0, 1, 2, whole}, {0, 3, 2, whole}}},
        {"first answer claims one block more",
         [](SimFaults& f) {
             f.imageCountError = 1;
             f.imageFaultAt = 1;
         },
         {{0, 0, 3, whole}, {0, 2, 2, whole}, {0, 4, 2, whole}}},
        {"third answer cut inside its head",
         [](SimFaults& f) {
             f.imageShortLength = 10;
             f.imageFaultAt = 3;
         },
         {{0, 0, 2, whole}, {0, 2, 2, whole}, {0, 0, 0, 10}}},
        {"every answer cut inside its second block",
         [](SimFaults& f) { f.imageShortLength = 12 + 512 + 100; },
         {{0, 0, 2, 624}, {0, 2, 2, 624}, {0, 4, 2, 624}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Faults go back to defaults first, so the last row's faults do not carry into this one.
        unit->SetFaults(SimFaults{});
        SetFaults(r.faults);
        // Each row opens a new save before its three requests.
        SaveStart(m);
        for (u64 first : {0, 2, 4})
            Ask(m, 2, first);
        for (size_t i = 0; i < r.want.size(); i++) {
            const Answer& w = r.want[i];
            SimXmiPacket d;
            ASSERT_TRUE(m.Await(SIM_XFC_KDRM, SIM_KD_IMAGE_DATA, d)) << i;
            EXPECT_EQ(d.argument, w.argument) << i;
            ASSERT_EQ(d.data.size(), w.size) << i;
            // An answer shorter than the head has no first block or count to check.
            if (w.size < 12)
                continue;
            EXPECT_EQ(SimGet64(d.data.data()), w.first) << i;
            EXPECT_EQ(SimGet32(&d.data[8]), w.n) << i;
            // The blocks carried are the ones asked for, whatever the head says.
            const Bytes want = Blocks(2 * i, 2);
            EXPECT_TRUE(std::equal(d.data.begin() + 12, d.data.end(), want.begin())) << i;
        }
    }
}

// Stream packets of a save until its end marker: the data, and how many.
Bytes Streamed(MgrLink& m, u32& packets, std::vector<size_t>* sizes = nullptr)
{
    Bytes got;
    packets = 0;
    for (;;) {
        SimXmiPacket s;
        // On a 3000 ms timeout the failure is recorded and the data so far returned.
        if (!m.Await(SIM_XFC_IMAGE, SIM_IMAGE_STREAM, s)) {
            ADD_FAILURE() << "no end marker";
            return got;
        }
        // An argument under 512 marks the end. Data packets carry 512 or more.
        if (s.argument < 512)
            return got;
        EXPECT_EQ(s.handle, SIM_ID_KDRM);
        packets++;
        if (sizes)
            sizes->push_back(s.data.size());
        got.insert(got.end(), s.data.begin(), s.data.end());
    }
}

TEST_F(SimSession, StreamServesTheSave)
{
    config.faults.imageStream = true;
    Start();
    MgrLink m = pipe.Link();
    ASSERT_TRUE(m.Up());
    ConnectMain(m);

    // The first request starts the stream at its block; the ones after it
    // in that save are not answered.
    SaveStart(m);
    // Requests at 3, 5, 7, 9 and 11; only the first is served, as a stream of blocks 3 to 19.
    for (u64 first = 3; first < 13; first += 2)
        Ask(m, 2, first);
    u32 packets = 0;
    EXPECT_EQ(Streamed(m, packets), Blocks(3, kCardBlocks - 3));
    EXPECT_EQ(packets, 3u); // 8 + 8 + 1 blocks
    // The echo's round trip gives time for any stray answer to the ignored requests to appear in
    // received.
    EXPECT_EQ(m.Transact(0, SIM_XFC_CTL, SIM_CTL_ECHO, 5), 5u);
    for (const SimXmiPacket& p : m.received)
        EXPECT_NE(p.function, SIM_KD_IMAGE_DATA) << p.cls;

    // A new save streams again; a cut packet still says the data goes on.
    SetFaults([](SimFaults& f) {
        // The second packet is cut to 100 bytes, but its argument still marks data. The stream
        // then goes on: 4096 + 100 + 2048 = 6244 bytes.
        f.imageShortLength = 100;
        f.imageFaultAt = 2;
    });
    SaveStart(m);
    Ask(m, 2, 0);
    std::vector<size_t> sizes;
    const Bytes got = Streamed(m, packets, &sizes);
    EXPECT_EQ(sizes, (std::vector<size_t>{4096, 100, 2048}));
    EXPECT_EQ(got.size(), 6244u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4096, card.begin()));
}

TEST_F(SimSession, LinkDropsAfterSoManyBlocksOnce)
{
    // The same drop fault is run once with requests and once with a stream, each against a new
    // unit.
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "requests");
        config.faults.imageStream = stream;
        config.faults.dropLinkAfterBlocks = 5;
        config.faults.linkLossTicks = 20;
        Start();
        MgrLink m = pipe.Link(10);
        ASSERT_TRUE(m.Up());
        ConnectMain(m);
        SaveStart(m);
        // Ten requests of 2 blocks cover the whole card.
        for (u64 first = 0; first < kCardBlocks; first += 2)
            Ask(m, 2, first);
        ASSERT_TRUE(m.Run([&] { return m.Ended(); }, 10000));
        Bytes got;
        // Data answers lose their 12-byte head; stream packets carry bare data. Both are collected
        // in arrival order.
        for (const SimXmiPacket& p : m.received) {
            if (p.function == SIM_KD_IMAGE_DATA && p.cls == SIM_XFC_KDRM) {
                EXPECT_EQ(p.argument, 0u);
                got.insert(got.end(), p.data.begin() + 12, p.data.end());
            }
            if (p.cls == SIM_XFC_IMAGE) {
                EXPECT_GE(p.argument, 512u); // no end marker
                got.insert(got.end(), p.data.begin(), p.data.end());
            }
        }
        // Exactly 5 blocks got through before the link dropped.
        EXPECT_EQ(got, Blocks(0, 5));

        // The unit takes a new call, and the fault is spent.
        MgrLink again = pipe.Link(10);
        ASSERT_TRUE(again.Up());
        ConnectMain(again);
        SaveStart(again);
        // One request for the whole card. In request mode it may come as several answers, so bytes
        // are gathered until 10240 arrived.
        Ask(again, kCardBlocks, 0);
        if (stream) {
            u32 packets;
            EXPECT_EQ(Streamed(again, packets), card);
        } else {
            got.clear();
            while (got.size() < card.size()) {
                SimXmiPacket d;
                ASSERT_TRUE(again.Await(SIM_XFC_KDRM, SIM_KD_IMAGE_DATA, d));
                got.insert(got.end(), d.data.begin() + 12, d.data.end());
            }
            EXPECT_EQ(got, card);
        }
        // The dropped link did not reboot the unit.
        EXPECT_EQ(unit->Reboots(), 0u);
        // Ends this unit so the next pass starts one with its own config.
        unit.reset();
    }
}

// The bytes of t, without a terminating 0.
Bytes Text(const std::string& t)
{
    return Bytes(t.begin(), t.end());
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

const std::string kPassword = "System_Password";

TEST_F(SimSession, PasswordReadWriteAndTheValueFaults)
{
    config.systemPassword = "start-pw";
    Start();
    MgrLink m = pipe.Link();
    ASSERT_TRUE(m.Up());
    const Bytes read = VariableRecord(kPassword, SIM_VAR_TEXT, SIM_VAR_MODE_READ, U32Bytes(0));
    // Takes the seq from Next(0) and passes it in, so the reply's replyTo can be compared with it.
    auto value = [&](u8& seq) {
        seq = m.Next(0);
        m.Send(0, SIM_XFC_SVC, SIM_SVC_VARIABLE, 1, read, seq);
        SimXmiPacket v;
        EXPECT_TRUE(m.Await(SIM_XFC_SVC_REPLY, SIM_SVC_VARIABLE_VALUE, v));
        EXPECT_EQ(v.handle, SIM_ID_XMIA);
        return v;
    };
    // Name, 0, a word the reader skips, the length, the text unterminated.
    u8 seq;
    SimXmiPacket v = value(seq);
    EXPECT_EQ(v.replyTo, seq);
    // No mode word in the reply: the name, a 0 byte, type, length 8 and the text without a
    // terminator.
    EXPECT_EQ(v.data,
              Cat({Text(kPassword), {0}, U32Bytes(SIM_VAR_TEXT), U32Bytes(8), Text("start-pw")}));

    const Bytes write =
        VariableRecord(kPassword, SIM_VAR_TEXT, SIM_VAR_MODE_WRITE6, Cat({Text("new-pw-1"), {0}}));
    // Not awaited: the read sent after it must already show the new value.
    m.Send(0, SIM_XFC_SVC, SIM_SVC_VARIABLE, 1, write);
    v = value(seq);
    EXPECT_EQ(std::string(v.data.end() - 8, v.data.end()), "new-pw-1");
    // The unit records each write with its raw record and argument. One write was made so far.
    auto writes = unit->VariableWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].record.raw, write);
    EXPECT_EQ(writes[0].argument, 1u);

    struct Row {
        i32 lengthError;
        bool replyToError;
        u32 wantLength;
        int wantReplyToOff;
    };
    // Lengths 8 + 10 = 18 and 8 - 3 = 5. The third row only moves replyTo one above seq. The text
    // itself stays 8 bytes in every row, so only the length field lies.
    for (const Row& r : std::vector<Row>{{10, false, 18, 0}, {-3, false, 5, 0}, {0, true, 8, 1}}) {
        SetFaults([&](SimFaults& f) {
            f.valueLengthError = r.lengthError;
            f.valueReplyToError = r.replyToError;
        });
        v = value(seq);
        // The length field lies after the 15-character name, its 0 byte and the 4-byte type, at
        // offset 20.
        EXPECT_EQ(SimGet32(&v.data[kPassword.size() + 5]), r.wantLength) << r.lengthError;
        EXPECT_EQ(v.data.size(), kPassword.size() + 9 + 8) << r.lengthError;
        EXPECT_EQ(v.replyTo, u8(seq + r.wantReplyToOff)) << r.lengthError;
    }
    // Neither password may appear in the unit's log.
    for (const std::string& l : unit->Log()) {
        EXPECT_EQ(l.find("start-pw"), std::string::npos) << l;
        EXPECT_EQ(l.find("new-pw-1"), std::string::npos) << l;
    }

    // A unit may hold more than a manager takes; the reply carries it all.
    unit.reset();
    // 300 bytes of 'p' in a new unit with a new link.
    config.systemPassword.assign(300, 'p');
    Start();
    MgrLink again = pipe.Link();
    ASSERT_TRUE(again.Up());
    SimXmiPacket longValue;
    again.Send(0, SIM_XFC_SVC, SIM_SVC_VARIABLE, 1, read);
    ASSERT_TRUE(again.Await(SIM_XFC_SVC_REPLY, SIM_SVC_VARIABLE_VALUE, longValue));
    EXPECT_EQ(SimGet32(&longValue.data[kPassword.size() + 5]), 300u);
    EXPECT_EQ(longValue.data.size(), kPassword.size() + 9 + 300);
}

TEST_F(SimSession, IpSettingsFollowAWriteAndOutliveAReboot)
{
    config.rebootTicks = 30;
    Start();
    MgrLink m = pipe.Link(10);
    ASSERT_TRUE(m.Up());
    const u32 ipAcp = m.Transact(0, SIM_XFC_SVC, SIM_SVC_CONNECT, 0, Cat({Text("IpAcp"), {0}}));
    ASSERT_EQ(ipAcp, u32(SIM_HANDLE_IPACP));
    // The IP processor's reset reports the link, and a conflict when told to.
    SetFaults([](SimFaults& f) { f.ipConflict = true; });
    m.Transact(ipAcp, SIM_XFC_CTL, SIM_CTL_RESET, 0);
    SimXmiPacket event;
    ASSERT_TRUE(m.Await(SIM_XFC_IPACP, SIM_IPACP_LINK_STATUS, event));
    EXPECT_EQ(event.handle, SIM_ID_IPA);
    // The link-status event carries config.ipFlags.
    EXPECT_EQ(event.argument, config.ipFlags);
    ASSERT_TRUE(m.Await(SIM_XFC_IPACP, SIM_IPACP_CONFLICT, event));
    EXPECT_EQ(event.argument, 0x0200007Fu);

    auto settings = [](MgrLink& l) {
        SimXmiPacket r;
        EXPECT_NE(l.Transact(0, SIM_XFC_SVC, SIM_SVC_IP_SETTINGS, 0, {}, &r), ~0u);
        return r;
    };
    SimXmiPacket ip = settings(m);
    // The address matches the conflict event's argument. The 20-byte reply holds the mask at 8 and
    // the gateway at 12.
    EXPECT_EQ(ip.argument, 0x0200007Fu);
    ASSERT_EQ(ip.data.size(), 20u);
    EXPECT_EQ(SimGet32(&ip.data[8]), config.ipMask);
    EXPECT_EQ(SimGet32(&ip.data[12]), config.ipGateway);

    // 192.168.1.10 / 255.255.255.0 / 192.168.1.1: the event, then the reply.
    const Bytes value = Cat({U32Bytes(0x0A01A8C0), U32Bytes(0x00FFFFFF), U32Bytes(0x0101A8C0)});
    const Bytes write = VariableRecord("ETH0_IP_MASK_GATE", SIM_VAR_IP3, SIM_VAR_MODE_WRITE, value);
    m.Send(0, SIM_XFC_SVC, SIM_SVC_VARIABLE, 1, write);
    ASSERT_TRUE(m.Await(SIM_XFC_IPACP, SIM_IPACP_CHANGED, event));
    ip = settings(m);
    EXPECT_EQ(ip.argument, 0x0A01A8C0u);
    // Bytes 8 to 15 of the reply are the written mask and gateway words.
    EXPECT_EQ(Bytes(ip.data.begin() + 8, ip.data.begin() + 16),
              Bytes(value.begin() + 4, value.end()));
    ASSERT_EQ(unit->VariableWrites().size(), 1u);
    EXPECT_EQ(unit->VariableWrites()[0].record.raw, write);

    SetFaults([](SimFaults& f) { f.ipReplyLength = 8; });
    EXPECT_EQ(settings(m).data.size(), 8u);
    // Restored to the full 20 bytes before the reboot.
    SetFaults([](SimFaults& f) { f.ipReplyLength = 20; });

    // The reboot ends the link; the unit comes back with what was written.
    m.Send(0, SIM_XFC_SVC, SIM_SVC_REBOOT, 0);
    ASSERT_TRUE(m.Run([&] { return m.Ended(); }, 10000));
    EXPECT_EQ(unit->Reboots(), 1u);
    MgrLink again = pipe.Link(10);
    ASSERT_TRUE(again.Up());
    // A new link reads back the address written before the reboot.
    EXPECT_EQ(settings(again).argument, 0x0A01A8C0u);
}

TEST_F(SimSession, ConsoleTextAsAskedFor)
{
    Start();
    MgrLink m = pipe.Link();
    ASSERT_TRUE(m.Up());
    const u32 conAcp = m.Transact(0, SIM_XFC_SVC, SIM_SVC_CONNECT, 0, Cat({Text("ConAcp"), {0}}));
    ASSERT_EQ(conAcp, u32(SIM_HANDLE_CONACP));
    // The console's bytes, until want of them came; the packets they took.
    auto console = [&](size_t want, u32& packets) {
        std::string got;
        packets = 0;
        m.Run(
            [&] {
                // Removes the console packets it takes and leaves others. Each must fit in
                // SIM_XMI_MAX_DATA.
                for (auto it = m.received.begin(); it != m.received.end();)
                    if (it->handle == SIM_ID_CONA && it->cls == SIM_XFC_CONSOLE) {
                        EXPECT_LE(it->data.size(), SIM_XMI_MAX_DATA);
                        got.append(it->data.begin(), it->data.end());
                        packets++;
                        it = m.received.erase(it);
                    } else {
                        ++it;
                    }
                return got.size() >= want;
            },
            3000);
        return got;
    };
    const std::string greeting = "KDR simulated unit, command processor ready\r\n";
    // Each kind is set as a fault before a reset of the console processor. The reset sends the
    // greeting followed by that kind's text.
    for (u32 kind = SIM_CONSOLE_NONE; kind < SIM_CONSOLE_KINDS; kind++) {
        SetFaults([&](SimFaults& f) { f.consoleText = kind; });
        m.Send(conAcp, SIM_XFC_CTL, SIM_CTL_RESET, 0);
        const std::string want = greeting + SimConsoleText(kind);
        u32 packets;
        EXPECT_EQ(console(want.size(), packets), want) << kind;
        // The greeting alone fits one packet, the long-line kind takes three, and every other kind
        // takes two.
        EXPECT_EQ(packets, kind == SIM_CONSOLE_NONE ? 1u : kind == SIM_CONSOLE_LONG_LINE ? 3u : 2u);
    }
    EXPECT_NE(SimConsoleText(SIM_CONSOLE_ZERO_BYTE).find('\0'), std::string::npos);

    // Text a test sends itself, however long, arrives whole.
    const std::string text(12000, 'x');
    // Sent by the test through the unit, not by a reset. 12000 bytes arrive whole, split into
    // three packets.
    unit->SendConsoleText(text);
    u32 packets;
    EXPECT_EQ(console(text.size(), packets), text);
    EXPECT_EQ(packets, 3u);
}

} // namespace
