// PlaySound and Beep over a replaceable sink; the default one is libcanberra.

#include "libs/platform/sound.h"

#include <canberra.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "libs/platform/codepage.h"
#include "libs/platform/path.h"

namespace qx {

namespace {

// Plays through the desktop's sound service; silent where there is none.
class CanberraSink : public ISoundSink {
 public:
  // The context exists only after a successful Open(), so a sink that never played has nothing to
  // destroy.
  ~CanberraSink() override {
    if (m_context) ca_context_destroy(m_context);
  }

  // Each play gets a fresh id, counted from 1, so that Stop can cancel it later.
  bool PlayFile(const std::string& path, bool wait) override {
    if (!Open()) return false;
    ca_proplist* props = nullptr;
    if (ca_proplist_create(&props) != CA_SUCCESS) return false;
    ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, path.c_str());
    const uint32_t id = ++m_nextId;
    int rc = 0;
    if (wait) {
      // `done` lives on this stack frame while the service's thread writes to it through Finished,
      // so the function must not leave the block before the callback has run. A play that was
      // refused gets no callback, hence the check of rc before waiting. The predicate covers a
      // sound that ends before the wait begins.
      Done done;
      rc = ca_context_play_full(m_context, id, props, &CanberraSink::Finished, &done);
      if (rc == CA_SUCCESS) {
        std::unique_lock<std::mutex> lock(done.lock);
        done.cv.wait(lock, [&] { return done.finished; });
      }
    } else {
      rc = ca_context_play_full(m_context, id, props, nullptr, nullptr);
    }
    ca_proplist_destroy(props);
    return rc == CA_SUCCESS;
  }

  bool Tone(DWORD, DWORD) override {
    // The service plays named sounds, not tones: the bell is the nearest.
    if (!Open()) return false;
    // Id 0 is outside the range that Stop cancels, which starts at 1.
    return ca_context_play(m_context, 0, CA_PROP_EVENT_ID, "bell", nullptr) == CA_SUCCESS;
  }

  void Stop() override {
    if (m_context) {
      // After three PlayFile calls this cancels ids 1, 2 and 3, whether or not they still play.
      for (uint32_t id = 1; id <= m_nextId; ++id) ca_context_cancel(m_context, id);
    }
  }

 private:
  struct Done {
    std::mutex lock;
    std::condition_variable cv;
    bool finished = false;  // guarded by lock
  };

  static void Finished(ca_context*, uint32_t, int, void* userdata) {
    auto* done = static_cast<Done*>(userdata);
    std::lock_guard<std::mutex> lock(done->lock);
    done->finished = true;
    // Notifying under the lock keeps the waiter from waking and destroying Done while this call
    // still uses it.
    done->cv.notify_all();
  }

  // Connects on first use. A failure is remembered in m_failed, so later calls return false at
  // once and do not try again.
  bool Open() {
    if (m_context) return true;
    if (m_failed) return false;
    if (ca_context_create(&m_context) != CA_SUCCESS || ca_context_open(m_context) != CA_SUCCESS) {
      if (m_context) ca_context_destroy(m_context);
      m_context = nullptr;
      m_failed = true;
    }
    return m_context != nullptr;
  }

  ca_context* m_context = nullptr;
  bool m_failed = false;
  uint32_t m_nextId = 0;
};

struct SinkHolder {
  std::mutex lock;                   // serialises calls into the sink
  ISoundSink* sink = nullptr;        // guarded by lock; NULL: the default
  CanberraSink* fallback = nullptr;  // guarded by lock; made on first use
  // The caller must hold `lock`.
  ISoundSink* Current() {
    if (sink) return sink;
    if (!fallback) fallback = new CanberraSink;  // lives as long as the process
    return fallback;
  }
};

SinkHolder& Holder() {
  static SinkHolder* h = new SinkHolder;
  return *h;
}

}  // namespace

// Waits for a call in progress, so once it returns the old sink is no longer in use here.
ISoundSink* SetSoundSink(ISoundSink* sink) {
  SinkHolder& h = Holder();
  std::lock_guard<std::mutex> guard(h.lock);
  ISoundSink* old = h.sink;
  h.sink = sink;
  return old;
}

}  // namespace qx

BOOL PlaySoundA(LPCSTR sound, HMODULE, DWORD flags) {
  qx::SinkHolder& h = qx::Holder();
  // SND_PURGE wins even when a name is given.
  if (!sound || (flags & SND_PURGE)) {
    std::lock_guard<std::mutex> guard(h.lock);
    h.Current()->Stop();
    return TRUE;
  }
  if ((flags & (SND_MEMORY | SND_ALIAS)) || (flags & SND_RESOURCE) == SND_RESOURCE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const std::string path = qx::Utf16ToMultiByte(CP_UTF8, qx::MultiByteToUtf16(CP_GBK, qx::NativePath(sound)));
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(h.lock);
  // SND_SYNC is 0 and cannot be tested for; a missing SND_ASYNC means wait.
  return h.Current()->PlayFile(path, !(flags & SND_ASYNC)) ? TRUE : FALSE;
}

BOOL Beep(DWORD frequency, DWORD duration) {
  if (frequency < 37 || frequency > 32767) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  qx::SinkHolder& h = qx::Holder();
  std::lock_guard<std::mutex> guard(h.lock);
  return h.Current()->Tone(frequency, duration) ? TRUE : FALSE;
}
