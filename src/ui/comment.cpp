// Comment entry, comment files, comment display and the archive's header notice.
#include "ui/comment.h"

#include <cstring>

#include "cli/config.h"
#include "cli/options.h"
#include "fs/file_ops.h"
#include "fs/file_record.h"
#include "memory/heap.h"
#include "memory/record_db_ext.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "stream/file_stream.h"
#include "stream/stream.h"
#include "ui/ansi_comment.h"
#include "ui/format.h"
#include "ui/notify.h"
#include "ui/query.h"

namespace {

constexpr int kMsgCurrentArchiveComment = 2025;
constexpr int kMsgCurrentComment = 2026;
constexpr int kMsgArchiveDates = 2027;
constexpr int kMsgLocked = 2057;
constexpr int kMsgChapterRange = 2059;
constexpr int kMsgQuotedName = 2060;
constexpr int kMsgChapter = 2066;
constexpr int kMsgWritingComment = 2100;
constexpr int kMsgAutoLock = 2117;
constexpr int kMsgRecoveryRecords = 2130;
constexpr int kMsgFlagSeparator = 2131;
constexpr int kMsgEncrypted = 2134;
constexpr int kMsgProtected = 2196;
constexpr int kMsgHidden = 2197;
constexpr int kMsgProtectedObsolete = 2202;
constexpr int kMsgOverwrite = 2500;
constexpr int kMsgLinePrompt = 2505;
constexpr int kMsgDefaultColour = 2506;
constexpr int kMsgArchivePrompt = 2507;
constexpr int kMsgTargetPrompt = 2508;
constexpr int kMsgCommentColour = 2509;
constexpr int kMsgCommentQuery = 2510;

// The catalogue: named children of its root, and the fields used here.
const char kArchiveInfoKey[] = "AIN";
const char kChaptersKey[] = "CIN";
constexpr int kNameKeyLength = 4;  // three letters and their zero byte
constexpr int kInfoAttr = 0;
constexpr int kArchiveInfoSize = 66;
constexpr int kArchiveFlagsOffset = 30;
constexpr int kProtectionAttr = 260;
constexpr int kProtectionMethodSize = 16;
constexpr int kEntryPathAttr = 257;
constexpr int kFirstChapterOffset = 69;
constexpr int kLastChapterOffset = 73;

// Bits of the 32-bit value read at offset 30 of the archive information record.
enum ArchiveFlags : uint32_t {
    AIN_LOCKED = 0x01,
    AIN_AUTO_LOCK = 0x02,
    AIN_RECOVERY = 0x04,
    AIN_HIDDEN = 0x10,
    AIN_AUTHENTICATE_ONLY = 0x40,
};

const char kObsoleteMethod[] = "authentication";
const char kAuthenticateMethod[] = "authenticate";
const char kNullDevice[] = "nul";

// Counts of changed comments, raised only in comment_edit. The archive's own comment is not
// counted.
long g_files_commented = 0;
long g_chapters_commented = 0;

dbnode named_child(dbnode archive, const char* key) {
    return db_find(archive, 0, key, kNameKeyLength);
}

// A block of the general heap, freed when the holder goes.
class HeapBlock {
  public:
    HeapBlock() = default;
    ~HeapBlock() { bmem_free(data_); }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    uint8_t* allocate(size_t size) {
        bmem_free(data_);
        // Cleared before the new request, so the holder never keeps the address of a freed block
        // if the allocation fails and does not return here.
        data_ = nullptr;
        data_ = static_cast<uint8_t*>(bmem_alloc_or_fail(size));
        return data_;
    }
    uint8_t* get() const { return data_; }

