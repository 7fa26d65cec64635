/*
 * Hands freed heap memory back with glibc's malloc_trim; an atomic flag admits one caller at a
 * time.
 */
#include "photo_edit/memory_release.h"

#include <malloc.h>

#include <atomic>

namespace lumivora::photo_edit {

void release_freed_pixels() {
  static std::atomic<bool> running{false};
  if (running.exchange(true)) return;
  ::malloc_trim(0);
  running.store(false);
}

}  // namespace lumivora::photo_edit
