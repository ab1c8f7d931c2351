/*
 * Ties an archive to a password through a record in its archive-info node: the method name, a
 * random salt and a digest that only the right key reproduces. Opening, creating and changing an
 * archive each select a method, hand the derived key to a cipher slot and check the digest before
 * exen_cipher_select is given that slot. Slot 0 serves the archive's own key and slot 1 the new
 * key of a changed copy. The key of -g is kept in g until protection_reset, and errors leave
 * through frame_raise rather than a return value.
 */
#include "protect/protection.h"

#include <sodium.h>

#include <cstring>

#include "archive/catalogue.h"
#include "cli/options.h"
#include "engine/framing.h"
#include "protect/builtin_cipher.h"
#include "protect/cipher_dispatch.h"
#include "protect/key.h"
#include "protect/recipher.h"
#include "runtime/console.h"
#include "runtime/environment.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/lifecycle.h"
#include "runtime/md5.h"
#include "runtime/messages.h"

namespace {

constexpr int kMsgCipherError = 1071;
constexpr int kMsgWrongPassword = 1073;
constexpr int kMsgNoMatch = 1074;
constexpr int kMsgBadCharacter = 1075;
constexpr int kMsgTooShort = 1076;
constexpr int kMsgTooLong = 1077;
constexpr int kMsgNeedsPassword = 1079;
constexpr int kMsgMethodFixed = 1095;
constexpr int kMsgObsoleteMethod = 1096;
constexpr int kMsgNotRequired = 1504;
constexpr int kMsgHeaderDamaged = 1064;
constexpr int kMsgProtected = 2194;
constexpr int kMsgEncrypted = 2195;
constexpr int kPromptNew = 2524;
constexpr int kPromptVerify = 2525;
constexpr int kPromptPassword = 2526;
constexpr int kPromptNewPassword = 2527;

constexpr int kNameSize = 16;
constexpr int kSaltOffset = 16;
constexpr int kCheckOffset = 32;
constexpr int kLineSize = 383;  // an answer holds at most 382 characters

// Test data: 128 blocks of 512 bytes from a lagged generator over 23 words.
constexpr int kTestBlocks = 128;
constexpr uint32_t kTestBlockSize = 512;
constexpr uint32_t kTestBufferSize = 1024;
constexpr uint32_t kSeedWords[23] = {
    0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89,
    0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C, 0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917,
    0x9216D5D9, 0x8979FB1B, 0xD1310BA6, 0x98DFB5AC, 0x2FFD72DB, 0xD01ADFB7, 0xB8E1AFED};

// Each instance starts from the same words and cursors, so its output is identical on every run.
// Stored check digests depend on this sequence: changing a seed, a step or the formula would make
// the right password fail on existing archives.
struct TestGenerator {
    uint32_t words[23];
    int cursor[5] = {0, 0, 0, 0, 0};

    TestGenerator() { memcpy(words, kSeedWords, sizeof words); }

