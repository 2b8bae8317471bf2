// What the main window's enabling rules ask of the session. The window holds
// a pointer to one; null means no service thread exists (before start-up and
// during a firmware update), and then the settings stay as they are.
#pragma once

class TSessionView
{
public:
    virtual ~TSessionView() = default;
    // Every unit of the chosen interface has been found, so the operator may
    // pick among them.
    virtual bool GetAllDetected() const = 0;
};
