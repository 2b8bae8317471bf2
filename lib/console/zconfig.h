// zConfig: the table-driven switch parser of the loaders. A program describes
// its switches in a static table of zConfigEntry rows; zConfig keeps one node
// per row, puts the defaults into the program's variables, parses a text of
// /Name and /Name:value switches against the rows and stores each value, and
// lists the valid switches.
//
// A '/' inside the text starts a new switch only when the word behind it is
// a switch of the table that ends at ':', a blank, the end of the text or
// another such switch, so values may hold paths ("/Cfg:/home/op/a.cfg",
// "/Cfg:/dev/com/a.cfg" with switches Dev and Com).
// Values of rows marked zcfSecret never appear in a message.
#pragma once

#include "zstring.h"
#include "zutypes.h"

// Row types, and the run-time bits of a node's flags word.
constexpr u32 zcfString = 0x01;
constexpr u32 zcfSigned = 0x02;
constexpr u32 zcfList = 0x04;
constexpr u32 zcfGiven = 0x08;  // given on the command line
constexpr u32 zcfStored = 0x10; // a value was stored
constexpr u32 zcfSecret = 0x20; // the value is masked in every message
constexpr u32 zcfFlag = 0x80;

struct zConfigEntry {
    const char* name;        // without '/'; nullptr ends the table
    void* variable;          // zString for string rows, u32 otherwise; nullptr: presence only
    u32 type;                // zcfString, zcfSigned, zcfList, zcfFlag, zcfSecret; 0 unsigned
    u32 min;                 // number: lowest value; string: shortest length
    u32 max;                 // number: highest value; string: longest length
    const char* defaultText; // nullptr counts as empty
    const char* description;
    u32 reserved;
};

struct zConfigNode {
    const char* name;
    void* variable;
    u32 min;
    u32 max;
    const char* description;
    u32 reserved;
    u32 flags;
    zString defText;
    u32 defValue;
    zString value;
    u32 number;
    zConfigNode* extra; // the later values of a list switch
    zConfigNode* next;
};

class zConfig
{
public:
    explicit zConfig(const zConfigEntry* table);
    ~zConfig();
    zConfig(const zConfig&) = delete;
    zConfig& operator=(const zConfig&) = delete;

    void SetDefault();
    void SetDefVal(zConfigNode* node);
    void UpdateUserVariable(zConfigNode* node);
    zConfigNode* SearchKey(const zString& name);
    // The error text, empty when the value was stored.
    zString ProcessArgument(zConfigNode* node, const zString& value);
    // The error text, empty on success.
    zString ParseCmd(const zString& command);
    u32 GetAttr(const zString& name);
    void PrintValidSwitches();
    void RemoveList(zConfigNode* node);

    // 1 when a command-line argument is a switch of this table (the word
    // behind its '/' names a row) or one of the help forms "/?" and "/HE".
    u32 IsSwitchArg(const zString& argument);
    // Sorts the arguments argv[first..argc): switches are joined into
    // switches, separated by blanks; the others, and every argument after
    // "--", are names. Returns the number of names; the first two are kept.
    u32 SortArgs(u32 argc, zString* const* argv, u32 first, zString& switches, zString& name1,
                 zString& name2);

    zConfigNode* First() const { return first_; }

private:
    void iCheck(const char* op);
    // For every position of text: 1 where a switch starts (see above).
    // Worked out from the end, so each '/' is looked at once.
    zData iSwitchStarts(const zString& text);
    // End of the switch that starts at position: the next switch start, or
    // the end of the text.
    static u32 iSwitchEnd(const zData& starts, u32 position);
    // The word behind the '/' at position, up to ':', '/', a blank, a tab or
    // the end; end receives where it stops.
    static zString iWordAt(const zString& text, u32 position, u32& end);
    // The switch name behind the '/' at position, up to ':' or '/'.
    zString iNameAt(const zString& text, u32 position);
    zString iShown(const zConfigNode* node, const zString& value) const;
    zString iMasked(const zString& command);

    zConfigNode* first_;
    const char* opName_;
    u32 magic_;
};
