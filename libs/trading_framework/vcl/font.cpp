/*
 * Implements fonts as plain heap records: a handle points to its own copy of the logical-font
 * data. TFont holds the editable values and builds its handle on the first Handle() call; a setter
 * that alters a value goes through Changed, which drops the handle and then fires OnChange. The
 * icon-title font comes from a replaceable query guarded by a lock, with a built-in default.
 */
#include "libs/trading_framework/vcl/font.h"

#include <cstring>
#include <mutex>

#include "libs/trading_framework/vcl/exceptions.h"

namespace qx::vcl {

struct FontRecord {
  TLogFont logFont;
};

namespace {

constexpr int kPixelsPerInch = 96;
const char* const kStyleNames[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
const TSetType kFontStyleSet = {kStyleNames, 4};

// Allocated once and never freed, so it can still be used while other statics are being destroyed
// at exit.
std::mutex& QueryLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
SystemFontQuery& CurrentQuery() {
  static SystemFontQuery* q = new SystemFontQuery;
  return *q;
}

bool DefaultIconTitleFont(TLogFont* logFont) {
  std::memset(logFont, 0, sizeof *logFont);
  logFont->lfHeight = -12;
  logFont->lfWeight = FW_NORMAL;
  logFont->lfCharSet = GB2312_CHARSET;
  std::strncpy(logFont->lfFaceName, "宋体", sizeof logFont->lfFaceName - 1);
  return true;
}

// Half of b is added to the magnitude before the truncating division, and the sign is put back
// afterwards; b must be positive.
int RoundDiv(int a, int b) {
  // a / b rounded half away from zero (MulDiv's rounding).
  return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

}  // namespace

HFONT CreateFontIndirect(const TLogFont* logFont) {
  if (logFont == nullptr) return nullptr;
  auto* record = new FontRecord;
  record->logFont = *logFont;
  // The caller's record may fill all 32 bytes, so the copy is terminated here.
  record->logFont.lfFaceName[sizeof record->logFont.lfFaceName - 1] = '\0';
  return record;
}

void DeleteFont(HFONT font) {
  delete font;
}

bool GetFontRecord(HFONT font, TLogFont* logFont) {
  if (font == nullptr || logFont == nullptr) return false;
  *logFont = font->logFont;
  return true;
}

void SetSystemFontQuery(SystemFontQuery query) {
  std::lock_guard<std::mutex> guard(QueryLock());
  CurrentQuery() = std::move(query);
}

bool QueryIconTitleFont(TLogFont* logFont) {
  if (logFont == nullptr) return false;
  SystemFontQuery query;
  {
    std::lock_guard<std::mutex> guard(QueryLock());
    // Copied under the lock but called outside it, so a query may itself call SetSystemFontQuery
    // without a deadlock.
    query = CurrentQuery();
  }
  return query ? query(logFont) : DefaultIconTitleFont(logFont);
}

QX_VCL_DEFINE_PUBLISHED(TFont, TPersistent, StrProp<TFont, &TFont::Name, &TFont::SetName>("Name"),
                        IntProp<TFont, &TFont::Size, &TFont::SetSize>("Size"),
                        IntProp<TFont, &TFont::Height, &TFont::SetHeight>("Height"),
                        IntProp<TFont, &TFont::Charset, &TFont::SetCharset>("Charset"),
                        IntProp<TFont, &TFont::Color, &TFont::SetColor>("Color"),
                        SetProp<TFont, &TFont::Style, &TFont::SetStyle>("Style", &kFontStyleSet));

TFont::TFont()
    : m_sName("宋体"),
      m_nHeight(-12),
      m_nCharset(DEFAULT_CHARSET),
      m_nColor(0),
      m_nStyle(0),
      m_hHandle(nullptr) {}

TFont::~TFont() {
  DeleteFont(m_hHandle);
}

void TFont::SetName(const std::string& name) {
  if (name.empty() || name == m_sName) return;
  m_sName = name;
  Changed();
}

int TFont::Size() const {
  return -RoundDiv(m_nHeight * 72, kPixelsPerInch);
}

void TFont::SetSize(int points) {
  // Size 10 gives 960 / 72, rounded to 13, so the height is -13; Size() then turns 936 / 96 back
  // into 10.
  SetHeight(-RoundDiv(points * kPixelsPerInch, 72));
}

void TFont::SetHeight(int height) {
  if (height == m_nHeight) return;
  m_nHeight = height;
  Changed();
}

void TFont::SetCharset(int charset) {
  if (charset == m_nCharset) return;
  // Only the low byte is kept, as the record's field holds one byte.
  m_nCharset = charset & 0xFF;
  Changed();
}

void TFont::SetColor(int color) {
  if (color == m_nColor) return;
  m_nColor = color;
  Changed();
}

void TFont::SetStyle(TFontStyles style) {
  // Bits beyond the four styles are dropped before comparing, so 0x11 counts as fsBold alone.
  style &= 0xF;
  if (style == m_nStyle) return;
  m_nStyle = style;
  Changed();
}

HFONT TFont::Handle() {
  if (m_hHandle == nullptr) {
    TLogFont lf{};
    lf.lfHeight = m_nHeight;
    lf.lfWeight = (m_nStyle & (1u << fsBold)) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (m_nStyle & (1u << fsItalic)) ? 1 : 0;
    lf.lfUnderline = (m_nStyle & (1u << fsUnderline)) ? 1 : 0;
    lf.lfStrikeOut = (m_nStyle & (1u << fsStrikeOut)) ? 1 : 0;
    lf.lfCharSet = static_cast<uint8_t>(m_nCharset);
    // Names are cut to 31 bytes; the zeroed record supplies the terminator.
    std::strncpy(lf.lfFaceName, m_sName.c_str(), sizeof lf.lfFaceName - 1);
    m_hHandle = CreateFontIndirect(&lf);
  }
  return m_hHandle;
}

void TFont::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TFont*>(source);
  if (other == nullptr) {
    // Also reached for NULL, since the cast then gives NULL too.
    TPersistent::Assign(source);
    return;
  }
  if (other == this) return;
  m_sName = other->m_sName;
  m_nHeight = other->m_nHeight;
  m_nCharset = other->m_nCharset;
  m_nColor = other->m_nColor;
  m_nStyle = other->m_nStyle;
  // Called once after all the fields are copied, so a listener never sees a half-assigned font.
  Changed();
}

void TFont::Changed() {
  // The old handle goes before OnChange, so a listener that calls Handle() gets one with the new
  // values; handles taken earlier are invalid from here on.
  DeleteFont(m_hHandle);
  m_hHandle = nullptr;
  if (OnChange) OnChange(this);
}

}  // namespace qx::vcl