  private:
    uint8_t* data_ = nullptr;
};

// Reads the record's comment, cut at 4096 bytes, into `block` with a zero
// byte after it; returns its length, 0 when it has none.
int comment_get(dbnode record, HeapBlock& block) {
    int size = 0;
    // Without a comment the block stays unallocated, so callers must look at the returned length
    // before they use the bytes.
    if (db_get_attr(record, kCommentAttr, nullptr, &size) == -2 || size <= 0) return 0;
    uint8_t* bytes = block.allocate(static_cast<size_t>(size) + 1);
    db_get_attr(record, kCommentAttr, bytes, &size);
    // The cut comes after the read, because the block has to hold the whole attribute. With 5000
    // bytes stored, 5001 are allocated, all 5000 are read, and the zero byte goes to index 4096.
    if (size > kCommentMax) size = kCommentMax;
    bytes[size] = 0;
    return size;
}

void comment_set(dbnode record, const void* bytes, int length) {
    db_set_attr(record, kCommentAttr, bytes, length);
}

void comment_remove(dbnode record) {
    db_set_attr(record, kCommentAttr, nullptr, 0);
}

// A comment of exactly one blank is the sign for "remove the comment", both typed and from a file;
// comment_to_file writes the same sign for an archive without one.
bool is_single_blank(const char* bytes, int length) {
    return length == 1 && bytes[0] == ' ';
}

bool same_ignoring_case(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (upper_oem(static_cast<unsigned char>(*a)) != upper_oem(static_cast<unsigned char>(*b)))
            return false;
    // At least one text has ended here. They are equal only if both have, so "nul" does not match
    // "null".
    return *a == *b;
}

// Sets the comment from a file; "nul" removes it. Returns true when changed.
bool comment_from_file(dbnode record, const char* name) {
    if (same_ignoring_case(name, kNullDevice)) {
        comment_remove(record);
        return true;
    }
    Stream* stream = nullptr;
    file_open(&stream, name, FILE_READ | FILE_FATAL);
    int32_t size = 0;
    strm_get_size(stream, &size, 0);
    // Bounds the read to the buffer below; the rest of a longer file is ignored.
    if (size > kCommentMax) size = kCommentMax;
    char buffer[kCommentMax];
    int32_t got = 0;
    // strm_read treats a count of 0 as an internal error, so an empty file must not get that far.
    // It then counts as no change, and the old comment stays.
    if (size > 0) got = strm_read(stream, buffer, size, 0);
    strm_close(stream, 0);
    if (got <= 0) return false;
    if (is_single_blank(buffer, got)) {
        comment_remove(record);
    } else {
        comment_set(record, buffer, got);
    }
    return true;
}

// Reads up to 50 lines from the console into `block` (at most 4096 bytes and
// a zero byte); returns the length.
int comment_type(HeapBlock& block) {
    char* text = reinterpret_cast<char*>(block.allocate(kCommentMax + 1));
    int used = 0;
    for (int n = 1; n <= kCommentLines && used <= kCommentMax - 1; ++n) {
        ScopeGuard scope;
        const char* line = ask_line(text_format(msg_text(kMsgLinePrompt), n));
        // An empty line ends the entry, so a typed comment cannot contain blank lines.
        if (*line == 0) break;
        // The line break goes in front of each line but the first, so the text does not end with
        // one. The lines "ab" and "c" give 5 bytes: two letters, the break and one letter.
        const char* parts[] = {n > 1 ? "\r\n" : "", line};
        for (const char* part : parts) {
            for (const char* p = part; *p != 0 && used < kCommentMax; ++p) text[used++] = *p;
        }
        // A first line starting with "!" names a comment file, which comment_edit then reads;
        // further lines would have no meaning.
        if (n == 1 && line[0] == '!') break;
    }
    text[used] = 0;
    msg_print(kMsgDefaultColour);
    return used;
}

// How a file entry or a chapter is named in the prompts.
const char* target_name(dbnode record, bool is_chapter, bool show_range) {
    if (is_chapter) {
        uint32_t number = 0;
        db_info(record, &number, nullptr, nullptr, nullptr, nullptr);
        return text_format(msg_text(kMsgChapter), static_cast<long>(number));
    }
    const char* path = dbex_attr_string(record, kEntryPathAttr);
    char* name = text_format(msg_text(kMsgQuotedName), path != nullptr ? path : "");
    if (dbex_has_attr(record, kDbAttrFileInfo)) {
        uint8_t info[kFileRecordSize];
        dbex_get_info(record, info);
        const long first = static_cast<long>(record_get32(info, kFirstChapterOffset));
        const long last = static_cast<long>(record_get32(info, kLastChapterOffset));
        // The chapter range is added to the name only if it spans more than one chapter or the
        // caller asks for it: 2 to 4 is always shown, 3 to 3 only with show_range.
        if (first != last || show_range)
            name = text_format(msg_text(kMsgChapterRange), name, first, last);
    }
    return name;
}

// Leading blanks dropped, inner runs made one, ASCII letters in lower case.
bool method_is(const char* method, const char* name) {
    // Only the stored method is normalised, so `name` has to be given in lower case without extra
    // blanks.
    return text_compare(text_lower_ascii(text_squeeze(method)), name) == 0;
}

}  // namespace

