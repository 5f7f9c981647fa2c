// Hands the allocator's free pages back to the system after a burst of work.
#pragma once

namespace vellumio {

// The C library's allocator keeps what a thread freed in that thread's arena for its next
// allocations, and gives back to the system only what lies at an arena's top: a rebuild that
// decoded and freed a hundred megabytes on worker threads leaves most of them counted against
// the program for as long as it runs. This returns every whole free page of every arena (the
// pages are reused as before when asked for again). It walks the arenas under their locks, a
// few milliseconds after a large rebuild: call it once a large piece of work has finished, not
// on a timer. True when anything was given back.
bool give_back_free_memory();

}  // namespace vellumio
