// The whole session against the simulator program: KdrSim from build/bin
// runs as a process of its own; the session finds it by discovery,
// identifies it, runs an operation to its end and saves its master image.
#include "sessionrig.h"

#include "osnet.h"
#include "simprogram.h"

#include <gtest/gtest.h>

using namespace sessionrig;

TEST(KdrSimProgram, FoundIdentifiedOperatedAndItsImageSaved)
{
    ASSERT_TRUE(OsNetStartup());
    TestDir dir("kdrsimsession");
    const std::vector<u8> card = CardBytes(2048);
    const std::string cardPath = dir.Path() + "/card.img", imagePath = dir.Path() + "/master.img";
    WriteFile(cardPath, card);
    SimProgram sim({"--address", "127.0.0.2", "--image", cardPath, "--serial-text", "PROC01",
                    "--steps", "5", "--quiet"});
    ASSERT_TRUE(sim.Started());

    SessionRig rig;
    TSessionConfig config;
    config.discoverySilenceMs = 100;
    // Until the program has bound its sockets the searches find nothing; the
    // dialog that follows the first one is answered with the same choice.
    for (int i = 0; i < 20; ++i)
        rig.ui.AnswerInterface({true, kInterfaceUdpSearch, ""});
    rig.Start(kInterfaceUdpSearch, "", config);
    ASSERT_TRUE(rig.WaitLinked(1, 30000));
    auto& posts = rig.ui.poster;
    EXPECT_TRUE(posts.Has(Gc_SerialNumber, "PROC01"));
    EXPECT_EQ(rig.session->UnitIp.load(), Ip(127, 0, 0, 2));

    rig.session->RequestOperation(1);
    ASSERT_TRUE(posts.WaitCount(Gc_OperationStarted, 1, 5000));
    ASSERT_TRUE(posts.WaitCount(Gc_DoneSound, 1, 20000));

    rig.session->RequestMasterImageSave();
    ASSERT_TRUE(posts.WaitCount(Gc_MasterCardInfo, 1, 5000));
    rig.session->SetImageRange(0, rig.session->GetImageEnd());
    rig.session->RequestMasterImageFile(imagePath.c_str());
    ASSERT_TRUE(posts.WaitCount(Gc_ImageSaveEnded, 1, 30000));
    EXPECT_TRUE(posts.Has(Gc_OpStatus, "Master Image Save operation completed"));
    EXPECT_EQ(ReadBytes(imagePath), card);
    rig.Stop();
}
