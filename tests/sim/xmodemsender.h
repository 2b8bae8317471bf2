// A small scripted sender of the load dialogue over any channel, for the
// tests of the unit's loader side: written from the frame layout and the
// unit's answers alone, sharing nothing with the loader program. Reads go
// through the channel's own Read, so a channel with DLE callbacks set undoes
// the unit's escaping on the way.
#pragma once

#include "xmodemframes.h"
#include "vokdevice.h"
#include "zduplex.h"

#include <string>
#include <vector>

struct XmSendResult {
    bool ok = false;
    std::string why;
    u32 naks = 0;     // NAK answers to frames
    u32 restarts = 0; // XON answers that started it over
};

class XmSender
{
public:
    // window: data frames kept in flight once the first ten frames were
    // answered (0: each waits for its answer); a windowed frame must be
    // answered with ACK.
    XmSender(zDuplex& channel, bool arm, u32 window = 0) : ch_(channel), arm_(arm), window_(window)
    {
    }

    // The next byte within ms, -1 when none came.
    int Get(u32 ms)
    {
        u8 b = 0;
        return ch_.Read(&b, 1, 3, ms) == 1 ? b : -1;
    }
    std::string GetAll(u32 ms)
    {
        std::string s;
        for (int b; (b = Get(ms)) >= 0;)
            s.push_back(static_cast<char>(b));
        return s;
    }
    void Put(const std::string& bytes)
    {
        ch_.Write(bytes.data(), static_cast<u32>(bytes.size()), 0, 0);
    }

    // A boot block call: bursts of the call byte until the reply pattern
    // came ten times in a row.
    bool Call(u32 passes = 3)
    {
        const std::string burst(2048, static_cast<char>(kVokBootBlockFill));
        for (u32 p = 0; p < passes; p++) {
            ch_.DropInput(0, 0);
            Put(burst);
            u32 at = 0, whole = 0;
            for (int b; (b = Get(300)) >= 0;) {
                if (at == kVokBootBlockReplyAny || b == kVokBootBlockReply[at]) {
                    if (++at == 4) {
                        at = 0;
                        if (++whole == kVokBootBlockReplyCount)
                            return true;
                    }
                } else {
                    at = 0, whole = 0;
                }
            }
        }
        return false;
    }

    // The reboot control block (own form): 'R' is the whole answer.
    XmSendResult Reboot(const std::string& code)
    {
        XmSendResult r;
        if (!iRequest(r))
            return r;
        const std::vector<u8> block = XmRebootBlock(code);
        Put(XmFrame(false, 1, block.data()));
        if (!iExpect('R', r))
            return r;
        r.ok = true;
        return r;
    }

    // The whole module: own form from the request, ARM from the 'C'.
    XmSendResult Load(const std::vector<u8>& module)
    {
        XmSendResult r;
        for (u32 attempt = 0; attempt < 3; attempt++) {
            if (iLoadOnce(module, r))
                return r;
            if (!r.why.empty())
                return r;
        }
        r.why = "too many restarts";
        return r;
    }

private:
    int iNext(u32 ms = 5000) { return Get(ms); }

    bool iExpect(u8 want, XmSendResult& r, u32 ms = 5000)
    {
        int b = iNext(ms);
        if (b == want)
            return true;
        r.why = "expected " + std::to_string(want) + ", got " + std::to_string(b);
        return false;
    }

    bool iRequest(XmSendResult& r)
    {
        ch_.DropInput(1, 50);
        if (arm_) {
            int b = iNext(3000);
            if (b != 'C') {
                r.why = "no 'C' request";
                return false;
            }
            return true;
        }
        Put("A");
        return iExpect('A', r) && iExpect(0x11, r) && iExpect(kVokLoaderVersionDigit, r) &&
               iExpect(0x15, r);
    }

    // One frame until its ACK; false with why, or false without why when the
    // unit asked for a restart.
    bool iBlock(u8 wire, const u8* data, XmSendResult& r)
    {
        const std::string f = XmFrame(arm_, wire, data);
        for (int tries = 0; tries < 10; tries++) {
            ch_.DropInput(0, 0);
            Put(f);
            int b = iNext();
            if (b == 0x06)
                return true;
            if (b == 0x15) {
                r.naks++;
                Put(std::string(20, '!'));
                continue;
            }
            if (b == 0x11) {
                r.restarts++;
                return false;
            }
            r.why = "answer " + std::to_string(b) + " to block " + std::to_string(wire);
            return false;
        }
        r.why = "block " + std::to_string(wire) + " sent ten times";
        return false;
    }

    bool iLoadOnce(const std::vector<u8>& m, XmSendResult& r)
    {
        if (!iRequest(r))
            return false;
        u8 wire = 1;
        if (!arm_) {
            Put(XmFrame(false, wire, m.data()));
            if (!iExpect('R', r) || !iExpect('r', r) || !iExpect(0x06, r))
                return false;
            wire++;
        }
        u32 frames = arm_ ? 0 : 1, pending = 0;
        for (size_t at = 128; at + 128 <= m.size(); at += 128, wire++, frames++) {
            if (window_ && frames >= 10) {
                Put(XmFrame(arm_, wire, m.data() + at));
                if (pending < window_)
                    pending++;
                else if (!iExpect(0x06, r))
                    return false;
                continue;
            }
            if (!iBlock(wire, m.data() + at, r))
                return false;
        }
        for (; pending; pending--)
            if (!iExpect(0x06, r))
                return false;
        Put(Bytes({0x04}));
        if (arm_) {
            if (!iExpect(0x06, r))
                return false;
        } else {
            if (!iExpect(0x15, r))
                return false;
            Put(Bytes({0x04}));
            if (!iExpect('F', r) || !iExpect('f', r) || !iExpect(0x06, r))
                return false;
        }
        r.ok = true;
        return true;
    }

    zDuplex& ch_;
    bool arm_;
    u32 window_;
};
