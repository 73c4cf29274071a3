// Processes over posix_spawn and /proc; environment, user and computer name.

#include "libs/platform/process.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "libs/platform/codepage.h"
#include "libs/platform/kernel_object.h"
#include "libs/platform/module.h"
#include "libs/platform/path.h"

extern char** environ;

namespace qx {
namespace {

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Process descriptors: a handle on a process that its id cannot outlive.
int PidfdOpen(pid_t pid) {
  // Gives -1 with errno set on failure, for instance on a kernel without this call; OpenProcess
  // then falls back to the plain id.
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}
// Reaches only the process behind the descriptor. Once that has ended the call fails, even if its
// id is in use again.
int PidfdKill(int pidfd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// The process environment is changed only under this lock.
std::mutex& EnvLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: used by threads at exit
  return *lock;
}

// ---------------------------------------------------------------- process objects

class ProcessObject : public KernelObject {
 public:
  // child is true for a process started by CreateProcessA, which has a reaper. For one opened by
  // id, exited and exitCode are never updated.
  ProcessObject(pid_t pid, bool child) : m_pid(pid), m_child(child) {}
  ~ProcessObject() override {
    if (pidfd >= 0) close(pidfd);
  }
  // Only a child has a reaper that sets exited and wakes the waiters, so a wait on another process
  // would have nothing to end it.
  bool IsWaitable() const override { return m_child; }
  bool IsSignaled(DWORD) const override { return exited; }
  pid_t pid() const { return m_pid; }
  bool child() const { return m_child; }

  std::string imagePath;  // of a child (GBK text), kept for queries after it ended
  int pidfd = -1;         // pins another process against reuse of its id
  // Kernel lock held for the following.
  bool exited = false;
  // Holds STILL_ACTIVE until Reap stores the real code, so GetExitCodeProcess can return it
  // without testing exited.
  DWORD exitCode = STILL_ACTIVE;
  // Set before the SIGKILL is sent, so that Reap can report terminateCode instead of 128 + 9 =
  // 137.
  bool terminated = false;
  DWORD terminateCode = 0;
  // Weak because the thread object owns the process; a strong pointer back would form a cycle that
  // keeps both alive.
  std::weak_ptr<KernelObject> thread;

 private:
  pid_t m_pid;
  bool m_child;
};

// The primary thread of a child: signaled together with the process.
class ProcessThreadObject : public KernelObject {
 public:
  explicit ProcessThreadObject(std::shared_ptr<ProcessObject> process) : m_process(std::move(process)) {}
  bool IsSignaled(DWORD tid) const override { return m_process->IsSignaled(tid); }

