/*
 * Turns a static table of switch rows into a linked list of nodes, writes each row's default into
 * the program's variable, and then parses command texts against that list. ParseCmd splits the
 * text at the switch starts that iSwitchStarts finds, looks up each name with SearchKey, and hands
 * the value to ProcessArgument. ProcessArgument range-checks the value and stores it, appending to
 * a list row's extra chain. iMasked rebuilds the command for error messages with secret values
 * replaced. Most methods go through iCheck first, which rejects a dead object and records the
 * operation in opName_.
 */
#include "zconfig.h"

#include "zconsoletext.h"
#include "zformat.h"
#include "ztext.h"
#include "zucaller.h"
#include "zureport.h"

namespace
{

// Compared with PosCh results as "not found", and passed to Copy as the length meaning the rest of
// the text.
constexpr u32 kNone = 0xFFFFFFFFu;
constexpr char kMask[] = "***";

zString Trimmed(const zString& text)
{
    zString result;
    return zTrim(result, text, ZU_BLANK_TAB);
}

zString Upper(const zString& text)
{
    zString result;
    return zUpper(result, text);
}

// Expects trimmed text; the "/HE" form matches in any letter case because it is upper-cased first.
bool IsHelp(const zString& work)
{
    return work == "/?" || work == "?" || Upper(work) == "/HE";
}

zString NumberText(u32 number, bool isSigned)
{
    return isSigned ? zIntStr(static_cast<i32>(number), 0) : zDecStr(number, 0);
}

} // namespace

// Rows are copied in table order until a row without a name, or none at all when table is null;
// the tail pointer keeps that order without a second walk.
zConfig::zConfig(const zConfigEntry* table)
    : first_(nullptr), opName_("zConfig constructor"), magic_(ZU_MAGIC_ALIVE)
{
    zConfigNode** tail = &first_;
    for (const zConfigEntry* row = table; row && row->name; ++row) {
        zConfigNode* node = new zConfigNode;
        node->name = row->name;
        node->variable = row->variable;
        node->min = row->min;
        node->max = row->max;
        node->description = row->description ? row->description : "";
        node->reserved = row->reserved;
        // The run-time bits are cleared so a table's type word cannot preset "given" or "stored".
        node->flags = row->type & ~(zcfGiven | zcfStored);
        node->defText = zStrOrEmpty(row->defaultText);
        node->defValue = 0;
        node->number = 0;
        node->extra = nullptr;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
        // Only numeric rows need a parsable default; string rows keep the text, and their defValue
        // stays 0.
        if (!(node->flags & zcfString) && !zStrToU32(node->defText, node->defValue))
            ZuFatal("Bad default numeric value \"" + node->defText + "\"");
    }
    SetDefault();
}

zConfig::~zConfig()
{
    iCheck("zConfig destructor");
    while (first_) {
        zConfigNode* node = first_;
        first_ = node->next;
        RemoveList(node);
        delete node;
    }
    magic_ = ZU_MAGIC_DEAD;
}

// Any call on an object whose magic_ is not the alive value ends in ZuUninitialized; otherwise op
// becomes opName_.
__attribute__((noinline)) void zConfig::iCheck(const char* op)
{
    if (magic_ != ZU_MAGIC_ALIVE)
        ZuUninitialized(op, ZuCallerAddress());
    opName_ = op;
}

// Clearing zcfGiven and zcfStored lets a later ParseCmd accept every switch once more, and makes a
// list row start over at its node.
void zConfig::SetDefault()
{
    iCheck("zConfig::SetDefault");
    for (zConfigNode* node = first_; node; node = node->next) {
        SetDefVal(node);
        node->flags &= ~(zcfGiven | zcfStored);
    }
}

void zConfig::SetDefVal(zConfigNode* node)
{
    iCheck("zConfig::SetDefVal");
    // Earlier list values are freed first, so a reset list holds only its default.
    RemoveList(node);
    node->value = node->defText;
    node->number = node->defValue;
    UpdateUserVariable(node);
}

