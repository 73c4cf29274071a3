#pragma once
// The functions of the trade-communication library "Tradwire.dll", which the
// host loads before the first trade connection. They are bound once per
// module by the first trade connector made while the host has the library
// (a failed binding is tried again by the next one) and stay bound.
//
// The binding counts as done without twpm_push_back_proto_unit, which then
// stays NULL: whoever appends units tests it first. Every other function is
// set once the binding is done (IsLoaded), and unset before.

#include "libs/interfaces/tradwire.h"

class CorvelJYAPI {
 public:
  // Binds the functions unless they are bound; true when they are.
  static bool LoadAPI();
  static bool IsLoaded();

  static PFN_twei_create_ei twei_create_ei;
  static PFN_twei_set_proxy twei_set_proxy;
  static PFN_twei_connect twei_connect;
  static PFN_twei_write_mesg twei_write_mesg;
  static PFN_twei_read_mesg twei_read_mesg;
  static PFN_twei_destroy_ei twei_destroy_ei;
  static PFN_twpm_create_pm twpm_create_pm;
  static PFN_twpm_destroy_pm twpm_destroy_pm;
  static PFN_twpm_parse_proto_mesg twpm_parse_proto_mesg;
  static PFN_twpm_compose twpm_compose;
  static PFN_twpm_get_header_value twpm_get_header_value;
  static PFN_twpm_set_header_value twpm_set_header_value;
  static PFN_twpm_get_proto_unit twpm_get_proto_unit;
  static PFN_twpm_push_back_proto_unit twpm_push_back_proto_unit;  // may stay NULL
  static PFN_QX_GetConnInfo QX_GetConnInfo;
};
