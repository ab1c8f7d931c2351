// Temporary-string scopes: string functions return blocks owned by the
// innermost scope; closing a scope frees all but the blocks it is told to keep.
//
// Blocks come from the table heap; a block kept past its scope belongs to the
// caller, who frees it with bmem_table_free or adopts it into an outer scope.
#pragma once

#include <cstddef>
#include <initializer_list>

inline constexpr int kScopeSlots = 128;

// Pushes a new innermost scope; running out of slots is an internal error.
void scope_open();
// A zero-filled block from the table heap (1011 when it is full); with `track`
// it belongs to the innermost scope, which must exist.
void* scope_alloc(size_t size, bool track);
// Hands an existing table-heap block to the innermost scope; nullptr does nothing.
void scope_adopt(void* block);
// Frees the block now; slots that still hold it get the shared empty string.
void scope_release(void* block);
// Frees every block of the innermost scope except `kept` (nullptr entries are
// skipped) and pops the scope. A kept block must belong to this scope.
void scope_close(std::initializer_list<const void*> kept = {});
// The shared empty string, never freed.
char* scope_empty_string();
// Slots in use (scope markers and blocks), for checks by frame owners and tests.
int scope_used();

// Opens a scope for the lifetime of the object and closes it when it ends.
class ScopeGuard {
  public:
    ScopeGuard() { scope_open(); }
    ~ScopeGuard() { scope_close(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
};

int common_init();
int common_done();
