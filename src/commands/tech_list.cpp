// lt. The archive's own lines come first, then each chapter, then each file
// entry of the blocks that hold files; lines end in CRLF, properties are
// indented by two blanks.
#include "commands/tech_list.h"

#include <cstdarg>
#include <string>

#include "archive/archive.h"
#include "archive/catalogue.h"
#include "archive/chapters.h"
#include "cli/command_line.h"
#include "commands/entries.h"
#include "commands/list.h"
#include "fs/file_record.h"
#include "memory/record_db.h"
#include "memory/record_db_ext.h"
#include "protect/protection.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "stream/file_stream.h"
#include "stream/stream.h"
#include "ui/comment.h"
#include "ui/format.h"

namespace {

constexpr int kMsgWrongParameter = 1046;
constexpr int kMsgTooManyArguments = 1086;
constexpr int kMsgNoExclusions = 1087;
constexpr int kMsgArchive = 2076;
constexpr int kMsgCreated = 2077;
constexpr int kMsgModified = 2078;
constexpr int kMsgLastAccess = 2079;
constexpr int kMsgVersionUsed = 2080;
constexpr int kMsgVersionToList = 2081;
constexpr int kMsgVersionToExtract = 2082;
constexpr int kMsgVersionToUpdate = 2083;
constexpr int kMsgFlags = 2084;
constexpr int kMsgAttributes = 2085;
constexpr int kMsgFile = 2086;
constexpr int kMsgChapter = 2087;
constexpr int kMsgChaptersRange = 2089;
constexpr int kMsgSize = 2090;
constexpr int kMsgMaxChapter = 2091;
constexpr int kMsgComment = 2164;

// Both ends belong to the range of block types that file_lines hands to entries_walk.
constexpr int kFirstFileBlock = 1;
constexpr int kLastFileBlock = 32;
// The size is tested after a whole line was appended, so the buffer can pass it by part of a line,
// and a write never splits a line.
constexpr size_t kFlushAt = 65536;

// Does not return: the error is recorded first, then the frames are unwound. An empty string still
// counts as an argument; only nullptr selects the form without one.
[[noreturn]] void refuse(int id, const char* argument = nullptr) {
    if (argument != nullptr) {
        error_set(0, 7, id, argument);
    } else {
        error_set(0, 7, id);
    }
    frame_raise(UNWIND_ERROR);
}

// The listing file, written through a buffer.
class Writer {
  public:
    // A file of that name must not exist yet (1001). After a failure the
    // open-file table closes it.
    explicit Writer(const char* name) { file_open(&file_, name, FILE_CREATE_NEW | FILE_FATAL); }
    // A copy would share the stream pointer and hold the same unwritten text, so both objects
    // would write and close one file.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // One line of message `id` with its arguments; properties are indented.
    void line(bool property, int id, ...) {
        // The arguments pass through varargs unchecked, so callers cast each number to the exact
        // type that the format of the message expects.
        va_list args;
        va_start(args, id);
        // The formatted text lives in this scope; it is copied into buffer_ before the scope ends,
        // so a long listing does not pile up strings.
        ScopeGuard scope;
        const char* text = text_vformat(msg_text(id), args);
        va_end(args);
        if (property) buffer_ += "  ";
        buffer_ += text;
        buffer_ += "\r\n";
        if (buffer_.size() >= kFlushAt) flush();
    }
    // The scope here is the outer one: it keeps the formatted time alive while line() works in a
    // scope of its own.
    void time(int id, const uint8_t* stored) {
        ScopeGuard scope;
        line(true, id, format_datetime_fine(time_unpack(stored)));
    }
    void time(int id, const TimeRecord& time) {
        ScopeGuard scope;
        line(true, id, format_datetime_fine(time));
    }
    // The comment of a node, when it has one.
    void comment(dbnode node) {
        // The first call passes no buffer and fetches just the length; the second fills a string
        // of that size. A missing or empty comment gives no line at all.
        int length = 0;
        if (db_get_attr(node, FIELD_COMMENT, nullptr, &length) != 0 || length <= 0) return;
        std::string bytes(static_cast<size_t>(length), '\0');
        if (db_get_attr(node, FIELD_COMMENT, bytes.data(), &length) != 0) return;
        ScopeGuard scope;
        line(true, kMsgComment, tech_list_quote(bytes.data(), length));
    }
    // Must be called at the end of a listing: there is no destructor that flushes, and up to 65535
    // bytes may still wait in buffer_. file_ is cleared before the stream is closed, so the object
    // does not keep a pointer to a closed stream.
    void close() {
        flush();
        Stream* file = file_;
        file_ = nullptr;
        strm_close(file, 0);
    }