 private:
  std::shared_ptr<ProcessObject> m_process;
};

// Lets OpenProcess find a child's existing object by id. The entries are weak: handles and the
// reaper keep the object alive, not this table.
struct Children {
  std::mutex lock;
  std::map<pid_t, std::weak_ptr<ProcessObject>> byPid;
};

Children& ChildTable() {
  static Children* table = new Children;  // never destroyed: reapers may outlive statics
  return *table;
}

// Waits for a child to end, records its exit code and reaps it. The child is
// reaped under the kernel lock, so that while a handle shows it running its
// process id cannot have been given to another process.
void Reap(const std::shared_ptr<ProcessObject>& process) {
  siginfo_t info{};
  // WNOWAIT leaves the ended child unreaped, so its id stays taken. The long wait thus runs
  // without the kernel lock, and the waitpid below returns at once.
  while (waitid(P_PID, static_cast<id_t>(process->pid()), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    int status = 0;
    pid_t r;
    do {
      r = waitpid(process->pid(), &status, 0);
    } while (r < 0 && errno == EINTR);
    // Stays 1 when waitpid gives no status for this child.
    DWORD code = 1;
    if (r == process->pid() && WIFEXITED(status)) {
      code = static_cast<DWORD>(WEXITSTATUS(status));
    } else if (r == process->pid() && WIFSIGNALED(status)) {
      int sig = WTERMSIG(status);
      // A child ended by TerminateProcess with code 5 reports 5; one that died of signal 11
      // reports 128 + 11 = 139. SIGKILL is checked because the child may have died of another
      // signal before the kill reached it.
      code = (process->terminated && sig == SIGKILL) ? process->terminateCode : static_cast<DWORD>(128 + sig);
    }
    process->exitCode = code;
    process->exited = true;
    // Comes after exitCode and exited are set, so a woken waiter sees the final state.
    process->WakeWaiters();
    if (auto thread = process->thread.lock()) thread->WakeWaiters();
  }
  Children& children = ChildTable();
  std::lock_guard<std::mutex> guard(children.lock);
  auto it = children.byPid.find(process->pid());
  // Once reaped, the id may already belong to a newer child that has replaced this entry;
  // comparing the objects leaves that entry alone.
  if (it != children.byPid.end() && it->second.lock() == process) children.byPid.erase(it);
}

// Sets the last error itself, so callers can simply return when the result is null.
std::shared_ptr<ProcessObject> ProcessOf(HANDLE h) {
  auto obj = LookupHandleAs<ProcessObject>(h);
  if (!obj) SetLastError(ERROR_INVALID_HANDLE);
  return obj;
}

// Tested before ProcessOf by the functions below, which answer for the current process without a
// ProcessObject.
bool IsCurrentProcess(HANDLE h) {
  return h == GetCurrentProcess();
}

bool IsRunning(const ProcessObject& process) {
  if (process.pidfd >= 0) {
    pollfd p{process.pidfd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;  // readable once the process ended
  }
  // Signal 0 only tests for existence. EPERM means that the process exists but may not be
  // signaled, so it counts as running.
  return kill(process.pid(), 0) == 0 || errno == EPERM;
}

// ---------------------------------------------------------------- program search

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string CurrentFolder() {
  char buf[4096];
  // Ends with '/' so that a relative path can be appended directly.
  return getcwd(buf, sizeof buf) ? std::string(buf) + "/" : std::string("./");
}

// The program file of a path (GBK text), found in any case: the path itself,
// or with ".exe" added to a name without an extension. Empty when neither is
// a regular file.
std::string ProgramFile(const std::string& path) {
  std::string native;
  // The name as written wins, so "tool" is preferred to "tool.exe". A name with a dot, such as
  // "tool.v2", is not tried with ".exe".
  if (ToNativePath(path.c_str(), native) == ERROR_SUCCESS && IsRegularFile(native)) return native;
  if (PathFileName(path).find('.') == std::string::npos &&
      ToNativePath((path + ".exe").c_str(), native) == ERROR_SUCCESS && IsRegularFile(native)) {
    return native;
  }
  return std::string();
}

// The program file (a file-system path) that a command names: a path with a
// folder as written, from the current folder when relative; a bare name in
// the executable's folder, then in the folders of PATH as written. The
// current folder is never searched for a bare name, so that nothing planted
// there runs instead.
DWORD FindProgram(const std::string& name, std::string& program) {
  program.clear();
  // Done before the search for '/', so that "bin\tool" counts as a path with a folder.
  std::string path = NativePath(name);
  std::string native;  // the name as the folders of PATH hold it
  if (DWORD code = ConvertPathName(path.c_str(), native); code != ERROR_SUCCESS) return code;
  // ConvertPathName lets wildcards through, so they are refused here, before any folder is
  // searched.
  if (native.find_first_of("*?") != std::string::npos) return ERROR_INVALID_NAME;
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  if (path.find('/') != std::string::npos) {
    program = ProgramFile(path);
    // The child changes its folder before it starts the program.
    if (!program.empty() && program[0] != '/') program = CurrentFolder() + program;
    return program.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
  }
  std::string exeFolder = ExecutableFolder();
  // With an unknown folder this step is skipped; the bare name would otherwise be looked up in the
  // current folder.
  if (!exeFolder.empty()) program = ProgramFile(exeFolder + path);
  if (!program.empty()) return ERROR_SUCCESS;
  std::string list;
  {
    // PATH is copied under the lock, because SetEnvironmentVariableA may replace the string while
    // it is being scanned.
    std::lock_guard<std::mutex> guard(EnvLock());
    const char* env = getenv("PATH");
    list = env ? env : "";
  }
  size_t start = 0;
  // With "/usr/bin::bin" only "/usr/bin" is searched: the empty part and the relative "bin" are
  // skipped below.
  while (start <= list.size()) {
    size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    std::string folder = list.substr(start, colon - start);
    start = colon + 1;
    if (folder.empty() || folder[0] != '/') continue;  // never a folder relative to the current one
    std::string file = folder + "/" + native;
    // Here the letter case must match exactly; the case lookup of ProgramFile is not used for the
    // folders of PATH.
    if (IsRegularFile(file)) {
      program = file;
    } else if (native.find('.') == std::string::npos && IsRegularFile(file + ".exe")) {
      program = file + ".exe";
    }
    if (!program.empty()) return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

// Callers hold EnvLock during the walk. The strings are copies, so the result stays valid after
// the lock is released.
std::vector<std::string> EnvironmentCopy() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

// The variable named `name`: the exact name first, else one that differs in case only.
const char* FindVariable(const char* name) {
  // The result points to a whole "NAME=value" entry inside the environment, so callers must finish
  // with it before they release EnvLock.
  const char* caseless = nullptr;
  size_t len = std::strlen(name);
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Comparing lengths first keeps "PATH" from matching "PATHEXT=...".
    if (!eq || static_cast<size_t>(eq - *e) != len) continue;
    if (std::strncmp(*e, name, len) == 0) return *e;
    // The first caseless match is only remembered, because an exact one may still follow.
    if (!caseless && strncasecmp(*e, name, len) == 0) caseless = *e;
  }
  return caseless;
}

// Returns the length when the text fits, or else the size needed including the terminator, leaving
// the buffer untouched. For "abc", size 4 copies and returns 3, while size 3 returns 4.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// Reads until nothing more comes, because files in /proc do not report their length. The last
// short block makes read fail, so gcount decides whether it is appended. A file that cannot be
// opened gives an empty string.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) data.append(buf, static_cast<size_t>(in.gcount()));
  return data;
}

DWORD SpawnError(int err) {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    default:
      return Win32ErrorFromErrno(err);
  }
}

// Fills `info` for a started child and starts its reaper.
BOOL AdoptChild(pid_t pid, const std::string& program, LPPROCESS_INFORMATION info) {
  auto process = std::make_shared<ProcessObject>(pid, true);
  process->imagePath = FromNativePath(program);
  auto thread = std::make_shared<ProcessThreadObject>(process);
  process->thread = thread;
  {
    Children& children = ChildTable();
    std::lock_guard<std::mutex> guard(children.lock);
    // Entered before the reaper starts; a child that ends at once could otherwise be removed from
    // the table before it was added.
    children.byPid[pid] = process;
  }
  try {
    // The lambda holds a strong pointer, so the object lives until the child is reaped, even if
    // the caller closes both handles first.
    std::thread([process] { Reap(process); }).detach();
  } catch (...) {
    // Without a reaper thread nothing would collect the child, so it is killed and reaped on the
    // calling thread.
    kill(pid, SIGKILL);
    Reap(process);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (info) {
    info->hProcess = InsertHandle(process);
    info->hThread = InsertHandle(thread);
    info->dwProcessId = static_cast<DWORD>(pid);
    // On Linux the first thread of a process has the process id as its thread id.
    info->dwThreadId = static_cast<DWORD>(pid);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

// The first argument is taken without escapes, since a program path holds backslashes; in the
// others a backslash is special only before a quote. The line "C:\My Tools\x.exe" a "b c", with
// its quotes, gives three arguments: C:\My Tools\x.exe, a and b c. A blank line gives none.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  const size_t n = line.size();
  auto blank = [&](size_t i) { return line[i] == ' ' || line[i] == '\t'; };
  size_t i = 0;
  while (i < n && blank(i)) ++i;
  if (i == n) return args;
  // The program: up to the closing quote, or up to the next blank.
  std::string arg;
  if (line[i] == '"') {
    for (++i; i < n && line[i] != '"'; ++i) arg += line[i];
    if (i < n) ++i;
  } else {
    for (; i < n && !blank(i); ++i) arg += line[i];
  }
  args.push_back(std::move(arg));
  while (i < n && blank(i)) ++i;
  if (i == n) return args;

  std::string cur;
  int quotes = 0;      // 1 while inside quotes
  size_t slashes = 0;  // backslashes just before
  while (i < n) {
    const auto c = static_cast<unsigned char>(line[i]);
    if ((c == ' ' || c == '\t') && quotes == 0) {
      args.push_back(std::move(cur));
      cur.clear();
      slashes = 0;
      while (i < n && blank(i)) ++i;
      // Blanks at the end of the line do not add an empty argument.
      if (i == n) return args;
    } else if (c == '\\') {
      // Stored as literal for now; if a quote follows, part of the run is taken back below.
      cur += '\\';
      ++slashes;
      ++i;
    } else if (c == '"') {
      // An even run of backslashes is halved and the quote opens or closes quoting; an odd run is
      // halved and the quote is literal. Four backslashes and a quote leave two backslashes; three
      // and a quote leave one backslash and a quote character.
      if (slashes % 2 == 0) {
        cur.resize(cur.size() - slashes / 2);
        ++quotes;
      } else {
        cur.resize(cur.size() - slashes / 2 - 1);
        cur += '"';
      }
      slashes = 0;
      // Runs of quotes: every third one is literal.
      for (++i; i < n && line[i] == '"'; ++i) {
        if (++quotes == 3) {
          cur += '"';
          quotes = 0;
        }
      }
      // A count of two means opened and closed again, so a lone "" gives an empty argument. Inside
      // quotes the count starts at one, so "" brings it to three: a literal quote is added and
      // quoting ends.
      if (quotes == 2) quotes = 0;
    } else if (GbkCharLength(line, i) == 2) {
      cur.append(line, i, 2);  // a GBK character, whose trail byte may be '\'
      i += 2;
      slashes = 0;
    } else {
      cur += static_cast<char>(c);
      ++i;
      slashes = 0;
    }
  }
  // A quote still open at the end of the line is closed here, and its text is kept.
  args.push_back(std::move(cur));
  return args;
}

std::string ProcessImagePath(DWORD pid) {
  char buf[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  // The link cannot be read for a kernel thread, a process that has ended or one that the caller
  // may not inspect; the result is then empty.
  if (n <= 0) return std::string();
  std::string path(buf, static_cast<size_t>(n));
  // The kernel adds this suffix when the program file was removed while the process runs.
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    path.resize(path.size() - deleted.size());
  }
  return FromNativePath(path);
}

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(e->d_name, &end, 10);
    // Only names made up of a number are processes; others, such as "self", leave text at end and
    // are skipped.
    if (!end || *end || pid == 0) continue;
    std::string base = std::string("/proc/") + e->d_name;
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
    std::string stat = ReadSmallFile(base + "/stat");
    // The last ')' ends the name even if the name holds one: in "42 (a) b) S 7", close + 2 is the
    // state S and close + 4 starts the parent id 7.
    size_t close = stat.rfind(')');
    size_t open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos || close + 4 > stat.size()) continue;
    char state = stat[close + 2];
    // These processes have already ended, even though their entries are still listed.
    if (state == 'Z' || state == 'X') continue;
    ProcessEntry entry;
    entry.pid = static_cast<DWORD>(pid);
    entry.parentPid = static_cast<DWORD>(std::strtoul(stat.c_str() + close + 4, nullptr, 10));
    struct stat st {};
    if (::stat(base.c_str(), &st) == 0) entry.uid = st.st_uid;
    entry.imagePath = ProcessImagePath(entry.pid);
    if (!entry.imagePath.empty()) {
      entry.exeFile = PathFileName(entry.imagePath);
    } else {
      // Without an image path the name comes from the first zero-terminated string of cmdline, or
      // from the parentheses in stat when cmdline is empty, as it is for kernel threads.
      std::string cmdline = ReadSmallFile(base + "/cmdline");
      std::string arg0 = cmdline.substr(0, cmdline.find('\0'));
      entry.exeFile =
          FromNativePath(arg0.empty() ? stat.substr(open + 1, close - open - 1) : PathFileName(arg0));
    }
    out.push_back(std::move(entry));
  }
  closedir(dir);
  return out;
}

}  // namespace qx

using qx::Fail;

// Splits the command line, finds the program, prepares folder and environment, then spawns the
// child and passes it to AdoptChild. Each failure returns FALSE with the last error set. The
// security, inheritance and startup parameters are ignored.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD flags, LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA,
                    LPPROCESS_INFORMATION info) {
  // Cleared first, so that a failed call leaves no stale handles or ids for the caller to use.
  if (info) std::memset(info, 0, sizeof *info);
  if (flags & (CREATE_SUSPENDED | DEBUG_PROCESS | CREATE_UNICODE_ENVIRONMENT))
    return Fail(ERROR_NOT_SUPPORTED);
  std::vector<std::string> args = qx::SplitCommandLine(commandLine       ? commandLine
                                                       : applicationName ? applicationName
                                                                         : "");
  // A blank command line still needs an argv[0], which the application name supplies.
  if (args.empty()) {
    if (!applicationName || !*applicationName) return Fail(ERROR_INVALID_PARAMETER);
    args.emplace_back(applicationName);
  }
  std::string program;
  DWORD code =
      qx::FindProgram(applicationName && *applicationName ? applicationName : args[0].c_str(), program);
  if (code != ERROR_SUCCESS) return Fail(code);

  std::string folder;
  if (currentDirectory && *currentDirectory) {
    if (DWORD error = qx::ToNativePath(currentDirectory, folder); error != ERROR_SUCCESS) return Fail(error);
    struct stat st {};
    // Checked before the spawn, because a failed folder change in the child would come back as an
    // error that looks like a missing program.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  }

  std::vector<std::string> env;
  if (environment) {
    // The block is a row of zero-terminated strings ended by an empty one: A=1, zero, B=2, zero,
    // zero gives two entries.
    for (const char* p = static_cast<const char*>(environment); *p; p += std::strlen(p) + 1)
      env.emplace_back(p);
  } else {
    std::lock_guard<std::mutex> guard(qx::EnvLock());
    env = qx::EnvironmentCopy();
  }
  // argv and envp point into the strings of args and env, so those vectors must not change until
  // posix_spawn returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attrs;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attrs);
  // The child keeps only descriptors 0 to 2, whatever else this process has open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would pass to the new program, so it starts with none blocked and
  // default handling. The two sets take effect only through the flags set below.
  posix_spawnattr_setsigmask(&attrs, &none);
  posix_spawnattr_setsigdefault(&attrs, &all);
  posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attrs, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attrs);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return Fail(qx::SpawnError(rc));
  return qx::AdoptChild(pid, program, info);
}

