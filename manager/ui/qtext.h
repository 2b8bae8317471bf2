// Texts between the library's zString and Qt's QString: UTF-8 both ways.
#pragma once

#include "zstring.h"

#include <QString>

zString ZText(const QString& text);
QString QText(const zString& text);
