/*
 * Checks the low-level dump thread. Callers hand packets to DumpPacket, which queues records in a
 * ring that the thread drains into the dump file. Whether a file is written and whether it is
 * erased or appended to follow the binaryLog and eraseBinaryLog settings. The fixture points the
 * file into a Logs folder that does not exist yet, counts message boxes through a handler, and can
 * slow each write through a hook. TearDown resets the hook, the handler and both settings so no
 * test leaks state into the next. The tests cover the record format, draining on stop, erase
 * against append, masking, command-ring overflow, and dropping whole records when a slow file lets
 * the ring fill.
 */
#include "dumpdecoder.h"
#include "packetmask.h"
#include "showmessagebox.h"
#include "testdir.h"
#include "tlowlogthread.h"
#include "tpublishedsettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using Bytes = std::vector<uint8_t>;

std::atomic<int> boxCount{0};
// Message-box handler. It counts boxes so the command-ring test can see that overflow shows
// exactly one.
void CountBox(const zString&)
{
    ++boxCount;
}

std::atomic<u32> slowMs{0};
// Used as the write hook: each write sleeps slowMs. Setting slowMs back to 0 lets the stop drain
// quickly.
void SlowWrite(u32)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(slowMs.load()));
}

class LowLogThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A folder that does not exist yet: the dump creates it.
        path = dir.Path() + "/Logs/rxtxdump.bin";
        PublishedSettings.binaryLog = true;
        PublishedSettings.eraseBinaryLog = true;
        boxCount = 0;
        SetMessageBoxHandler(CountBox);
    }
    void TearDown() override
    {
        TLowLogThread::SetWriteHook(nullptr);
        SetMessageBoxHandler(nullptr);
        PublishedSettings.binaryLog = false;
        PublishedSettings.eraseBinaryLog = true;
    }
    std::unique_ptr<TLowLogThread> Make(bool suspended)
    {
        return std::make_unique<TLowLogThread>(suspended, zString(path.c_str()));
    }
    // Terminate, then WaitFor, so the file is complete before any ReadDump.
    static void Stop(TLowLogThread& t)
    {
        t.Terminate();
        t.WaitFor();
    }
    Bytes ReadDump() const
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    bool DumpExists() const { return access(path.c_str(), F_OK) == 0; }
    void WriteDump(const Bytes& b) const
    {
        // Creates Logs first, because no thread has made the folder yet when a test writes a dump
        // of its own.
        mkdir((dir.Path() + "/Logs").c_str(), 0700);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    static void Dump(TLowLogThread& t, const Bytes& packet, bool sent)
    {
        t.DumpPacket(packet.data(), static_cast<u32>(packet.size()), sent);
    }

    TestDir dir{"kdr-dump"};
    std::string path;
};

TEST_F(LowLogThreadTest, WritesSentAndReceivedRecordsInOrder)
{
    auto t = Make(false);
    Dump(*t, {0x41, 0x42, 0xFC, 0x43}, true);
    Dump(*t, {1, 2}, false);
    Dump(*t, {3, 4}, false);
    Stop(*t);
    // A sent packet gets FC 01, and its FC byte is doubled to FC FC. The first received packet
    // gets FC 02. The second received packet, 3 4, follows with no marker, since the direction is
    // unchanged.
    EXPECT_EQ((Bytes{0xFC, 0x01, 0x41, 0x42, 0xFC, 0xFC, 0x43, 0xFC, 0x02, 1, 2, 3, 4}),
              ReadDump());
}

TEST_F(LowLogThreadTest, WhatTheRingHoldsIsWrittenBeforeTheFileCloses)
{
    // Records made before the thread ever runs, and the thread stopped at
    // once: all of them still reach the file.
    auto t = Make(true);
    Bytes expected;
    for (u32 i = 0; i < 1000; ++i) {
        Bytes p(16 + i % 50, static_cast<uint8_t>(i));
        Dump(*t, p, i % 2 == 0);
        // The expected bytes come from the same BuildDumpRecord the thread's format uses, sized by
        // DumpRecordCapacity. The packets run from 16 to 65 bytes.
        Bytes r(DumpRecordCapacity(static_cast<u32>(p.size())));
        r.resize(BuildDumpRecord(p.data(), static_cast<u32>(p.size()), i % 2 == 0, r.data()));
        expected.insert(expected.end(), r.begin(), r.end());
    }
    // The thread is still suspended, so all 1000 records sit in the ring.
    EXPECT_GT(t->FillPercent(), 0u);
    ASSERT_TRUE(t->Resume());
    Stop(*t);
    EXPECT_EQ(expected, ReadDump());
    EXPECT_EQ(0u, t->FillPercent());
}

