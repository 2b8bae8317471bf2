// The alarm sounds through Qt Multimedia: one player, as the window has one,
// so a new sound replaces the one playing. Files are opened by local path
// only (QUrl::fromLocalFile), so no text the operator typed is ever read as
// a URL.
#pragma once

#include "tsoundoutput.h"

#include <QUrl>

#include <memory>

class QAudioOutput;
class QMediaPlayer;

class TMediaSound final : public TSoundOutput
{
public:
    TMediaSound();
    ~TMediaSound() override;

    void Play(const QString& path, ErrorHandler onError) override;
    // What the player was last given.
    QUrl Source() const;

private:
    std::unique_ptr<QMediaPlayer> player_;
    std::unique_ptr<QAudioOutput> output_;
    ErrorHandler onError_;
    // A broken file makes the player report several errors; the caller
    // hears of the first only.
    bool errorReported_ = false;
};