    // The cursors turn like an odometer: the first steps by 1 on each call, and the next moves
    // only when the one before it returns to 0. As 23 is prime, a cursor needs 23 moves to get
    // back to 0, so the second cursor first moves, to 2, at the end of call 23. The sum wraps
    // modulo 2^32, and only its upper 16 bits are returned.
    uint16_t next() {
        static constexpr int kSteps[5] = {1, 2, 3, 5, 7};
        const uint32_t value = words[cursor[0]] + (words[cursor[1]] ^ words[cursor[2]]) +
                               (words[cursor[3]] << 7 | words[cursor[4]] >> 25);
        words[cursor[0]] = value;
        for (int i = 0; i < 5; ++i) {
            cursor[i] = (cursor[i] + kSteps[i]) % 23;
            if (cursor[i] != 0) break;  // the next cursor moves when this one wraps
        }
        return static_cast<uint16_t>(value >> 16);
    }
};

struct State {
    bool key_ready = false;  // K of -g, made once per run
    uint8_t key[kKeySize] = {};
};
State g;

[[noreturn]] void fail(int id) {
    error_set(0, -1, id);
    frame_raise(UNWIND_ERROR);
}

[[noreturn]] void damaged_record() {
    error_set(0, -1, kMsgHeaderDamaged);
    frame_raise(UNWIND_DAMAGED);
}

// Sets the pending error when `password` breaks a rule; true then.
bool rules_broken(const char* password) {
    const size_t length = strlen(password);
    if (length < kPasswordMin) {
        error_set(0, -1, kMsgTooShort, kPasswordMin);
        return true;
    }
    if (length > kPasswordMax) {
        error_set(0, -1, kMsgTooLong, kPasswordMax);
        return true;
    }
    for (size_t i = 0; i < length; ++i) {
        // Going through unsigned char makes the message report a byte such as 0xE4 as 228 where
        // char is signed. Codes 32 to 127 pass, so non-ASCII text is refused.
        const unsigned c = static_cast<unsigned char>(password[i]);
        if (c < 32 || c > 127) {
            error_set(0, -1, kMsgBadCharacter, c);
            return true;
        }
    }
    return false;
}

// The password of a switch value ("?" asks, with verification when
// `verify_prompt` is set) turned into K; every copy of the text is wiped.
void obtain_key(const char* value, int prompt, int verify_prompt, uint8_t key[kKeySize]) {
    char line[kLineSize] = {};
    if (strcmp(value, "?") == 0) {
        in_line_hidden(msg_text(prompt), line, sizeof line);
        if (verify_prompt != 0) {
            char again[kLineSize] = {};
            in_line_hidden(msg_text(verify_prompt), again, sizeof again);
            const bool same = strcmp(line, again) == 0;
            sodium_memzero(again, sizeof again);
            if (!same) {
                sodium_memzero(line, sizeof line);
                fail(kMsgNoMatch);
            }
        }
    } else {
        // The line starts zeroed and its last byte is not written, so the copy stays terminated. A
        // value cut at 382 characters is still longer than 64 and is refused as too long.
        strncpy(line, value, sizeof line - 1);
    }
    const size_t length = strlen(line);
    if (rules_broken(line)) {
        // frame_raise does not come back here, so the text has to be wiped before it. rules_broken
        // has already set the pending error.
        sodium_memzero(line, sizeof line);
        frame_raise(UNWIND_ERROR);
    }
    const int derived = key_derive(line, length, key);
    sodium_memzero(line, sizeof line);
    if (derived < 0) {
        error_set(0, 8, 1012);
        frame_raise(UNWIND_MEMORY);
    }
}

// K of -g, asked for at most once per run; the switch text is wiped.
void password_key(int prompt, int verify_prompt) {
    if (g.key_ready) return;
    SwitchSettings& s = switch_settings();
    obtain_key(s.password.text, prompt, verify_prompt, g.key);
    sodium_memzero(s.password.text, sizeof s.password.text);
    s.password.text[0] = '?';  // stays given; a second archive of the run reuses K
    // Set only once obtain_key has returned: a refused password unwinds past this line, so an
    // unfinished key is not taken for a ready one.
    g.key_ready = true;
}

dbnode info_node(dbnode root) {
    return catalogue_node(root, kNodeArchiveInfo);
}

// Listings, and c without -jt, read no stream: they need the password only
// when the contents are hidden.
bool password_needed(dbnode root) {
    const int code = command_code();
    const bool lists = code == CMD_LIST || code == CMD_LIST_SHORT || code == CMD_LIST_TECH ||
                       code == CMD_LIST_CHAPTERS ||
                       (code == CMD_COMMENT && !switch_settings().test_temp);
    if (!lists) return true;
    return (catalogue_archive_info(root).flags & ARCHIVE_HIDDEN) != 0;
}

// Recomputes the digest from the record's salt and unwinds with the wrong-password error if it
// differs. The method must be selected and the key given to the slot beforehand.
void verify(int slot, const uint8_t* record) {
    uint8_t digest[16];
    protection_check_digest(slot, record + kSaltOffset, digest);
    if (sodium_memcmp(digest, record + kCheckOffset, sizeof digest) != 0) fail(kMsgWrongPassword);
}

// The method of a newly protected archive (or copy); never the obsolete one.
void select_new_method(const char* name) {
    // Selecting comes first so that the check works on the name the dispatch reports, which also
    // covers a null name that stands for the default.
    cipher_select(name);
    char current[kCipherNameSize];
    cipher_current_name(current);
    if (cipher_names_equal(current, kBuiltinNames[kBuiltinAuthentication])) {
        error_set(0, -1, kMsgObsoleteMethod, kBuiltinNames[kBuiltinAuthentication],
                  kBuiltinNames[kBuiltinAuthenticate]);
        frame_raise(UNWIND_ERROR);
    }
}

// A fresh record for the key in `slot`: the method, a new salt and the check
// digest, verified once.
void store_record(dbnode root, int slot) {
    uint8_t record[kProtectionRecordSize] = {};
    char name[kCipherNameSize];
    cipher_current_name(name);
    // The record starts zeroed and the name has at most 15 characters, so a zero remains within
    // its 16 bytes. protection_open refuses a record without that terminator.
    memcpy(record, name, strlen(name));
    uint32_t words[4];
    words[0] = random_value(&words[1]);
    words[2] = random_value(&words[3]);
    memcpy(record + kSaltOffset, words, sizeof words);
    protection_check_digest(slot, record + kSaltOffset, record + kCheckOffset);
    // This computes the digest a second time, so a cipher whose test output is not repeatable
    // fails here, before a record is stored that could not be matched later.
    verify(slot, record);
    db_set_attr(catalogue_node_make(root, kNodeArchiveInfo), FIELD_PROTECTION, record,
                sizeof record);
}

}  // namespace

