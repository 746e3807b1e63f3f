/*
 * Turns the window's face names into installed families by asking fontconfig. A family counts as
 * found only if fontconfig returns the very name asked for; otherwise the listed substitutes are
 * tried in order, and the first match for the original name is the last resort.
 */
#include "ui/window/fonts.h"

#include <fontconfig/fontconfig.h>

#include <QStringList>

namespace lumora::ui {

namespace {

// The family fontconfig matches for a pattern, and whether it is the family
// asked for (fontconfig always returns some face).
QString MatchFamily(const QString& family, bool& exact) {
  exact = false;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(""));
  if (!pattern) return QString();
  const QByteArray name = family.toUtf8();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
  // Both substitution steps must come before FcFontMatch, which expects a completed pattern.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  QString found;
  if (match) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch && value) {
      // The string belongs to the match pattern, so it is copied into a QString before that
      // pattern is destroyed.
      found = QString::fromUtf8(reinterpret_cast<const char*>(value));
      exact = found.compare(family, Qt::CaseInsensitive) == 0;
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return found;
}

QStringList Substitutes(const QString& faceName) {
  if (faceName == QStringLiteral("宋体") || faceName.compare(QStringLiteral("SimSun"), Qt::CaseInsensitive) == 0)
    return {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("AR PL UMing CN")};
  if (faceName.compare(QStringLiteral("Tahoma"), Qt::CaseInsensitive) == 0)
    return {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")};
  return {};
}

}  // namespace

QString ResolveFontFamily(const QString& faceName) {
  if (!FcInit()) return QString();
  bool exact = false;
  const QString direct = MatchFamily(faceName, exact);
  if (exact) return direct;
  // For example, if "Tahoma" yields some other family, "DejaVu Sans" is asked for next, then
  // "Liberation Sans".
  for (const QString& candidate : Substitutes(faceName)) {
    const QString found = MatchFamily(candidate, exact);
    if (exact) return found;
  }
  return direct;
}

QFont WindowFont(TLanguage lang) {
  const QString face = lang == lgChinese ? QStringLiteral("宋体") : QStringLiteral("Tahoma");
  QFont font(ResolveFontFamily(face));
  font.setPointSize(lang == lgChinese ? 9 : 8);
  return font;
}

}  // namespace lumora::ui
