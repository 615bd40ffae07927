#!/usr/bin/env python3
"""Seeds for fuzz_office_package: the preview sample documents re-packed with
stored (uncompressed) members, so that mutations reach the XML directly.
Run from the repository root after a build has unpacked the fixtures:
    python3 fuzz/seeds/make-office-seeds.py build/fixtures/preview"""
import os
import sys
import zipfile

SKIPPED = ["styles", "theme", "docprops", "slidelayout", "slidemaster", "fonttable", "thumbnails",
           "configurations2", "manifest.rdf", "meta.xml", "numbering", "websettings", "notesmaster",
           "presprops", "viewprops", "tablestyles"]
source = sys.argv[1]
target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_office_package")
os.makedirs(target, exist_ok=True)
for name in ["long.docx", "long.odt", "sheet.xlsx", "sheet.ods", "slides.pptx", "slides.odp"]:
    with zipfile.ZipFile(os.path.join(source, name)) as zin, \
         zipfile.ZipFile(os.path.join(target, name), "w", zipfile.ZIP_STORED) as zout:
        for item in zin.infolist():
            # Pictures, styles, layouts and metadata add size without
            # reaching the readers.
            lower = item.filename.lower()
            if lower.endswith((".png", ".jpeg", ".jpg", ".emf", ".wmf")) or any(
                    part in lower for part in SKIPPED):
                continue
            zout.writestr(item.filename, zin.read(item.filename))