void zConfig::UpdateUserVariable(zConfigNode* node)
{
    iCheck("zConfig::UpdateUserVariable");
    // List rows never write the variable; their values stay in the node and its extra chain.
    if ((node->flags & zcfList) || !node->variable)
        return;
    if (node->flags & zcfString)
        *static_cast<zString*>(node->variable) = node->value;
    else
        *static_cast<u32*>(node->variable) = node->number;
}

// Case-insensitive, since both sides are upper-cased; the first node in table order with that name
// wins.
zConfigNode* zConfig::SearchKey(const zString& name)
{
    iCheck("zConfig::SearchKey");
    zString wanted = Upper(name);
    for (zConfigNode* node = first_; node; node = node->next)
        if (Upper(zString(node->name)) == wanted)
            return node;
    return nullptr;
}

// Frees only the extra chain of list values; the node itself stays in the list.
void zConfig::RemoveList(zConfigNode* node)
{
    iCheck("zConfig::RemoveList");
    zConfigNode* extra = node->extra;
    node->extra = nullptr;
    while (extra) {
        zConfigNode* next = extra->extra;
        delete extra;
        extra = next;
    }
}

// An empty secret value is shown as it is, so a "too short" message for an empty value still shows
// the empty quotes.
zString zConfig::iShown(const zConfigNode* node, const zString& value) const
{
    return (node->flags & zcfSecret) && value.GetLen() != 0 ? zString(kMask) : value;
}

// A flag always stores 1. A string is checked by length against min and max. A number is parsed
// and checked against min and max.
zString zConfig::ProcessArgument(zConfigNode* node, const zString& value)
{
    iCheck("zConfig::ProcessArgument");
    zString text = value;
    u32 number = 0;
    if (node->flags & zcfFlag) {
        text = "1";
        number = 1;
    } else if (node->flags & zcfString) {
        if (text.GetLen() < node->min)
            return "Too short string value \"" + iShown(node, text) + "\" -- at least " +
                   zDecStr(node->min, 0) + ". expected";
        if (text.GetLen() > node->max)
            return "Too long string value \"" + iShown(node, text) + "\" -- max. " +
                   zDecStr(node->max, 0) + ". chars enabled";
    } else {
        // Empty text leaves number at 0 and goes on to the range check, so a row with min 1
        // reports "Too low".
        if (text.GetLen() != 0 && !zStrToU32(text, number))
            return "Bad numeric value \"" + iShown(node, text) + "\"";
        const bool isSigned = (node->flags & zcfSigned) != 0;
        // With zcfSigned the bounds are compared as i32: a min of 0xFFFFFFF6 means -10, and a
        // number of 0xFFFFFFFB (-5) passes.
        const bool low =
            isSigned ? static_cast<i32>(number) < static_cast<i32>(node->min) : number < node->min;
        const bool high =
            isSigned ? static_cast<i32>(number) > static_cast<i32>(node->max) : number > node->max;
        if (low)
            return "Too low numeric value \"" + NumberText(number, isSigned) + "\" -- min. " +
                   NumberText(node->min, isSigned) + ". enabled";
        if (high)
            return "Too high numeric value \"" + NumberText(number, isSigned) + "\" -- max. " +
                   NumberText(node->max, isSigned) + ". enabled";
    }
    // A list row's first value goes into the node like any row. Each later one becomes a copy
    // appended at the end of the extra chain, which keeps the command-line order.
    if ((node->flags & zcfList) && (node->flags & zcfStored)) {
        zConfigNode* extra = new zConfigNode;
        *extra =
            zConfigNode{node->name,     node->variable, node->min, node->max, node->description,
                        node->reserved, node->flags,    zString(), 0,         text,
                        number,         nullptr,        nullptr};
        zConfigNode** tail = &node->extra;
        while (*tail)
            tail = &(*tail)->extra;
        *tail = extra;
        node->flags |= zcfStored;
        return zString();
    }
    node->value = text;
    node->number = number;
    UpdateUserVariable(node);
    node->flags |= zcfStored;
    return zString();
}

