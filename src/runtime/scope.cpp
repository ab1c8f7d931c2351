#include "runtime/scope.h"

#include <cstdint>

#include "memory/heap.h"
#include "runtime/errors.h"
#include "runtime/guard.h"
#include "runtime/lifecycle.h"

namespace {

// A slot holding nullptr marks the start of a scope; blocks are never null.
constexpr void* kMarker = nullptr;

// The guard follows the slots so that an overrun of the stack damages it.
struct ScopeStack {
    void* slots[kScopeSlots];
    uint8_t guard[16];
};

bool g_started = false;
ScopeStack g_stack;
int g_used = 0;
char* g_empty = nullptr;

void push(void* slot) {
    if (g_used >= kScopeSlots) NUX_INTERNAL();
    g_stack.slots[g_used++] = slot;
}

// Index of the innermost marker; no open scope is an internal error.
int innermost_marker() {
    for (int i = g_used - 1; i >= 0; --i)
        if (g_stack.slots[i] == kMarker) return i;
    NUX_INTERNAL();
}

// Takes `block` out of the slots above `marker`; false when it is not there.
bool take_out(int marker, const void* block) {
    bool found = false;
    for (int i = marker + 1; i < g_used; ++i) {
        if (g_stack.slots[i] != block) continue;
        g_stack.slots[i] = g_empty;
        found = true;
    }
    return found;
}

}  // namespace

void scope_open() {
    push(kMarker);
}

void* scope_alloc(size_t size, bool track) {
    if (track) {
        innermost_marker();
        if (g_used >= kScopeSlots) NUX_INTERNAL();
    }
    void* block = bmem_table_alloc_or_fail(size);
    if (track) push(block);
    return block;
}

void scope_adopt(void* block) {
    if (block == nullptr) return;
    innermost_marker();
    push(block);
}

void scope_release(void* block) {
    if (block == nullptr || block == g_empty) return;
    for (int i = 0; i < g_used; ++i)
        if (g_stack.slots[i] == block) g_stack.slots[i] = g_empty;
    bmem_table_free(block);
}

void scope_close(std::initializer_list<const void*> kept) {
    const int marker = innermost_marker();
    for (const void* block : kept)
        if (block != nullptr && !take_out(marker, block)) NUX_INTERNAL();
    for (int i = g_used - 1; i > marker; --i)
        if (g_stack.slots[i] != g_empty) bmem_table_free(g_stack.slots[i]);
    g_used = marker;
}

char* scope_empty_string() {
    return g_empty;
}

int scope_used() {
    return g_used;
}

int common_init() {
    MODULE_ENTER(g_started);
    g_empty = static_cast<char*>(bmem_table_alloc_or_fail(1));
    g_used = 0;
    guard_fill(g_stack.guard, sizeof g_stack.guard);
    return 0;
}

int common_done() {
    if (!g_started) return 0;
    GUARD_CHECK(g_stack.guard);
    bmem_table_free(g_empty);
    g_empty = nullptr;
    g_started = false;
    return 0;
}
