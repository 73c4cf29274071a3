#pragma once
// Fonts: TFont (name, size, character set, colour, style) with a font handle
// made on demand, the logical-font record a handle is made from, and the
// system's icon-title font.
//
// Font handles are records of this layer: a handle stays valid until
// DeleteFont (a TFont deletes its own when it changes or goes).

#include <cstdint>
#include <functional>
#include <string>

#include "libs/trading_framework/vcl/published.h"

namespace qx::vcl {

struct FontRecord;
using HFONT = FontRecord*;

// The system's logical-font record: 60 bytes, GBK face name.
struct TLogFont {
  int32_t lfHeight;
  int32_t lfWidth;
  int32_t lfEscapement;
  int32_t lfOrientation;
  int32_t lfWeight;
  uint8_t lfItalic;
  uint8_t lfUnderline;
  uint8_t lfStrikeOut;
  uint8_t lfCharSet;
  uint8_t lfOutPrecision;
  uint8_t lfClipPrecision;
  uint8_t lfQuality;
  uint8_t lfPitchAndFamily;
  char lfFaceName[32];
};
static_assert(sizeof(TLogFont) == 60, "the logical-font record is 60 bytes");

inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
inline constexpr uint8_t DEFAULT_CHARSET = 1;
inline constexpr uint8_t GB2312_CHARSET = 134;

// A new handle for the record; NULL when the record is NULL.
HFONT CreateFontIndirect(const TLogFont* logFont);
void DeleteFont(HFONT font);
// The record of a live handle; false for NULL.
bool GetFontRecord(HFONT font, TLogFont* logFont);

// The system's icon-title font, as the system-parameters query gives it with
// a 60-byte record; false when the query fails. The default answers "宋体"
// 9 points; the host (or a test) may replace it; an empty function restores
// the default.
using SystemFontQuery = std::function<bool(TLogFont* logFont)>;
void SetSystemFontQuery(SystemFontQuery query);
bool QueryIconTitleFont(TLogFont* logFont);

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
// Bit i for style i.
using TFontStyles = unsigned;

class TFont : public TPersistent {
  QX_VCL_PUBLISHED(TFont)

 public:
  TFont();
  ~TFont() override;

  const std::string& Name() const { return m_sName; }
  void SetName(const std::string& name);
  int Size() const;  // points at 96 pixels per inch
  void SetSize(int points);
  int Height() const { return m_nHeight; }  // pixels; negative: character height
  void SetHeight(int height);
  int Charset() const { return m_nCharset; }
  void SetCharset(int charset);
  int Color() const { return m_nColor; }
  void SetColor(int color);
  TFontStyles Style() const { return m_nStyle; }
  void SetStyle(TFontStyles style);

  // Made on first use; valid until the font changes or goes.
  HFONT Handle();
  // Takes name, height, character set, colour and style of another TFont.
  void Assign(const TPersistent* source) override;

  // Called after every change.
  TNotifyEvent OnChange;

 private:
  void Changed();

  std::string m_sName;
  int m_nHeight;
  int m_nCharset;
  int m_nColor;
  TFontStyles m_nStyle;
  HFONT m_hHandle;  // owned
};

}  // namespace qx::vcl
