#!/usr/bin/env python3
"""Writes the SVG sources of the picture families into skin/art/gen/.

Families share one drawing with a few parameters (file-type pictures, check box
states, menu and caption glyphs, step banners, start-page category tiles), so
they are generated here; one-off pictures are hand-written in skin/art/src/.
scripts/render-skin runs this first and then renders both folders.
"""
from pathlib import Path
import shutil

GEN = Path(__file__).resolve().parent / "gen"

BRAND = "#0E84B0"
DEEP = "#0A5C82"
TEAL = "#14A3A0"
TEXT = "#2B3A4A"
SLATE = "#41576B"
LINE = "#C9D3DC"
FONT = "DejaVu Sans Condensed, DejaVu Sans, sans-serif"
# advance widths (em) of DejaVu Sans Condensed Bold, for fitting labels
ADVANCE = {
    "A": .696, "B": .686, "C": .66, "D": .747, "E": .615, "F": .615, "G": .738, "H": .753,
    "I": .334, "J": .334, "K": .697, "L": .573, "M": .896, "N": .753, "O": .765, "P": .659,
    "Q": .765, "R": .693, "S": .648, "T": .614, "U": .73, "V": .696, "W": .993, "X": .694,
    "Y": .651, "Z": .652, **{d: .626 for d in "0123456789"}}


def svg(w, h, body, defs=""):
    d = f"<defs>{defs}</defs>" if defs else ""
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}">{d}{body}</svg>\n')


def write(rel, text):
    p = GEN / rel
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_text(text, encoding="utf-8")


# ---------------------------------------------------------------- file types
# name -> (label or glyph key, band colour)
PHOTO, AUDIO, VIDEO, OFFICE, ARCHIVE, OTHER = (
    "#1F9E78", "#8352C6", "#E0603A", "#2F72C9", "#C48A1E", "#6B7A8C")

FILE_ICONS = {
    # photos: the label is the format's own extension; camera makers show
    # their raw format rather than a name
    "bmp": ("BMP", "#2E9460"), "gif": ("GIF", "#1C9C8C"), "jpg": ("JPG", PHOTO),
    "png": ("PNG", "#2A9F57"), "psd": ("PSD", "#2D6BB4"), "tif": ("TIF", "#3F8C3A"),
    "ico": ("ICO", "#5A9A2C"), "indd": ("INDD", "#C0386B"), "psp": ("PSP", "#5E58C2"),
    "thm": ("THM", "#268585"), "photo_default": ("@picture", PHOTO),
    "nikon": ("NEF", "#167A68"), "canon": ("CR2", "#167A68"), "sony": ("ARW", "#167A68"),
    "kodak": ("KDC", "#167A68"), "fuji": ("RAF", "#167A68"), "mamiya": ("MEF", "#167A68"),
    "sigma": ("X3F", "#167A68"), "olympus": ("ORF", "#167A68"), "epson": ("ERF", "#167A68"),
    "pentax": ("PEF", "#167A68"), "minolta": ("MRW", "#167A68"),
    # audio
    "mp3": ("MP3", AUDIO), "au": ("@wave", AUDIO), "aiff": ("AIFF", "#7456C2"),
    "rps": ("RPS", "#9447B8"), "mid": ("MID", "#A2459E"), "ogg": ("OGG", "#6C4FBF"),
    "wma": ("WMA", "#5559C4"), "real": ("RM", "#8E3FA8"), "acid": ("ACD", "#7A4BB0"),
    "at3": ("AT3", "#6A55B8"), "dss": ("DSS", "#8352C6"), "audio_default": ("@note", AUDIO),
    # video
    "rmvb": ("RMVB", "#C8503A"), "mpeg": ("MPEG", VIDEO), "mov": ("MOV", "#E07A2A"),
    "avi": ("AVI", "#D44E45"), "wmv": ("WMV", "#D9582F"), "asf": ("ASF", "#C9573A"),
    "mp4": ("MP4", "#E2683A"), "dv": ("DV", "#C96A2C"), "divx": ("DIVX", "#B8503F"),
    "vob": ("VOB", "#D0622F"), "tod": ("TOD", "#C45A36"), "video_default": ("@play", VIDEO),
    # documents
    "doc": ("DOC", "#2B67BF"), "xls": ("XLS", "#1E8449"), "ppt": ("PPT", "#D2522E"),
    "txt": ("TXT", "#5F6B7A"), "pdf": ("PDF", "#D0342C"), "xml": ("XML", "#D98A0B"),
    "html": ("HTML", "#DD5F2A"), "chm": ("CHM", "#7F6B3E"), "ods": ("ODS", "#26894E"),
    "wps": ("WPS", "#2F72C9"), "one": ("ONE", "#7A3FAE"), "accdb": ("ACCDB", "#A53A3D"),
    "office_default": ("@lines", OFFICE),
    # archives
    "zip": ("ZIP", ARCHIVE), "rar": ("RAR", "#9C5C2E"), "gzip": ("GZIP", "#B5822A"),
    "7z": ("7Z", "#8A7A2A"), "cab": ("CAB", "#A87A30"), "ace": ("ACE", "#B0702A"),
    "jar": ("JAR", "#B5652E"),
    # everything else
    "other": ("@dots", OTHER),
}