zString zConfig::iNameAt(const zString& text, u32 position)
{
    u32 end = position + 1;
    while (end < text.GetLen() && text.GetPtr()[end] != ':' && text.GetPtr()[end] != '/')
        ++end;
    return Trimmed(text.Copy(position + 1, end - position - 1));
}

zString zConfig::iWordAt(const zString& text, u32 position, u32& end)
{
    const char* p = text.GetPtr();
    end = position + 1;
    while (end < text.GetLen() && p[end] != ':' && p[end] != '/' && p[end] != ' ' && p[end] != '\t')
        ++end;
    return text.Copy(position + 1, end - position - 1);
}

// The text is walked from its end so that starts[end] is already settled whenever a '/' looks at
// the switch after it. For "/Cfg:/dev/com/a.cfg" with rows Dev and Com, "/com" ends at a '/' that
// starts nothing, so it is 0, and then "/dev" is 0 as well.
zData zConfig::iSwitchStarts(const zString& text)
{
    const u32 length = text.GetLen();
    zData starts;
    // One byte per position of the text, set to 1 only at switch starts.
    starts.DExpand(length, 0);
    for (u32 i = length; i-- > 0;) {
        if (text.GetPtr()[i] != '/')
            continue;
        u32 end = 0;
        if (!SearchKey(iWordAt(text, i, end)))
            continue;
        // A known word followed by '/' is a switch only when another
        // switch follows: "/NoFc/Com:1", but not "/dev/ttyS0".
        const bool ends = end >= length || text.GetPtr()[end] != '/';
        starts.Data()[i] = ends || starts.Data()[end] ? 1 : 0;
    }
    return starts;
}

u32 zConfig::iSwitchEnd(const zData& starts, u32 position)
{
    for (u32 i = position + 1; i < starts.Length(); ++i)
        if (starts.Data()[i])
            return i;
    return starts.Length();
}

// Re-splits the command the way ParseCmd does and puts the mask and a blank after the ':' of each
// secret switch that has a value. Text that does not start with '/' is kept as it is. The result
// is trimmed, so its blanks may differ from the command.
zString zConfig::iMasked(const zString& command)
{
    bool secrets = false;
    for (zConfigNode* node = first_; node; node = node->next)
        secrets = secrets || (node->flags & zcfSecret) != 0;
    if (!secrets)
        return command;
    zString work = Trimmed(command);
    zData starts = iSwitchStarts(work);
    zString shown;
    u32 position = 0;
    while (position < work.GetLen()) {
        if (work.GetPtr()[position] != '/') {
            shown += work.Copy(position, kNone);
            break;
        }
        u32 end = iSwitchEnd(starts, position);
        zString piece = work.Copy(position, end - position);
        zConfigNode* node = SearchKey(iNameAt(work, position));
        u32 colon = piece.PosCh(':');
        if (node && (node->flags & zcfSecret) && colon != kNone &&
            Trimmed(piece.Copy(colon + 1, kNone)).GetLen() != 0)
            piece = piece.Copy(0, colon + 1) + kMask + " ";
        shown += piece;
        position = end;
    }
    return Trimmed(shown);
}

