/*
 * Turns a byte stream into AT command lines and answers them. TakeByte echoes each byte into out
 * and moves from hunting an 'A' to hunting a 'T' to collecting the line, which a carriage return
 * hands to iExecute. iExecute records the line, matches its upper-cased form, appends a framed
 * answer and returns an Action; for the loader and module actions the caller then reads Object(),
 * Type() or Module(). Reset keeps the history, Object() and Type().
 */
#include "simatmode.h"

#include "vokdevice.h"

#include <cctype>

namespace
{

constexpr u8 kCr = '\r';
constexpr u8 kBackspace = 0x08;

std::string Upper(const std::string& s)
{
    std::string u(s);
    for (char& c : u)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return u;
}

bool Digits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

void SimAtMode::Reset()
{
    phase_ = Phase::kHuntA;
    line_.clear();
    overflow_ = false;
    module_ = 0;
}

void SimAtMode::iAnswer(std::vector<u8>& out, const std::string& text)
{
    const std::string s = "\r\n" + text + "\r\n";
    out.insert(out.end(), s.begin(), s.end());
}

SimAtMode::Action SimAtMode::TakeByte(u8 byte, std::vector<u8>& out)
{
    out.push_back(byte);
    const u8 up = static_cast<u8>(toupper(byte));
    switch (phase_) {
    case Phase::kHuntA:
        if (up == 'A')
            phase_ = Phase::kHuntT;
        return Action::kNone;
    case Phase::kHuntT:
        if (up == 'T') {
            phase_ = Phase::kLine;
            line_.clear();
            overflow_ = false;
        } else if (up != 'A') {
            phase_ = Phase::kHuntA;
        }
        return Action::kNone;
    case Phase::kLine:
        break;
    }
    if (byte == kCr) {
        phase_ = Phase::kHuntA;
        return iExecute(out);
    }
    if (byte == kBackspace) {
        if (!line_.empty())
            line_.pop_back();
    } else if (byte >= 0x20) {
        if (line_.size() < kSimAtLineMax)
            line_.push_back(static_cast<char>(byte));
        else
            overflow_ = true;
    }
    return Action::kNone;
}

SimAtMode::Action SimAtMode::iExecute(std::vector<u8>& out)
{
    commands_.push_back("AT" + line_);
    while (commands_.size() > kSimAtCommandsKept)
        commands_.pop_front();
    const std::string u = Upper(line_);
    const std::string error = Upper(settings_.errorCommand);
    // The error prefix is matched case-insensitively against the start of the line; an empty
    // errorCommand turns this off.
    if (overflow_ || (!error.empty() && u.compare(0, error.size(), error) == 0)) {
        iAnswer(out, "ERROR");
        return Action::kNone;
    }
    // A bare "AT" leaves u empty; the u[0] tests below then read the string's terminating null, so
    // it ends in OK.
    if (u == "~~") {
        iAnswer(out, kVokAtTildeAnswer);
    } else if (u == "I" || u == "I0") {
        iAnswer(out, settings_.name);
    } else if (u == "I1") {
        iAnswer(out, settings_.version);
    } else if (u == "I2") {
        iAnswer(out, "*** " + settings_.identity);
    } else if (u[0] == 'I') {
        iAnswer(out, "ERROR");
        return Action::kNone;
    } else if (u == "X") {
        iAnswer(out, "OK");
        return Action::kReset;
    } else if (u[0] == 'L') {
        const size_t eq = line_.find('=');
        if (eq == std::string::npos || !Digits(line_.substr(1, eq - 1))) {
            iAnswer(out, "ERROR");
            return Action::kNone;
        }
        object_ = line_.substr(1, eq - 1);
        type_ = line_.substr(eq + 1);
        iAnswer(out, "READY=" + type_);
        return Action::kEnterLoader;
    } else if (u.compare(0, 2, "TA") == 0) {
        // The size limit allows at most four digits, which keeps stoul in range: "TA12" selects
        // module 12, while a bare "TA" fails Digits.
        if (!Digits(u.substr(2)) || u.size() > 6) {
            iAnswer(out, "ERROR");
            return Action::kNone;
        }
        module_ = static_cast<u32>(std::stoul(u.substr(2)));
        iAnswer(out, "READY");
        return Action::kSelectModule;
    }
    iAnswer(out, "OK");
    return Action::kNone;
}
