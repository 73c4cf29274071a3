#pragma once
// One protocol message of the trade-communication library (CorvelJYAPI),
// owned: made by the constructor, destroyed by Release or the destructor.
// Compose and GetField hand out buffers the caller frees with free(); a
// library failure in their second step throws std::runtime_error with the
// texts "打包失败！" and "解包失败！", which callers of this module catch.

#include <stdexcept>

class CTradePacker {
 public:
  // A new message; none (GetHandle NULL) without the library.
  CTradePacker();
  ~CTradePacker();
  CTradePacker(const CTradePacker&) = delete;
  CTradePacker& operator=(const CTradePacker&) = delete;

  // The library's message handle (NULL when there is none).
  void* GetHandle() const { return m_hMessage; }
  // Destroys the message.
  void Release();
  // The composed message (NUL after its *length bytes), or NULL when the
  // library cannot tell its length.
  char* Compose(int* length);
  // The value of a unit (NUL after its *length bytes), or NULL when the
  // message has no such unit.
  char* GetField(const char* name, int* length);

 private:
  void* m_hMessage = nullptr;
};

// The texts CTradePacker throws.
constexpr const char* kTradeComposeFailed = "打包失败！";
constexpr const char* kTradeFieldFailed = "解包失败！";