// A child's code comes from its object, where Reap stored it. Another process's exit code is
// available only to its parent, so this reports STILL_ACTIVE while it runs and fails once it has
// ended.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (!exitCode) return Fail(ERROR_INVALID_PARAMETER);
  if (qx::IsCurrentProcess(process)) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto obj = qx::ProcessOf(process);
  if (!obj) return FALSE;
  if (obj->child()) {
    std::lock_guard<qx::KernelMutex> lock(qx::KernelLock());
    *exitCode = obj->exitCode;
    return TRUE;
  }
  if (!qx::IsRunning(*obj)) return Fail(ERROR_NOT_SUPPORTED);
  *exitCode = STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  if (qx::IsCurrentProcess(process)) return Fail(ERROR_NOT_SUPPORTED);
  auto obj = qx::ProcessOf(process);
  if (!obj) return FALSE;
  int rc;
  if (obj->child()) {
    // Reap collects the child under the same lock, so between the test of exited and the kill the
    // id cannot pass to another process.
    std::lock_guard<qx::KernelMutex> lock(qx::KernelLock());
    if (obj->exited) return Fail(ERROR_ACCESS_DENIED);
    // The first call decides the exit code; a repeated call before the child is reaped does not
    // change it.
    if (!obj->terminated) {
      obj->terminated = true;
      obj->terminateCode = exitCode;
    }
    rc = kill(obj->pid(), SIGKILL);
  } else {
    // The descriptor is preferred because an id can be reused; the id serves only when no
    // descriptor could be opened.
    rc = obj->pidfd >= 0 ? qx::PidfdKill(obj->pidfd, SIGKILL) : kill(obj->pid(), SIGKILL);
  }
  // ESRCH means that the process has already ended, so it gets the same error as a child that has
  // exited.
  if (rc != 0) return Fail(errno == ESRCH ? ERROR_ACCESS_DENIED : qx::Win32ErrorFromErrno(errno));
  return TRUE;
}

