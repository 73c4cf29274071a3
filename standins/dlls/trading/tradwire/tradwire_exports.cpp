// Stand-in of "Tradwire.dll", the trade-communication library: its
// protocol-message functions (twpm_*) and last error, over ProtoMessage. The
// connection functions are in tradwire_connection.cpp.
//
// Test controls (tradwire_script.h): QxTradwireScript, QxTradwireClearScripts.

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "libs/interfaces/tradwire.h"
#include "libs/platform/types.h"
#include "standins/dlls/trading/tradwire/proto_message.h"
#include "standins/dlls/trading/tradwire/tradwire_script.h"

using qx::tradwire::Fail;
using qx::tradwire::ProtoMessage;
using qx::tradwire::Scripted;

namespace {

// Module statics go with the module: nothing of them outlives an unload.
std::mutex g_lock;
// The messages created and not yet destroyed; a handle counts as valid while its pointer is in
// here.
std::set<ProtoMessage*> g_messages;  // guarded by g_lock

// Compares the pointer without following it, so a null, unknown or destroyed handle gives null.
// The lock covers the set and not the message, so a message must not be destroyed while another
// call uses it.
ProtoMessage* Live(void* message) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto* m = static_cast<ProtoMessage*>(message);
  return g_messages.count(m) != 0 ? m : nullptr;
}

// Runs an export's body; a failure to allocate becomes the failure result.
template <typename Body>
int Guarded(Body body) {
  try {
    // Whatever the body throws is reported with one text instead of crossing the exported function
    // into its caller.
    return body();
  } catch (...) {
    return Fail("out of memory");
  }
}

// The second step of a two-step read: `bytes` into the caller's buffer.
int Fill(const std::string& bytes, void* buffer, int* length) {
  if (length == nullptr) return Fail("no length given");
  // Checked before the cast, so that n cannot turn negative and look like a failure.
  if (bytes.size() > 0x7FFFFFFF) return Fail("too long");
  const int n = static_cast<int>(bytes.size());
  // A null buffer asks for the length only. For a 5-byte value it sets *length to 5; a buffer with
  // *length 4 then fails and leaves *length alone, while one with 8 gets 5 bytes, no terminator,
  // and *length 5.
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
  // The script's number has no place in a pointer result, so a script that is due gives null and
  // leaves its error text.
  if (Scripted("twpm_create_pm", &result)) return nullptr;
  try {
    auto m = std::make_unique<ProtoMessage>();
    std::lock_guard<std::mutex> guard(g_lock);
    g_messages.insert(m.get());
    // Ownership passes to the handle only after the insert succeeded; if the insert throws, the
    // unique_ptr frees the message.
    return m.release();
  } catch (...) {
    Fail("out of memory");
    return nullptr;
  }
}

QX_EXPORT void twpm_destroy_pm(void* message) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto* m = static_cast<ProtoMessage*>(message);
  // The erase decides who deletes: a null, unknown or already destroyed handle erases nothing, and
  // of two threads destroying one handle only one deletes it.
  if (g_messages.erase(m) != 0) delete m;
}

QX_EXPORT int twpm_get_proto_unit(void* message, const char* name, void* buffer, int* length) {
  return Guarded([&]() -> int {
    int result = 0;
    // Asked before the arguments are checked, so a due script answers even for a bad handle.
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
    // The value travels through the pointer, so a header holding -1 is not mistaken for a failure.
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

#ifndef QX_TRADWIRE_WITHOUT_PUSH_BACK
QX_EXPORT int twpm_push_back_proto_unit(void* message, int kind, const char* name, const char* value,
                                        int length) {
  return Guarded([&]() -> int {
    int result = 0;
    if (Scripted("twpm_push_back_proto_unit", &result)) return result;
    ProtoMessage* m = Live(message);
    if (m == nullptr) return Fail("not a protocol message");
    // A null value is accepted with length 0 and makes an empty unit.
    if (name == nullptr || length < 0 || (value == nullptr && length > 0)) return Fail("bad unit");
    if (!m->PushBack(kind, name, std::string(value != nullptr ? value : "", static_cast<size_t>(length)))) {
      return Fail("unit refused");
    }
    return 0;
  });
}
#endif

QX_EXPORT int twpm_compose(void* message, void* buffer, int* length) {
  return Guarded([&]() -> int {
    int result = 0;
    if (Scripted("twpm_compose", &result)) return result;
    ProtoMessage* m = Live(message);
    if (m == nullptr) return Fail("not a protocol message");
    // Composed anew on each call, so a change between the length query and the copy can make the
    // buffer too small.
    return Fill(m->Compose(), buffer, length);
  });
}

QX_EXPORT int twpm_parse_proto_mesg(void* message, const void* data, int length) {
  return Guarded([&]() -> int {
    int result = 0;
    if (Scripted("twpm_parse_proto_mesg", &result)) return result;
    ProtoMessage* m = Live(message);
    if (m == nullptr) return Fail("not a protocol message");
    // Must come before the cast, which would turn -1 into the largest size_t.
    if (length < 0) return Fail("negative length");
    std::string error;
    if (!m->Parse(data, static_cast<size_t>(length), &error)) return Fail(error);
    return 0;
  });
}

QX_EXPORT const char* tw_get_last_error() {
  // The text belongs to the calling thread and is not cleared by a success. Its next failure or
  // due script overwrites it, so copy it before then.
  return qx::tradwire::LastError();
}

QX_EXPORT void QxTradwireScript(const char* function, int skip, int result, const char* error) {
  // With skip 2 the first two calls run normally, the third returns the result and uses the script
  // up. Scripting the same function again replaces the earlier entry.
  if (function != nullptr) qx::tradwire::Script(function, skip, result, error);
}

QX_EXPORT void QxTradwireClearScripts() {
  // Drops the scripts still waiting; the threads' last errors stay.
  qx::tradwire::ClearScripts();
}
