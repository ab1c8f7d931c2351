// The progress counter. Item amounts are shifted right by an even number of
// bits so that every amount and both totals stay within 100000, which keeps
// the percentage arithmetic within 32 bits and fixes how many decimals the
// percentage can honestly show.
#include "ui/progress.h"

#include <cstring>

#include "engine/engine.h"
#include "memory/heap.h"
#include "memory/record_db.h"
#include "memory/record_db_ext.h"
#include "runtime/errors.h"
#include "runtime/idle.h"
#include "runtime/lifecycle.h"
#include "ui/notify.h"

// Turns the byte counts of a job's items into one percentage for the whole job. The items are
// gathered in a temporary record set first; counter_start then picks one shift for all of them,
// fixes the totals and hooks counter_idle into the idle run. From there counter_step books an
// item's expected amounts as done when it ends, and the idle callback samples the engine in
// between. g_active holds the one running counter, so it has to be stopped or freed before another
// one starts.
struct Counter {
    uint16_t tag;
    dbnode items;  // children keyed by (number, name), attribute 0: the two amounts
    int shift;
    uint32_t total1, total2;
    uint32_t done1, done2;
    bool current;  // an item has begun and not ended
    uint32_t expected1, expected2;
    uint32_t running1, running2;
};

namespace {

constexpr int kAmountsAttr = 0;
constexpr int kMaxShift = 32;  // every amount is 0 after this
constexpr uint32_t kPercentFull = 10000;
constexpr uint32_t kScaleLimit = 30000;

bool g_started = false;
Counter* g_active = nullptr;
bool g_first_update = false;  // the next idle run may draw at once
uint32_t g_last_update = 0;
bool g_in_callback = false;

void check(const Counter* counter) {
    if (counter == nullptr || counter->tag != kCounterTag) NUX_INTERNAL();
}

int key_length(const char* name) {
    return name == nullptr ? 0 : -1;
}

struct Amounts {
    uint32_t a1 = 0;
    uint32_t a2 = 0;
};

Amounts read_amounts(dbnode item) {
    uint8_t bytes[8];
    dbex_attr_exact(item, kAmountsAttr, bytes, sizeof bytes);
    Amounts amounts;
    memcpy(&amounts.a1, bytes, 4);
    memcpy(&amounts.a2, bytes + 4, 4);
    return amounts;
}

void write_amounts(dbnode item, const Amounts& amounts) {
    uint8_t bytes[8];
    memcpy(bytes, &amounts.a1, 4);
    memcpy(bytes + 4, &amounts.a2, 4);
    db_set_attr(item, kAmountsAttr, bytes, sizeof bytes);
}

// Saturates instead of truncating, so a value too large for 32 bits reads as the largest one and
// does not wrap to a small one. A shift of 64 or more is caught because C++ leaves it undefined.
uint32_t shifted(uint64_t amount, int shift) {
    const uint64_t value = shift >= 64 ? 0 : amount >> shift;
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// True when every item's shifted amounts, and both running sums, stay within the scale.
bool shift_fits(const Counter* counter, int shift, uint32_t* total1, uint32_t* total2) {
    uint64_t sum1 = 0, sum2 = 0;
    bool fits = true;
    db_iter_start(counter->items);
    for (dbnode item = db_iter_next(counter->items); item != 0;
         item = db_iter_next(counter->items)) {
        if (!fits) continue;  // finish the walk, which ends the iteration
        const Amounts amounts = read_amounts(item);
        const uint32_t s1 = shifted(amounts.a1, shift);
        const uint32_t s2 = shifted(amounts.a2, shift);
        // Amounts are rounded down before they are summed. COUNTER_END adds up the same rounded
        // values, so the done sums can reach the totals exactly.
        sum1 += s1;
        sum2 += s2;
        if (s1 > kCounterScale || s2 > kCounterScale || sum1 > kCounterScale ||
            sum2 > kCounterScale)
            fits = false;
    }
    *total1 = static_cast<uint32_t>(sum1);
    *total2 = static_cast<uint32_t>(sum2);
    // After a misfit the totals are partial sums. counter_start keeps those of its last try only,
    // and at a shift of 32 every amount is 0 and fits.
    return fits;
}

// The shift tells the size of the job. 6 is reached only when 4 did not fit, so one side adds up
// to more than 1,600,000 (100000 * 16); 10 needs more than 25,600,000 (100000 * 256).
int precision_of(int shift) {
    if (shift < 6) return kPercentWhole;
    if (shift < 10) return kPercentTenths;
    return kPercentHundredths;
}

// Redraws the percentage of the active counter, at most every 500 ms.
void counter_idle() {
    // The flag keeps a nested idle run from entering while a sample or redraw is still at work.
    if (g_active == nullptr || g_in_callback) return;
    const uint32_t now = idle_now();
    // The unsigned difference survives a wrap of the clock: now = 100 after a last update at
    // 4294967196 gives 200.
    if (!g_first_update && now - g_last_update < kCounterIdleMs) return;
    g_in_callback = true;
    g_first_update = false;
    g_last_update = now;
    const int value = counter_step(g_active, nullptr, 0, COUNTER_SAMPLE);
    note_percent(value, precision_of(g_active->shift));
    g_in_callback = false;
}

}  // namespace

// Each halving of x books nine tenths of what is left, and the remaining fraction earns its share
// of the next nine tenths. With b = 1000, a = 500 gives 450 and a = 1000 gives 900; a = 1500
// halves to 750 with 900 booked, then adds 90 * 7500 / 10000 = 67, which makes 967.
uint32_t counter_progress(uint32_t a, uint32_t b) {
    if (b == 0) return 0;
    uint64_t sum = 0;
    uint64_t x = a;
    while (x > b) {
        x /= 2;
        sum += (b - sum) * 9 / 10;
    }
    // Halving both keeps their ratio, apart from rounding, and holds x * kPercentFull to at most
    // 300,000,000.
    uint64_t scale = b;
    while (scale > kScaleLimit) {
        x /= 2;
        scale /= 2;
    }
    if (scale < 1) scale = 1;
    return static_cast<uint32_t>(sum +
                                 ((b - sum) * 9 / 10) * (x * kPercentFull / scale) / kPercentFull);
}

Counter* counter_create() {
    Counter* counter = static_cast<Counter*>(bmem_alloc_or_fail(sizeof(Counter)));
    *counter = Counter{};
    counter->tag = kCounterTag;
    counter->items = dbex_new_temp(0);
    return counter;
}

void counter_free(Counter* counter) {
    check(counter);
    // An active counter must leave the idle run first, or counter_idle would go on reading the
    // freed memory through g_active.
    if (g_active == counter) counter_stop(counter);
    db_delete(counter->items);
    counter->tag = 0;
    bmem_free(counter);
}

void counter_add(Counter* counter, const char* name, uint32_t number, uint32_t amount1,
                 uint32_t amount2) {
    check(counter);
    if (amount1 == 0 && amount2 == 0) return;
    dbnode item = 0;
    Amounts amounts;
    // A result of 1 means that the key was there already, so the new amounts go on top of the
    // stored ones.
    if (db_add(counter->items, number, name, key_length(name), &item) == 1)
        amounts = read_amounts(item);
    amounts.a1 += amount1;
    amounts.a2 += amount2;
    write_amounts(item, amounts);
}

void counter_start(Counter* counter) {
    check(counter);
    if (g_active != nullptr) NUX_INTERNAL();
    // The smallest even shift that fits is taken: a single amount of 1,000,000 gives 250,000 at
    // shift 2 and 62,500 at shift 4, so 4 stays.
    int shift = 0;
    uint32_t total1 = 0, total2 = 0;
    while (!shift_fits(counter, shift, &total1, &total2) && shift < kMaxShift) shift += 2;
    counter->shift = shift;
    counter->total1 = total1;
    counter->total2 = total2;
    counter->done1 = counter->done2 = 0;
    counter->current = false;
    counter->expected1 = counter->expected2 = 0;
    counter->running1 = counter->running2 = 0;
    g_active = counter;
    idle_register(counter_idle, true);
    g_first_update = true;
}

void counter_stop(Counter* counter) {
    check(counter);
    if (g_active != counter) return;
    idle_register(counter_idle, false);
    g_active = nullptr;
}

int counter_step(Counter* counter, const char* name, uint32_t number, int kind) {
    check(counter);
    switch (kind) {
        case COUNTER_BEGIN: {
            // An item that was not registered is expected to be 0 and so moves nothing.
            const dbnode item = db_find(counter->items, number, name, key_length(name));
            Amounts amounts;
            if (item != 0) amounts = read_amounts(item);
            counter->current = true;
            counter->expected1 = shifted(amounts.a1, counter->shift);
            counter->expected2 = shifted(amounts.a2, counter->shift);
            counter->running1 = counter->running2 = 0;
            break;
        }
        case COUNTER_END:
            // The full expectation is booked whatever the samples showed. Clearing it afterwards
            // makes a second end add nothing.
            counter->done1 += counter->expected1;
            counter->done2 += counter->expected2;
            counter->current = false;
            counter->expected1 = counter->expected2 = 0;
            counter->running1 = counter->running2 = 0;
            break;
        case COUNTER_SAMPLE:
            if (counter->current) {
                counter->running1 = shifted(engine_total_fed(), counter->shift);
                counter->running2 = shifted(engine_total_consumed(), counter->shift);
            }
            break;
        default:
            NUX_INTERNAL();
    }
    const uint64_t done1 =
        uint64_t{counter_progress(counter->running1, counter->expected1)} + counter->done1;
    const uint64_t done2 =
        uint64_t{counter_progress(counter->running2, counter->expected2)} + counter->done2;
    uint64_t total = uint64_t{counter->total1} + counter->total2;
    // With nothing registered this avoids a division by zero, and the result is 0.
    if (total == 0) total = 1;
    const uint64_t percent = (done1 + done2) * kPercentFull / total;
    return static_cast<int>(percent > kPercentFull ? kPercentFull : percent);
}

int counter_init() {
    MODULE_ENTER(g_started);
    g_active = nullptr;
    g_in_callback = false;
    return 0;
}

int counter_done() {
    if (!g_started) return 0;
    if (g_active != nullptr && idle_registered(counter_idle)) idle_register(counter_idle, false);
    g_active = nullptr;
    g_started = false;
    return 0;
}
