/*
 * Both directions go through UTF-8 bytes; QText takes its length from GetLen.
 */
#include "qtext.h"

#include <QByteArray>

zString ZText(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return zString(bytes.constData());
}

QString QText(const zString& text)
{
    return QString::fromUtf8(text.GetPtr(), static_cast<qsizetype>(text.GetLen()));
}
