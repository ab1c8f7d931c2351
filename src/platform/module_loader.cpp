/*
 * Checks owner and mode of a shared library and its directory, and wraps the dl calls.
 * plat_module_load does not check by itself, so callers must ask plat_module_trusted first.
 */
#include "platform/module_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

bool owned_and_closed(const struct stat& st) {
    const bool owner_ok = st.st_uid == 0 || st.st_uid == geteuid();
    return owner_ok && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool plat_module_trusted(const char* path) {
    if (path == nullptr || path[0] != '/') return false;
    struct stat st;
    // lstat does not follow links, so a path that ends in a symbolic link is refused.
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || !owned_and_closed(st)) return false;
    const char* slash = strrchr(path, '/');
    // For "/x.so" the directory is "/" itself, one character long.
    const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    char dir[4096];
    if (length >= sizeof dir) return false;
    memcpy(dir, path, length);
    dir[length] = 0;
    struct stat dst;
    return stat(dir, &dst) == 0 && S_ISDIR(dst.st_mode) && owned_and_closed(dst);
}

void* plat_module_load(const char* path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* plat_module_symbol(void* handle, const char* symbol) {
    return dlsym(handle, symbol);
}

void plat_module_free(void* handle) {
    if (handle != nullptr) dlclose(handle);
}
