// A scripted device loader for tests of the load dialogue: it reads what the
// loader writes as a byte stream and answers as the device's internal loader
// would (its own start form: 'A' echo, XON, version digit, NAK; or the ARM
// boot block's 'C' request), with scripted replies per frame. Plain code over
// bytes, so the in-memory channel and a pseudo-terminal thread both use it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct XmFrameSeen {
    uint8_t number;
    std::string data; // 128 bytes
    bool checkOk;
};

class XmPeer
{
public:
    bool arm = false; // frames carry a CRC-16
    // Replies to the n-th frame (0 = the first frame after the start,
    // the control block in the device's own form); each visit takes the
    // next string of the list, the last one repeats. Default: ACK ('r' for
    // the control block, after 'R').
    std::map<size_t, std::vector<std::string>> replies;
    // Answer to the start request ('A'); "" stays silent.
    std::string startAnswer = std::string("A\x11") + "3" + "\x15";
    // What the device says after the second EOT.
    std::string finalAnswer = std::string("Ff\x06");
    // Called for every complete frame.
    std::function<void(const XmFrameSeen&)> onFrame;

    std::vector<XmFrameSeen> frames;
    size_t eots = 0;
    size_t bangs = 0;

    // The device's answer to the bytes the loader wrote.
    std::string Take(const std::string& bytes)
    {
        std::string out;
        for (char ch : bytes) {
            uint8_t b = static_cast<uint8_t>(ch);
            if (!frame_.empty()) {
                frame_ += ch;
                if (frame_.size() == FrameSize())
                    out += iFrame();
                continue;
            }
            if (b == 0x01) {
                frame_ = std::string(1, ch);
            } else if (b == 'A') {
                out += startAnswer;
                if (!startAnswer.empty())
                    count_ = 0;
            } else if (b == 0x04) {
                ++eots;
                if (arm)
                    out += "\x06";
                else if (eots % 2 == 1)
                    out += "\x15";
                else
                    out += finalAnswer;
            } else if (b == '!') {
                ++bangs;
            }
        }
        return out;
    }

    static uint16_t Crc(const std::string& data)
    {
        uint16_t crc = 0;
        for (char c : data) {
            crc ^= static_cast<uint16_t>(static_cast<uint8_t>(c)) << 8;
            for (int i = 0; i < 8; ++i)
                crc = crc & 0x8000 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                   : static_cast<uint16_t>(crc << 1);
        }
        return crc;
    }

    // Restarts the frame count (the device's loader begins again).
    void Restart() { count_ = 0; }

private:
    size_t FrameSize() const { return arm ? 133 : 132; }

    std::string iFrame()
    {
        XmFrameSeen f;
        f.number = static_cast<uint8_t>(frame_[1]);
        f.data = frame_.substr(3, 128);
        if (arm) {
            uint16_t c = Crc(f.data);
            f.checkOk = static_cast<uint8_t>(frame_[131]) == (c >> 8) &&
                        static_cast<uint8_t>(frame_[132]) == (c & 0xFF);
        } else {
            uint8_t sum = 0;
            for (char c : f.data)
                sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
            f.checkOk = static_cast<uint8_t>(frame_[131]) == sum;
        }
        f.checkOk = f.checkOk && static_cast<uint8_t>(frame_[2]) == static_cast<uint8_t>(~f.number);
        frame_.clear();
        frames.push_back(f);
        if (onFrame)
            onFrame(f);
        size_t n = count_;
        size_t visit = visits_[n]++;
        std::string def = !arm && n == 0 ? "Rr" : "\x06";
        auto it = replies.find(n);
        std::string reply = def;
        if (it != replies.end() && !it->second.empty())
            reply = it->second[visit < it->second.size() ? visit : it->second.size() - 1];
        // A frame the device accepted moves it on; a NAK, silence or a
        // restart keeps it at this frame.
        if (reply == def || (reply.size() && (reply[0] == 0x06 || reply[0] == 'R')))
            ++count_;
        return reply;
    }

    std::string frame_;
    size_t count_ = 0;
    std::map<size_t, size_t> visits_;
};
