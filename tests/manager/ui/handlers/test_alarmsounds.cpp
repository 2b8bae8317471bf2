// The alarm sounds: which command plays which file, when nothing plays, and
// the player's failure shown as its kind and message.
#include "handlertest.h"
#include "testdir.h"
#include "tsoundoutput.h"

#include <QCheckBox>

#include <fstream>

namespace
{

using handlertest::Cmd;

// Tests which alarm sound the handlers play, using FakeSound in place of the GUI host's player.
// SetUp writes three small files into a temporary folder. Set ticks a box and fills its file name
// edit, and each table row then runs one sound command and compares the paths the fake was asked
// to play. A path ending in broken.wav makes the fake report an error, which must appear as a
// message box.
class FakeSound final : public TSoundOutput
{
public:
    void Play(const QString& path, ErrorHandler onError) override
    {
        played.push_back(path.toStdString());
        if (path.endsWith("broken.wav"))
            onError("ResourceError Could not open file");
    }
    // Filled in call order; the fixture keeps a pointer to it after handing the fake to the host.
    std::vector<std::string> played;
};

class AlarmSounds : public handlertest::HandlerTest
{
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        auto sound = std::make_unique<FakeSound>();
        played = &sound->played;
        host->SetSoundOutput(std::move(sound));
        // The files must exist, so that a missing file, a folder and an empty name can be told
        // apart from a playable one.
        for (const char* name : {"done.wav", "fail.wav", "broken.wav"})
            std::ofstream(dir.Path() + "/" + name) << "RIFF";
    }
    void Set(const char* box, bool checked, const char* edit, const std::string& file)
    {
        Find<QCheckBox>(box)->setChecked(checked);
        Find<QLineEdit>(edit)->setText(QString::fromStdString(file));
    }

    TestDir dir{"kdr-sounds"};
    std::vector<std::string>* played = nullptr;
};

TEST_F(AlarmSounds, WhatPlays)
{
    const std::string done = dir.Path() + "/done.wav";
    const std::string fail = dir.Path() + "/fail.wav";
    const struct {
        const char* what;
        TGuiCmdCode code;
        bool checked;
        std::string file;
        std::vector<std::string> played;
    } rows[] = {
        {"done", Gc_DoneSound, true, done, {done}},
        {"fail", Gc_FailSound, true, fail, {fail}},
        {"box cleared", Gc_DoneSound, false, done, {}},
        {"no such file", Gc_FailSound, true, dir.Path() + "/none.wav", {}},
        {"a folder is no file", Gc_DoneSound, true, dir.Path(), {}},
        {"empty name", Gc_FailSound, true, "", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        played->clear();
        if (r.code == Gc_DoneSound) {
            Set("CheckBoxDoneSound", r.checked, "Edit332", r.file);
            // The other sound is set ready to play, so a command playing the wrong sound would
            // show up in played.
            Set("CheckBoxFailSound", true, "Edit331", fail); // never the other one
        } else {
            Set("CheckBoxFailSound", r.checked, "Edit331", r.file);
            Set("CheckBoxDoneSound", true, "Edit332", done);
        }
        Run(Cmd(r.code));
        EXPECT_EQ(r.played, *played);
    }
    // None of the skipped cases raises a box for the operator.
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(AlarmSounds, PlayerFailureIsShown)
{
    Set("CheckBoxFailSound", true, "Edit331", dir.Path() + "/broken.wav");
    Run(Cmd(Gc_FailSound));
    EXPECT_EQ(std::vector<std::string>{"ResourceError Could not open file"}, boxes.texts);
}

} // namespace