bool protection_present(dbnode root) {
    // Only -2 counts as absent. Any other result means present, so a record that cannot be read
    // properly does not make the archive look plain.
    const dbnode info = info_node(root);
    return info != 0 && db_get_attr(info, FIELD_PROTECTION, nullptr, nullptr) != -2;
}

void protection_check_rules(const char* password) {
    if (rules_broken(password)) frame_raise(UNWIND_ERROR);
}

// Enciphers 128 * 512 = 65536 generated bytes as one stream and takes the MD5 of the result, then
// the MD5 of the salt followed by that first digest. The same key gives different stored digests
// under different salts.
void protection_check_digest(int slot, const uint8_t salt[16], uint8_t digest[16]) {
    TestGenerator generator;
    Md5 blocks;
    md5_start(&blocks);
    uint8_t buffer[kTestBufferSize];
    for (int b = 0; b < kTestBlocks; ++b) {
        for (uint32_t i = 0; i < kTestBlockSize; i += 2) {
            const uint16_t v = generator.next();
            // The low byte goes first explicitly, so 0x1234 is stored as 34 12 and the digest does
            // not depend on the machine's byte order.
            buffer[i] = static_cast<uint8_t>(v);
            buffer[i + 1] = static_cast<uint8_t>(v >> 8);
        }
        // Without this flag a nonce could change the output from call to call, and the digest
        // would not be reproducible.
        uint32_t flags = CIPHER_NO_NONCE;
        if (b == 0) flags |= CIPHER_FIRST;
        if (b == kTestBlocks - 1) flags |= CIPHER_LAST;
        const uint32_t length = cipher_encipher(slot, flags, buffer, sizeof buffer, kTestBlockSize);
        // A cipher may lengthen the block within the 1024-byte buffer, but just the first 512
        // bytes are hashed, so a shorter result cannot be used.
        if (length < kTestBlockSize) {
            error_set(0, -1, kMsgCipherError, -1);
            frame_raise(UNWIND_ERROR);
        }
        md5_update(&blocks, buffer, kTestBlockSize);
    }
    uint8_t test_digest[16];
    md5_finish(&blocks, test_digest);
    Md5 check;
    md5_start(&check);
    md5_update(&check, salt, 16);
    md5_update(&check, test_digest, sizeof test_digest);
    md5_finish(&check, digest);
}

