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

// The connection functions (twei_*) carry whole protocol messages to a
// broker's gateway over one connection. A connection handle is 0 when it
// could not be made; calls on a handle that was destroyed fail. Time-outs:
// twei_connect in seconds, twei_write_mesg and twei_read_mesg in
// milliseconds. Reads and writes of one connection may run on two threads
// at once; twei_destroy_ei ends both.

// kind and p1..p4 are the trade connection record's (p texts may be empty).
using PFN_twei_create_ei = void* (*)(int kind, const char* host, int port, const char* p1, const char* p2,
                                     const char* p3, const char* p4);
// proxyKind as ProxyInfo's. Negative on failure.
using PFN_twei_set_proxy = int (*)(void* handle, int proxyKind, const char* host, int port, const char* user,
                                   const char* password, int reserved);
// Negative on failure.
using PFN_twei_connect = int (*)(void* handle, int timeoutSeconds);
// One whole message: above 0 on success, negative on failure. With a
// time-out of 0 the call never waits: it takes the whole message (what the
// socket does not take at once goes with the connection's next read or
// write) or, returning 0, nothing.
using PFN_twei_write_mesg = int (*)(void* handle, const void* data, int length, int timeoutMs);
// With a NULL buffer: waits up to timeoutMs for a whole message and stores
// its length in *length (0: none yet), returning 0 or above. With a buffer of
// *length bytes: takes that message, stores its length and returns it (0:
// none). Negative: the connection failed or closed.
using PFN_twei_read_mesg = int (*)(void* handle, void* buffer, int* length, int timeoutMs);
using PFN_twei_destroy_ei = void (*)(void* handle);
// Connection information of a kind (2: the connection's local address as
// text) into a buffer of *length bytes: above 0 (the length, without the
// terminator) when filled.
using PFN_QX_GetConnInfo = int (*)(void* handle, int kind, char* buffer, int* length);

// Kinds of QX_GetConnInfo.
constexpr int TW_CONN_INFO_LOCAL_ADDRESS = 2;
