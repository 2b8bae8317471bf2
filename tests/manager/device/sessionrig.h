// The session against simulated units: a TServiceThread over the recording
// fake of the window, started for one interface, and the helpers the session
// tests share (waiting for the session to reach its main loop, a card image
// file, the shared words reset between tests).
#pragma once

#include "kdrglobals.h"
#include "reportcapture.h"
#include "sessionuifake.h"
#include "sharedwordsreset.h"
#include "simunit.h"
#include "testdir.h"
#include "tpublishedsettings.h"
#include "tservicethread.h"
#include "xmitestpeer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace sessionrig
{

using sessionfake::FakeSessionUi;
using xmitest::Ip;

// A card image of blocks 512-byte blocks whose every byte tells its place.
inline std::vector<u8> CardBytes(u32 blocks)
{
    std::vector<u8> bytes(static_cast<size_t>(blocks) * 512);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<u8>(i * 7 + i / 512);
    return bytes;
}

inline void WriteFile(const std::string& path, const std::vector<u8>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<u8> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SessionRig
{
public:
    SessionRig() { ResetSharedWords(); }
    ~SessionRig() { Stop(); }

    // Starts the session thread with the interface as the profile left it.
    void Start(u32 interfaceType, const std::string& host = "",
               const TSessionConfig& config = TSessionConfig())
    {
        InterfaceType = interfaceType;
        SetHostAddress(host.c_str());
        session = std::make_unique<TServiceThread>(false, ui, nullptr, config);
        ServiceThread = session.get();
    }
    void Stop()
    {
        if (!session)
            return;
        ServiceThread = nullptr;
        session->Terminate();
        session->WaitFor();
        session.reset();
    }

    // The session is in its main loop once the unit's settings came back
    // after its identification (nth time: after n identifications).
    bool WaitLinked(size_t nth = 1, int ms = 20000)
    {
        return ui.poster.WaitCount(Gc_Configuration, nth, ms);
    }

    FakeSessionUi ui;
    std::unique_ptr<TServiceThread> session;
};

// A simulated unit on address (UDP only unless ftdiSocket is given).
inline SimUnitConfig UnitConfig(const std::string& address = "127.0.0.2")
{
    SimUnitConfig c;
    c.udpAddress = address;
    c.discoveryPort = 0;
    return c;
}

} // namespace sessionrig
