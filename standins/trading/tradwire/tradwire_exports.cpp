// Stand-in of "Tradwire.dll", the trade-communication library: its
// protocol-message functions (twpm_*) and last error, over ProtoMessage.
// The connection functions (twei_*) of trade connections join this module
// with the trade connector.
//
// Test controls: QxTradwireScript makes a function, after `skip` normal
// calls, return `result` once without doing its work, with `error` as the
// last error; QxTradwireClearScripts drops every script.

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "interfaces/tradwire.h"
#include "platform/types.h"
#include "standins/trading/tradwire/proto_message.h"

using qx::tradwire::ProtoMessage;

namespace {

// With skip 2, the first two calls count it down to 1 and then 0 and do their normal work; the
// third finds 0, answers with `result` and removes the entry.
struct Script {
  int skip;
  int result;
  std::string error;
};

std::mutex g_lock;
// Holds the messages between twpm_create_pm and twpm_destroy_pm. Both containers live on the heap
// and are not deleted, so no static destructor takes them down at exit.
std::set<ProtoMessage*>* g_pMessages = new std::set<ProtoMessage*>;             // guarded by g_lock
std::map<std::string, Script>* g_pScripts = new std::map<std::string, Script>;  // guarded by g_lock
// One text per thread: a failure is seen on the thread where it happened, and a later successful
// call does not clear it.
thread_local std::string t_lastError;

int Fail(const std::string& error) {
  t_lastError = error;
  return -1;
}

// True (and the result) when a script answers this call.
bool Scripted(const char* function, int* result) {
  // The lock covers the look-up, the countdown and the erase, so two threads cannot both use up
  // the same script.
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_pScripts->find(function);
  if (it == g_pScripts->end()) return false;
  if (it->second.skip > 0) {
    --it->second.skip;
    return false;
  }
  *result = it->second.result;
  // Copied before the erase, which destroys the entry. The text is replaced even when the scripted
  // result stands for success.
  t_lastError = it->second.error;
  g_pScripts->erase(it);
  return true;
}

// Looks the pointer up by value without following it, so a null, foreign or already destroyed
// handle gives nullptr. The lock ends on return; a message must not be destroyed while another
// thread is still working with it.
ProtoMessage* Live(void* message) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto* m = static_cast<ProtoMessage*>(message);
  return g_pMessages->count(m) != 0 ? m : nullptr;
}

// Runs an export's body; a failure to allocate becomes the failure result.
template <typename Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    // Whatever is thrown ends here, so no C++ exception leaves an exported function.
    return Fail("out of memory");
  }
}

// The second step of a two-step read: `bytes` into the caller's buffer.
int Fill(const std::string& bytes, void* buffer, int* length) {
  if (length == nullptr) return Fail("no length given");
  if (bytes.size() > 0x7FFFFFFF) return Fail("too long");
  const int n = static_cast<int>(bytes.size());
  // A null buffer asks for the size. For a 5-byte value the first call gives 5; the second passes
  // a buffer with *length 5 and gets the bytes, without a closing zero. A capacity of 4 fails and
  // leaves *length at 4.
  if (buffer == nullptr) {
    *length = n;
    return n;
  }
  if (*length < n) return Fail("buffer too small");
  std::memcpy(buffer, bytes.data(), bytes.size());
  *length = n;
  return n;
}

}  // namespace

QX_EXPORT void* twpm_create_pm() {
  int result = 0;
  // The result is a pointer here, so the script's number is dropped and a scripted call gives
  // nullptr.
  if (Scripted("twpm_create_pm", &result)) return nullptr;
  try {
    auto m = std::make_unique<ProtoMessage>();
    std::lock_guard<std::mutex> guard(g_lock);
    // Inserted while the unique_ptr still owns the message, so a throwing insert frees it; release
    // comes after that.
    g_pMessages->insert(m.get());
    return m.release();
  } catch (...) {
    Fail("out of memory");
    return nullptr;
  }
}