// Stops at the first error. The help forms print the table and still return an error text, so the
// caller does not go on with defaults.
zString zConfig::ParseCmd(const zString& command)
{
    iCheck("zConfig::ParseCmd");
    zString work = Trimmed(command);
    if (IsHelp(work)) {
        zPrintf("\r\n* Valid switches:default are:\r\n\r\n");
        PrintValidSwitches();
        return "Please enter correct command line";
    }
    zData starts = iSwitchStarts(work);
    zString error;
    for (u32 position = 0; position < work.GetLen() && error.GetLen() == 0;) {
        if (work.GetPtr()[position] != '/') {
            error = "Switch \"" + work.Copy(position, kNone) + "\" must starts with '/' char";
            break;
        }
        u32 end = iSwitchEnd(starts, position);
        zString text = Trimmed(work.Copy(position + 1, end - position - 1));
        position = end;
        if (text.GetLen() == 0) {
            error = "Empty switch encountered";
            break;
        }
        u32 colon = text.PosCh(':');
        if (colon == 0) {
            error = "Empty switch name encountered";
            break;
        }
        zString name = text.Copy(0, colon);
        zConfigNode* node = SearchKey(name);
        if (!node) {
            error = "Undefined switch \"" + name + "\"";
            break;
        }
        // A list switch may repeat; any other row given twice is an error.
        if ((node->flags & zcfGiven) && !(node->flags & zcfList)) {
            error = "Double switch \"" + name + "\" definition";
            break;
        }
        // Marked before its value is checked, so a switch whose value failed still counts as
        // given.
        node->flags |= zcfGiven;
        if (node->flags & zcfFlag) {
            if (colon != kNone)
                error = "Switch \"" + name + "\" may not have argument(s)";
            else
                error = ProcessArgument(node, zString());
        } else if (colon != kNone) {
            error = ProcessArgument(node, Trimmed(text.Copy(colon + 1, kNone)));
        }
    }
    // The calls made while parsing replaced opName_ through iCheck, so it is set back here.
    opName_ = "zConfig::ParseCmd";
    if (error.GetLen() == 0)
        return error;
    // Built from the untrimmed command, with secret values masked.
    return "Error in the command line \"" + iMasked(command) + "\" -- " + error;
}

u32 zConfig::GetAttr(const zString& name)
{
    iCheck("zConfig::GetAttr");
    zConfigNode* node = SearchKey(name);
    // Asking for a name the table lacks is an internal error, not a user error.
    if (!node)
        ZuInternal("Key \"" + name + "\" was not found while GetAttr");
    return node->flags;
}

void zConfig::PrintValidSwitches()
{
    iCheck("zConfig::PrintValidSwitches");
    // The width fits the longest name plus default; each line is padded to it plus 3.
    u32 width = 0;
    for (zConfigNode* node = first_; node; node = node->next) {
        u32 w = zString(node->name).GetLen() + node->defText.GetLen();
        if (w > width)
            width = w;
    }
    for (zConfigNode* node = first_; node; node = node->next) {
        // Only rows that have a variable and are not flags show a default and a type.
        const bool valued = node->variable && !(node->flags & zcfFlag);
        zString line = zString("/") + node->name;
        if (valued)
            line += ":" + node->defText;
        line = zPadStr(line, width + 3, ' ') + " - " + node->description;
        if (valued)
            line += (node->flags & zcfString) ? ", String" : ", Number";
        if (node->flags & zcfList)
            line += ", List";
        zPrintf("  %S\r\n", line);
    }
}

u32 zConfig::IsSwitchArg(const zString& argument)
{
    iCheck("zConfig::IsSwitchArg");
    if (argument.GetLen() == 0 || argument.GetPtr()[0] != '/')
        return 0;
    if (IsHelp(Trimmed(argument)))
        return 1;
    // With a Dev row, "/dev/ttyS0" gives 0, because "/ttyS0" starts nothing and "/dev" ends at
    // that '/', so the argument counts as a name.
    return iSwitchStarts(argument).Data()[0];
}

u32 zConfig::SortArgs(u32 argc, zString* const* argv, u32 first, zString& switches, zString& name1,
                      zString& name2)
{
    iCheck("zConfig::SortArgs");
    u32 names = 0;
    bool onlyNames = false;
    for (u32 i = first; i < argc; ++i) {
        const zString& argument = *argv[i];
        // Only the first "--" is a marker; any later one is taken as a name.
        if (!onlyNames && argument == "--") {
            onlyNames = true;
            continue;
        }
        if (!onlyNames && IsSwitchArg(argument)) {
            if (switches.GetLen() != 0)
                switches += ' ';
            switches += argument;
            continue;
        }
        // Names after the second are counted but not kept.
        if (names == 0)
            name1 = argument;
        else if (names == 1)
            name2 = argument;
        ++names;
    }
    return names;
}