  private:
    void flush() {
        if (!buffer_.empty()) {
            strm_write(file_, buffer_.data(), static_cast<int32_t>(buffer_.size()), STRM_EXACT);
        }
        buffer_.clear();
    }
    Stream* file_ = nullptr;
    std::string buffer_;
};

void archive_lines(Writer& out, dbnode catalogue) {
    const ArchiveInfo info = catalogue_archive_info(catalogue);
    uint32_t flags = info.flags;
    // The protected bit is derived from the catalogue's protection, so the printed flags can
    // differ from the stored ones by this bit.
    if (protection_present(catalogue)) flags |= ARCHIVE_PROTECTED;
    out.line(false, kMsgArchive);
    out.time(kMsgCreated, info.created);
    out.time(kMsgModified, info.modified);
    out.line(true, kMsgVersionUsed, static_cast<unsigned>(info.version_used));
    out.line(true, kMsgVersionToUpdate, static_cast<unsigned>(info.version_update));
    out.line(true, kMsgVersionToExtract, static_cast<unsigned>(info.version_extract));
    out.line(true, kMsgVersionToList, static_cast<unsigned>(info.version_list));
    out.line(true, kMsgFlags, static_cast<unsigned long>(flags));
    out.comment(catalogue_node(catalogue, kNodeArchiveInfo));
    out.line(true, kMsgMaxChapter, static_cast<long>(chapter_highest(catalogue)));
}

void chapter_lines(Writer& out, dbnode catalogue) {
    const dbnode chapters = catalogue_node(catalogue, kNodeChapters);
    // An archive without a chapter node gets no chapter lines; this is not an error.
    if (chapters == 0) return;
    db_iter_start(chapters);
    while (const dbnode chapter = db_iter_next(chapters)) {
        uint32_t number = 0;
        db_info(chapter, &number, nullptr, nullptr, nullptr, nullptr);
        uint8_t bytes[kChapterInfoSize];
        // A chapter without a readable record is an internal error and is not skipped, unlike a
        // file entry without a path in file_lines.
        if (!catalogue_record_get(chapter, FIELD_RECORD, bytes, kChapterInfoSize)) NUX_INTERNAL();
        const ChapterInfo info = chapter_info_unpack(bytes);
        out.line(false, kMsgChapter, static_cast<long>(number));
        out.time(kMsgCreated, info.created);
        out.time(kMsgModified, info.modified);
        out.line(true, kMsgFlags, static_cast<unsigned long>(info.flags));
        out.comment(chapter);
    }
}

void file_lines(Writer& out, dbnode catalogue) {
    entries_walk(catalogue, kFirstFileBlock, kLastFileBlock, [&](dbnode, dbnode entry, int) {
        // Entries without a path attribute are passed over, and the walk goes on with the next
        // one.
        if (!dbex_has_attr(entry, FIELD_PATH)) return;
        ScopeGuard scope;
        uint8_t record[kFileRecordSize];
        entry_record(entry, record);
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined. High 1 and low 5 give 4294967301.
        const uint64_t size = uint64_t{record_get32(record, FREC_SIZE_HIGH)} << 32 |
                              record_get32(record, FREC_SIZE_LOW);
        out.line(false, kMsgFile, name_for_display(entry_native_path(entry)));
        out.time(kMsgCreated, record + FREC_CREATED);
        out.time(kMsgModified, record + FREC_MODIFIED);
        out.time(kMsgLastAccess, record + FREC_ACCESSED);
        out.line(true, kMsgSize, static_cast<unsigned long>(size));
        out.line(true, kMsgChaptersRange,
                 static_cast<unsigned long>(record_get32(record, FREC_FIRST_CHAPTER)),
                 static_cast<unsigned long>(record_get32(record, FREC_LAST_CHAPTER)));
        out.line(true, kMsgAttributes,
                 static_cast<unsigned long>(record_get32(record, FREC_ATTRIBUTES)));
        out.comment(entry);
    });
}

}  // namespace

// The limit counts input bytes, so the escaped result can be longer than kCommentMax, and a
// shortened comment still gets its closing quote. The three bytes a, quote and line feed come out
// as "a\"\n" with the outer quotes included.
char* tech_list_quote(const char* bytes, int length) {
    if (length > kCommentMax) length = kCommentMax;
    std::string text = "\"";
    for (int i = 0; i < length; ++i) {
        // Without the unsigned type, bytes from 0x80 up could be negative, pass the test below
        // 0x20 and be escaped; they are meant to go through unchanged.
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        switch (byte) {
            case '"':
                text += "\\\"";
                break;
            case '\\':
                text += "\\\\";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\b':
                text += "\\b";
                break;
            default:
                if (byte < 0x20) {
                    // Three octal digits, padded with zeros, so a digit that follows in the
                    // comment cannot be read as part of the escape. Byte 27 becomes \033, and a
                    // zero byte becomes \000, which keeps it from ending the C string that
                    // text_dup copies.
                    text += '\\';
                    text += static_cast<char>('0' + (byte >> 6));
                    text += static_cast<char>('0' + ((byte >> 3) & 7));
                    text += static_cast<char>('0' + (byte & 7));
                } else {
                    text += static_cast<char>(byte);
                }
        }
    }
    text += '"';
    return text_dup(text.c_str());
}

void tech_list_run() {
    list_archive_name();
    // The argument checks come before the archive is opened and before the Writer creates its
    // file, so a refused command leaves no listing behind.
    if (cmdln_count(ArgList::files) > 1) refuse(kMsgTooManyArguments);
    if (cmdln_count(ArgList::exclusions) > 0) refuse(kMsgNoExclusions);
    if (cmdln_count(ArgList::files) == 0) refuse(kMsgWrongParameter, "");
    Archive archive;
    list_open(&archive);
    list_write_arguments();
    ScopeGuard scope;
    {
        // The listing file is created once the archive is open. The block ends the Writer's life
        // before archive_close, and its three parts need the catalogue, which belongs to the open
        // archive.
        Writer out(cmdln_item(ArgList::files, 0));
        archive_lines(out, archive.catalogue);
        chapter_lines(out, archive.catalogue);
        file_lines(out, archive.catalogue);
        out.close();
    }
    archive_close(&archive);
}
