// A recording stand-in for the window's side of the session: every GUI
// command and every call of the seam is kept, and what needs an answer (the
// interface dialog, the unit choice, the settings shown) comes from a script
// the test sets up. Thread-safe: the session calls it from its thread while
// the test reads it.
#pragma once

#include "tguicmdevent.h"
#include "tguicmdposter.h"
#include "tsessionui.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sessionfake
{

// Each Post builds a TGuiCmdEvent, appends it under the lock and wakes every waiter, so a WaitFor
// blocked on another thread sees it at once.
class RecordingPoster final : public TGuiCmdPoster
{
public:
    void Post(TGuiCmdCode code, const zString* text, const u32 (&args)[6], const u32* block,
              u32 words) override
    {
        // The event is filled in before the lock is taken, so copying the text and block never
        // holds up readers.
        TGuiCmdEvent e;
        e.code = code;
        for (u32 i = 0; i < 6; ++i)
            e.args[i] = args[i];
        if (text)
            e.text = *text;
        e.blockWords = words;
        // Copies at most GC_BLOCK_WORDS words, while blockWords keeps the count the caller passed.
        for (u32 i = 0; i < words && i < GC_BLOCK_WORDS; ++i)
            e.block[i] = block[i];
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
        changed_.notify_all();
    }

    // Returns a copy taken under the lock. Texts, Count and Has scan that copy, so they hold no
    // lock while scanning, and posts that arrive meanwhile do not change what they see.
    std::vector<TGuiCmdEvent> Events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::string> Texts(TGuiCmdCode code) const
    {
        std::vector<std::string> out;
        for (const TGuiCmdEvent& e : Events())
            if (e.code == code)
                out.emplace_back(e.text.GetPtr());
        return out;
    }
    size_t Count(TGuiCmdCode code) const
    {
        size_t n = 0;
        for (const TGuiCmdEvent& e : Events())
            n += e.code == code;
        return n;
    }
    // True when some command of code has a text containing part.
    bool Has(TGuiCmdCode code, const std::string& part) const
    {
        for (const std::string& t : Texts(code))
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Waits until pred holds over the commands posted so far.
    bool WaitFor(const std::function<bool(const std::vector<TGuiCmdEvent>&)>& pred, int ms) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate runs with mutex_ held, first at once and then after each post. The call
        // returns false only when ms pass with it still false. The predicate must not call Events
        // or any other member that locks the same non-recursive mutex.
        return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                                 [&] { return pred(events_); });
    }
    bool WaitCount(TGuiCmdCode code, size_t n, int ms) const
    {
        return WaitFor(
            [&](const std::vector<TGuiCmdEvent>& events) {
                // Counts matching commands from the start of the record. With n = 2, it waits for
                // the second command of that code, including one posted before the wait began.
                size_t c = 0;
                for (const TGuiCmdEvent& e : events)
                    c += e.code == code;
                return c >= n;
            },
            ms);
    }
    bool WaitText(TGuiCmdCode code, const std::string& part, int ms) const
    {
        return WaitFor(
            [&](const std::vector<TGuiCmdEvent>& events) {
                for (const TGuiCmdEvent& e : events)
                    if (e.code == code &&
                        std::string(e.text.GetPtr()).find(part) != std::string::npos)
                        return true;
                return false;
            },
            ms);
    }
    // Drops the record without notifying, so later counts and waits start again from zero.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<TGuiCmdEvent> events_;
};

// One scripted reply to SelectInterface. When ok is false the call returns false and leaves its
// outputs untouched.
struct InterfaceAnswer {
    bool ok = true;
    u32 type = 0;
    std::string host;
};

// A scripted reply to ChooseUnit. ticked is written only when a reply is taken.
struct ChoiceAnswer {
    i32 index = -1; // -1 cancels
    bool ticked = false;
};

struct SelectCall {
    std::string statusText;
    u32 statusColour = 0;
};

struct InterrogationLine {
    i32 index;
    std::string text;
    i32 progress;
};

// A single mutex guards every script queue and record here. The poster keeps its own lock, so GUI
// commands and seam calls are ordered separately.
class FakeSessionUi final : public TSessionUi
{
public:
    TGuiCmdPoster& Poster() override { return poster; }

