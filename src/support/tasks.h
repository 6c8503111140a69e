// Runs each command as a task of its own on an elastic pool: idle threads are reused, and a new
// thread starts whenever all are busy, so a task blocked on the network or a lock never starves
// another.
#pragma once

#include <functional>

namespace quillfen::tasks {

// Starts `task` and returns at once. Anything the task throws is caught and dropped; callers that
// need to answer a throw catch it themselves.
void spawn(std::function<void()> task);

}  // namespace quillfen::tasks