void comment_show(dbnode record) {
    HeapBlock block;
    const int length = comment_get(record, block);
    if (length == 0) return;
    const uint8_t* bytes = block.get();
    // The screen is used only if the setting is on and the comment contains an escape byte. Other
    // comments take the plain path below.
    if (config_settings().emulate_ansi_comments && memchr(bytes, 0x1B, length) != nullptr) {
        msg_end_progress();
        ansi_comment_show(bytes, length);
    } else {
        // Shown in place, never longer than the comment.
        char* text = reinterpret_cast<char*>(block.get());
        // The write index never passes the read index, so no byte is overwritten before it has
        // been read. At most it reaches `length`, where the block has its extra byte for the final
        // zero.
        int used = 0;
        for (int i = 0; i < length; ++i) {
            const uint8_t byte = bytes[i];
            // A carriage return is dropped only in front of a line feed, so "a", CR, LF, "b"
            // becomes "a", LF, "b".
            if (byte == '\r' && i + 1 < length && bytes[i + 1] == '\n') continue;
            // Tab, line feed and a lone carriage return pass unchanged. The escape byte is within
            // the last range, so without the ANSI screen a colour sequence appears as "?" followed
            // by its remaining characters.
            const bool control = (byte >= 0x01 && byte <= 0x08) || byte == 0x0B || byte == 0x0C ||
                                 (byte >= 0x0E && byte <= 0x1F);
            text[used++] = control ? '?' : static_cast<char>(byte);
        }
        text[used] = 0;
        msg_print(kMsgCommentColour);
        out_text(text);
    }
    msg_print(kMsgDefaultColour);
}

// Takes the comment from `file`, or from the console if that is null. Returns whether the record
// was written to, which is also the condition for counting; a comment replaced by an identical one
// counts as changed.
bool comment_edit(dbnode record, const char* file, bool is_archive, bool is_chapter,
                  bool show_range) {
    ScopeGuard scope;
    bool changed = false;
    if (file != nullptr) {
        changed = comment_from_file(record, file);
    } else {
        msg_end_progress();
        out_end_line();
        if (is_archive) {
            msg_print(kMsgArchivePrompt, kCommentLines);
        } else {
            const char* name = target_name(record, is_chapter, show_range);
            // The present comment is shown before the prompt for files and chapters only; for an
            // archive this step is left out.
            if (dbex_has_attr(record, kCommentAttr)) {
                msg_print(kMsgCurrentComment, name);
                comment_show(record);
                out_end_line();
            }
            msg_print(kMsgTargetPrompt, kCommentLines, name);
        }
        HeapBlock block;
        const int length = comment_type(block);
        const char* text = reinterpret_cast<const char*>(block.get());
        // Nothing was typed, so the existing comment stays. Removing it takes a single blank or
        // the name "nul" as comment file.
        if (length == 0) {
            changed = false;
        } else if (text[0] == '!') {
            // The file name starts right after the "!". "!nul" therefore removes the comment, just
            // as a given file name "nul" does.
            changed = comment_from_file(record, text + 1);
        } else if (is_single_blank(text, length)) {
            comment_remove(record);
            changed = true;
        } else {
            comment_set(record, text, length);
            changed = true;
        }
    }
    if (changed && !is_archive) ++(is_chapter ? g_chapters_commented : g_files_commented);
    return changed;
}

void comment_archive(dbnode archive) {
    const char* file = switch_settings().archive_comment.get();
    // Null and empty differ here: without the switch nothing happens, while an empty value asks
    // for the comment at the console.
    if (file == nullptr) return;
    const dbnode info = named_child(archive, kArchiveInfoKey);
    NUX_CHECK(info != 0);
    comment_edit(info, *file != 0 ? file : nullptr, true, false, false);
}

// Handles the chapters numbered first to last, both included. With chapters 1, 2 and 5 and a range
// of 0 to 99, the loop runs from 1 to 5 and passes over 3 and 4.
void comment_chapters(dbnode archive, long first, long last) {
    const char* file = switch_settings().chapter_comment.get();
    const dbnode chapters = named_child(archive, kChaptersKey);
    if (chapters == 0) return;
    long highest = 0;
    db_iter_start(chapters);
    for (dbnode c = db_iter_next(chapters); c != 0; c = db_iter_next(chapters)) {
        uint32_t number = 0;
        db_info(c, &number, nullptr, nullptr, nullptr, nullptr);
        if (static_cast<long>(number) > highest) highest = static_cast<long>(number);
    }
    // Limits the loop to numbers that exist. A very large upper bound would otherwise cost one
    // search for each number up to it.
    if (last > highest) last = highest;
    for (long n = first < 1 ? 1 : first; n <= last; ++n) {
        const dbnode chapter = db_find(chapters, static_cast<uint32_t>(n), nullptr, 0);
        if (chapter == 0) continue;
        if (switch_settings().query_each != 0) {
            ScopeGuard scope;
            // Declining skips this chapter only; the loop goes on with the next one.
            if (!ask(kMsgCommentQuery, text_format(msg_text(kMsgChapter), n))) continue;
        }
        // An empty switch value becomes null, so each chapter is asked for at the console. A given
        // file sets the same comment for all the chapters handled.
        comment_edit(chapter, file != nullptr && *file != 0 ? file : nullptr, false, true, false);
    }
}

