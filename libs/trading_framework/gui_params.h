#pragma once
// The user-interface settings of frames, from the parameter file "GUI.xml"
// (root element "root"): for a frame named frmAbc, the element
// item[@Name="frmabc"] holds one element per component (its "@Name"), whose
// children set that component's published properties:
//
//   <item Name="frmabc">
//     <c Name="edtCode">
//       <p K="1" N="Width" V="120"/>          K: the type kind (1, 3 ordinal;
//       <f T="font" N="Font">                 4 float; 5, 10, 11 text; 6 set),
//         <p K="5" N="Name" V="宋体"/>         N: the property, V: the value
//       </f>
//     </c>
//   </item>
//
// A node with children whose "@T" is "font" (any case) fills a new font that
// is then assigned to the object property "@N". Components that are missing
// or are not controls, nodes of other kinds, and properties that do not exist
// or do not take the value are skipped; each property refused is traced
// (DebugTrace "TUIParam.Apply", "<component>.<property>: <why>").

#include "libs/trading_framework/param.h"
#include "libs/trading_framework/vcl/component.h"

class TUIParam : public TSysParam {
  QX_SINGLETON_CLASS(TUIParam)

 public:
  std::string GetFileName() const override { return "GUI.xml"; }
  std::string GetRootName() const override { return "root"; }

  // Applies the settings of the frame's item to its components.
  void Apply(qx::vcl::TComponent* frame);
};

TUIParam* UIParam();
