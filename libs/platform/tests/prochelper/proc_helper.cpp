// A child program for the process tests.
//
//   QxProcHelper.exe <report file> <exit code> [arguments...]
//     writes its working folder, its arguments, its open descriptors and the
//     variable QX_PROC_TEST to the report file, then exits with the code;
//   QxProcHelper.exe --wait
//     waits until it is killed.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--wait") == 0) {
    for (;;) pause();
  }
  if (argc < 3) return 100;
  FILE* report = std::fopen(argv[1], "w");
  if (!report) return 101;
  char cwd[4096];
  std::fprintf(report, "cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
  for (int i = 0; i < argc; ++i) std::fprintf(report, "arg=%s\n", argv[i]);
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd != dirfd(dir) && fd != fileno(report)) std::fprintf(report, "fd=%d\n", fd);
    }
    closedir(dir);
  }
  const char* env = std::getenv("QX_PROC_TEST");
  std::fprintf(report, "env=%s\n", env ? env : "(none)");
  std::fclose(report);
  return std::atoi(argv[2]);
}
