// A recording stand-in for the session around a unit search: the window's
// side (TSessionUi) answers the unit choice from a script and records every
// call, the poster records what was posted, the host records the
// interrogation lines and the probe transports. The link threads post from
// their own threads, so every record takes the lock.
#pragma once

#include "tsearchhost.h"
#include "tsessionui.h"

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace searchfake
{

inline std::string S(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

class Poster : public TGuiCmdPoster
{
public:
    void Post(TGuiCmdCode code, const zString* text, const u32 (&args)[6], const u32*, u32) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posts_.push_back({code, text ? S(*text) : std::string(), args[0]});
    }
    struct Entry {
        TGuiCmdCode code;
        std::string text;
        u32 a1;
    };
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posts_.clear();
    }
    std::vector<std::string> Texts(TGuiCmdCode code) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> texts;
        for (const Entry& e : posts_)
            if (e.code == code)
                texts.push_back(e.text);
        return texts;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> posts_;
};

// One answer of the choice dialog: the line chosen (-1 cancel) and the
// all-detected box.
struct ChoiceAnswer {
    i32 index;
    bool ticked;
};

class Ui : public TSessionUi
{
public:
    explicit Ui(searchfake::Poster& poster) : poster_(poster) {}

    TGuiCmdPoster& Poster() override { return poster_; }
    bool SelectInterface(u32&, zString&, const zString&, u32) override { return false; }
    void ClearUnitList() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++clears;
        lines.clear();
    }
    void AddUnitLine(const zString& line) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines.push_back(S(line));
    }
    i32 ChooseUnit(bool allDetectedOffered, bool& ticked) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        offered.push_back(allDetectedOffered);
        shownLines.push_back(lines);
        ChoiceAnswer a{-1, false};
        if (!script.empty()) {
            a = script.front();
            script.pop_front();
        }
        ticked = a.ticked;
        return a.index;
    }
    void SetChosenUnits(const std::vector<zString>& items, i32 selected) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chosen.clear();
        for (const zString& l : items)
            chosen.push_back(S(l));
        chosenIndex = selected;
        ++chosenCalls;
    }
    void OpenInterrogation() override {}
    bool InterrogationVisible() override { return true; }
    void SetInterrogationLine(i32, const zString&, i32) override {}
    void CloseErrorBoxes() override {}
    KdrConfigSnapshot ConfigSnapshot() override { return KdrConfigSnapshot(); }
    KdrIpSnapshot IpSnapshot() override { return KdrIpSnapshot(); }
    void ShowWarning(const zString&) override {}

    // The script and the records; read them once the search has returned.
    std::deque<ChoiceAnswer> script;
    u32 clears = 0;
    std::vector<std::string> lines;
    std::vector<bool> offered;                        // per ChooseUnit call
    std::vector<std::vector<std::string>> shownLines; // the list at each choice
    std::vector<std::string> chosen;
    i32 chosenIndex = -1;
    u32 chosenCalls = 0;

private:
    TGuiCmdPoster& poster_;
    std::mutex mutex_;
};

class Host : public TSearchHost
{
public:
    Host() : ui(poster) {}

    TSessionUi& Ui() override { return ui; }
    TGuiCmdPoster& Poster() override { return poster; }
    void ShowInterrogation(i32 index, const zString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        interrogation.emplace_back(index, S(text));
    }
    void SetProbeTransport(TTransport* transport) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        probes.push_back(transport);
    }
    void OpenLogs() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++logsOpened;
    }

    searchfake::Poster poster;
    searchfake::Ui ui;
    std::vector<std::pair<i32, std::string>> interrogation;
    std::vector<TTransport*> probes;
    u32 logsOpened = 0;

private:
    std::mutex mutex_;
};

} // namespace searchfake
