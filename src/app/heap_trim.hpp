// Hands the allocator's free pages back to the system once start-up has settled, and again now and
// then: glibc returns only the top of its heap by itself, so the pages freed in the middle by
// start-up and by bursts of work (reading agent logs, a large command answer) stay counted.
#pragma once

namespace tessary::app {

// Arms the trims on the main loop (the first a few seconds after the call, then at a slow period).
void trim_heap_when_settled();

}  // namespace tessary::app
