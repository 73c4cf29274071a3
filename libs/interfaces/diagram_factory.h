#pragma once
// The diagram holder's service object "DiagramFactory": diagrams made from
// their plug-in modules by location "Module.Class". UI thread only.
//
// A shared diagram is one instance per location, held by every region that
// asks for it as shared; an owned diagram belongs to the one region that
// asked. Each CreateDiagram that returns a diagram is one hold, given back by
// one ReleaseDiagram; a diagram is destroyed (and its market-data
// subscription dropped) when its last hold is given back.

#include <string>

#include "libs/platform/types.h"

class IDiagram;

class IDiagramFactory {
 public:
  // A diagram of the location, or NULL (unknown module or class). `*created`
  // becomes 1 for a new instance and 0 for a shared one already in use; it is
  // left untouched on NULL (callers preset 0).
  virtual IDiagram* CreateDiagram(const std::string& location, BOOL shared, int* created) = 0;
  // Gives back one hold; FALSE for NULL or a diagram the factory does not hold.
  virtual BOOL ReleaseDiagram(IDiagram* diagram) = 0;

 protected:
  ~IDiagramFactory() = default;
};
