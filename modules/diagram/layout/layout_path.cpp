/*
 * Turns a layout name and a security into a path of the form group/folder/name. CandidatesFor
 * reads the bits of the type code and gives an ordered list of folders, each with a group mode.
 * ResolveLayoutPath lets GetLayoutGroup turn each mode into a group by the user's rights, and
 * takes the first path that exists or else the last one. Nothing is kept between calls, so changed
 * rights count at the next resolution.
 */
#include "modules/diagram/layout/layout_path.h"

#include <vector>

namespace {

// One candidate: a folder below the group, the group mode, and whether it is
// taken only when it exists (every candidate but a rule's last one).
struct Candidate {
  const char* folder;  // "Public", "SH/Index" ...
  int mode;
};

constexpr int kL2 = 0;
constexpr int kDef = 1;
constexpr int kHK = 5;

bool IsIndexOfClassOne(WORD type) {
  return type >= 0x1000 && type <= 0x1FFF && SubClass(type) != 0 &&
         (CodeKind(type) == 0 || CodeKind(type) == 0xE);
}

// The candidates for a code, in order; empty when no layout applies.
std::vector<Candidate> CandidatesFor(const CodeInfo& code, ILayoutRights& rights) {
  const WORD type = code.m_wType;
  const WORD t = MarketClass(type);
  const WORD s = SubClass(type);
  const WORD k = CodeKind(type);
  switch (t) {
    case 0x4000:
    case 0x5000:
      if ((type & 0xFFF0) == 0x4500 && k == 1) return {{"Futures/Index", kDef}, {"Public", kDef}};
      return {{"Futures/Commodity", kDef}, {"Public", kDef}};
    case 0x3000:
      // Tested before the subclass, so kind 0 wins whatever the subclass is.
      if (k == 0) return {{"CAE/Index", kDef}, {"Public/Index", kDef}, {"Public", kDef}};
      if (s == 0x100) return {{"CAE/Aggregate", kDef}, {"Public", kDef}};
      if (s == 0x200) return {{"CAE/Dynamic", kDef}};
      if (s >= 0x300 && s <= 0x600) return {{"CAE/General", kDef}, {"Public", kDef}};
      // An empty list makes ResolveLayoutPath return an empty path, which callers take as no
      // layout.
      return {};
    case 0x6000:
      if (s == 0x900) return {{"Commodities/Bargin", kDef}, {"Public", kDef}};
      if (s == 0xA00) return {{"Commodities/Price", kDef}};
      return {{"Commodities/General", kDef}, {"Public", kDef}};
    case 0xA000:
      if (s == 0x100) return {{"Public/Index", kL2}, {"Public/Index", kDef}, {"Public", kDef}};
      return {};
    case 0x7000:
      if (s >= 0x300 && s <= 0x600) return {{"FTOption", kDef}, {"Public", kDef}};
      return {{"Option", kDef}, {"Public", kDef}};
    case 0x2000:
      if ((type & 0xFFF0) == 0x2300) return {{"HK/Index", kHK}, {"HK/Index", kDef}, {"Public/Index", kDef}};
      return {{"HK", kHK}, {"HK", kDef}, {"Public", kDef}};
    case 0x1000:
      break;
    default:
      return {{"Public", kDef}};
  }
  if (IsIndexOfClassOne(type)) {
    std::vector<Candidate> out;
    // For subclass 0x100 with the Level-2 right the order is Level2/SH/Index, Level2/Public/Index,
    // default/Public/Index, default/Public. Without the right the kL2 entries fall into the
    // default group too, so default/SH/Index is tried first.
    if (s == 0x100) out.push_back({"SH/Index", kL2});
    if (s == 0x200) out.push_back({"SZ/Index", kL2});
    out.insert(out.end(), {{"Public/Index", kL2}, {"Public/Index", kDef}, {"Public", kDef}});
    return out;
  }
  // A security of class 0x1: its own folder first, by the engine's flags.
  const bool cdr = rights.GetSecurityFlags(code) != 0;
  const bool gdr = rights.GetSecurityKind(code) != 0;
  // The first match wins, so special types and flags must stand before the plain exchange folders.
  // Type 0x1108 gives 0x1000 under the mask 0x1C00, so it passes the Agmt test and becomes
  // LongName; 0x1D05 gives 0x1C00 and becomes Agmt.
  const char* first = nullptr;
  if (type == 0x1106) {
    first = gdr ? "STIGDR" : "STI";
  } else if (gdr) {
    first = "GDR";
  } else if ((type & 0x1C00) == 0x1C00) {
    first = "Agmt";
  } else if (type == 0x1108 || type == 0x1109 || type == 0x110B) {
    first = "LongName";
  } else if (type == 0x120D) {
    first = "GE";
  } else if (s == 0x100) {
    first = "SH";
  } else if (s == 0x200) {
    first = "SZ";
  } else if (cdr) {
    first = "CDR";
  }
  std::vector<Candidate> out;
  // Without a folder of its own the security starts at Public.
  if (first != nullptr) out.push_back({first, kL2});
  out.insert(out.end(), {{"Public", kL2}, {"Public", kDef}});
  return out;
}

bool IsUsableAccount(int accountId, ILayoutRights& rights, LayoutAccountState* state) {
  // The fields are read only after the account was found, so `state` need not be filled on
  // failure.
  return rights.GetAccountState(accountId, state) && state->valid && state->loggedIn;
}

// A valid, logged-in Level-2 account whose state for the code's exchange
// (Shanghai or Shenzhen only) is 0 or 3.
bool HasLevel2Right(const CodeInfo& code, ILayoutRights& rights) {
  LayoutAccountState state;
  if (!IsUsableAccount(2, rights, &state) || MarketClass(code.m_wType) != 0x1000) return false;
  switch (SubClass(code.m_wType)) {
    case 0x100:
      return state.shLevel2State == 0 || state.shLevel2State == 3;
    case 0x200:
      return state.szLevel2State == 0 || state.szLevel2State == 3;
    default:
      return false;
  }
}

}  // namespace

std::string GetLayoutGroup(int mode, const CodeInfo* code, ILayoutRights& rights) {
  // Without a code there is no exchange to check the right against, so the group is default.
  if (mode == 0) return code != nullptr && HasLevel2Right(*code, rights) ? "Level2" : "default";
  LayoutAccountState state;
  if (mode == 5) return IsUsableAccount(18, rights, &state) ? "HKLevel2" : "default";
  return "default";
}

std::string ResolveLayoutPath(const std::string& layoutName, const CodeInfo* code, ILayoutRights& rights,
                              const std::function<bool(const std::string&)>& exists) {
  // A missing code, or one with empty text, skips both the rights and the existence test.
  if (code == nullptr || CodeInfoToText(*code).empty()) return "default/Public/" + layoutName;
  const std::vector<Candidate> candidates = CandidatesFor(*code, rights);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string path =
        GetLayoutGroup(candidates[i].mode, code, rights) + "/" + candidates[i].folder + "/" + layoutName;
    // With candidates SH, Public and Public in modes 0, 0 and 1, and the right present, Level2/SH
    // and Level2/Public are asked about, while default/Public is returned unasked. The returned
    // path may therefore be missing, and building the layout from it then fails.
    if (i + 1 == candidates.size() || exists(path)) return path;
  }
  return std::string();
}
