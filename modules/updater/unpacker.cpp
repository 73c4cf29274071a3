/*
 * Starts the child program and waits for it, while KillUnpackers may be called from another
 * thread. The spawn and the entry in g_running form one locked step, and so do setting g_killing
 * and signalling the set, so no child can start unseen between the two. After KillUnpackers,
 * RunUnpacker returns -1 without starting anything until AllowUnpackers is called.
 */
#include "modules/updater/unpacker.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

#include "libs/platform/path.h"

namespace qx {
namespace {

std::mutex g_lock;
std::set<pid_t> g_running;  // guarded by g_lock
bool g_killing = false;     // guarded by g_lock

bool Native(const std::string& path, std::string& native) {
  return ToNativePath(path.c_str(), native) == ERROR_SUCCESS && !native.empty();
}

}  // namespace

int RunUnpacker(const std::string& exeFolder, const std::string& packed, const std::string& target) {
  std::string folder, program, in, out;
  if (!Native(exeFolder, folder) || !Native(exeFolder + "/lzma.exe", program) || !Native(packed, in) ||
      !Native(target, out))
    return -1;
  std::vector<std::string> args = {"lzma.exe", "d", in, out};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until posix_spawn has
  // returned.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attrs;
  posix_spawnattr_init(&attrs);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attrs, &none);
  // Blocked and ignored signals would pass on to the child; it starts with none blocked and
  // default handling instead.
  posix_spawnattr_setsigdefault(&attrs, &all);
  posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int started;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    started = g_killing ? EPERM : posix_spawn(&pid, program.c_str(), &actions, &attrs, argv.data(), environ);
    if (started == 0) g_running.insert(pid);
  }
  posix_spawnattr_destroy(&attrs);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;

  int status = 0;
  pid_t r;
  // g_lock is not held during the wait, otherwise KillUnpackers could not get in to end a child
  // that hangs.
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_running.erase(pid);
  }
  if (r != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void KillUnpackers() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_killing = true;
  for (pid_t pid : g_running) kill(pid, SIGKILL);
}

void AllowUnpackers() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_killing = false;
}

}  // namespace qx
