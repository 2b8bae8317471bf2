#include "interrogprogress.h"

#include <string_view>

namespace
{

constexpr std::string_view kDetected = "detected: ";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A signed decimal number at v[at...], saturated at +-2^31; false when there
// are no digits.
bool TakeNumber(std::string_view v, size_t& at, i64& value)
{
    while (at < v.size() && IsBlank(v[at]))
        ++at;
    bool negative = false;
    if (at < v.size() && (v[at] == '-' || v[at] == '+'))
        negative = v[at++] == '-';
    size_t first = at;
    i64 magnitude = 0;
    for (; at < v.size() && v[at] >= '0' && v[at] <= '9'; ++at)
        if (magnitude <= 0x80000000LL)
            magnitude = magnitude * 10 + (v[at] - '0');
    if (at == first)
        return false;
    if (magnitude > 0x80000000LL)
        magnitude = 0x80000000LL;
    value = negative ? -magnitude : magnitude;
    return true;
}

} // namespace

InterrogProgress ParseInterrogProgress(const zString& text)
{
    InterrogProgress p;
    std::string_view v(text.GetPtr(), text.GetLen());
    size_t mark = v.find(kDetected);
    if (mark == std::string_view::npos)
        return p;
    p.detected = true;
    size_t at = mark + kDetected.size();
    i64 done = 0, total = 0;
    if (!TakeNumber(v, at, done) || at >= v.size() || v[at] != '/')
        return p;
    ++at;
    if (!TakeNumber(v, at, total) || total == 0)
        return p;
    // Computed exactly and held to the bar's range: a count the unit got
    // wrong (above the total, or negative) shows a full or an empty bar.
    i64 percent = done * 100 / total;
    p.hasPercent = true;
    p.percent = percent < 0 ? 0 : percent > 100 ? 100 : static_cast<u32>(percent);
    return p;
}
