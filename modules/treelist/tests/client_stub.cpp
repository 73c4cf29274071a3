// Plays the satellite-data client in tests: writes each of its arguments
// ("arg=" and the argument) and then its working folder ("cwd=" and the
// folder), one a line, to "client_record.txt" in its working folder.

#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string record;
  for (int i = 0; i < argc; ++i) record += std::string("arg=") + argv[i] + "\n";
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return 1;
  record += std::string("cwd=") + cwd + "\n";
  FILE* file = std::fopen("client_record.txt", "wb");
  if (file == nullptr) return 1;
  const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
  return std::fclose(file) == 0 && written ? 0 : 1;
}