// A child is found in the table first, so that the new handle shares its exit state and can be
// waited on. Other processes get an object of their own. The access and inheritance parameters are
// ignored.
HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  auto pid = static_cast<pid_t>(processId);
  // For kill, zero and negative numbers mean groups of processes, so they must not get into an
  // object.
  if (pid <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    qx::Children& children = qx::ChildTable();
    std::lock_guard<std::mutex> guard(children.lock);
    auto it = children.byPid.find(pid);
    if (it != children.byPid.end()) {
      if (auto child = it->second.lock()) return qx::InsertHandle(child);
    }
  }
  auto obj = std::make_shared<qx::ProcessObject>(pid, false);
  obj->pidfd = qx::PidfdOpen(pid);
  if (obj->pidfd < 0 && errno == ESRCH) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // When the descriptor failed for a reason other than ESRCH, existence is tested by id, and later
  // calls use the id too.
  if (obj->pidfd < 0 && !qx::IsRunning(*obj)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return qx::InsertHandle(obj);
}

DWORD GetProcessId(HANDLE process) {
  if (qx::IsCurrentProcess(process)) return static_cast<DWORD>(getpid());
  auto obj = qx::ProcessOf(process);
  // Zero means that the handle was not valid; ProcessOf has then set the last error.
  return obj ? static_cast<DWORD>(obj->pid()) : 0;
}

