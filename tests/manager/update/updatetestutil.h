// What the update tests share: a view that records everything the worker
// shows, and fake loaders written as small shell scripts.
#pragma once

#include "identification.h"
#include "tupdateview.h"
#include "zstring.h"

#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace updatetest
{

// The unit the test images are built for: KS.1.0.2.5.
inline TDeviceHwVersion Unit()
{
    TDeviceHwVersion v;
    v.letters[0] = 'K';
    v.letters[1] = 'S';
    v.numbers[0] = 1;
    v.numbers[1] = 0;
    v.numbers[2] = 2;
    v.numbers[3] = 5;
    return v;
}

inline std::string Str(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

// Every call, in order, as "status <text>", "caption <text>",
// "progress <n>", "stop", "ok".
class RecordingView : public TUpdateView
{
public:
    void SetStatus(const zString& text) override { Add("status " + Str(text)); }
    void SetCaption(const zString& text) override { Add("caption " + Str(text)); }
    void SetProgress(u32 value) override { Add("progress " + std::to_string(value)); }
    void SyncStopConnection() override { Add("stop"); }
    void SyncEnableOk() override { Add("ok"); }

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<std::string> Statuses()
    {
        std::vector<std::string> s;
        for (const std::string& c : Calls())
            if (c.rfind("status ", 0) == 0)
                s.push_back(c.substr(7));
        return s;
    }
    std::string LastStatus()
    {
        const std::vector<std::string> s = Statuses();
        return s.empty() ? std::string() : s.back();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

private:
    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// An executable shell script at path with the given body.
inline void WriteScript(const std::string& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
}

} // namespace updatetest
