// What the unit's logic tells its owner: every packet it received, every
// variable written, each module key, a reboot, and its log lines.
#pragma once

#include "simvariables.h"
#include "simxmipacket.h"

#include <string>

class SimObserver
{
public:
    virtual ~SimObserver() = default;
    virtual void OnPacket(const SimXmiPacket& packet) { (void)packet; }
    virtual void OnVariableWrite(const SimVariableRecord& record, u32 argument)
    {
        (void)record;
        (void)argument;
    }
    virtual void OnModuleKey(u32 module, const u8* key16)
    {
        (void)module;
        (void)key16;
    }
    virtual void OnLog(const std::string& line) { (void)line; }
};