# white glyphs that fit the 14 x 7 band at x 1..15, y 8..15
BAND_GLYPHS = {
    "picture": '<path d="M4.6 14 7.4 10.4 9.2 12.6 10.4 11.4 12.9 14Z" fill="#fff"/>'
               '<circle cx="11.1" cy="9.9" r="1" fill="#fff"/>',
    "note": '<path d="M9 9.2v3.6a1.3 1.1 0 1 1-.9-1V9.8l3.4-.9v3.1a1.3 1.1 0 1 1-.9-1V9.3Z" fill="#fff"/>',
    "play": '<path d="M6.7 9.3v4.4L10.6 11.5Z" fill="#fff"/>',
    "lines": '<path d="M4 10h8M4 11.5h8M4 13h5" stroke="#fff" stroke-width=".8"/>',
    "wave": '<path d="M4 11.5h1M5.5 10v3M7 9v5M8.5 10.2v2.6M10 9.4v4.2M11.5 10.6v1.8M13 11.5h0" '
            'stroke="#fff" stroke-width=".9" stroke-linecap="round"/>',
    "dots": '<g fill="#fff"><circle cx="5.3" cy="11.5" r="1"/><circle cx="8.3" cy="11.5" r="1"/>'
            '<circle cx="11.3" cy="11.5" r="1"/></g>',
}

SHEET = ('<path d="M3.5 1.5H11L15.5 6V16.5H3.5Z" fill="#fff" stroke="#A3B1BE"/>'
         '<path d="M11 1.5V5A1 1 0 0 0 12 6H15.5" fill="#E4EAEF" stroke="#A3B1BE" stroke-linejoin="round"/>')


def file_icon(label, colour):
    body = SHEET
    if label is None:  # the plain document of type nodes without their own picture
        body += ('<path d="M5.5 8.5h8M5.5 10.5h8M5.5 12.5h8M5.5 14.5h5" stroke="#C3CDD6"/>'
                 '<path d="M5.5 4.5h4" stroke="#C3CDD6"/>')
        return svg(18, 18, body)
    body += '<path d="M5.5 3.5h4M5.5 5.5h3" stroke="#D3DBE2"/>'
    body += f'<rect x="0.5" y="8" width="16.5" height="8" rx="1.5" fill="{colour}"/>'
    if label.startswith("@"):
        body += f'<g transform="translate(.75 .5)">{BAND_GLYPHS[label[1:]]}</g>'
    else:
        # squeeze long labels sideways so they stay inside the band
        size = 6.8
        width = sum(ADVANCE[c] for c in label) * size
        squeeze = min(1.0, 15.0 / width)
        # centred by hand: librsvg misplaces text-anchor under a squeezing transform
        body += (f'<text x="{-width / 2:.2f}" transform="translate(8.75 14.5) scale({squeeze:.3f} 1)" '
                 f'font-family="{FONT}" font-weight="bold" font-size="{size}" '
                 f'fill="#fff">{label}</text>')
    return svg(18, 18, body)


def file_icons():
    for name, (label, colour) in FILE_ICONS.items():
        write(f"FileIcon/{name}.svg", file_icon(label, colour))
    write("FileIcon/default.svg", file_icon(None, None))


