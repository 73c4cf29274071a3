#pragma once
// The market-data engine's request and answer packets, as the diagram modules
// build and read them. Little-endian, no padding. The diagram holder reads
// only two fields of a request: the type at byte 0 (bits 8-11: the request
// class) and the 16-bit push word at byte 18.

#include <cstdint>

#pragma pack(push, 1)
// Every request starts with this header; the engine ignores a shorter packet.
struct FvRequest {
  uint16_t type;    // FV_CLASS_* in bits 8-11, the diagram's own tag in bits 0-7
  uint16_t market;  // security code type (the market)
  char code[6];     // security code text, NUL-padded
  uint16_t count;   // K-line bars wanted (FV_CLASS_KLINE)
  uint32_t period;  // K-line period in minutes, 1440 for days (FV_CLASS_KLINE)
  uint16_t reserved;
  uint16_t push;  // 1: keep pushing updates after the answer (FV_CLASS_QUOTE)
};

// Every answer starts with this header, followed by `count` records.
struct FvAnswer {
  uint16_t type;    // the request's type
  uint16_t market;  // the security's code type
  char code[6];     // the security's code text
  uint16_t count;   // records that follow
};

// A quote (FV_CLASS_QUOTE). Prices in thousandths.
struct FvQuote {
  char name[16];  // GBK name, NUL-padded
  int32_t prevClose;
  int32_t open;
  int32_t high;
  int32_t low;
  int32_t last;
  int32_t volume;  // lots traded so far
  uint32_t time;   // HHMMSS
  uint32_t seq;    // 0 for the first answer, then one more per pushed update
};

// A K-line bar (FV_CLASS_KLINE). Prices in thousandths.
struct FvBar {
  uint32_t date;  // YYYYMMDD
  int32_t open;
  int32_t high;
  int32_t low;
  int32_t close;
  int32_t volume;
};
#pragma pack(pop)

static_assert(sizeof(FvRequest) == 20);
static_assert(sizeof(FvAnswer) == 12);
static_assert(sizeof(FvQuote) == 48);
static_assert(sizeof(FvBar) == 24);

constexpr uint16_t FV_CLASS_MASK = 0x0F00;
constexpr uint16_t FV_CLASS_QUOTE = 0x0A00;  // quotes; pushed updates when `push` is 1
constexpr uint16_t FV_CLASS_KLINE = 0x0B00;  // K-line bars, answered once
constexpr int FV_MAX_BARS = 1000;            // the most bars one answer carries
