// Routing of received XMI packets: one table keyed by sender and class, the
// first matching row wins. The client routes by sender alone (its rows take
// any class); the session keeps a table of its own with a row per sender and
// class it serves, so a new kind of packet is a new row, not another branch.
#pragma once

#include "zutypes.h"

#include <cstddef>

// A row's class that matches every class.
constexpr u32 XMI_ANY_CLASS = 0xFFFFFFFFu;

template <class Action> struct XmiRoute {
    u32 sender;
    u32 cls; // an Xfc_ class, or XMI_ANY_CLASS
    Action action;
};

// The row for sender and class, or nullptr.
template <class Action, size_t N>
constexpr const XmiRoute<Action>* XmiFindRoute(const XmiRoute<Action> (&table)[N], u32 sender,
                                               u32 cls)
{
    for (const XmiRoute<Action>& row : table)
        if (row.sender == sender && (row.cls == XMI_ANY_CLASS || row.cls == cls))
            return &row;
    return nullptr;
}
