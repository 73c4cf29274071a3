#pragma once
// The protocol-message functions of the trade-communication library
// "Tradwire.dll", found by name. A message holds numbered header values and
// named units, each pushed into a section (its "kind"), with values of any
// bytes; composed, it is one byte string that parsing gives back.
//
// Two-step reads (twpm_get_proto_unit, twpm_compose): called with a NULL
// buffer they store the length in *length and return it (negative: failure;
// for a unit, it is missing); called with a buffer of *length bytes they fill
// it, store the length written and return it (negative: failure, e.g. a
// buffer too small). Failures leave a text for tw_get_last_error.

// A protocol message; NULL when it could not be made.
using PFN_twpm_create_pm = void* (*)();
using PFN_twpm_destroy_pm = void (*)(void* message);
using PFN_twpm_get_proto_unit = int (*)(void* message, const char* name, void* buffer, int* length);
// 0 and the value; -1 when the message has no such header.
using PFN_twpm_get_header_value = int (*)(void* message, int index, int* value);
// 0 on success.
using PFN_twpm_set_header_value = int (*)(void* message, int index, int value);
// 0 on success.
using PFN_twpm_push_back_proto_unit = int (*)(void* message, int kind, const char* name, const char* value,
                                              int length);
using PFN_twpm_compose = int (*)(void* message, void* buffer, int* length);
// 0 when the bytes parse (the message then holds what they carry).
using PFN_twpm_parse_proto_mesg = int (*)(void* message, const void* data, int length);
// The calling thread's last failure text (valid until its next call).
using PFN_tw_get_last_error = const char* (*)();
