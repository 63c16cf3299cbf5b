// Basic types of the host SDK stand-in: ids, time, intervals, character width and colours.
#pragma once

#include <cstddef>
#include <cstdint>

using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using USHORT = std::uint16_t;
using BOOL = int;
using TimeValue = std::int32_t;
using SClass_ID = ULONG;
using BlockID = std::int16_t;
using ParamID = std::int16_t;
using StringResID = int;
using RefMessage = std::uint32_t;
using PartID = std::uint64_t;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// The 64-bit deliverable hands wide strings to the host, the 32-bit one narrow strings.
#ifdef VELKAR_NARROW_HOST_STRINGS
using MCHAR = char;
// Narrow literals stay as written, so _M text has the MCHAR element type in this build.
#define _M(x) x
#else
using MCHAR = wchar_t;
// The L prefix gives the literal wchar_t elements, matching MCHAR in this build.
#define _M(x) L##x
#endif

enum RefResult : int { REF_FAIL = 0, REF_SUCCEED = 1 };

constexpr RefMessage REFMSG_CHANGE = 0x50;
constexpr RefMessage REFMSG_TARGET_DELETED = 0x10;
// Every bit is set, so the part mask covers every part.
constexpr PartID PART_ALL = ~PartID(0);

// The lowest 32-bit value: 0x80000000 read as a signed int32.
constexpr TimeValue TIME_NegInfinity = static_cast<TimeValue>(0x80000000u);
constexpr TimeValue TIME_PosInfinity = 0x7fffffff;

class Interval {
 public:
  // A default interval starts and ends at negative infinity, so it equals NEVER.
  constexpr Interval() : start_(TIME_NegInfinity), end_(TIME_NegInfinity) {}
  constexpr Interval(TimeValue s, TimeValue e) : start_(s), end_(e) {}
  constexpr TimeValue Start() const { return start_; }
  constexpr TimeValue End() const { return end_; }
  void Set(TimeValue s, TimeValue e) { start_ = s; end_ = e; }
  friend constexpr bool operator==(const Interval& a, const Interval& b) {
    return a.start_ == b.start_ && a.end_ == b.end_;
  }

 private:
  TimeValue start_;
  TimeValue end_;
};

// Runs from the lowest time value to the highest.
constexpr Interval FOREVER(TIME_NegInfinity, TIME_PosInfinity);
// An empty interval, with both ends at negative infinity.
constexpr Interval NEVER(TIME_NegInfinity, TIME_NegInfinity);

class Class_ID {
 public:
  // A default Class_ID has both parts set to 0xffffffff.
  constexpr Class_ID() : a_(0xffffffffu), b_(0xffffffffu) {}
  constexpr Class_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
  constexpr ULONG PartA() const { return a_; }
  constexpr ULONG PartB() const { return b_; }
  friend constexpr bool operator==(const Class_ID& x, const Class_ID& y) {
    return x.a_ == y.a_ && x.b_ == y.b_;
  }
  friend constexpr bool operator!=(const Class_ID& x, const Class_ID& y) { return !(x == y); }
  // Orders by part A, then by part B, so a Class_ID can key ordered containers such as std::map.
  friend constexpr bool operator<(const Class_ID& x, const Class_ID& y) {
    return x.a_ < y.a_ || (x.a_ == y.a_ && x.b_ < y.b_);
  }

 private:
  ULONG a_;
  ULONG b_;
};

class Interface_ID {
 public:
  // Unlike Class_ID, a default Interface_ID is zero in both parts.
  constexpr Interface_ID() : a_(0), b_(0) {}
  constexpr Interface_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
  constexpr ULONG PartA() const { return a_; }
  constexpr ULONG PartB() const { return b_; }
  friend constexpr bool operator==(const Interface_ID& x, const Interface_ID& y) {
    return x.a_ == y.a_ && x.b_ == y.b_;
  }
  friend constexpr bool operator!=(const Interface_ID& x, const Interface_ID& y) { return !(x == y); }
  friend constexpr bool operator<(const Interface_ID& x, const Interface_ID& y) {
    return x.a_ < y.a_ || (x.a_ == y.a_ && x.b_ < y.b_);
  }

 private:
  ULONG a_;
  ULONG b_;
};

// The host's colour: three single-precision components, red, green, blue.
class Color {
 public:
  float r, g, b;
  constexpr Color() : r(0.0f), g(0.0f), b(0.0f) {}
  constexpr Color(float red, float green, float blue) : r(red), g(green), b(blue) {}
  // Index 0 gives red, 1 gives green, and any other index, negative ones included, gives blue.
  float& operator[](int i) { return i == 0 ? r : (i == 1 ? g : b); }
  float operator[](int i) const { return i == 0 ? r : (i == 1 ? g : b); }
};
