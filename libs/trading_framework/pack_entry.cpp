/*
 * Forwards operations on protocol messages to functions found by name in the DLL and turns their
 * status codes into C++ results. A TPacker holds one opaque message pointer and passes it to the
 * TPackEntry singleton, which asks GetProcAs for the function, lower-cases unit names and checks
 * what comes back. Results of unknown length go through ReadTwoStep, and failures that are
 * reported to the caller go through Raise, which adds the library's own error text. CreatePacker
 * is the way in: it makes the message together with its packer.
 */
#include "libs/trading_framework/pack_entry.h"

#include <cctype>

#include "libs/interfaces/tradwire.h"

namespace {

// ASCII letters to lower case; both bytes of a GBK character stay.
std::string LowerName(const std::string& name) {
  std::string out = name;
  for (size_t i = 0; i < out.size(); ++i) {
    // std::tolower needs a value in the unsigned char range; a plain char may be negative for
    // bytes from 0x80 up.
    const auto c = static_cast<unsigned char>(out[i]);
    // The second byte of a GBK character can look like a capital letter: in 0xB0 0x41 the 0x41
    // must stay, while a lone 0x41 becomes 0x61.
    if (c >= 0x81 && i + 1 < out.size()) {
      ++i;
    } else if (c < 0x80) {
      out[i] = static_cast<char>(std::tolower(c));
    }
  }
  return out;
}

}  // namespace

TPackEntry* PackEntry() {
  return SingletonOf<TPackEntry>();
}

// The error text is fetched while the exception is built, so no other message operation comes
// between the failure and its text.
void TPackEntry::Raise(const char* function) {
  throw EPackEntryException(std::string(function) + ": " + LastError());
}

// `call` takes a buffer and a length pointer. A null buffer asks for the length; with a real
// buffer the return value is the number of bytes written, and a negative one is a failure.
template <typename Fn>
std::string TPackEntry::ReadTwoStep(const char* function, Fn call) {
  int length = 0;
  // A length of 0 passes here but still ends in Raise: the second call would have to return at
  // least 1 and at most 0.
  if (call(nullptr, &length) < 0 || length < 0) Raise(function);
  std::string bytes(static_cast<size_t>(length), '\0');
  // The library gets a copy of the length, so whatever it stores there cannot move the limit
  // checked below.
  int room = length;
  const int written = call(bytes.data(), &room);
  // A library that reports more than it was given room for is not believed.
  if (written <= 0 || written > length) Raise(function);
  // The second pass may write less than announced: with 12 announced and 11 written, the last byte
  // is cut off.
  bytes.resize(static_cast<size_t>(written));
  return bytes;
}

void* TPackEntry::CreateMessage() {
  auto fn = GetProcAs<PFN_twpm_create_pm>("twpm_create_pm");
  if (fn == nullptr) return nullptr;
  void* message = fn();
  // A null from the library itself raises, so a null result of this method means only that the
  // function is missing.
  if (message == nullptr) Raise("twpm_create_pm");
  return message;
}

void TPackEntry::DestroyMessage(void* message) {
  if (auto fn = GetProcAs<PFN_twpm_destroy_pm>("twpm_destroy_pm")) fn(message);
}

bool TPackEntry::HasUnit(void* message, const std::string& name) {
  auto fn = GetProcAs<PFN_twpm_get_proto_unit>("twpm_get_proto_unit");
  if (fn == nullptr) return false;
  int length = 0;
  // Only the length is asked for and no bytes are copied. A failing status counts as "no unit"
  // here instead of raising.
  return fn(message, LowerName(name).c_str(), nullptr, &length) >= 0 && length > 0;
}

std::string TPackEntry::GetUnit(void* message, const std::string& name) {
  auto fn = GetProcAs<PFN_twpm_get_proto_unit>("twpm_get_proto_unit");
  if (fn == nullptr) return std::string();
  // Kept in a local because the lambda uses its characters in both passes of ReadTwoStep.
  const std::string lower = LowerName(name);
  return ReadTwoStep("twpm_get_proto_unit",
                     [&](void* buffer, int* length) { return fn(message, lower.c_str(), buffer, length); });
}

int TPackEntry::GetHeaderValue(void* message, BYTE index) {
  auto fn = GetProcAs<PFN_twpm_get_header_value>("twpm_get_header_value");
  if (fn == nullptr) return -1;
  int value = 0;
  // Here any nonzero status is a failure, unlike in ReadTwoStep, where a positive return is a byte
  // count.
  if (fn(message, index, &value) != 0) Raise("twpm_get_header_value");
  return value;
}

