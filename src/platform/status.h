/*
 * Gives Win32 error codes and HRESULTs their Windows values as int32_t constants, and converts
 * between the two families. HResultFromWin32 maps an error code into the FACILITY_WIN32 range.
 * Succeeded and Failed test an HRESULT by its sign alone, so they work the same on a constant from
 * here and on one made by the conversion.
 */
#pragma once
// Result codes shared by the platform layer: Win32 error codes and HRESULTs with the values Windows gives
// them, so that code written against the Windows behaviour reads and compares the same numbers.
#include <cstdint>

namespace Kestrilon::Platform {

using HRESULT = int32_t;

// Win32 error codes.
inline constexpr int32_t ERROR_SUCCESS = 0;
inline constexpr int32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr int32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr int32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr int32_t ERROR_ACCESS_DENIED = 5;
inline constexpr int32_t ERROR_INVALID_HANDLE = 6;
inline constexpr int32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr int32_t ERROR_WRITE_PROTECT = 19;
inline constexpr int32_t ERROR_WRITE_FAULT = 29;
inline constexpr int32_t ERROR_READ_FAULT = 30;
inline constexpr int32_t ERROR_GEN_FAILURE = 31;
inline constexpr int32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr int32_t ERROR_HANDLE_EOF = 38;
inline constexpr int32_t ERROR_NOT_SUPPORTED = 50;
// ERROR_FILE_EXISTS (80) and ERROR_ALREADY_EXISTS (183) are distinct values, so a test for one
// does not match the other; NamedMutex::Create reports a name held elsewhere with
// ERROR_ALREADY_EXISTS.
inline constexpr int32_t ERROR_FILE_EXISTS = 80;
inline constexpr int32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr int32_t ERROR_DISK_FULL = 112;
inline constexpr int32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr int32_t ERROR_INVALID_NAME = 123;
inline constexpr int32_t ERROR_DIR_NOT_EMPTY = 145;
inline constexpr int32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr int32_t ERROR_BAD_EXE_FORMAT = 193;
inline constexpr int32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr int32_t ERROR_FILE_TOO_LARGE = 223;
inline constexpr int32_t ERROR_MORE_DATA = 234;
inline constexpr int32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr int32_t ERROR_DIRECTORY = 267;
inline constexpr int32_t ERROR_BADDB = 1009;
inline constexpr int32_t ERROR_BADKEY = 1010;
inline constexpr int32_t ERROR_CANTOPEN = 1011;
inline constexpr int32_t ERROR_CANTREAD = 1012;
inline constexpr int32_t ERROR_CANTWRITE = 1013;
inline constexpr int32_t ERROR_KEY_DELETED = 1018;
inline constexpr int32_t ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr int32_t ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr int32_t ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr int32_t ERROR_SERVICE_DISABLED = 1058;
inline constexpr int32_t ERROR_CIRCULAR_DEPENDENCY = 1059;
inline constexpr int32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr int32_t ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr int32_t ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr int32_t ERROR_PROCESS_ABORTED = 1067;
inline constexpr int32_t ERROR_SERVICE_EXISTS = 1073;
inline constexpr int32_t ERROR_CANCELLED = 1223;
inline constexpr int32_t ERROR_ACCESS_DISABLED_BY_POLICY = 1260;
// ERROR_TIMEOUT and ERROR_WINHTTP_TIMEOUT (12002) differ, so a timeout check must name the family
// that the reporting code uses.
inline constexpr int32_t ERROR_TIMEOUT = 1460;

// WinHTTP's error codes (the HTTP client reports transport failures with them).
inline constexpr int32_t ERROR_WINHTTP_TIMEOUT = 12002;
inline constexpr int32_t ERROR_WINHTTP_INTERNAL_ERROR = 12004;
inline constexpr int32_t ERROR_WINHTTP_INVALID_URL = 12005;
inline constexpr int32_t ERROR_WINHTTP_LOGIN_FAILURE = 12015;
inline constexpr int32_t ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
inline constexpr int32_t ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
inline constexpr int32_t ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019;
inline constexpr int32_t ERROR_WINHTTP_CANNOT_CONNECT = 12029;
inline constexpr int32_t ERROR_WINHTTP_CONNECTION_ERROR = 12030;
inline constexpr int32_t ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr int32_t ERROR_WINHTTP_REDIRECT_FAILED = 12156;
inline constexpr int32_t ERROR_WINHTTP_SECURE_CHANNEL_ERROR = 12157;
inline constexpr int32_t ERROR_WINHTTP_SECURE_FAILURE = 12175;

// HRESULTs.
inline constexpr HRESULT S_OK = 0;
// S_FALSE is positive, so Succeeded(S_FALSE) is true; callers that need exactly S_OK must compare
// for equality.
inline constexpr HRESULT S_FALSE = 1;
// Casting the unsigned literal keeps its bits, so every E_ constant here has the top bit set, is
// negative as an int32_t, and makes Failed true.
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
// Equal to HResultFromWin32(ERROR_INVALID_PARAMETER): 87 is 0x57, giving 0x80070057;
// E_ACCESSDENIED likewise equals the conversion of ERROR_ACCESS_DENIED (5).
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// 0x0E is 14, not ERROR_NOT_ENOUGH_MEMORY's 8, so HResultFromWin32(ERROR_NOT_ENOUGH_MEMORY) gives
// 0x80070008, which does not compare equal to this.
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);

// A Win32 error e becomes 0x80070000 + e; success stays 0.
constexpr HRESULT HResultFromWin32(int32_t error) {
  // Only the low 16 bits of the code are kept, e.g. ERROR_WINHTTP_TIMEOUT 12002 = 0x2EE2 becomes
  // 0x80072EE2. Zero and negative input is returned unchanged, so an HRESULT that is already a
  // failure passes through without being wrapped twice.
  return error <= 0 ? error : static_cast<HRESULT>(0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu));
}
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

}  // namespace Kestrilon::Platform
