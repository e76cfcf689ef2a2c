/*
 * calloc for the module, in place of the C library's (Emscripten's dlmalloc, whose calloc is
 * a weak symbol). That one writes zeros over every block it hands out: its memory is never
 * the system's fresh pages, as far as it knows. But WebAssembly memory that has just been
 * added (memory.grow) is zero already, and every large pixel store is such memory: writing
 * zeros over it touched all its pages before the file's rows were read into them, so that a
 * 48 MiB bitmap took its store's 48 MiB at once, besides the file's bytes still waiting to be
 * read, and took the time of the writing besides.
 *
 * Here only the part of the block that lay inside the memory as it was before the
 * allocation is cleared: whatever lies past that was added by the allocation itself, and
 * since WebAssembly memory never shrinks, nothing has been there before.
 */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

enum { kWasmPageBytes = 65536 };

void* calloc(size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return NULL;
    }
    const size_t bytes = count * size;
    const uint64_t memoryBefore = (uint64_t)__builtin_wasm_memory_size(0) * kWasmPageBytes;
    unsigned char* block = malloc(bytes);
    if (block != NULL && (uintptr_t)block < memoryBefore) {
        const uint64_t below = memoryBefore - (uintptr_t)block;
        memset(block, 0, below < bytes ? (size_t)below : bytes);
    }
    return block;
}