int TPackEntry::SetHeaderValue(void* message, BYTE index, int value) {
  auto fn = GetProcAs<PFN_twpm_set_header_value>("twpm_set_header_value");
  if (fn == nullptr) return 0;
  if (fn(message, index, value) != 0) Raise("twpm_set_header_value");
  return 0;
}

int TPackEntry::PushBackUnit(void* message, BYTE index, const std::string& name, const std::string& value) {
  auto fn = GetProcAs<PFN_twpm_push_back_proto_unit>("twpm_push_back_proto_unit");
  if (fn == nullptr) return -1;
  // The size is passed on as an int, so longer values are refused before the cast could change
  // them.
  if (value.size() > 0x7FFFFFFF) throw EPackEntryException("twpm_push_back_proto_unit: value too long");
  if (fn(message, index, LowerName(name).c_str(), value.data(), static_cast<int>(value.size())) != 0) {
    Raise("twpm_push_back_proto_unit");
  }
  return 0;
}

std::string TPackEntry::Compose(void* message) {
  auto fn = GetProcAs<PFN_twpm_compose>("twpm_compose");
  if (fn == nullptr) return std::string();
  return ReadTwoStep("twpm_compose", [&](void* buffer, int* length) { return fn(message, buffer, length); });
}

bool TPackEntry::Parse(void* message, const std::string& bytes) {
  auto fn = GetProcAs<PFN_twpm_parse_proto_mesg>("twpm_parse_proto_mesg");
  if (fn == nullptr) return false;
  if (bytes.size() > 0x7FFFFFFF) throw EPackEntryException("twpm_parse_proto_mesg: message too long");
  if (fn(message, bytes.data(), static_cast<int>(bytes.size())) != 0) Raise("twpm_parse_proto_mesg");
  return true;
}

std::string TPackEntry::LastError() {
  auto fn = GetProcAs<PFN_tw_get_last_error>("tw_get_last_error");
  if (fn == nullptr) return std::string();
  const char* text = fn();
  return text != nullptr ? text : std::string();
}

// ---------------------------------------------------------------------------

TPacker::TPacker() : m_pMessage(PackEntry()->CreateMessage()) {
  // Reached when the function is missing. Throwing from the constructor keeps the destructor from
  // running, so DestroyMessage is not called with a null message.
  if (m_pMessage == nullptr) throw EPackEntryException("twpm_create_pm: " + PackEntry()->LastError());
}

TPacker::~TPacker() {
  PackEntry()->DestroyMessage(m_pMessage);
}

void* TPacker::GetInterface(const TGUID& iid) {
  // The cast matters: with two base classes, the IPacker part need not start at the object's own
  // address.
  if (iid == IInterface::IID || iid == IPacker::IID) return static_cast<IPacker*>(this);
  return nullptr;
}

int TPacker::GetHeaderValue(BYTE index) {
  return PackEntry()->GetHeaderValue(m_pMessage, index);
}

int TPacker::SetHeaderValue(BYTE index, int value) {
  return PackEntry()->SetHeaderValue(m_pMessage, index, value);
}

void TPacker::GetUnitValue(BYTE, const std::string& name, std::string& value) {
  if (!TryGetUnit(name, value)) value.clear();
}

int TPacker::PushBackUnit(BYTE index, const std::string& name, const std::string& value) {
  return PackEntry()->PushBackUnit(m_pMessage, index, name, value);
}

void TPacker::Compose(std::string& text) {
  text = PackEntry()->Compose(m_pMessage);
}

void TPacker::GetLastError(std::string& text) {
  text = PackEntry()->LastError();
}

bool TPacker::Parse(const std::string& text) {
  return PackEntry()->Parse(m_pMessage, text);
}

// True means only that GetUnit did not raise. Exceptions of other types, such as a failed
// allocation, pass through to the caller.
bool TPacker::TryGetUnit(const std::string& name, std::string& value) {
  try {
    value = PackEntry()->GetUnit(m_pMessage, name);
    return true;
  } catch (const EPackEntryException&) {
    value.clear();
    return false;
  }
}

bool TPacker::HasUnit(BYTE, const std::string& name) {
  return PackEntry()->HasUnit(m_pMessage, name);
}

void CreatePacker(qx::IntfRef<IPacker>& out) {
  out = qx::IntfRef<IPacker>::Share(new TPacker);
}
