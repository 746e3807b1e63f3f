// The window fonts: "宋体" 9 pt for the Chinese interface, "Tahoma" 8 pt for
// the English one. Neither face ships with Debian; each name is resolved
// through fontconfig to an installed face that covers the same script with
// similar metrics (a CJK serif or sans face for "宋体", DejaVu Sans or
// Liberation Sans for "Tahoma"), falling back to fontconfig's own match.
#pragma once

#include <QFont>
#include <QString>

#include "app/job/job.h"

namespace lumora::ui {

// The installed family fontconfig gives for a face name, trying the known
// substitutes of that name first; "" when fontconfig finds nothing.
QString ResolveFontFamily(const QString& faceName);
// The window font of a language.
QFont WindowFont(TLanguage lang);

}  // namespace lumora::ui