    bool SelectInterface(u32& interfaceType, zString& host, const zString& statusText,
                         u32 statusColour) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The call is recorded before any answer is taken, so SelectCalls counts every call even
        // after the script has run out.
        selectCalls_.push_back({statusText.GetPtr(), statusColour});
        // An empty script returns the same false as an answer with ok false.
        if (interfaceAnswers_.empty())
            return false;
        InterfaceAnswer a = interfaceAnswers_.front();
        interfaceAnswers_.pop_front();
        if (!a.ok)
            return false;
        interfaceType = a.type;
        host = a.host.c_str();
        return true;
    }
    void ClearUnitList() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unitLines_.clear();
    }
    void AddUnitLine(const zString& line) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unitLines_.emplace_back(line.GetPtr());
    }
    i32 ChooseUnit(bool allDetectedOffered, bool& ticked) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++chooseCalls_;
        lastOffered_ = allDetectedOffered;
        // With no scripted choice, it returns -1, the cancel value, and leaves ticked as the
        // caller set it.
        if (choices_.empty())
            return -1;
        ChoiceAnswer a = choices_.front();
        choices_.pop_front();
        ticked = a.ticked;
        return a.index;
    }
    void SetChosenUnits(const std::vector<zString>& lines, i32 selected) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chosen_.clear();
        for (const zString& l : lines)
            chosen_.emplace_back(l.GetPtr());
        chosenIndex_ = selected;
    }
    void OpenInterrogation() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++opens_;
        visible_ = true;
    }
    bool InterrogationVisible() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return visible_;
    }
    void SetInterrogationLine(i32 index, const zString& text, i32 progress) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({index, text.GetPtr(), progress});
        // Any negative index hides the interrogation until the next OpenInterrogation, but the
        // line is still recorded for HasLine.
        if (index < 0)
            visible_ = false;
    }
    void CloseErrorBoxes() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++closeErrorBoxes_;
    }
    KdrConfigSnapshot ConfigSnapshot() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counts the calls and returns a copy of whatever SetConfig last stored, or a
        // default-constructed snapshot if nothing was set.
        ++configSnapshots_;
        return config_;
    }
    KdrIpSnapshot IpSnapshot() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ip_;
    }
    void ShowWarning(const zString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        warnings_.emplace_back(text.GetPtr());
    }

    // --- the script ---
    void AnswerInterface(const InterfaceAnswer& a)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        interfaceAnswers_.push_back(a);
    }
    void AnswerChoice(const ChoiceAnswer& a)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        choices_.push_back(a);
    }
    void SetConfig(const KdrConfigSnapshot& s)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        config_ = s;
    }
    void SetIp(const KdrIpSnapshot& s)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ip_ = s;
    }

    // --- what happened ---
    std::vector<SelectCall> SelectCalls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return selectCalls_;
    }
    std::vector<InterrogationLine> Lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::vector<std::string> UnitLines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return unitLines_;
    }
    std::vector<std::string> Warnings() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return warnings_;
    }
    std::vector<std::string> Chosen() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return chosen_;
    }
    u32 ChooseCalls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return chooseCalls_;
    }
    u32 Opens() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return opens_;
    }
    u32 ConfigSnapshots() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return configSnapshots_;
    }
    // Scans a snapshot from Lines. The index must match exactly, so lines sent with a negative
    // index can be checked too.
    bool HasLine(i32 index, const std::string& part) const
    {
        for (const InterrogationLine& l : Lines())
            if (l.index == index && l.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    // Public, and the same object that Poster returns, so tests read posted commands from it
    // directly.
    RecordingPoster poster;

private:
    // Mutable so the const readers below can lock it.
    mutable std::mutex mutex_;
    std::deque<InterfaceAnswer> interfaceAnswers_;
    std::deque<ChoiceAnswer> choices_;
    KdrConfigSnapshot config_;
    KdrIpSnapshot ip_;
    std::vector<SelectCall> selectCalls_;
    std::vector<std::string> unitLines_;
    std::vector<std::string> chosen_;
    i32 chosenIndex_ = -1;
    std::vector<InterrogationLine> lines_;
    std::vector<std::string> warnings_;
    // Set by OpenInterrogation and cleared by a line with a negative index.
    bool visible_ = false;
    // Holds the allDetectedOffered flag from the most recent ChooseUnit call, even when no
    // scripted choice was left.
    bool lastOffered_ = false;
    u32 chooseCalls_ = 0;
    u32 opens_ = 0;
    // Counts CloseErrorBoxes calls.
    u32 closeErrorBoxes_ = 0;
    u32 configSnapshots_ = 0;
};

} // namespace sessionfake
