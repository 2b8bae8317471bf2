// The unit's AT-command interpreter (setup mode), one byte at a time: every
// byte echoed, a command line from "AT" (any case, any 'A's before it) to the
// carriage return, verbose answers ("\r\n" text "\r\n"). What the loaders
// and the manager's update flows ask of it:
//   AT, AT!, AT!Z!, ATZ        OK
//   AT~~                       the interpreter's answer line, OK
//   ATI, ATI0, ATI1, ATI2      the name, the version, "*** " and the identity; OK
//   ATL<object>=<type>         READY=<type>; the internal device loader takes over
//   ATTA<module>               READY; the line goes to that module
//   ATX                        OK; the unit resets into its firmware
// Any other command is taken with OK (the configuration scripts' commands),
// except those beginning with the configured error prefix (ERROR). No I/O.
#pragma once

#include "zutypes.h"

#include <deque>
#include <string>
#include <vector>

struct SimAtSettings {
    std::string identity;
    std::string name;
    std::string version;
    std::string errorCommand;
};

// Command lines kept (the oldest go first).
constexpr size_t kSimAtCommandsKept = 256;
// Longest command line taken; a longer one is answered with ERROR.
constexpr size_t kSimAtLineMax = 128;

class SimAtMode
{
public:
    enum class Action : u32 {
        kNone,
        kEnterLoader,  // ATL: Object() and Type()
        kReset,        // ATX
        kSelectModule, // ATTA: Module()
    };

    explicit SimAtMode(const SimAtSettings& settings) : settings_(settings) {}

    // A fresh interpreter (after a reboot).
    void Reset();
    Action TakeByte(u8 byte, std::vector<u8>& out);

    const std::string& Object() const { return object_; }
    const std::string& Type() const { return type_; }
    u32 Module() const { return module_; }
    // The command lines executed, "AT" included, as received.
    const std::deque<std::string>& Commands() const { return commands_; }

private:
    enum class Phase : u32 { kHuntA, kHuntT, kLine };

    Action iExecute(std::vector<u8>& out);
    static void iAnswer(std::vector<u8>& out, const std::string& text);

    SimAtSettings settings_;
    Phase phase_ = Phase::kHuntA;
    std::string line_;
    bool overflow_ = false;
    std::string object_, type_;
    u32 module_ = 0;
    std::deque<std::string> commands_;
};
