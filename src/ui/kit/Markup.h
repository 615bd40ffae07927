#pragma once
// The text markup of list rows and banner texts, turned into Qt rich text:
// {f n}..{/f} font n of the skin's font table, {x n} n pixels of space,
// {i picture ...} an inline picture, {c #AARRGGBB}..{/c} a colour, {b}, {u},
// {a url}..{/a} a link, {n} a line break. A closing tag ends the innermost
// open one, whatever its letter.

#include <QString>

namespace sl::ui {

struct SkinFont {
    int pixelSize;
    bool bold;
};
// Fonts 0 to 13 of the skin.
SkinFont SkinFontAt(int index);

// pictureRoot is where {i name} pictures are found; a picture that is not
// there is left out rather than drawn as a broken image.
QString MarkupToRichText(const QString& markup, const QString& pictureRoot = QStringLiteral(":/skin/"));

}  // namespace sl::ui
