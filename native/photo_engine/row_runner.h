/* The row-worker pool the engine's renders split their rows over, as a C
 * boundary: the program hands in the runner of its pool once at start; until
 * then, and in a program that hands in none, every block runs on the calling
 * thread (the same bytes, more slowly). */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs block `index`; answers 0 when it failed, after which no further block
 * need start. */
typedef int (*PhotoEngineRowBlock)(void* context, size_t index);

/* Calls block(context, i) for every i in [0, count), at most `width` at once
 * (0: as many as the pool holds), the caller among them, and returns once every
 * block that started has ended. Once a block answers 0 no further block starts. */
typedef void (*PhotoEngineRowRunner)(size_t count, PhotoEngineRowBlock block, void* context, unsigned width);

/* Replaces the runner; a null runner runs every block on the calling thread. */
void photo_engine_set_row_runner(PhotoEngineRowRunner runner);

#ifdef __cplusplus
}
#endif
