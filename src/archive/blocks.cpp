// Dispatch by block type.
#include "archive/blocks.h"

#include "archive/archive.h"
#include "archive/block_catalogue.h"
#include "protect/recipher.h"
#include "runtime/errors.h"

// Routes each block to the solid or version code by its stored type, and brackets an update with a
// separate list of new blocks. That list must be started before blocks are added and is swapped in
// at the end, so the old list stays readable meanwhile.
void blocks_begin(Archive* archive) {
    NUX_CHECK(catalogue_node(archive->catalogue, kNodeNewBlocks) == 0);
    catalogue_node_make(archive->catalogue, kNodeNewBlocks);
}

uint32_t blocks_rewrite(Archive* archive, dbnode block, uint32_t target) {
    int written = kBlockUnchanged;
    switch (block_info_read(block).type) {
        case BLOCK_SOLID:
            written = block_rewrite_solid(archive, block, target);
            break;
        case BLOCK_VERSION:
            written = block_rewrite_version(archive, block, target);
            break;
        default:
            break;
    }
    // Types without a rewriter also arrive here, because the result starts as unchanged. Zero is a
    // different answer: the block disappeared, so it must not be copied.
    if (written == kBlockUnchanged) return block_copy(archive, block, target);
    return static_cast<uint32_t>(written);
}

uint32_t blocks_copy(Archive* archive, dbnode block, uint32_t target) {
    // y -jg: the streams change their key on the way.
    if (recipher_active()) return recipher_copy_block(archive, block, target);
    return block_copy(archive, block, target);
}

void blocks_finish(Archive* archive) {
    const dbnode fresh = catalogue_node(archive->catalogue, kNodeNewBlocks);
    NUX_CHECK(fresh != 0);
    const dbnode old = catalogue_node_make(archive->catalogue, kNodeBlocks);
    // After the swap the second handle stands for the old list, so deleting it removes the old
    // blocks and leaves the new ones.
    db_swap(old, fresh);
    db_delete(fresh);
}

BlockReadResult blocks_read(Stream* input, dbnode block, bool test, EntrySinks* sinks) {
    switch (block_info_read(block).type) {
        case BLOCK_SOLID:
            return block_read_solid(input, block, test, sinks);
        case BLOCK_VERSION:
            return block_read_version(input, block, test, sinks);
        default:
            return BlockReadResult{};
    }
}
