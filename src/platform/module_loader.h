// Loading a shared library by absolute path, after checking that nobody but
// root or the running user can have put or changed it.
#pragma once

// True when `path` is absolute, names a regular file, and the file and its
// directory are owned by root or the running user and are not writable by
// group or others.
bool plat_module_trusted(const char* path);
// The library's handle, or nullptr when it cannot be loaded.
void* plat_module_load(const char* path);
// The address of `symbol`, or nullptr.
void* plat_module_symbol(void* handle, const char* symbol);
void plat_module_free(void* handle);
