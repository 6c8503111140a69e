// Another process of the program, for what only another process can show: a configuration lock
// held elsewhere, and a configuration killed half-way. The test binary starts itself again with
// a filter that runs AutoChild.Main alone, which acts out the role it is given.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace quillfen::setup::autotest {

class Child {
 public:
  // Roles: "lock" holds the configuration lock; "run" runs one configuration against
  // QUILLFEN_CHILD_BASE with QUILLFEN_CHILD_TOKEN and, when QUILLFEN_CHILD_STOP names a creation
  // point, stops there. Either reports "ready" once it holds the lock or reached the point.
  Child(const std::string& role, const std::map<std::string, std::string>& env = {});
  ~Child();  // kills it if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Blocks until the child reports ready (true) or ends without doing so (false).
  bool wait_ready();
  void kill();
  // Waits for the end; the exit status, or -1 when it was killed.
  int wait();

 private:
  pid_t pid_ = -1;
  int ready_fd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace quillfen::setup::autotest
