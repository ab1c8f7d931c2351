// Writes the seed corpus for exen_fuzz: framed engine streams written by hand,
// each prefixed with the mode byte (piece size, primer flag).
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/unit/engine/hand_streams.h"

namespace {

// The mode byte goes first because exen_fuzz reads data[0] as the mode and the rest as the stored
// stream. A file that can't be opened is reported and skipped, and the remaining seeds are still
// written.
void write_seed(const std::string& dir, const char* name, uint8_t mode,
                const std::vector<uint8_t>& stored) {
    const std::string path = dir + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        perror(path.c_str());
        return;
    }
    fputc(mode, file);
    fwrite(stored.data(), 1, stored.size(), file);
    fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    // The directory must already exist, since fopen does not create it.
    const std::string dir = argv[1];
    write_seed(dir, "letters", 0, hand_frame(hand_letters(100), {}));
    // Mode 3 feeds the stream in pieces of 3 * 61 = 183 bytes, while mode 0 feeds it whole.
    write_seed(dir, "letters_blocks", 3, hand_frame(hand_letters(5000), {360, 100}));
    write_seed(dir, "events", 1,
               hand_frame(hand_literal_stream({{false, 'a'},
                                               {true, 0x0E04},
                                               {false, 0},
                                               {true, 0x0B01},
                                               {false, 'a'},
                                               {false, 'a'},
                                               {false, 'a'},
                                               {false, 'a'},
                                               {true, 0x0B01},
                                               {true, 0x0A00}}),
                          {}));
    // Bit 0x40 asks for the primer, and the zero low bits keep the stream in one piece.
    write_seed(dir, "primer_copy", 0x40, hand_frame(hand_primer_copy_stream(), {}, 8));
    std::vector<uint8_t> with_dictionary = hand_letters(50);
    // With bit 0 of this header byte clear, exen_fuzz would not feed a primer even if the mode
    // asked for one.
    with_dictionary[4] = 0;  // dictionary and histories in use
    write_seed(dir, "dictionary", 0, hand_frame(with_dictionary, {}));
    HandBits empty;
    hand_header(empty);
    empty.byte(0x00);
    write_seed(dir, "empty", 0, hand_frame(empty.bytes(), {}));
    return 0;
}
