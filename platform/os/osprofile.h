// The private-profile engine behind the manager's KDRMGR.INI: an INI file
// loaded once, read and edited in memory, and written back once, atomically
// (a temporary file in the same folder, fsync, rename), so that a crash
// leaves the old profile or the new one, never part of either.
//
// The format is the Windows private profile's, with these decisions:
// - Lines end in LF, CR LF or a lone CR, mixed as they come; every line is
//   written back with CR LF, the last one too.
// - A UTF-8 byte-order mark at the start is skipped and written back, so an
//   editor that adds one does not hide the first section.
// - "[name]" opens a section: blanks inside the brackets are trimmed, text
//   after the first ']' is ignored. A '[' line without ']' opens nothing.
// - "key=value" in a named section is a key: the first '=' splits; key and
//   value are trimmed of blanks and tabs, then one pair of matching double
//   or single quotes around the value is removed.
// - Lines that begin with ';' or '#' are comments; there are no comments
//   after a value ("a ; b" is the value).
// - Section and key names match regardless of (ASCII) case.
// - Of duplicate keys the first wins, also across repeated sections of one
//   name; writing replaces that first one.
// - Every other line (comments, blank lines, keys before any section, lines
//   without '=' or with an empty name, unknown sections and keys) is foreign:
//   kept as it stands and in its order.
// - A replaced key keeps its line, its spelling and its spacing up to the
//   value; a new key follows the last key of its section (the header when
//   it has none); a new section goes at the end of the file.
// - A value with blanks at either end, or one that a read would unquote, is
//   written in double quotes so that it reads back as it was set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class OsProfile
{
public:
    // Files larger than this are refused rather than read into memory.
    static constexpr size_t kMaxFileSize = 16u << 20;

    // Loads path. A missing file is an empty profile (true). Any other
    // failure (unreadable, a folder, too big) leaves the profile empty and
    // returns false with the last error set; Save then refuses to replace a
    // file whose content could not be read.
    bool Load(const std::string& path);
    const std::string& Path() const { return path_; }

    // The value, or def when the key is missing; either is cut to maxLength
    // bytes.
    std::string GetString(std::string_view section, std::string_view key, std::string_view def,
                          size_t maxLength) const;
    // The value as the C library's plain decimal conversion reads it (an
    // optional sign and the leading digits; text without digits gives 0), but
    // saturating instead of overflowing, then clamped to [min, max]; def,
    // clamped as well, when the key is missing.
    int64_t GetInt(std::string_view section, std::string_view key, int64_t def, int64_t min,
                   int64_t max) const;
    // Sets a value in memory. False (invalid parameter) for an empty or
    // padded name, a key with '=' or a leading '[', ';' or '#', a section
    // with ']', or a line end or NUL anywhere.
    bool SetString(std::string_view section, std::string_view key, std::string_view value);

    // Writes the profile back when something changed since the load (true at
    // once otherwise). False with the last error set when it could not be
    // written; the file on disk is then the one that was there before.
    bool Save();

    // Test hook: called with the complete, synced temporary file just before
    // it replaces the profile; false abandons the save as a failure.
    typedef bool (*SaveHook)(const char* tempPath, void* context);
    void SetSaveHook(SaveHook hook, void* context)
    {
        saveHook_ = hook;
        saveHookContext_ = context;
    }

private:
    enum class LineKind { Foreign, Section, Key };
    struct LineView {
        LineKind kind = LineKind::Foreign;
        std::string_view name;
        size_t valuePos = 0; // Key: first byte after the '=' and its blanks
    };
    static LineView Classify(std::string_view line);
    // Index of the line of the key, or npos.
    size_t FindKey(std::string_view section, std::string_view key) const;
    // The value of the key line i, trimmed and unquoted.
    std::string_view ValueAt(size_t i) const;
    std::string Serialize() const;

    std::string path_;
    std::vector<std::string> lines_;
    bool bom_ = false;
    bool changed_ = false;
    bool loadFailed_ = false;
    int loadErrno_ = 0;
    SaveHook saveHook_ = nullptr;
    void* saveHookContext_ = nullptr;
};
