// Code page conversions for the Windows calls: see wide_text.h.
#include <windows.h>

#include "platform/os/wide_text.h"

namespace platform {

// Both directions call the system twice, first without an output buffer to learn the length, then
// to fill a string of exactly that length.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  // The input length is passed explicitly, so the result counts no terminator; the flag makes
  // invalid bytes fail here with 0.
  const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), length);
  return out;
}

std::string narrow(const std::wstring& text) {
  // A zero input length is an error to the call, so empty text returns early.
  if (text.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace platform
