// Extract: lists the contents of an archive.
//
//   Extract l ARCHIVE
//
// The listing sits between two lines of dashes, one entry a line (date,
// attributes, size, name), followed by the totals. Names are printed with
// control characters, backslashes and bytes that are not UTF-8 escaped as
// \xNN; they are never used as paths. Nothing is extracted. Exit status: 0
// when the whole archive was listed, 1 when it could not be read (a partial
// listing ends with a note), 2 for bad usage.

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace {

// Reads an archive through libarchive, header by header, and prints a row for an entry once its
// data has been passed. main tries the real archive formats first and falls back to the raw reader
// for a single compressed file; either way one Reader ends up owning the handle that the listing
// loop uses. Names, targets and library messages go through Escape before they are printed. The
// loop ends at the end of the archive, at a bound or on an error, and in the last two cases a note
// is set that also decides the exit status.
constexpr const char* kRule = "------------------- ----- ------------  ------------------------";
constexpr std::int64_t kMaxEntries = 10000;
// Bytes decompressed to get past the members of compressed streams and
// solid archives; an archive bomb stops here.
constexpr std::int64_t kMaxUnpackedBytes = 1ll << 30;
// Counted from the start of main and looked at between data blocks and between entries.
constexpr auto kMaxTime = std::chrono::seconds(8);

// Walks the bytes once: control bytes and malformed sequences become \xNN, well-formed UTF-8 is
// copied.
std::string Escape(std::string_view name) {
    std::string out;
    // The unsigned parameter matters: a negative char would be widened to eight hex digits and no
    // longer fit the pattern or the buffer.
    auto hex = [&](unsigned char c) {
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02X", c);
        out += code;
    };
    std::size_t i = 0;
    while (i < name.size()) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) {
            hex(c);
            ++i;
            continue;
        }
        if (c == '\\') {
            // Doubling keeps a name that really contains the text \x41 distinct from an escape
            // made here.
            out += "\\\\";
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence passes as it stands.
        std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        // The chain above gives length 3 to 0xF5 and up as well, so those bytes are taken back to
        // 0 here.
        if (c >= 0xF5) length = 0;
        bool good = length != 0 && i + length <= name.size();
        std::uint32_t code = length == 2 ? (c & 0x1Fu) : length == 3 ? (c & 0x0Fu) : (c & 0x07u);
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        for (std::size_t k = 1; good && k < length; ++k) {
            const auto d = static_cast<unsigned char>(name[i + k]);
            good = (d & 0xC0) == 0x80;
            code = (code << 6) | (d & 0x3Fu);
        }
        if (good) {
            // Rejects overlong forms, surrogates and values past U+10FFFF. Two-byte forms need no
            // test, since leads below 0xC2 were already refused.
            good = !(length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) &&
                   !(length == 4 && (code < 0x10000 || code > 0x10FFFF));
        }
        if (!good) {
            hex(c);
            // Only the lead byte is consumed, so the next byte is judged afresh: E2 41 gives \xE2
            // and then A.
            ++i;
            continue;
        }
        out.append(name.substr(i, length));
        i += length;
    }
    return out;
}