void protection_open(dbnode root) {
    const SwitchSettings& s = switch_settings();
    const dbnode info = info_node(root);
    uint8_t record[kProtectionRecordSize];
    int length = sizeof record;
    const int found = info == 0 ? -2 : db_get_attr(info, FIELD_PROTECTION, record, &length);
    if (found == -2) {
        if (s.password.given) {
            msg_warning(kMsgNotRequired);
            exit_warning_set(1);
        }
        return;
    }
    // The name is passed on as a C string, so its terminator must lie within the first 16 bytes,
    // before the salt begins.
    if (found != 0 || length != kProtectionRecordSize || memchr(record, 0, kNameSize) == nullptr)
        damaged_record();
    if (!s.password.given) {
        if (!password_needed(root)) return;
        fail(kMsgNeedsPassword);
    }
    // The method comes from the record, not from a switch, and must be current before the key is
    // set and checked.
    cipher_select(reinterpret_cast<const char*>(record));
    // No second prompt is needed here, because a mistyped password is caught by verify below.
    password_key(kPromptPassword, 0);
    cipher_set_key(0, g.key);
    verify(0, record);
    exen_cipher_select(0);
}

void protection_create(dbnode root) {
    const SwitchSettings& s = switch_settings();
    password_key(kPromptNew, kPromptVerify);
    select_new_method(s.method_name.given ? s.method_name.text : nullptr);
    cipher_set_key(0, g.key);
    store_record(root, 0);
    exen_cipher_select(0);
}

const char* protection_label(dbnode) {
    return msg_text(cipher_builtin() ? kMsgProtected : kMsgEncrypted);
}

void protection_change(dbnode root) {
    const SwitchSettings& s = switch_settings();
    NUX_CHECK(s.new_password.given);
    const bool was_protected = protection_present(root);
    // Slot 0 counts as the old key only when exen_cipher_select(-1) reports it, as after a
    // protection_open that checked the password. For a plain archive the old slot is -1 and
    // nothing is deciphered.
    const int old_slot = was_protected && exen_cipher_select(-1) == 0 ? 0 : -1;
    const dbnode info = catalogue_node_make(root, kNodeArchiveInfo);
    if (s.new_password.text[0] == 0) {
        // No new password: the copy is written unprotected.
        db_set_attr(info, FIELD_PROTECTION, nullptr, 0);
        recipher_set(old_slot, -1);
        return;
    }
    // One selected method serves both slots, so the old and the new key of a protected archive
    // have to use the same one.
    if (was_protected && s.method_name.given) fail(kMsgMethodFixed);
    if (was_protected && old_slot < 0) fail(kMsgNeedsPassword);
    uint8_t key[kKeySize];
    obtain_key(s.new_password.text, kPromptNewPassword, kPromptVerify, key);
    // The wipe goes through switch_settings() because s is a const reference to the settings.
    sodium_memzero(switch_settings().new_password.text, sizeof s.new_password.text);
    if (!was_protected) select_new_method(s.method_name.given ? s.method_name.text : nullptr);
    cipher_set_key(1, key);
    sodium_memzero(key, sizeof key);
    // The new key sits in slot 1, which leaves slot 0 able to decipher the old blocks during the
    // copy.
    store_record(root, 1);
    recipher_set(old_slot, 1);
    exen_cipher_select(1);
}

void protection_reset() {
    // sodium_memzero is not optimised away as a plain clearing might be. key_ready becomes false
    // again, so the next password_key call has to obtain the key anew.
    sodium_memzero(&g, sizeof g);
    g = State{};
    cipher_reset();
}
