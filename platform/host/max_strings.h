// Host strings: WStr holds wide characters, CStr narrow ones; MSTR is the one of this build.
#pragma once

#include <string>

#include "host/max_heap.h"
#include "host/max_types.h"

template <class Char>
class HostString : public MaxHeapOperators {
 public:
  HostString() = default;
  HostString(const Char* text) : text_(text ? text : std::basic_string<Char>()) {}
  HostString(std::basic_string<Char> text) : text_(std::move(text)) {}

  const Char* data() const { return text_.c_str(); }
  operator const Char*() const { return text_.c_str(); }
  int Length() const { return static_cast<int>(text_.size()); }
  bool isNull() const { return text_.empty(); }
  const std::basic_string<Char>& str() const { return text_; }

  HostString& operator+=(const HostString& other) { text_ += other.text_; return *this; }
  HostString& operator+=(const Char* other) { if (other) text_ += other; return *this; }
  friend HostString operator+(HostString a, const HostString& b) { a += b; return a; }
  friend HostString operator+(HostString a, const Char* b) { a += b; return a; }
  friend bool operator==(const HostString& a, const HostString& b) { return a.text_ == b.text_; }
  friend bool operator!=(const HostString& a, const HostString& b) { return a.text_ != b.text_; }

 private:
  std::basic_string<Char> text_;
};

using WStr = HostString<wchar_t>;
using CStr = HostString<char>;

#ifdef VELKAR_NARROW_HOST_STRINGS
using MSTR = CStr;
#else
using MSTR = WStr;
#endif

// Host text to narrow text for messages and tests (the texts involved are ASCII).
std::string ToNarrow(const MCHAR* text);
std::string ToNarrow(const MSTR& text);
// Narrow text to the host's character type.
MSTR ToHostString(const std::string& text);
// UTF-16 text from a resource to the host's character type (ASCII and Latin-1 texts).
MSTR ToHostString(const std::u16string& text);
