/*
 * Keeps open error frames as a stack of tokens in a fixed array; closing and raising both pop one,
 * so a raised frame must not also be closed.
 */
#include "runtime/frame.h"

#include "runtime/errors.h"

namespace {

struct FrameSlot {
    uint32_t token;
    const uint32_t* owner;
};

FrameSlot g_slots[kFrameSlots];
int g_top = 0;  // index of the next free slot, modulo kFrameSlots
int g_open = 0;
uint32_t g_last_token = 0;
int g_code = UNWIND_NONE;

}  // namespace

uint32_t frame_token_new() {
    // Skips 0 when the counter wraps, since frame_open rejects it.
    if (++g_last_token == 0) ++g_last_token;
    return g_last_token;
}

void frame_open(uint32_t token, const uint32_t* owner) {
    if (token == 0 || g_open >= kFrameSlots - 1) NUX_INTERNAL();
    g_slots[g_top] = FrameSlot{token, owner};
    g_top = (g_top + 1) % kFrameSlots;
    ++g_open;
}

static FrameSlot frame_pop() {
    if (g_open == 0) NUX_INTERNAL();
    g_top = (g_top + kFrameSlots - 1) % kFrameSlots;
    --g_open;
    return g_slots[g_top];
}

void frame_close(uint32_t token) {
    if (frame_pop().token != token) NUX_INTERNAL();
    g_code = UNWIND_NONE;
}

void frame_raise(int code) {
    // The code outlives the throw: frame_guard returns it after catching, and the next frame_close
    // clears it.
    g_code = code;
    throw FrameUnwind{frame_pop().token};
}

int frame_code() { return g_code; }

int frame_depth() { return g_open; }
