// KdrMgr's real window, threads and session against the simulated unit over
// UDP in the network namespace, driven as the operator drives it: the
// profile names the unit's address, the window shows the linked unit and its
// slots, Start runs an operation to its end, and a master image is saved
// and compared with the unit's card.
#include "apptest.h"
#include "osnet.h"
#include "simunit.h"
#include "tmasterimageprep.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextEdit>
#include "tportgrid.h"
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <fstream>
#include <iterator>

using namespace apptest;

namespace
{

constexpr u32 kCardBlocks = 2048; // 1 MB
constexpr u32 kPorts = 12;

std::vector<u8> CardBytes(u32 blocks)
{
    std::vector<u8> bytes(static_cast<size_t>(blocks) * 512);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<u8>(i * 7 + i / 512);
    return bytes;
}

std::vector<u8> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class AppAgainstUnit : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(OsNetStartup());
        const std::vector<u8> card = CardBytes(kCardBlocks);
        cardPath = dir.Path() + "/card.img";
        std::ofstream(cardPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(card.data()), std::streamsize(card.size()));
        SimUnitConfig config;
        config.udpAddress = "127.0.0.2";
        config.discoveryPort = 0;
        config.cardImage = cardPath;
        config.numSlaves = kPorts;
        config.operationSteps = 5;
        unit = std::make_unique<SimUnit>(config);
        ASSERT_TRUE(unit->Start()) << unit->LastError();
    }
    void TearDown() override
    {
        AppTest::TearDown();
        unit->Stop();
    }
    std::string Text(QLineEdit* edit) const { return edit->text().toStdString(); }

    std::string cardPath;
    std::unique_ptr<SimUnit> unit;
};

TEST_F(AppAgainstUnit, LinkedOperationAndMasterImage)
{
    Start("[Interface]\r\nInterfaceType=3\r\nHostAddress=127.0.0.2\r\n");
    TMainForm& f = main->Form();
    const TControlTables& t = main->Tables();

    // Linked: the unit's identity, its settings usable, Start offered.
    ASSERT_TRUE(
        ProcessUntil([&] { return f.ButtonStart->isEnabled() && f.ComboBox3->isEnabled(); }));
    EXPECT_EQ("UDP", f.Panel1->text().toStdString());
    EXPECT_EQ("12", Text(f.Edit65));
    EXPECT_EQ("Compact Flash/Micro Drive", Text(f.Edit66));
    EXPECT_EQ("SIM0010001", Text(f.Edit67));
    EXPECT_TRUE(main->windowTitle().contains("127.0.0.2")) << main->windowTitle().toStdString();
    EXPECT_TRUE(f.MemoLog->toPlainText().contains("KDR1: I Serial Number"));
    EXPECT_TRUE(f.MemoAuxLog->toPlainText().contains("============= Log Started ============"));

    // The slots: the unit's twelve ports numbered, on the first tab only.
    ASSERT_TRUE(ProcessUntil([&] { return Text(t.PortText1[kPorts]) == "Port 12"; }));
    for (u32 row = 1; row <= kPorts; ++row) {
        EXPECT_FALSE(t.PortLabel[row]->isHidden()) << row;
        EXPECT_EQ(std::to_string(row), Text(t.PortLabel[row]));
    }
    QTabWidget* tabs = f.PortGrid->Tabs();
    EXPECT_EQ("Slaves 1-12", tabs->tabText(0).toStdString());
    EXPECT_FALSE(tabs->isTabVisible(1));

    // Start, and the unit's finished state.
    // (Its buttons come last, after the texts and the log line.)
    f.ButtonStart->click();
    ASSERT_TRUE(ProcessUntil([&] {
        return f.MemoLog->toPlainText().contains("KDR1: I Operation completed") &&
               f.ButtonStart->isEnabled();
    }));
    EXPECT_EQ("Completed", f.CurOpString->text().toStdString());
    EXPECT_EQ("1. copies made", f.AllOpString->text().toStdString());
    EXPECT_FALSE(f.ButtonStop->isEnabled());
    for (u32 row = 1; row <= kPorts; ++row)
        EXPECT_EQ("OK", Text(t.PortText2[row])) << row;

    // The master image: the card's size offered, the file named, the whole
    // card saved.
    const std::string imagePath = dir.Path() + "/master.img";
    std::string offered;
    OnNextModal<TMasterImagePrep>([&](TMasterImagePrep* dialog) {
        offered = dialog->findChild<QLineEdit*>("Edit328")->text().toStdString();
        dialog->findChild<QLineEdit*>("Edit1")->setText(QString::fromStdString(imagePath));
        dialog->findChild<QPushButton*>("Button1")->click();
    });
    f.SaveMasterImageButton->click();
    ASSERT_TRUE(
        ProcessUntil([&] { return !offered.empty() && f.SaveMasterImageButton->isEnabled(); }));
    EXPECT_EQ("*", offered);
    EXPECT_EQ(imagePath, Text(f.EditSaveFileName));
    EXPECT_FALSE(f.StopMasterImageButton->isEnabled());
    EXPECT_EQ(std::to_string(kCardBlocks - 1), Text(f.EditCurLBN));
    EXPECT_TRUE(ReadBytes(imagePath) == ReadBytes(cardPath));

    // The close ends the session: the unit sees its link go.
    main->close();
    EXPECT_FALSE(main->ThreadsRunning());
    EXPECT_TRUE(TheBoxes().Records().empty()) << TheBoxes().Records()[0].text;
}

} // namespace
