/*
 * Chooses the cipher provider and passes requests to it: either a built-in method or a module
 * loaded at run time. cipher_select picks the provider, cipher_set_key gives it a slot's key, and
 * the block calls then transform data in place through block(), which checks what the provider
 * reports. The state g holds the choice until cipher_reset. Failures do not return to the caller:
 * they record an error and unwind.
 */
#include "protect/cipher_dispatch.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/config.h"
#include "engine/framing.h"
#include "platform/file_io.h"
#include "platform/install_dirs.h"
#include "platform/module_loader.h"
#include "protect/builtin_cipher.h"
#include "runtime/environment.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/md5.h"
#include "runtime/messages.h"

namespace {

constexpr int kMsgLoadFailed = 1070;
constexpr int kMsgCipherError = 1071;
constexpr int kMsgMethodMissing = 1072;
constexpr int kMsgNonstandardModule = 1505;
constexpr char kDefaultKeyword[] = "DefaultAccessProtection";
constexpr char kModuleName[] = "nux_c.so";

struct State {
    int builtin = kBuiltinAuthentication;  // -1: the module's method
    void* module = nullptr;
    CipherEntryPoint entry = nullptr;
};
// The expected digest is kept outside this state, so cipher_reset does not forget it.
State g;
const uint8_t* g_expected_digest = nullptr;  // set once, before start-up

// Warns when the module file is not the one built with this program.
void compare_module_digest(const char* path) {
    // Without an expected digest the comparison is skipped and no warning appears.
    if (g_expected_digest == nullptr) return;
    FILE* file = fopen(path, "rb");
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    bool read_all = file != nullptr;
    if (file != nullptr) {
        unsigned char chunk[16384];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
            crypto_hash_sha256_update(&state, chunk, got);
        read_all = ferror(file) == 0;
        fclose(file);
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    // A file that cannot be opened or read to its end gets the same warning as one with another
    // digest.
    if (!read_all || memcmp(digest, g_expected_digest, sizeof digest) != 0)
        msg_warning(kMsgNonstandardModule);
}

std::string normalized(const char* name) {
    std::string out;
    while (*name == ' ') ++name;
    for (; *name != 0; ++name) {
        // Drops a space that follows a space, so "  My  Cipher" becomes "my cipher" and names
        // compare without regard to case or extra spaces.
        if (*name == ' ' && !out.empty() && out.back() == ' ') continue;
        char c = *name;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out += c;
    }
    return out;
}

[[noreturn]] void fail(int id, const char* a = nullptr, const char* b = nullptr) {
    // The error must be recorded before the unwinding starts, since nothing after frame_raise
    // runs.
    error_set(0, -1, id, a, b);
    frame_raise(UNWIND_ERROR);
}

void load_module() {
    // A module stays loaded until cipher_reset, even while a built-in method is selected, so
    // choosing it again costs nothing.
    if (g.entry != nullptr) return;
    char path[4096];
    cipher_module_path(path, sizeof path);
    // Must come before loading, because dlopen already runs the library's initializers.
    if (!plat_module_trusted(path)) fail(kMsgLoadFailed, path);
    void* handle = plat_module_load(path);
    if (handle == nullptr) fail(kMsgLoadFailed, path);
    void* entry = plat_module_symbol(handle, "EntryPoint");
    if (entry == nullptr) {
        // Released first, since fail does not return.
        plat_module_free(handle);
        fail(kMsgLoadFailed, path);
    }
    // Stored only after every step that can fail, so a failed load leaves g as it was.
    g.module = handle;
    g.entry = reinterpret_cast<CipherEntryPoint>(entry);
    compare_module_digest(path);
}

// Sends a request to the selected provider; returns its result code.
int send(CipherRequest* r) {
    NUX_CHECK(r->slot <= 1);
    if (g.builtin >= 0) {
        builtin_request(g.builtin, r);
    } else {
        NUX_CHECK(g.entry != nullptr);
        // A module that leaves the field untouched thus counts as having failed.
        r->result_code = -1;
        g.entry(r);
    }
    return r->result_code;
}

[[noreturn]] void cipher_error(int code, bool reading) {
    error_set(0, -1, kMsgCipherError, code);
    // While reading, a provider's failure is raised as damaged data; elsewhere it is an ordinary
    // error.
    frame_raise(reading ? UNWIND_DAMAGED : UNWIND_ERROR);
}

uint32_t block(uint32_t operation, int slot, uint32_t flags, uint8_t* buffer, uint32_t capacity,
               uint32_t length) {
    NUX_CHECK(slot == 0 || slot == 1);
    NUX_CHECK(length <= capacity);
    CipherRequest r{};
    r.operation = operation;
    r.slot = static_cast<uint32_t>(slot);
    r.capacity = capacity;
    r.length = length;
    r.flags = flags;
    r.buffer = buffer;
    const bool reading = operation == CIPHER_DECIPHER;
    if (!reading) {
        // Only the last block of a stream may end off the cipher's block size.
        NUX_CHECK((flags & CIPHER_LAST) != 0 || length % 8 == 0);
        // The nonce mixes the MD5 digest of the data with random numbers; the sums wrap at 32
        // bits. Equal data therefore still gets another nonce when the random numbers differ. The
        // built-in methods do not read it.
        if ((flags & CIPHER_FIRST) != 0 && (flags & CIPHER_NO_NONCE) == 0) {
            uint32_t d[4];
            uint8_t digest[kMd5DigestSize];
            md5_digest(buffer, length, digest);
            memcpy(d, digest, sizeof d);
            uint32_t r1 = 0;
            const uint32_t r0 = random_value(&r1);
            r.nonce_low = d[0] + d[2] + r0;
            r.nonce_high = d[1] + d[3] + r1;
        }
    }
    const int code = send(&r);
    if (code < 0) cipher_error(code, reading);
    // A provider must not claim more bytes than the buffer holds, nor more
    // plain bytes than it was given.
    if (r.result_length > capacity || (reading && r.result_length > length))
        cipher_error(-1, reading);
    // Enciphering may add bytes up to a limit but must not return none, so an empty block passes
    // only when the provider adds something, such as the built-in trailer on a first block.
    if (!reading && (r.result_length > length + kCipherGrowthMax || r.result_length == 0))
        cipher_error(-1, reading);
    return r.result_length;
}

}  // namespace

bool cipher_names_equal(const char* a, const char* b) {
    return normalized(a) == normalized(b);
}

void cipher_module_path(char* buffer, int size) {
    const std::string exe_dir = plat_executable_dir();
    const std::string beside = (exe_dir.empty() ? std::string(".") : exe_dir) + "/" + kModuleName;
    // The place beside the executable wins. If the module is found nowhere, this path stays, and
    // it is the one named in the load error. When the executable's directory is unknown it starts
    // with ".", which plat_module_trusted refuses as not absolute.
    std::string chosen = beside;
    if (!plat_path_exists(beside.c_str())) {
        for (const std::string& dir : plat_install_dirs(InstallDir::library)) {
            const std::string installed = dir + "/" + kModuleName;
            if (plat_path_exists(installed.c_str())) {
                chosen = installed;
                break;
            }
        }
    }
    snprintf(buffer, static_cast<size_t>(size), "%s", chosen.c_str());
}

void cipher_select(const char* name) {
    // With no name given, the configured default applies, and without that "Authentication".
    if (name == nullptr) {
        name = cfg_value(kDefaultKeyword);
        if (name == nullptr) name = kBuiltinNames[kBuiltinAuthentication];
    }
    for (int i = 0; i < 2; ++i) {
        if (cipher_names_equal(name, kBuiltinNames[i])) {
            g.builtin = i;
            return;
        }
    }
    char current[kCipherNameSize] = {};
    // The limit leaves room for the terminator, which the copy below relies on.
    if (strlen(name) >= kCipherNameSize) {
        // The protection record keeps 15 characters: a longer name is never cut.
        cipher_current_name(current);
        fail(kMsgMethodMissing, name, current);
    }
    // Loaded before the selection changes, so a failed load leaves the earlier method in force.
    load_module();
    g.builtin = -1;
    // The request needs a writable buffer, so the module gets a zero-filled copy and not the
    // caller's text.
    char request_name[kCipherNameSize] = {};
    memcpy(request_name, name, strlen(name));
    CipherRequest r{};
    r.operation = CIPHER_SELECT;
    r.capacity = kCipherNameSize;
    r.length = static_cast<uint32_t>(strlen(name));
    r.buffer = reinterpret_cast<uint8_t*>(request_name);
    send(&r);  // a refusal shows in the name reported next
    cipher_current_name(current);
    // The module has accepted the method only if it now reports the requested name.
    if (!cipher_names_equal(current, name)) fail(kMsgMethodMissing, name, current);
}

void cipher_current_name(char name[kCipherNameSize]) {
    uint8_t buffer[kCipherNameSize] = {};
    CipherRequest r{};
    r.operation = CIPHER_NAME;
    r.capacity = kCipherNameSize;
    r.buffer = buffer;
    if (g.builtin < 0 && g.entry == nullptr) {
        name[0] = 0;
        return;
    }
    if (send(&r) < 0) cipher_error(r.result_code, false);
    buffer[kCipherNameSize - 1] = 0;  // whatever the module wrote, it ends here
    memcpy(name, buffer, kCipherNameSize);
}

bool cipher_builtin() {
    return g.builtin >= 0;
}

void cipher_set_key(int slot, const uint8_t key[kKeySize]) {
    NUX_CHECK(slot == 0 || slot == 1);
    char hex[2 * kKeySize + 1];
    // Providers take the key as hex text: 16 key bytes give a length of 32, with a capacity of 33
    // for the terminator.
    key_to_hex(key, hex);
    CipherRequest r{};
    r.operation = CIPHER_SET_PASSWORD;
    r.slot = static_cast<uint32_t>(slot);
    r.capacity = sizeof hex;
    r.length = 2 * kKeySize;
    r.buffer = reinterpret_cast<uint8_t*>(hex);
    const int code = send(&r);
    // Wiped before the result is looked at, because cipher_error does not return and would leave
    // the key on the stack.
    sodium_memzero(hex, sizeof hex);
    if (code < 0) cipher_error(code, false);
}

uint32_t cipher_encipher(int slot, uint32_t flags, uint8_t* buffer, uint32_t capacity,
                         uint32_t length) {
    return block(CIPHER_ENCIPHER, slot, flags, buffer, capacity, length);
}

uint32_t cipher_decipher(int slot, uint32_t flags, uint8_t* buffer, uint32_t capacity,
                         uint32_t length) {
    return block(CIPHER_DECIPHER, slot, flags, buffer, capacity, length);
}

void cipher_reset() {
    builtin_reset();
    // The selection leaves the module before it is unloaded, and clearing g afterwards drops the
    // entry address that is no longer valid.
    g.builtin = kBuiltinAuthentication;
    if (g.module != nullptr) plat_module_free(g.module);
    g = State{};
}

void cipher_module_expect(const uint8_t digest[32]) {
    // Only the pointer is kept, so the 32 bytes must stay in place for as long as a module may be
    // loaded.
    g_expected_digest = digest;
}

int eload_init() {
    // Starting and ending do the same, so a run begins with "Authentication" selected and no keys
    // left from before.
    cipher_reset();
    return 0;
}

int eload_done() {
    cipher_reset();
    return 0;
}

// The framing layer's cipher slot.
uint32_t exen_block_encipher(int slot, uint8_t* buffer, uint32_t capacity, uint32_t length,
                             bool first, bool last) {
    // CIPHER_NO_NONCE is not passed from here, so a first block from the framing layer gets a
    // nonce, and with a built-in method its trailer.
    return cipher_encipher(slot, (first ? CIPHER_FIRST : 0u) | (last ? CIPHER_LAST : 0u), buffer,
                           capacity, length);
}

uint32_t exen_block_decipher(int slot, uint8_t* buffer, uint32_t capacity, uint32_t length,
                             bool first, bool last) {
    return cipher_decipher(slot, (first ? CIPHER_FIRST : 0u) | (last ? CIPHER_LAST : 0u), buffer,
                           capacity, length);
}