namespace {
// A child answers from the path recorded at its start, so this works after it has ended; other
// paths are read from /proc on each call. Empty means failure.
std::string ImagePathOf(HANDLE process) {
  if (qx::IsCurrentProcess(process)) return qx::ProcessImagePath(static_cast<DWORD>(getpid()));
  auto obj = qx::ProcessOf(process);
  if (!obj) return std::string();
  if (obj->child()) return obj->imagePath;
  std::string path = qx::ProcessImagePath(static_cast<DWORD>(obj->pid()));
  if (path.empty()) SetLastError(ERROR_ACCESS_DENIED);
  return path;
}

// A fixed mark for the main module of any process, not a handle for dlsym. EnumProcessModules
// gives it out and GetModuleFileNameExA accepts it back.
HMODULE MainModuleOf() {
  return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));
}
}  // namespace

// On input *size is the room including the terminator, on success the length without it: a path of
// 20 bytes needs at least 21 and sets 20. A failure leaves it unchanged.
BOOL QueryFullProcessImageNameA(HANDLE process, DWORD, LPSTR buffer, LPDWORD size) {
  if (!buffer || !size) return Fail(ERROR_INVALID_PARAMETER);
  std::string path = ImagePathOf(process);
  if (path.empty()) return FALSE;
  if (*size <= path.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  *size = static_cast<DWORD>(path.size());
  return TRUE;
}

// Reports one module, the main one, whatever else the process has loaded. A missing or short array
// is no error: *bytesNeeded is set and the call succeeds.
BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, LPDWORD bytesNeeded) {
  if (!bytesNeeded) return Fail(ERROR_INVALID_PARAMETER);
  // The path is fetched only to test the handle and whether the process can be queried.
  if (ImagePathOf(process).empty()) return FALSE;
  *bytesNeeded = sizeof(HMODULE);
  if (modules && bytes >= sizeof(HMODULE)) modules[0] = MainModuleOf();
  return TRUE;
}