TEST_F(LowLogThreadTest, CheckBoxOffAtStartMeansNoFileButTheFillStillMoves)
{
    PublishedSettings.binaryLog = false;
    auto t = Make(true);
    Bytes big(50000, 7);
    Dump(*t, big, false);
    // The fill moves even though the box is off and no file will be written.
    EXPECT_EQ(5u, t->FillPercent());
    ASSERT_TRUE(t->Resume());
    // Once the ring is empty the thread is past its start; the box set now
    // is too late for it.
    for (int i = 0; i < 5000 && t->FillPercent() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(0u, t->FillPercent());
    PublishedSettings.binaryLog = true;
    Dump(*t, big, false);
    Stop(*t);
    // No file exists, because binaryLog was false when the thread started, and setting it later
    // changed nothing.
    EXPECT_FALSE(DumpExists());
    EXPECT_EQ(0u, t->FillPercent());
}

TEST_F(LowLogThreadTest, EraseBoxChoosesBetweenNewFileAndAppend)
{
    for (bool erase : {false, true}) {
        SCOPED_TRACE(erase ? "erase" : "append");
        WriteDump({9, 9});
        PublishedSettings.eraseBinaryLog = erase;
        auto t = Make(false);
        Dump(*t, {5}, false);
        Stop(*t);
        // A lone received packet writes just its byte 5, with no marker. Append keeps the old 9 9
        // in front of it.
        EXPECT_EQ(erase ? Bytes{5} : (Bytes{9, 9, 5}), ReadDump());
    }
}

TEST_F(LowLogThreadTest, SecretsAreMaskedInTheDumpNotInTheCallersPacket)
{
    Bytes p(16, 0);
    p[8] = 11; // class KdrMain
    p[10] = 8; // module key
    for (uint8_t k = 0; k < 16; ++k)
        p.push_back(static_cast<uint8_t>(0xF0 + k));
    const Bytes original = p;
    auto t = Make(false);
    Dump(*t, p, true);
    Stop(*t);
    // The caller's packet is left unmasked. Only the dump's copy has bytes 16 on replaced by
    // PACKET_MASK_BYTE.
    EXPECT_EQ(original, p);
    std::vector<DumpItem> items;
    ASSERT_TRUE(DecodeDump(ReadDump(), &items));
    ASSERT_EQ(1u, items.size());
    Bytes masked = original;
    std::fill(masked.begin() + 16, masked.end(), PACKET_MASK_BYTE);
    EXPECT_EQ(masked, items[0].bytes);
}

TEST_F(LowLogThreadTest, CommandRingOverflowIsShownOnce)
{
    auto t = Make(true);
    // CommandSlots - 1 posts fill the command ring without overflow. One more post shows a single
    // box, and after the drain a post has room and shows none.
    for (u32 i = 0; i < TLowLogThread::CommandSlots - 1; ++i)
        (i % 2 ? t->PostDumpOpen() : t->PostDumpClose());
    EXPECT_EQ(0, boxCount.load());
    t->PostDumpOpen();
    EXPECT_EQ(1, boxCount.load());
    ASSERT_TRUE(t->Resume());
    Stop(*t);
    t->PostDumpClose(); // drained: room again
    EXPECT_EQ(1, boxCount.load());
}

// A file slower than the producer: whole records are dropped, each gap is
// marked once by the overflow text, and every record that is in the file is
// whole and in order.
TEST_F(LowLogThreadTest, OverflowAgainstASlowFileDropsWholeRecordsAndMarksTheGaps)
{
    slowMs = 40;
    TLowLogThread::SetWriteHook(SlowWrite);
    auto t = Make(false);
    constexpr u32 packets = 300, size = 10000; // about 6 MB of records into a 1 MB ring
    for (u32 i = 0; i < packets; ++i) {
        Bytes p(size);
        for (u32 j = 0; j < size; ++j)
            p[j] = static_cast<uint8_t>(j % 7 == 0 ? 0xFC : i + j);
        p[0] = static_cast<uint8_t>(i);
        p[1] = static_cast<uint8_t>(i >> 8);
        Dump(*t, p, true);
    }
    // The dropped count is read while writes are still slow. slowMs is then zeroed so Stop drains
    // fast.
    const u64 dropped = t->DroppedRecords();
    EXPECT_GT(dropped, 0u);
    slowMs = 0;
    Stop(*t);

    std::vector<DumpItem> items;
    ASSERT_TRUE(DecodeDump(ReadDump(), &items));
    const Bytes text(TLowLogThread::OverflowText,
                     TLowLogThread::OverflowText + TLowLogThread::OverflowTextLength);
    u32 kept = 0, marks = 0, last = 0;
    bool first = true, previousWasMark = false;
    for (const DumpItem& item : items) {
        if (!item.sent) {
            // Only the overflow text appears outside brackets, never twice in a row.
            EXPECT_EQ(text, item.bytes);
            EXPECT_FALSE(previousWasMark);
            previousWasMark = true;
            ++marks;
            continue;
        }
        previousWasMark = false;
        ASSERT_EQ(size, item.bytes.size());
        const u32 i = item.bytes[0] | item.bytes[1] << 8;
        EXPECT_TRUE(first || i > last);
        for (u32 j = 2; j < size; ++j)
            ASSERT_EQ(static_cast<uint8_t>(j % 7 == 0 ? 0xFC : i + j), item.bytes[j]);
        first = false;
        last = i;
        ++kept;
    }
    // Every packet is either in the file or counted as dropped. Each gap has one mark at most, so
    // there are no more marks than drops.
    EXPECT_EQ(packets, kept + dropped);
    EXPECT_GE(marks, 1u);
    EXPECT_LE(marks, dropped);
}

TEST_F(LowLogThreadTest, ALastGapIsMarkedWhenTheThreadEnds)
{
    auto t = Make(true);
    Bytes big(400000, 1);
    Dump(*t, big, false); // about 400 KB of record
    Dump(*t, big, false); // 800 KB
    Dump(*t, big, false); // does not fit: dropped, nothing comes after it
    EXPECT_EQ(1u, t->DroppedRecords());
    ASSERT_TRUE(t->Resume());
    Stop(*t);
    Bytes dump = ReadDump();
    // Two received records of 400000 bytes of value 1 need no marker and no escaping, so they take
    // exactly 800000 bytes. The overflow text for the third record follows them raw.
    ASSERT_EQ(800000u + TLowLogThread::OverflowTextLength, dump.size());
    EXPECT_EQ(0, memcmp(dump.data() + 800000, TLowLogThread::OverflowText,
                        TLowLogThread::OverflowTextLength));
}

} // namespace
