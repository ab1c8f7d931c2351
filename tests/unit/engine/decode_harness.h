// Runs the decoder on a stream and records what the consumer receives.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/decoder.h"
#include "engine/window.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/lifecycle.h"
#include "started_modules.h"

// What the consumer saw: data bytes with event codes written in as "{xxxx}",
// and the length of every data run.
struct Received {
    std::string trace;
    std::vector<uint32_t> runs;
};

inline void receive(void* context, const uint8_t* data, uint32_t count, uint16_t code) {
    auto* r = static_cast<Received*>(context);
    if (data == nullptr) {
        EXPECT_EQ(count, 0u);
        char text[8];
        snprintf(text, sizeof text, "{%04x}", code);
        r->trace += text;
        return;
    }
    EXPECT_EQ(code, 0);
    EXPECT_GT(count, 0u);
    r->runs.push_back(count);
    r->trace.append(reinterpret_cast<const char*>(data), count);
}

struct DecodeOptions {
    const uint8_t* dictionary = nullptr;
    size_t piece = SIZE_MAX;  // bytes per dec_feed call
    std::vector<uint8_t> primer;
    std::vector<uint16_t> primer_events;  // fed after the primer bytes
};

struct DecodeResult {
    int unwind = 0;  // 0, or the unwinding code that stopped the decoding
    int message = 0;
    int exit_code = 0;
    uint64_t consumed = 0;
    Received got;
};

// Opens (the open must succeed), feeds and closes; an error unwinds to here
// and the decoder is then closed with the abandon flag.
inline DecodeResult decode(const std::vector<uint8_t>& stream, const DecodeOptions& o = {}) {
    DecodeResult r;
    const int opened = dec_open(stream.data(), static_cast<uint32_t>(stream.size()), o.dictionary,
                                receive, &r.got);
    EXPECT_EQ(opened, 0);
    if (opened != 0) return r;
    auto body = [&] {
        if (!o.primer.empty()) dec_primer(o.primer.data(), static_cast<uint32_t>(o.primer.size()));
        for (uint16_t code : o.primer_events) dec_primer_event(code);
        for (size_t at = 0; at < stream.size(); at += o.piece) {
            const size_t n = std::min(o.piece, stream.size() - at);
            dec_feed(stream.data() + at, static_cast<uint32_t>(n));
        }
        r.consumed = dec_close(false);
    };
    r.unwind = FRAME_GUARD(body);
    if (r.unwind != 0) {
        r.message = error_pending_id();
        r.exit_code = error_pending_exit_code();
        error_pending_clear();
        dec_close(true);
    }
    EXPECT_FALSE(dec_is_open());
    return r;
}

#define EXPECT_DAMAGED(result)                \
    do {                                      \
        const DecodeResult& r_ = (result);    \
        EXPECT_EQ(r_.unwind, UNWIND_DAMAGED); \
        EXPECT_EQ(r_.message, 1020);          \
        EXPECT_EQ(r_.exit_code, 2);           \
    } while (0)

class DecoderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    void TearDown() override { win_debug_limits(0, false); }
};
