/*
 * Translates the kit's markup into HTML in one pass from left to right. Recognised tags become
 * HTML and push their closing text on a stack, plain characters are escaped, and whatever is still
 * open at the end is closed, so the spans and links nest properly. Text in braces that is no valid
 * tag stays visible as written. Font numbers and colours go through small helpers that deal with
 * bad values.
 */
#include "ui/kit/Markup.h"

#include <QFile>
#include <QStringList>

#include <array>
#include <cmath>

namespace sl::ui {

namespace {

constexpr std::array<SkinFont, 14> kFonts = {{{10, false}, {10, true}, {11, false}, {11, true}, {12, false},
                                               {12, true}, {13, false}, {13, true}, {14, false}, {14, true},
                                               {16, false}, {16, true}, {24, false}, {30, false}}};

// #AARRGGBB keeps its colour and drops the alpha; #RRGGBB stays as it is.
QString CssColour(const QString& text) {
    // The leading # is optional. "#FF336699" gives "#336699"; colour names and other lengths give
    // an empty string, which makes the caller show the tag as text.
    QString hex = text.trimmed();
    if (hex.startsWith('#')) hex.remove(0, 1);
    bool ok = false;
    hex.toUInt(&ok, 16);
    if (!ok) return {};
    if (hex.size() == 8) return '#' + hex.mid(2);
    if (hex.size() == 6) return '#' + hex;
    return {};
}

}  // namespace

// An index outside the table gives entry 2, 11 pixels and not bold, so callers need no range
// check.
SkinFont SkinFontAt(int index) {
    if (index < 0 || index >= static_cast<int>(kFonts.size())) return kFonts[2];
    return kFonts[static_cast<std::size_t>(index)];
}

QString MarkupToRichText(const QString& markup, const QString& pictureRoot) {
    QString out;
    QStringList open;  // closing html of each open tag, innermost last
    // With nothing open, a closing tag is dropped without output. Since the letter is not
    // compared, "{b}{u}x{/b}y{/u}" becomes "<b><u>x</u>y</b>".
    auto closeInnermost = [&] {
        if (!open.isEmpty()) out += open.takeLast();
    };
    qsizetype i = 0;
    while (i < markup.size()) {
        const QChar c = markup[i];
        if (c == '{') {
            const qsizetype end = markup.indexOf('}', i + 1);
            // Without a closing brace, end is -1 and the brace is treated as an ordinary
            // character.
            if (end > i) {
                const QString tag = markup.mid(i + 1, end - i - 1);
                const QStringList parts = tag.split(' ', Qt::SkipEmptyParts);
                const QString name = parts.isEmpty() ? QString() : parts.first();
                bool known = true;
                if (name.startsWith('/')) {
                    closeInnermost();
                } else if (name == "f" && parts.size() >= 2) {
                    // A font number that does not parse reads as 0 and so picks the first font.
                    const SkinFont font = SkinFontAt(parts[1].toInt());
                    out += QStringLiteral("<span style=\"font-size:%1px;%2\">")
                               .arg(font.pixelSize)
                               .arg(font.bold ? QStringLiteral(" font-weight:bold;") : QString());
                    open << QStringLiteral("</span>");
                } else if (name == "x" && parts.size() >= 2) {
                    const int pixels = parts[1].toInt();
                    // Space is made of non-breaking spaces counted as 3 pixels each, whatever the
                    // font: 20 pixels give 7, and even 0 gives one. Ordinary spaces would be
                    // collapsed by HTML.
                    const int spaces = std::max(1, static_cast<int>(std::lround(pixels / 3.0)));
                    for (int s = 0; s < spaces; ++s) out += QStringLiteral("&nbsp;");
                } else if (name == "i" && parts.size() >= 2) {
                    // Words after the picture name are ignored. A missing picture still counts as
                    // a known tag, so its markup does not show up as text.
                    const QString path = pictureRoot + parts[1];
                    if (QFile::exists(path)) out += QStringLiteral("<img src=\"%1\" align=\"middle\"/>").arg(path);
                } else if (name == "c" && parts.size() >= 2 && !CssColour(parts[1]).isEmpty()) {
                    out += QStringLiteral("<span style=\"color:%1;\">").arg(CssColour(parts[1]));
                    open << QStringLiteral("</span>");
                } else if (name == "b" && parts.size() == 1) {
                    out += QStringLiteral("<b>");
                    open << QStringLiteral("</b>");
                } else if (name == "u" && parts.size() == 1) {
                    out += QStringLiteral("<u>");
                    open << QStringLiteral("</u>");
                } else if (name == "a") {
                    // The address may contain spaces, as the remaining parts are joined again;
                    // runs of spaces shrink to one. Escaping keeps a quote from ending the
                    // attribute.
                    const QString href = parts.size() >= 2 ? parts.mid(1).join(' ').toHtmlEscaped() : QString("#");
                    out += QStringLiteral("<a href=\"%1\">").arg(href);
                    open << QStringLiteral("</a>");
                } else if (name == "n" && parts.size() == 1) {
                    out += QStringLiteral("<br/>");
                } else {
                    // The brace alone is then written as text and the scan goes on right after it,
                    // so "{id}" appears unchanged and later tags still work.
                    known = false;
                }
                if (known) {
                    i = end + 1;
                    continue;
                }
            }
        }
        if (c == '\n') {
            out += QStringLiteral("<br/>");
        } else if (c == '&') {
            // Text must be escaped, or a label such as "A<B" would be read as HTML.
            out += QStringLiteral("&amp;");
        } else if (c == '<') {
            out += QStringLiteral("&lt;");
        } else if (c == '>') {
            out += QStringLiteral("&gt;");
        } else {
            out += c;
        }
        ++i;
    }
    while (!open.isEmpty()) closeInnermost();
    return out;
}

}  // namespace sl::ui
