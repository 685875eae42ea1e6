// Thread priority of the calling thread. Linux schedules ordinary threads
// by their nice value only, and lowering it needs CAP_SYS_NICE, so a raise is
// best effort: without the right the thread simply keeps its priority.
#pragma once

namespace plat {

// Gives the calling thread (only it, not the process) the priority the
// recorder calls "above normal": nice -5. True when it was granted.
bool RaiseThreadPriorityAboveNormal();

}  // namespace plat
