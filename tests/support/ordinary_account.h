// Work done as an ordinary account. The tests often run as the superuser, for whom every folder
// is writable, so a test of a folder the person may not write in runs its work in a child
// process as the unprivileged user 65534; run by anyone else, the child stays that user.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vellumio::testing {

// What `work` answered in the child, or a text saying why the child did not answer.
inline std::string as_ordinary_account(const std::function<std::string()>& work) {
  int out[2];
  if (::pipe(out) != 0) return "(no pipe to the child)";
  const pid_t pid = ::fork();
  if (pid < 0) return "(the child could not be started)";
  if (pid == 0) {
    ::close(out[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const std::string got = work();
    (void)!::write(out[1], got.data(), got.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "(the child did not end well: " + got + ")";
  return got;
}

}  // namespace vellumio::testing