void comment_to_file(dbnode archive) {
    const char* name = switch_settings().archive_comment.get();
    if (name == nullptr || *name == 0) return;
    // "nul" is the null device: the comment goes nowhere.
    if (same_ignoring_case(name, kNullDevice)) return;
    // Asked before the file is opened, because FILE_CREATE comes next and a refusal has to leave
    // the existing file untouched.
    if (file_exists(name) && !ask(kMsgOverwrite, name)) return;
    const dbnode info = named_child(archive, kArchiveInfoKey);
    HeapBlock block;
    const int length = info != 0 ? comment_get(info, block) : 0;
    const uint8_t* bytes = block.get();
    // An archive without a comment yields a file holding one blank. Such a file, used as a comment
    // file later, removes a comment, and strm_write gets the count above 0 that it requires.
    if (length == 0) {
        bytes = reinterpret_cast<const uint8_t*>(" ");
    }
    Stream* stream = nullptr;
    file_open(&stream, name, FILE_CREATE | FILE_FATAL);
    note_spinner_message(kMsgWritingComment, true);
    strm_write(stream, bytes, length == 0 ? 1 : length, 0);
    strm_close(stream, 0);
    note_spinner_message(kMsgWritingComment, false);
}

// Prints the two dates at the start of the information record, then the flag words on one line,
// then the archive comment. It also changes a switch setting on the way, see the recovery flag.
void archive_notice(dbnode archive) {
    ScopeGuard scope;
    const dbnode info = named_child(archive, kArchiveInfoKey);
    NUX_CHECK(info != 0);
    uint8_t record[kArchiveInfoSize];
    dbex_attr_exact(info, kInfoAttr, record, sizeof record);
    msg_print(kMsgArchiveDates, format_datetime(time_unpack(record)),
              format_datetime(time_unpack(record + kTimeRecordSize)));

    const uint32_t flags = record_get32(record, kArchiveFlagsOffset);
    // Four entries at most are used: one for locking, one for recovery, one for protection and one
    // for hidden.
    int words[5];
    int count = 0;
    // The two lock flags share one word; a locked archive is not also reported as locking
    // automatically.
    if (flags & AIN_LOCKED) {
        words[count++] = kMsgLocked;
    } else if (flags & AIN_AUTO_LOCK) {
        words[count++] = kMsgAutoLock;
    }
    if (flags & AIN_RECOVERY) {
        words[count++] = kMsgRecoveryRecords;
        // Not just display: a setting of 2 becomes 1 once the archive is found to have recovery
        // records. Code that reads this setting after the notice sees the changed value.
        if (switch_settings().add_recovery == 2) switch_settings().add_recovery = 1;
    }
    if (dbex_has_attr(info, kProtectionAttr)) {
        // All 17 bytes start as zero and at most 16 are copied, so the method name always ends
        // with a zero byte. If the attribute cannot be read the name stays empty, and the archive
        // flag alone decides between protected and encrypted.
        char method[kProtectionMethodSize + 1] = {};
        int size = kProtectionMethodSize;
        char protection[64];
        int full = sizeof protection;
        if (db_get_attr(info, kProtectionAttr, protection, &full) == 0) {
            if (full < size) size = full;
            memcpy(method, protection, static_cast<size_t>(size));
        }
        // The obsolete name is tested first, so it wins even if the authenticate-only flag is set.
        if (method_is(method, kObsoleteMethod)) {
            words[count++] = kMsgProtectedObsolete;
        } else if (method_is(method, kAuthenticateMethod) || (flags & AIN_AUTHENTICATE_ONLY)) {
            words[count++] = kMsgProtected;
        } else {
            words[count++] = kMsgEncrypted;
        }
        // Looked at only for a protected archive; without the protection attribute this flag
        // prints nothing.
        if (flags & AIN_HIDDEN) words[count++] = kMsgHidden;
    }
    for (int i = 0; i < count; ++i) {
        // The separator goes between words, not after the last one. Flags 0x05 without protection
        // print the locked text, a separator and the recovery text.
        if (i > 0) msg_print(kMsgFlagSeparator);
        msg_print(words[i]);
    }
    if (count > 0) out_text("\n");

    const int command = command_code();
    const bool changing = command == CMD_ADD || command == CMD_UPDATE || command == CMD_FRESHEN ||
                          command == CMD_MOVE || command == CMD_DELETE || command == CMD_COPY ||
                          command == CMD_COMMENT || command == CMD_ADD_CHAPTER ||
                          command == CMD_DELETE_ALL || command == CMD_DELETE_CHAPTERS;
    // The heading appears only if a changing command was given the archive comment switch; the
    // comment itself is shown in either case.
    if (switch_settings().archive_comment.given && changing) msg_print(kMsgCurrentArchiveComment);
    comment_show(info);
    out_end_line();
}

long comment_files_count() {
    return g_files_commented;
}

long comment_chapters_count() {
    return g_chapters_commented;
}

// Both totals go back to zero together, so the counts read afterwards cover only the edits made
// since.
void comment_counts_reset() {
    g_files_commented = 0;
    g_chapters_commented = 0;
}