# ---------------------------------------------------------------- check boxes
CHECK_STATES = ["clear", "clear_hot", "ticked", "ticked_hot", "half", "disabled"]
CHECK_PITCH = 24


def check_cell(size, state):
    """One box of size 16 or 12 with its top-left corner at 0,0."""
    big = size == 16
    inset, r = (1.5, 3) if big else (0.5, 2.5)
    side = size - 2 * inset
    box = f'x="{inset}" y="{inset}" width="{side}" height="{side}" rx="{r}"'
    if state in ("clear", "clear_hot", "disabled"):
        fill, stroke = {"clear": ("#fff", "#93A3B3"), "clear_hot": ("#EEF7FB", BRAND),
                        "disabled": ("#EEF1F4", "#C9D3DC")}[state]
        return f'<rect {box} fill="{fill}" stroke="{stroke}"/>'
    fill = "#0A6F96" if state == "ticked_hot" else BRAND
    out = f'<rect {box} fill="{fill}" stroke="{fill}"/>'
    if state == "half":
        y, x0, x1, sw = (8, 4.5, 11.5, 2) if big else (6, 3, 9, 1.6)
        out += f'<path d="M{x0} {y}H{x1}" stroke="#fff" stroke-width="{sw}" stroke-linecap="round"/>'
    else:
        d, sw = ("M4.4 8.3 6.9 10.8 11.6 5.6", 2) if big else ("M3 6.2 5 8.2 9 3.9", 1.6)
        out += (f'<path d="{d}" fill="none" stroke="#fff" stroke-width="{sw}" '
                'stroke-linecap="round" stroke-linejoin="round"/>')
    return out


def check_boxes():
    # sprite: row 0 holds 16 px boxes at y 0, row 1 12 px boxes at y 22, one state per 24 px column
    cells = []
    for i, st in enumerate(CHECK_STATES):
        x = i * CHECK_PITCH
        cells.append(f'<g transform="translate({x} 0)">{check_cell(16, st)}</g>')
        cells.append(f'<g transform="translate({x} 22)">{check_cell(12, st)}</g>')
        write(f"Icon/checkbox_{st}.svg", svg(16, 16, check_cell(16, st)))
        write(f"Icon/checkbox_small_{st}.svg", svg(12, 12, check_cell(12, st)))
    write("checkbox.svg", svg(len(CHECK_STATES) * CHECK_PITCH, 34, "".join(cells)))


# ---------------------------------------------------------------- assist menu
MENU = 'fill="none" stroke="%s" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round"' % SLATE
MENU_GLYPHS = [  # in sprite order: one 18 px cell each
    ("help", f'<g {MENU}><circle cx="9" cy="9" r="7"/>'
             '<path d="M6.9 7.2A2.2 2.2 0 1 1 10 9.2C9.3 9.6 9 10 9 10.8"/></g>'
             f'<circle cx="9" cy="13" r=".95" fill="{SLATE}"/>'),
    ("faq", f'<g {MENU}><path d="M4.5 3.5h9a2 2 0 0 1 2 2v5a2 2 0 0 1-2 2H9l-3.5 2.8v-2.8h-1a2 2 0 0 1-2-2v-5a2 2 0 0 1 2-2Z"/></g>'
            f'<g fill="{BRAND}"><circle cx="6" cy="8" r=".95"/><circle cx="9" cy="8" r=".95"/><circle cx="12" cy="8" r=".95"/></g>'),
    ("update", f'<g {MENU}><path d="M14.6 7.6A5.8 5.8 0 0 0 4 6M3.4 10.4A5.8 5.8 0 0 0 14 12"/>'
               f'<path d="M14.8 3.4v4.2h-4.2M3.2 14.6v-4.2h4.2" stroke="{BRAND}"/></g>'),
    ("feedback", f'<g {MENU}><rect x="2.5" y="4" width="13" height="10" rx="1.6"/>'
                 f'<path d="M3 5 9 9.6 15 5" stroke="{BRAND}"/></g>'),
    ("about", f'<g {MENU}><circle cx="9" cy="9" r="7"/><path d="M9 8.2v4.6"/></g>'
              f'<circle cx="9" cy="5.6" r=".95" fill="{BRAND}"/>'),
    ("support", f'<g {MENU}><path d="M3.5 10.5V9a5.5 5.5 0 0 1 11 0v1.5"/>'
                '<rect x="2.6" y="9.4" width="2.8" height="4.4" rx="1"/>'
                '<rect x="12.6" y="9.4" width="2.8" height="4.4" rx="1"/>'
                f'<path d="M14 13.8c0 1.4-1.4 2-3.2 2" stroke="{BRAND}"/></g>'),
    ("exit", f'<g {MENU}><path d="M10.5 4V3a.5.5 0 0 0-.5-.5H3.5a.5.5 0 0 0-.5.5v12a.5.5 0 0 0 .5.5H10a.5.5 0 0 0 .5-.5v-1"/>'
             f'<path d="M7.5 9h8M12.8 6.2 15.6 9 12.8 11.8" stroke="{BRAND}"/></g>'),
    ("language", f'<g {MENU}><circle cx="9" cy="9" r="7"/><ellipse cx="9" cy="9" rx="2.9" ry="7"/>'
                 '<path d="M2.4 6.6h13.2M2.4 11.4h13.2"/></g>'),
]


