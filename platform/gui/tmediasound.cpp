/*
 * Plays alarm sounds through one QMediaPlayer wired to one QAudioOutput. Each Play stops the
 * current sound, swaps in the new error handler and clears the once-only flag before it starts the
 * new source. Player errors therefore go only to the latest handler, and at most once for each
 * Play.
 */
#include "tmediasound.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QMetaEnum>
#include <QUrl>

TMediaSound::TMediaSound()
    : player_(std::make_unique<QMediaPlayer>()), output_(std::make_unique<QAudioOutput>())
{
    player_->setAudioOutput(output_.get());
    // The player is the connection's context, so the connection ends with the player. A value with
    // no name in Qt's meta-object data is reported as MediaError.
    QObject::connect(player_.get(), &QMediaPlayer::errorOccurred, player_.get(),
                     [this](QMediaPlayer::Error error, const QString& text) {
                         // A missing handler drops the error without setting the flag.
                         if (errorReported_ || !onError_)
                             return;
                         errorReported_ = true;
                         const char* kind =
                             QMetaEnum::fromType<QMediaPlayer::Error>().valueToKey(error);
                         onError_(QString::fromLatin1(kind ? kind : "MediaError") + " " + text);
                     });
}

TMediaSound::~TMediaSound()
{
    // The player goes first: it must not report into a half-destroyed object.
    player_.reset();
}

void TMediaSound::Play(const QString& path, ErrorHandler onError)
{
    player_->stop();
    onError_ = std::move(onError);
    errorReported_ = false;
    player_->setSource(QUrl::fromLocalFile(path));
    player_->play();
}

QUrl TMediaSound::Source() const
{
    return player_->source();
}
