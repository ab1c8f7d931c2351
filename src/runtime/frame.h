// Error frames: how a fatal error travels back to the code that owns its cleanup.
//
// A frame owner takes a token, pushes a frame and runs its body. `frame_raise`
// sets the unwinding code, pops the top frame and unwinds to its owner (as a
// C++ exception carrying the popped frame's token). Only the owners listed in
// ARCHITECTURE.md catch it; everything else lets errors travel to the entry.
#pragma once

#include <cstdint>

enum UnwindCode : int {
    UNWIND_NONE = 0,
    UNWIND_MEMORY = 1,   // 1011 / 1012 from the heaps
    UNWIND_FILE = 2,     // a file or stream operation failed
    UNWIND_ERROR = 3,    // every other fatal error, a failing module init
    UNWIND_VIRTUAL = 4,  // 1019, virtual memory exhausted
    UNWIND_DAMAGED = 5,  // damaged compressed data or headers
    UNWIND_BREAK = 6,    // Ctrl+C
};

inline constexpr int kFrameSlots = 32;

// What frame_raise throws; carries the token of the frame it popped.
struct FrameUnwind {
    uint32_t token;
};

// A fresh frame token: counts up from 1 and never yields 0.
uint32_t frame_token_new();
// Pushes a frame for `token`, owned by the variable at `owner`.
void frame_open(uint32_t token, const uint32_t* owner);
// Pops the top frame, which must be `token`'s, and clears the unwinding code.
void frame_close(uint32_t token);
// Sets the unwinding code, pops the top frame and unwinds to its owner.
[[noreturn]] void frame_raise(int code);
// The unwinding code; 0 while no error travels.
int frame_code();
// Number of frames open now.
int frame_depth();

[[noreturn]] void error_internal(const char* source, int line);

// Runs `body` inside a new frame. Returns 0 when the body ends normally (the
// frame is closed), otherwise the unwinding code that reached this frame. A
// delivered token that is not this frame's is a wrong program flow.
template <class Body>
int frame_guard(const char* source, int line, Body&& body) {
    const uint32_t token = frame_token_new();
    frame_open(token, &token);
    try {
        body();
    } catch (const FrameUnwind& unwind) {
        if (unwind.token != token) error_internal(source, line);
        return frame_code();
    }
    frame_close(token);
    return 0;
}

#define FRAME_GUARD(body) frame_guard(__FILE__, __LINE__, body)
