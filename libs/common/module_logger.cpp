/*
 * Connects a module to a logger fetched at run time from a library and formats its log lines.
 * BindModuleLogger puts the logger into one static holder, from which the logging functions load
 * it atomically; while it is null they write nothing. Binds are counted and the last release
 * unloads the library, so logging belongs between the two.
 */
#include "libs/common/module_logger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "libs/platform/win32.h"

namespace {

// Per-module state: this library's symbols are hidden in every module.
CModuleLogger g_holder;
HMODULE g_hLoggerLibrary = nullptr;
PFN_GetQxLogger g_pfnGetQxLogger = nullptr;
// Counts failed binds too, so each BindModuleLogger needs its own ReleaseModuleLogger.
int g_nBindCount = 0;

// Tries a stack buffer first; a text of 1024 or more characters gets a second pass into a heap
// buffer of the exact size. The first pass uses a copy because vsnprintf consumes its argument
// list. A format error gives an empty string.
std::string FormatV(const char* format, va_list args) {
  char stack[1024];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(stack, sizeof stack, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof stack) return std::string(stack, static_cast<size_t>(n));
  std::vector<char> heap(static_cast<size_t>(n) + 1);
  vsnprintf(heap.data(), heap.size(), format, args);
  return std::string(heap.data(), static_cast<size_t>(n));
}

}  // namespace

CModuleLogger* GetModuleLoggerHolder() {
  return &g_holder;
}

CModuleLogger* BindModuleLogger(const char* moduleName) {
  g_holder.m_pLogger.store(nullptr);
  if (!g_hLoggerLibrary) {
    g_hLoggerLibrary = LoadLibraryA("Scriblet.dll");
    g_pfnGetQxLogger =
        g_hLoggerLibrary ? reinterpret_cast<PFN_GetQxLogger>(GetProcAddress(g_hLoggerLibrary, "GetQxLogger"))
                         : nullptr;
  }
  ++g_nBindCount;
  if (g_pfnGetQxLogger) g_holder.m_pLogger.store(g_pfnGetQxLogger(moduleName));
  return &g_holder;
}

void ReleaseModuleLogger() {
  // Taking the pointer out first keeps later log calls from picking up a released logger. Release
  // has to run before FreeLibrary, while the library is still loaded.
  ILogger* logger = g_holder.m_pLogger.exchange(nullptr);
  if (logger) logger->Release();
  if (g_nBindCount > 0 && --g_nBindCount == 0 && g_hLoggerLibrary) {
    FreeLibrary(g_hLoggerLibrary);
    g_hLoggerLibrary = nullptr;
    g_pfnGetQxLogger = nullptr;
  }
}

int IsLogEnabled(int level) {
  ILogger* logger = g_holder.m_pLogger.load();
  return logger ? logger->IsLevelEnabled(level) : 0;
}

void WriteModuleLog(CModuleLogger* holder, int level, const char* prefixFormat, const char* format, ...) {
  if (!holder) return;
  ILogger* logger = holder->m_pLogger.load();
  if (!logger) return;
  // Joining both formats lets one argument list serve them: the prefix's conversions take the
  // first arguments, the message's the rest.
  std::string combined = std::string(prefixFormat ? prefixFormat : "") + (format ? format : "");
  va_list args;
  va_start(args, format);
  std::string text = FormatV(combined.c_str(), args);
  va_end(args);
  logger->WriteLog(level, text);
}

namespace qx {

// For example "int qx::A::B(int) const" is cut to "int qx::A::B", then to "qx::A::B", and ends as
// "A::B".
std::string ShortFunctionName(const char* pretty) {
  std::string s = pretty ? pretty : "";
  // Cut the parameter list: the last '(' at nesting depth 0 seen from the end.
  int depth = 0;
  size_t end = s.size();
  for (size_t i = s.size(); i-- > 0;) {
    char c = s[i];
    if (c == ')') ++depth;
    if (c == '(') {
      if (--depth == 0) {
        end = i;
        break;
      }
    }
  }
  s.resize(end);
  // Drop the return type: everything up to the last blank outside <...>.
  int angle = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') ++angle;
    if (s[i] == '>') --angle;
    if (s[i] == ' ' && angle == 0) start = i + 1;
  }
  s = s.substr(start);
  // Operators keep their blank ("operator ()") out of the way above; drop
  // namespaces of our own code, which the system's names do not carry.
  for (const char* ns : {"qx::", "{anonymous}::"}) {
    for (size_t pos; (pos = s.find(ns)) != std::string::npos;) s.erase(pos, strlen(ns));
  }
  return s;
}

}  // namespace qx

// The level is asked once here and kept, so the END line follows the BEGIN line even if the level
// is switched off in between.
CFuncTrace::CFuncTrace(int line, const char* functionName, const char* extraText, const char* format, ...)
    : m_bEnabled(IsLogEnabled(LOG_LEVEL_TRACE)),
      m_nLine(line),
      m_pszExtra(extraText ? extraText : ""),
      m_pHolder(GetModuleLoggerHolder()) {
  if (!m_bEnabled) return;
  m_strFunction = qx::ShortFunctionName(functionName);
  ILogger* logger = m_pHolder->m_pLogger.load();
  if (logger) {
    va_list args;
    va_start(args, format);
    // The prefix's three arguments come first, then the message's own.
    std::string prefix;
    {
      char buf[64];
      snprintf(buf, sizeof buf, "%d>", m_nLine);
      prefix = buf;
    }
    std::string message = FormatV(format ? format : "", args);
    va_end(args);
    logger->WriteLog(m_nLevel, prefix + m_strFunction + " " + m_pszExtra + " BEGIN:" + message);
  }
  // Started after the BEGIN line is written, so the time reported leaves out that write.
  m_dwStart = GetTickCount();
}

CFuncTrace::~CFuncTrace() {
  if (!m_bEnabled) return;
  // The unsigned subtraction stays right when the tick count wraps around once.
  WriteModuleLog(m_pHolder, m_nLevel, "%d>%s ", "%s END:%d", m_nLine, m_strFunction.c_str(), m_pszExtra,
                 static_cast<int>(GetTickCount() - m_dwStart));
}