QX_EXPORT void twpm_destroy_pm(void* message) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto* m = static_cast<ProtoMessage*>(message);
  // The erase decides about the delete, so a null, unknown or twice destroyed handle does nothing.
  if (g_pMessages->erase(m) != 0) delete m;
}

QX_EXPORT int twpm_get_proto_unit(void* message, const char* name, void* buffer, int* length) {
  return Guarded([&]() -> int {
    int result = 0;
    if (Scripted("twpm_get_proto_unit", &result)) return result;
    ProtoMessage* m = Live(message);
    if (m == nullptr) return Fail("not a protocol message");
    if (name == nullptr) return Fail("no unit name");
    const ProtoMessage::Unit* unit = m->FindUnit(name);
    if (unit == nullptr) return Fail(std::string("no unit ") + name);
    return Fill(unit->value, buffer, length);
  });
}

QX_EXPORT int twpm_get_header_value(void* message, int index, int* value) {
  return Guarded([&]() -> int {
    int result = 0;
    if (Scripted("twpm_get_header_value", &result)) return result;
    ProtoMessage* m = Live(message);
    if (m == nullptr || value == nullptr) return Fail("not a protocol message");
    if (!m->GetHeader(index, value)) return Fail("no header " + std::to_string(index));
    return 0;
  });
}

QX_EXPORT int twpm_set_header_value(void* message, int index, int value) {
  return Guarded([&]() -> int {
    int result = 0;
    if (Scripted("twpm_set_header_value", &result)) return result;
    ProtoMessage* m = Live(message);
    if (m == nullptr) return Fail("not a protocol message");
    m->SetHeader(index, value);
    return 0;
  });
}

QX_EXPORT int twpm_push_back_proto_unit(void* message, int kind, const char* name, const char* value,
                                        int length) {
  return Guarded([&]() -> int {
    int result = 0;
    if (Scripted("twpm_push_back_proto_unit", &result)) return result;
    ProtoMessage* m = Live(message);
    if (m == nullptr) return Fail("not a protocol message");
    if (name == nullptr || length < 0 || (value == nullptr && length > 0)) return Fail("bad unit");
    // The explicit length lets a value contain zero bytes. A null value gets here only with length
    // 0 and becomes an empty one.
    if (!m->PushBack(kind, name, std::string(value != nullptr ? value : "", static_cast<size_t>(length)))) {
      return Fail("unit refused");
    }
    return 0;
  });
}

QX_EXPORT int twpm_compose(void* message, void* buffer, int* length) {
  return Guarded([&]() -> int {
    int result = 0;
    if (Scripted("twpm_compose", &result)) return result;
    ProtoMessage* m = Live(message);
    if (m == nullptr) return Fail("not a protocol message");
    // Composed anew in both steps of the read, so the message must not change between asking for
    // the size and fetching the bytes.
    return Fill(m->Compose(), buffer, length);
  });
}

QX_EXPORT int twpm_parse_proto_mesg(void* message, const void* data, int length) {
  return Guarded([&]() -> int {
    int result = 0;
    if (Scripted("twpm_parse_proto_mesg", &result)) return result;
    ProtoMessage* m = Live(message);
    if (m == nullptr) return Fail("not a protocol message");
    // Checked before the cast, which would turn -1 into a huge size.
    if (length < 0) return Fail("negative length");
    std::string error;
    if (!m->Parse(data, static_cast<size_t>(length), &error)) return Fail(error);
    return 0;
  });
}

QX_EXPORT const char* tw_get_last_error() {
  // Points into this thread's string; the next failure or scripted answer on the thread may
  // invalidate it, so copy the text to keep it.
  return t_lastError.c_str();
}

// The name must match the export's own, such as twpm_compose. A second script for the same
// function replaces the first, and a skip of 0 or less answers the very next call.
QX_EXPORT void QxTradwireScript(const char* function, int skip, int result, const char* error) {
  if (function == nullptr) return;
  std::lock_guard<std::mutex> guard(g_lock);
  (*g_pScripts)[function] = Script{skip, result, error != nullptr ? error : ""};
}

QX_EXPORT void QxTradwireClearScripts() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_pScripts->clear();
}
