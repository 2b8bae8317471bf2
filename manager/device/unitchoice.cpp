/*
 * Keeps the search's unit list and the choice dialog in step: lines are mirrored only when the
 * list accepts them, and the chosen line is turned into result fields by ApplyUnitChoice.
 */
#include "unitchoice.h"

#include <cstring>

void TUnitChoice::Clear()
{
    list_.Clear();
    ui_.ClearUnitList();
}

bool TUnitChoice::Add(const zString& line)
{
    // A repeated address is not mirrored, so the dialog never shows a unit twice.
    if (!list_.Add(line))
        return false;
    ui_.AddUnitLine(line);
    return true;
}

void TUnitChoice::Choose(bool allDetectedOffered, TSearchResult& result)
{
    // Emptied before the dialog, so a cancel leaves the serial empty.
    result.unitSerial[0] = 0;
    bool ticked = false;
    const i32 index = ui_.ChooseUnit(allDetectedOffered, ticked);
    // A negative index is the dialog's cancel.
    if (index < 0)
        return;
    // An index the list does not hold reads as a cancel.
    const UnitChoice c =
        ApplyUnitChoice(list_, true, static_cast<u32>(index), allDetectedOffered, ticked);
    if (!c.chosen)
        return;
    static_assert(sizeof result.unitSerial == sizeof c.unitSerial);
    std::memcpy(result.unitSerial, c.unitSerial, sizeof result.unitSerial);
    if (c.hasIp)
        result.unitIp = c.ip;
    result.allDetected = c.allDetected;
    ui_.SetChosenUnits(c.devSelItems, static_cast<i32>(c.devSelIndex));
}