def menu_icons():
    cells = []
    for i, (name, body) in enumerate(MENU_GLYPHS):
        write(f"Icon/menu_{name}.svg", svg(18, 18, body))
        cells.append(f'<g transform="translate({i * 18} 0)">{body}</g>')
    write("menu_assist.svg", svg(18 * len(MENU_GLYPHS), 18, "".join(cells)))


# ---------------------------------------------------------------- caption buttons
SYS_GLYPHS = {  # 1 px lines on the pixel grid, 16 x 16
    "min": '<path d="M3 8.5h10"/>',
    "max": '<rect x="3.5" y="3.5" width="9" height="9" rx=".5"/>',
    "restore": '<rect x="3.5" y="5.5" width="7" height="7" rx=".5"/><path d="M5.5 5.5v-2h7v7h-2"/>',
    "close": '<path d="M4 4 12 12M12 4 4 12" stroke-width="1.3"/>',
    "assist": '<path d="M3 4.5h10M3 8.5h10M3 12.5h10"/>',
}


def caption_buttons():
    for name, body in SYS_GLYPHS.items():
        for suffix, colour in (("", "#FFFFFF"), ("_dark", SLATE)):
            g = f'<g fill="none" stroke="{colour}" stroke-linecap="round">{body}</g>'
            write(f"sysbtn_{name}{suffix}.svg", svg(16, 16, g))


# ---------------------------------------------------------------- step banners
# The layout stretches the whole picture sideways, so nothing in it may look
# wrong when widened: vertical gradient, a pattern of concentric arcs (a disk
# platter) that only fades in on the right, where no text sits.
BANNERS = {
    "banner_bg": ("#F8FCFE", "#E1F0F7", "#B9D9E8", BRAND),
    "banner_bg2": ("#FFFBF6", "#FCEAD7", "#F0C9A0", "#E47100"),
    "banner_bg1": ("#F9FCF7", "#E5F1DE", "#C2DDB3", "#316D1E"),
}


def banners():
    w, h = 1280, 70
    for name, (top, bottom, rule, ink) in BANNERS.items():
        defs = (f'<linearGradient id="bg" x1="0" y1="0" x2="0" y2="1">'
                f'<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/></linearGradient>'
                '<linearGradient id="fade" x1="0" y1="0" x2="1" y2="0">'
                '<stop offset=".45" stop-color="#fff" stop-opacity="0"/>'
                '<stop offset=".85" stop-color="#fff" stop-opacity="1"/></linearGradient>'
                f'<mask id="m" maskUnits="userSpaceOnUse" x="0" y="0" width="{w}" height="{h}">'
                f'<rect width="{w}" height="{h}" fill="url(#fade)"/></mask>'
                '<clipPath id="c"><rect width="1280" height="69"/></clipPath>')
        arcs = []
        cx, cy = 1150, 35
        for i, r in enumerate(range(26, 420, 24)):
            op = 0.16 if i % 3 == 0 else 0.08
            arcs.append(f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="none" stroke="{ink}" '
                        f'stroke-opacity="{op}" stroke-width="1.2"/>')
        # one lit sector, the "found" part of the platter
        sector = (f'<path d="M{cx} {cy}L{cx - 400} {cy - 190}A442 442 0 0 1 {cx - 190} {cy - 400}Z" '
                  f'fill="{ink}" fill-opacity=".06"/>')
        body = (f'<rect width="{w}" height="{h}" fill="url(#bg)"/>'
                f'<g clip-path="url(#c)"><g mask="url(#m)">{sector}{"".join(arcs)}'
                f'<circle cx="{cx}" cy="{cy}" r="9" fill="{ink}" fill-opacity=".12"/></g></g>'
                '<rect width="1280" height="1" fill="#fff" fill-opacity=".8"/>'
                f'<rect y="69" width="1280" height="1" fill="{rule}"/>')
        write(f"{name}.svg", svg(w, h, body, defs))


