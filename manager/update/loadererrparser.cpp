/*
 * Turns the loader's standard error into a status line and a progress value. Feed splits bytes
 * into lines, and Finish flushes a last unterminated one. Each line is dispatched by its
 * two-character prefix into percent, wait, warning or failure handling; unprefixed lines extend
 * the text of the last warning or failure. Each real change of status or progress bumps a revision
 * counter that the caller compares before redrawing. Once a failure is set, later percent, wait
 * and new report lines leave the status alone.
 */
#include "loadererrparser.h"

#include "zformat.h"

namespace
{

constexpr char kWarningPrefix[] = "Warning: ";
constexpr char kErrorPrefix[] = "Error: ";
constexpr char kNoReason[] = "The loader failed without saying why";
constexpr u32 kMaxPercent = 100;
constexpr u32 kWaitProgress = 1;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A signed decimal after optional blanks, from *at; 0 without digits.
// Saturates at the limits of 32 bits.
i32 Number(const zString& text, u32& at)
{
    const char* p = text.GetPtr();
    const u32 n = text.GetLen();
    while (at < n && IsBlank(p[at]))
        ++at;
    bool negative = false;
    if (at < n && (p[at] == '-' || p[at] == '+'))
        negative = p[at++] == '-';
    i64 value = 0;
    while (at < n && p[at] >= '0' && p[at] <= '9') {
        // Digits stop accumulating once value passes 2^31, so the i64 cannot overflow. The clamp
        // below then turns "99999999999" into 2147483647 and "-99999999999" into -2147483648.
        if (value <= 0x80000000ll)
            value = value * 10 + (p[at] - '0');
        ++at;
    }
    if (negative)
        value = -value;
    if (value > 0x7FFFFFFFll)
        value = 0x7FFFFFFFll;
    if (value < -0x80000000ll)
        value = -0x80000000ll;
    return static_cast<i32>(value);
}

} // namespace

TLoaderErrParser::TLoaderErrParser(const char* pText, const char* qText, const char* lText)
    : pText_(pText), qText_(qText), lText_(lText)
{
}

void TLoaderErrParser::Feed(const void* bytes, u32 count)
{
    const char* p = static_cast<const char*>(bytes);
    for (u32 i = 0; i < count; ++i) {
        const char c = p[i];
        // Only '\n' ends a line; a trailing '\r' is removed in iLine.
        if (c == '\n') {
            iLine(pending_);
            pending_ = "";
        } else if (pending_.GetLen() < kMaxLine) {
            pending_ += c;
        }
    }
}

void TLoaderErrParser::Finish()
{
    if (pending_.GetLen() != 0)
        iLine(pending_);
    pending_ = "";
}

void TLoaderErrParser::iLine(const zString& raw)
{
    zString line = raw;
    // Every trailing '\r' is removed, so "P:50\r\r" reads as "P:50".
    while (line.GetLen() != 0 && line.GetPtr()[line.GetLen() - 1] == '\r')
        line = line.Copy(0, line.GetLen() - 1);
    const char* p = line.GetPtr();
    const u32 n = line.GetLen();
    const zString payload = n > 2 ? line.Copy(2, n - 2) : zString();
    // "?=" is a failure line and is checked before the ':' codes.
    if (n >= 2 && p[0] == '?' && p[1] == '=') {
        iReport(Continues::kFailure, payload, false);
        return;
    }
    // The code is the first character only when the second is ':'. Other lines get 0 and fall
    // through to the continuation case.
    const char code = n >= 2 && p[1] == ':' ? p[0] : 0;
    switch (code) {
    case 'L':
        iPercent(lText_, payload);
        return;
    case 'P':
        iPercent(pText_, payload);
        return;
    case 'Q':
        iWait(payload);
        return;
    case 'W':
        // An empty "W:" line reports nothing and ends any running continuation.
        if (payload.GetLen() != 0)
            iReport(Continues::kWarning, payload, false);
        else
            continues_ = Continues::kNothing;
        return;
    case 'F':
        iReport(Continues::kFailure, payload, false);
        return;
    default:
        break;
    }
    // A further line of a report's text.
    if (continues_ == Continues::kNothing)
        return;
    // Continuation lines are joined with "\r\n". A line that would push the text past kMaxText is
    // dropped, though later shorter lines may still fit.
    if (reportText_.GetLen() + 2 + n <= kMaxText)
        iReport(continues_, reportText_.GetLen() != 0 ? reportText_ + "\r\n" + line : line, true);
}

void TLoaderErrParser::iPercent(const char* text, const zString& payload)
{
    continues_ = Continues::kNothing;
    // A null text means this kind of line is not shown for the run. After a failure, the status
    // stays the failure.
    if (text == nullptr || failed_)
        return;
    u32 at = 0;
    i32 number = Number(payload, at);
    // The value is clamped to 0..100: "P:-5" shows 0% and "P:250" shows 100%.
    const u32 value = number < 0 ? 0 : number > i32(kMaxPercent) ? kMaxPercent : u32(number);
    zString status;
    iSetStatus(zSprintf(status, "%s %u%%", text, value));
    iSetProgress(value);
}

void TLoaderErrParser::iWait(const zString& payload)
{
    continues_ = Continues::kNothing;
    if (qText_ == nullptr || failed_)
        return;
    u32 at = 0;
    const i32 waited = Number(payload, at);
    i32 limit = 0;
    // The limit follows a '/', as in "Q:12/60", which shows "12/60"; without a '/' the limit is 0.
    if (at < payload.GetLen() && payload.GetPtr()[at] == '/') {
        ++at;
        limit = Number(payload, at);
    }
    zString status;
    iSetStatus(zSprintf(status, "%s %d/%d", qText_, waited, limit));
    iSetProgress(kWaitProgress);
}

void TLoaderErrParser::iReport(Continues kind, const zString& text, bool continuation)
{
    // A failure stays what the operator sees; only its own text grows.
    if (failed_ && !continuation) {
        continues_ = Continues::kNothing;
        return;
    }
    continues_ = kind;
    reportText_ = text.GetLen() <= kMaxText ? text : text.Copy(0, kMaxText);
    if (kind == Continues::kWarning) {
        iSetStatus(kWarningPrefix + reportText_);
        return;
    }
    // Any kind other than a warning marks the run failed for good. The status becomes "Error: "
    // with the text, or with kNoReason when the failure line was empty.
    failed_ = true;
    iSetStatus(kErrorPrefix + (reportText_.GetLen() != 0 ? reportText_ : zString(kNoReason)));
}

void TLoaderErrParser::iSetStatus(const zString& text)
{
    // Equal text changes nothing, so the revision counts only real changes.
    if (text == status_)
        return;
    status_ = text;
    ++statusRevision_;
}

void TLoaderErrParser::iSetProgress(u32 value)
{
    // While progressRevision_ is 0 the first call always counts, so even a first value equal to
    // the initial progress_ is reported.
    if (value == progress_ && progressRevision_ != 0)
        return;
    progress_ = value;
    ++progressRevision_;
}
