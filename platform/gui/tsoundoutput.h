// What plays the manager's alarm sounds: the media player in the program, a
// fake in tests. Used in the GUI thread only.
#pragma once

#include <QString>

#include <functional>

class TSoundOutput
{
public:
    // Gets the player's error as its kind, one blank and its message.
    typedef std::function<void(const QString& error)> ErrorHandler;

    virtual ~TSoundOutput() = default;
    // Starts playing the file at a local path and returns at once; a sound
    // still playing is stopped. A failure, now or while the file plays, is
    // reported once through onError, in the GUI thread.
    virtual void Play(const QString& path, ErrorHandler onError) = 0;
};