std::string Base(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Owns one libarchive handle. After a failed Open the handle stays set, so its error text can
// still be read before the destructor frees it.
struct Reader {
    archive* a = nullptr;
    ~Reader() {
        if (a != nullptr) archive_read_free(a);
    }
    bool Open(const char* path, bool raw) {
        a = archive_read_new();
        archive_read_support_filter_all(a);
        if (raw) {
            archive_read_support_format_raw(a);
        } else {
            archive_read_support_format_all(a);
        }
        return archive_read_open_filename(a, path, 64 * 1024) == ARCHIVE_OK;
    }
};

// Formats whose members are passed by seeking, without decompressing them.
bool SkipsCheaply(archive* a) {
    if (archive_filter_count(a) > 1) return false;  // inside a compressed stream
    // The mask drops the variant bits, so that ustar and pax both compare equal to
    // ARCHIVE_FORMAT_TAR.
    switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
        case ARCHIVE_FORMAT_ZIP:
        case ARCHIVE_FORMAT_ISO9660:
        case ARCHIVE_FORMAT_TAR:
        case ARCHIVE_FORMAT_CPIO:
        case ARCHIVE_FORMAT_AR:
            return true;
        default:
            return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string_view(argv[1]) != "l") {
        std::fprintf(stderr, "usage: Extract l ARCHIVE\n");
        return 2;
    }
    // libarchive converts entry names by way of the current locale.
    std::setlocale(LC_ALL, "C.UTF-8");
    const char* path = argv[2];
    const auto start = std::chrono::steady_clock::now();

    Reader reader;
    archive_entry* entry = nullptr;
    bool opened = reader.Open(path, false);
    int status = opened ? archive_read_next_header(reader.a, &entry) : ARCHIVE_FATAL;
    bool raw = false;
    // ARCHIVE_EOF is let through: an empty archive skips the loop and ends with zero totals and
    // status 0.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN && status != ARCHIVE_EOF) {
        // Not an archive format: a compressed single file (.gz, .bz2, ...)
        // lists as its one member.
        Reader single;
        // The raw format accepts any bytes, so a real compression filter is required too. The
        // count includes libarchive's own input layer, hence more than 1.
        if (single.Open(path, true) && archive_filter_count(single.a) > 1 &&
            archive_read_next_header(single.a, &entry) == ARCHIVE_OK) {
            // The failed handle moves to single and is freed at the end of this block, while entry
            // stays valid because its owner now lives in reader.
            std::swap(reader.a, single.a);
            status = ARCHIVE_OK;
            raw = true;
        } else {
            const char* why = archive_error_string(reader.a);
            std::fprintf(stderr, "Extract: cannot read the archive: %s\n", Escape(why != nullptr ? why : "unknown format").c_str());
            return 1;
        }
    }

    std::printf("Listing archive: %s\n", Escape(Base(path)).c_str());
    std::printf("Type = %s\n\n", Escape(archive_format_name(reader.a) != nullptr ? archive_format_name(reader.a) : "?").c_str());
    std::printf("   Date      Time    Attr         Size  Name\n%s\n", kRule);

    std::int64_t files = 0, folders = 0, total = 0, unpacked = 0;
    std::string note;
    std::int64_t listed = 0;
    while (status == ARCHIVE_OK || status == ARCHIVE_WARN) {
        // Tested after the next header was read, so an archive of exactly 10000 entries ends
        // normally, without a note.
        if (listed == kMaxEntries) {
            note = "The listing stops after " + std::to_string(kMaxEntries) + " entries.";
            break;
        }
        ++listed;
        char when[32] = "                   ";
        if (archive_entry_mtime_is_set(entry)) {
            const std::time_t t = archive_entry_mtime(entry);
            std::tm parts{};
            if (localtime_r(&t, &parts) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &parts);
        }
        const bool folder = archive_entry_filetype(entry) == AE_IFDIR;
        const char* attributes = folder ? "D...." : archive_entry_is_encrypted(entry) ? "....E" : ".....";
        std::string size = "           ?";
        if (archive_entry_size_is_set(entry) || folder) {
            char digits[32];
            std::snprintf(digits, sizeof digits, "%12lld", static_cast<long long>(archive_entry_size(entry)));
            size = digits;
            if (!folder) total += archive_entry_size(entry);
        }
        std::string name;
        if (raw) {
            // The raw reader knows no name; the archive's own name without
            // its compression suffix stands for it.
            name = Base(path);
            const auto dot = name.rfind('.');
            // notes.txt.gz becomes notes.txt, while a name whose only dot comes first, like .gz,
            // is kept whole.
            if (dot != std::string::npos && dot > 0) name.resize(dot);
        } else {
            // The UTF-8 form is null when the name cannot be converted; the stored bytes then go
            // to Escape, which shows the odd ones as \xNN.
            const char* utf8 = archive_entry_pathname_utf8(entry);
            const char* bytes = archive_entry_pathname(entry);
            name = utf8 != nullptr ? utf8 : bytes != nullptr ? bytes : "";
        }
        std::string line = Escape(name);
        if (const char* target = archive_entry_symlink(entry); target != nullptr) line += " -> " + Escape(target);
        (folder ? folders : files) += 1;

        // Pass the member's data, within the bounds.
        bool stop = false;
        if (!folder && !SkipsCheaply(reader.a)) {
            const void* block = nullptr;
            size_t length = 0;
            la_int64_t offset = 0;
            std::int64_t seen = 0;
            for (;;) {
                const int r = archive_read_data_block(reader.a, &block, &length, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
                    // Only a fatal error ends the listing; after another failure the next header
                    // can still be read.
                    if (r == ARCHIVE_FATAL) stop = true;
                    break;
                }
                seen += static_cast<std::int64_t>(length);
                // Runs on across members, unlike seen, so many small members reach the limit just
                // as one large one does.
                unpacked += static_cast<std::int64_t>(length);
                if (unpacked > kMaxUnpackedBytes || std::chrono::steady_clock::now() - start > kMaxTime) {
                    note = "The listing stops here: the archive unpacks to more than can be listed.";
                    stop = true;
                    break;
                }
            }
            if (raw) {
                char digits[32];
                std::snprintf(digits, sizeof digits, "%12lld", static_cast<long long>(seen));
                size = stop ? std::string("           ?") : std::string(digits);
                // The raw reader has a single member, so the counted bytes replace the total
                // instead of being added to it.
                total = seen;
            }
        }
        std::printf("%s %s %s  %s\n", when, attributes, size.c_str(), line.c_str());
        // The row is printed before this test, so the entry at which the listing stopped is still
        // shown.
        if (stop) {
            // A bound has already set its own note; an empty one here means that a read failed.
            if (note.empty()) {
                const char* why = archive_error_string(reader.a);
                note = "The archive is damaged: " + Escape(why != nullptr ? why : "read error");
            }
            break;
        }
        // For formats passed by seeking, the block loop does not run, and this is their time
        // check.
        if (std::chrono::steady_clock::now() - start > kMaxTime) {
            note = "The listing stops here: it takes too long.";
            break;
        }
        status = archive_read_next_header(reader.a, &entry);
    }
    // Every break above leaves a note, so an empty one means the loop ended on the header status.
    if (note.empty() && status != ARCHIVE_EOF) {
        const char* why = archive_error_string(reader.a);
        note = "The archive is damaged: " + Escape(why != nullptr ? why : "read error");
    }
    std::printf("%s\n", kRule);
    std::printf("                          %12lld  %lld files, %lld folders\n", static_cast<long long>(total),
                static_cast<long long>(files), static_cast<long long>(folders));
    if (!note.empty()) std::printf("\n%s\n", note.c_str());
    return note.empty() ? 0 : 1;
}
