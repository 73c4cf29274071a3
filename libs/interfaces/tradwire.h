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

extern "C" {

// A protocol message; NULL when it could not be made.
void* twpm_create_pm();
void twpm_destroy_pm(void* message);
int twpm_get_proto_unit(void* message, const char* name, void* buffer, int* length);
// 0 and the value; -1 when the message has no such header.
int twpm_get_header_value(void* message, int index, int* value);
// 0 on success.
int twpm_set_header_value(void* message, int index, int value);
// 0 on success.
int twpm_push_back_proto_unit(void* message, int kind, const char* name, const char* value, int length);
int twpm_compose(void* message, void* buffer, int* length);
// 0 when the bytes parse (the message then holds what they carry).
int twpm_parse_proto_mesg(void* message, const void* data, int length);
// The calling thread's last failure text (valid until its next call).
const char* tw_get_last_error();

// The connection functions (twei_*) carry whole protocol messages to a
// broker's gateway over one connection. A connection handle is 0 when it
// could not be made; calls on a handle that was destroyed fail. Time-outs:
// twei_connect in seconds, twei_write_mesg and twei_read_mesg in
// milliseconds. Reads and writes of one connection may run on two threads
// at once; twei_destroy_ei ends both.

// kind and p1..p4 are the trade connection record's (p texts may be empty).
void* twei_create_ei(int kind, const char* host, int port, const char* p1, const char* p2, const char* p3,
                     const char* p4);
// proxyKind as ProxyInfo's. Negative on failure.
int twei_set_proxy(void* handle, int proxyKind, const char* host, int port, const char* user,
                   const char* password, int reserved);
// Negative on failure.
int twei_connect(void* handle, int timeoutSeconds);
// One whole message: above 0 on success, negative on failure. With a
// time-out of 0 the call never waits: it takes the whole message (what the
// socket does not take at once goes with the connection's next read or
// write) or, returning 0, nothing.
int twei_write_mesg(void* handle, const void* data, int length, int timeoutMs);
// With a NULL buffer: waits up to timeoutMs for a whole message and stores
// its length in *length (0: none yet), returning 0 or above. With a buffer of
// *length bytes: takes that message, stores its length and returns it (0:
// none). Negative: the connection failed or closed.
int twei_read_mesg(void* handle, void* buffer, int* length, int timeoutMs);
void twei_destroy_ei(void* handle);
// Connection information of a kind (2: the connection's local address as
// text) into a buffer of *length bytes: above 0 (the length, without the
// terminator) when filled.
int QX_GetConnInfo(void* handle, int kind, char* buffer, int* length);

}  // extern "C"

// Their types for GetProcAddress.
using PFN_twpm_create_pm = decltype(&twpm_create_pm);
using PFN_twpm_destroy_pm = decltype(&twpm_destroy_pm);
using PFN_twpm_get_proto_unit = decltype(&twpm_get_proto_unit);
using PFN_twpm_get_header_value = decltype(&twpm_get_header_value);
using PFN_twpm_set_header_value = decltype(&twpm_set_header_value);
using PFN_twpm_push_back_proto_unit = decltype(&twpm_push_back_proto_unit);
using PFN_twpm_compose = decltype(&twpm_compose);
using PFN_twpm_parse_proto_mesg = decltype(&twpm_parse_proto_mesg);
using PFN_tw_get_last_error = decltype(&tw_get_last_error);
using PFN_twei_create_ei = decltype(&twei_create_ei);
using PFN_twei_set_proxy = decltype(&twei_set_proxy);
using PFN_twei_connect = decltype(&twei_connect);
using PFN_twei_write_mesg = decltype(&twei_write_mesg);
using PFN_twei_read_mesg = decltype(&twei_read_mesg);
using PFN_twei_destroy_ei = decltype(&twei_destroy_ei);
using PFN_QX_GetConnInfo = decltype(&QX_GetConnInfo);

// Kinds of QX_GetConnInfo.
constexpr int TW_CONN_INFO_LOCAL_ADDRESS = 2;