DWORD GetModuleFileNameExA(HANDLE process, HMODULE module, LPSTR buffer, DWORD size) {
  // A null module means the main one.
  if (module && module != MainModuleOf()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::string path = ImagePathOf(process);
  if (path.empty()) return 0;
  // Follows the rule of GetModuleFileNameA: the cut path is terminated and size is returned.
  if (path.size() >= size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

// *size counts the terminator on success as well as when the buffer is too small: "build" gives 6
// in both cases.
BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  std::string name;
  // getpwuid_r places the strings of pw in this buffer, so it must live until the name is copied.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) {
    name = found->pw_name;
  } else {
    std::lock_guard<std::mutex> guard(qx::EnvLock());
    const char* env = getenv("USER");
    // Without a password entry the name comes from USER, or else is the numeric user id.
    name = env && *env ? env : std::to_string(geteuid());
  }
  if (!buffer || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size() + 1);
  return TRUE;
}

// Uses the host name's first label in upper case: "build-7.lan" gives "BUILD-7". On success *size
// is 7, without the terminator, unlike in GetUserNameA; when the buffer is too small it is 8.
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  char host[256] = {};
  // The zeroed array and the byte held back keep the name terminated even if gethostname cuts it.
  if (gethostname(host, sizeof host - 1) != 0) return Fail(qx::Win32ErrorFromErrno(errno));
  std::string name(host);
  name = name.substr(0, name.find('.'));
  if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!buffer || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    return Fail(ERROR_BUFFER_OVERFLOW);
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  if (!name || !*name) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  std::string value;
  {
    std::lock_guard<std::mutex> guard(qx::EnvLock());
    const char* entry = qx::FindVariable(name);
    if (!entry) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return 0;
    }
    // Copied before the lock is released, because a later change may free or overwrite the entry.
    value = std::strchr(entry, '=') + 1;
  }
  // An empty value copied to the buffer returns 0, just as a missing variable does; the last error
  // tells the two apart.
  SetLastError(ERROR_SUCCESS);
  return qx::CopyOut(value, buffer, size);
}