# ---------------------------------------------------------------- start-page tiles
CAT_GLYPHS = {  # drawn in a 24 unit box, stroke 1.8
    "all": '<path d="M7 5.5h7l4 4V18a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 6 18V7a1.5 1.5 0 0 1 1-1.5Z"/>'
           '<path d="M14 5.5v4h4"/><path d="M3.5 9v11a2 2 0 0 0 2 2H14"/>',
    "photo": '<rect x="3.5" y="5" width="17" height="14" rx="2"/><path d="M4 17l5-5.5 3.5 3.8 2.3-2.3L20 17.5"/>'
             '<circle cx="15.5" cy="9.5" r="1.6"/>',
    "music": '<path d="M9 18V6.5l10-2.5v11.5"/><ellipse cx="6.8" cy="18" rx="2.4" ry="2"/>'
             '<ellipse cx="16.8" cy="15.5" rx="2.4" ry="2"/><path d="M9 10l10-2.5"/>',
    "document": '<path d="M6.5 3.5h8l4 4V19a1.5 1.5 0 0 1-1.5 1.5H6.5A1.5 1.5 0 0 1 5 19V5a1.5 1.5 0 0 1 1.5-1.5Z"/>'
                '<path d="M14.5 3.5v4h4M8 11.5h7M8 14.5h7M8 17.5h4.5"/>',
    "video": '<rect x="3.5" y="5.5" width="17" height="13" rx="2"/><path d="M10.3 9.2v5.6l4.6-2.8Z"/>'
             '<path d="M3.5 9h2.5M3.5 15h2.5M18 9h2.5M18 15h2.5"/>',
    "archive": '<rect x="4.5" y="3.5" width="15" height="17" rx="2"/>'
               '<path d="M12 3.5v2M12 7v1.5M12 10v1.5"/><rect x="10.3" y="12.5" width="3.4" height="4" rx=".8"/>',
    "other": '<rect x="4" y="4" width="7" height="7" rx="1.5"/><rect x="13" y="4" width="7" height="7" rx="1.5"/>'
             '<rect x="4" y="13" width="7" height="7" rx="1.5"/><circle cx="16.5" cy="16.5" r="3.5"/>',
}
CAT_COLOURS = {"all": (BRAND, "#E3F2F9"), "photo": (PHOTO, "#E1F4EC"), "music": (AUDIO, "#EFE7FA"),
               "document": (OFFICE, "#E4EEFA"), "video": (VIDEO, "#FCEBE4"),
               "archive": (ARCHIVE, "#FAF0DC"), "other": (OTHER, "#EBEEF2")}


def category_tiles():
    for name, glyph in CAT_GLYPHS.items():
        ink, tint = CAT_COLOURS[name]
        body = (f'<rect x="2" y="2" width="44" height="44" rx="11" fill="{tint}"/>'
                f'<g transform="translate(8 8) scale(1.3333)" fill="none" stroke="{ink}" '
                f'stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round">{glyph}</g>')
        write(f"category_{name}.svg", svg(48, 48, body))


def main():
    if GEN.exists():
        shutil.rmtree(GEN)
    file_icons()
    check_boxes()
    menu_icons()
    caption_buttons()
    banners()
    category_tiles()


if __name__ == "__main__":
    main()
