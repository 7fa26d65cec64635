#pragma once
// Giving the pages of freed pictures back to the system. The allocator keeps
// what a render freed for the next one (in the arena of each thread that
// rendered), so an editor closed after a few 8K edits would keep hundreds of
// megabytes resident until the next large render reused them.
namespace lumivora::photo_edit {

// Returns the allocator's free pages to the system; a call while another one
// runs returns at once (that one does the work).
void release_freed_pixels();

}  // namespace lumivora::photo_edit