// A null value removes the variable, while an empty one sets it to an empty string.
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (!name || !*name || std::strchr(name, '=')) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> guard(qx::EnvLock());
  // An existing variable keeps its own spelling: setting "Path" when "PATH" exists changes PATH
  // instead of adding a second variable.
  std::string real = name;
  if (const char* entry = qx::FindVariable(name))
    real.assign(entry, static_cast<size_t>(std::strchr(entry, '=') - entry));
  int rc = value ? setenv(real.c_str(), value, 1) : unsetenv(real.c_str());
  if (rc != 0) return Fail(qx::Win32ErrorFromErrno(errno));
  return TRUE;
}

// Returns a snapshot that the caller owns and releases with FreeEnvironmentStringsA; later changes
// to the environment do not show in it.
LPCH GetEnvironmentStrings() {
  std::vector<std::string> env;
  {
    std::lock_guard<std::mutex> guard(qx::EnvLock());
    env = qx::EnvironmentCopy();
  }
  // Two bytes beyond the entries: one for the zero that ends the block and one for the second zero
  // that an empty environment needs.
  size_t total = 2;
  for (const auto& e : env) total += e.size() + 1;
  auto* block = static_cast<char*>(std::malloc(total));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  char* p = block;
  for (const auto& e : env) {
    std::memcpy(p, e.c_str(), e.size() + 1);
    p += e.size() + 1;
  }
  p[0] = 0;
  if (p == block) p[1] = 0;
  return block;
}

BOOL FreeEnvironmentStringsA(LPCH block) {
  // Matches the malloc in GetEnvironmentStrings; a null block is accepted and does nothing.
  std::free(block);
  return TRUE;
}
