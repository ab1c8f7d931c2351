// Temporary-string scopes: string functions return blocks owned by the
// innermost scope; closing a scope frees all but the blocks it is told to keep.
#pragma once

#include <cstddef>
#include <initializer_list>

inline constexpr int kScopeSlots = 128;

void scope_open();
void* scope_alloc(size_t size, bool track);
void scope_adopt(void* block);
void scope_release(void* block);
void scope_close(std::initializer_list<const void*> kept = {});
// The shared empty string, never freed.
char* scope_empty_string();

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
