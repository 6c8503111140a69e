// Another process of the program, for what only another process can show: a configuration lock
// held elsewhere, and a configuration killed half-way. The test binary starts itself again with
// a filter that runs AutoChild.Main alone, which acts out the role it is given.
#pragma once

#include <cstdint>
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
  std::intptr_t process_ = -1;  // the system's process id or handle
  std::intptr_t ready_ = -1;    // the read end of the child's report
  bool reaped_ = false;
  int status_ = 0;
};

namespace detail {
inline constexpr const char* kRoleVar = "QUILLFEN_CHILD_ROLE";
inline constexpr const char* kReadyVar = "QUILLFEN_CHILD_READY";  // the child's end of the report
// The child's side: tells the parent it is ready (one byte through the inherited channel).
void report_ready();
}  // namespace detail

}  // namespace quillfen::setup::autotest
