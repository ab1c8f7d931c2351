// Message look-up by id, message output, and the C library error texts.
#include "runtime/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "memory/heap.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/guard.h"
#include "runtime/lifecycle.h"
#include "runtime/message_table.h"

namespace {

constexpr int kCacheSize = 64;  // served by the low six bits of an id

// The look-up cache (row indexes, -1 empty) with a guard block right behind it.
struct LookupCache {
    int32_t index[kCacheSize];
    uint8_t guard[16];
};

constexpr LookupCache empty_cache() {
    LookupCache cache{};
    for (int32_t& entry : cache.index) entry = -1;
    return cache;
}

LookupCache g_cache = empty_cache();
bool g_started = false;
MessageBeforePrint g_before_print = nullptr;

struct ErrnoText {
    int value;
    int id;
};

// C library error values with their texts; ends with a negative value.
const ErrnoText kErrnoTexts[] = {
    {0, 3500},     {ENOENT, 3501}, {E2BIG, 3502},   {ENOEXEC, 3503},
    {EBADF, 3504}, {ENOMEM, 3505}, {EACCES, 3506},  {EEXIST, 3507},
    {EXDEV, 3508}, {EINVAL, 3509}, {EMFILE, 3510},  {ENOSPC, 3511},
    {EDOM, 3512},  {ERANGE, 3513}, {EDEADLK, 3514}, {-1, -1},
};

int find_row(int id) {
    for (int i = 0; i < kMessageRowCount; ++i)
        if (kMessageRows[i].id == id) return i;
    NUX_INTERNAL();
}

// Formats into a block from the general heap that starts at 80 bytes and
// doubles until the text fits. The caller frees it with bmem_free.
char* format_block(const char* format, va_list args) {
    for (size_t size = 80;; size *= 2) {
        char* block = static_cast<char*>(bmem_alloc_or_fail(size));
        va_list copy;
        va_copy(copy, args);
        const int length = vsnprintf(block, size, format, copy);
        va_end(copy);
        if (length < 0) NUX_INTERNAL();  // a format the C library cannot print
        if (static_cast<size_t>(length) < size) return block;
        bmem_free(block);
    }
}

char* format_block_of(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* block = format_block(format, args);
    va_end(args);
    return block;
}

}  // namespace

const char* msg_text(int id) {
    const int k = id & (kCacheSize - 1);
    const int32_t cached = g_cache.index[k];
    if (cached >= 0 && cached < kMessageRowCount && kMessageRows[cached].id == id)
        return kMessageRows[cached].text;
    const int found = find_row(id);
    g_cache.index[k] = found;
    return kMessageRows[found].text;
}

int msg_number(int id) {
    return kMessageRows[find_row(id)].number;
}

void msg_set_before_print(MessageBeforePrint hook) {
    g_before_print = hook;
}

void msg_end_progress() {
    if (g_before_print != nullptr) g_before_print();
}

void msg_print(int id, ...) {
    if (g_before_print != nullptr) g_before_print();
    va_list args;
    va_start(args, id);
    char* text = format_block(msg_text(id), args);
    va_end(args);
    out_text(text);
    bmem_free(text);
}

void msg_warning(int id, ...) {
    if (g_before_print != nullptr) g_before_print();
    va_list args;
    va_start(args, id);
    char* text = format_block(msg_text(id), args);
    va_end(args);
    char* report = format_block_of(msg_text(1501), static_cast<long>(msg_number(id)), text);
    bmem_free(text);
    out_text(report);
    bmem_free(report);
}

int msg_errno_id(int errno_value) {
    for (const ErrnoText* row = kErrnoTexts; row->value >= 0; ++row)
        if (row->value == errno_value) return row->id;
    return -1;
}

void msg_check_unique(const MessageRow* rows, int count) {
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (rows[i].id == rows[j].id) NUX_INTERNAL();
}

int strres_init() {
    MODULE_ENTER(g_started);
    msg_check_unique(kMessageRows, kMessageRowCount);
    for (int32_t& entry : g_cache.index) entry = -1;
    guard_fill(g_cache.guard, sizeof g_cache.guard);
    return 0;
}

int strres_done() {
    if (!g_started) return 0;
    GUARD_CHECK(g_cache.guard);
    g_started = false;
    return 0;
}
