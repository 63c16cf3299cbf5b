/*
 * Turns command-line text into values of a parameter block, and values back into text.
 * SetParamFromText finds a parameter by its internal name, trying an exact match first and then a
 * case-insensitive one. It then parses the text by the parameter's type (number, integer, list
 * item or colour) and checks the declared range. SetValue is called only for text that passes
 * both. NumberFromText and ColourFromText run the same parsing and checks without setting
 * anything, and ParamValueText and ParamSyntax print a current value (at time 0) or the accepted
 * form of text.
 */
#include "params.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <vector>

#include "host/rollout.h"

namespace velkar_render {

namespace {

// A definition without an internal name yields an empty name, which FindParam's case-insensitive
// pass skips and the unknown-parameter message leaves out.
std::string NameOf(const ParamDef& def) { return def.int_name ? ToNarrow(def.int_name) : std::string(); }

// Only spaces and tabs are stripped; all-blank text becomes empty, which both parsers reject.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Infinity is kept apart from not-a-number so that, for a ranged parameter, it can be reported as
// outside the range.
enum class Parsed { kNumber, kNotANumber, kNotFinite };

// A number too small for a float (strtof's underflow) is still a number: the float nearest to
// it, a subnormal or zero, which the range then judges. One too large for a float is infinite.
Parsed ParseFloat(const std::string& text, float* out) {
  // strtof must consume the whole trimmed text, so "1.5x" is not a number; "nan" parses but is
  // rejected, and "1e40" overflows to infinity and gives kNotFinite.
  const std::string t = Trim(text);
  if (t.empty()) return Parsed::kNotANumber;
  char* end = nullptr;
  const float v = std::strtof(t.c_str(), &end);
  if (*end != '\0' || std::isnan(v)) return Parsed::kNotANumber;
  if (std::isinf(v)) return Parsed::kNotFinite;
  *out = v;
  return Parsed::kNumber;
}

// Parsed as a long, then held to int range, because long may be wider than int; ERANGE catches
// overflow of long itself.
bool ParseInt(const std::string& text, long* out) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  // strtol sets errno only on error, so a stale ERANGE from an earlier call would otherwise reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *out = v;
  return true;
}

// Nine significant digits are enough to print any float so that it reads back to the same value,
// e.g. 0.1f prints as 0.100000001.
std::string Number(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// A parameter without a declared range accepts any finite value.
bool InRange(const ParamDef& def, float v) {
  return !def.hasRange || (v >= def.rangeLow && v <= def.rangeHigh);
}

std::string RangeText(const ParamDef& def) {
  return Number(def.rangeLow) + " to " + Number(def.rangeHigh);
}

// Only an integer parameter with item strings is a list; any other integer is parsed as a plain
// number.
bool IsList(const ParamDef& def) { return def.type == TYPE_INT && !def.itemStringIds.empty(); }

// The value stored for list item i: its stored value where the list declares them, else i.
int ItemValue(const ParamDef& def, size_t i) {
  // For example, with hasVals and itemValues {10, 20}, item 1 stores 20; without hasVals it stores
  // 1, and an index past itemValues also falls back to itself.
  return def.hasVals && i < def.itemValues.size() ? def.itemValues[i] : static_cast<int>(i);
}

std::vector<std::string> ItemTexts(HINSTANCE module, const ParamDef& def) {
  std::vector<std::string> texts;
  for (int id : def.itemStringIds) texts.push_back(ModuleString(module, id));
  return texts;
}

// Matching order: exact item text, then the same text ignoring case, then an item number, then a
// stored value. With items "Low", "High" storing {5, 9}: "high" gives 9, "1" gives 9, "5" gives 5,
// and "2" is an error.
bool ListValueFromText(HINSTANCE module, const ParamDef& def, const std::string& text, int* value,
                       std::string* error) {
  const std::string name = NameOf(def);
  const std::vector<std::string> items = ItemTexts(module, def);
  const std::string t = Trim(text);
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == t) return *value = ItemValue(def, i), true;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].empty() && strcasecmp(items[i].c_str(), t.c_str()) == 0) return *value = ItemValue(def, i), true;
  }
  long n = 0;
  if (!ParseInt(t, &n)) {
    // A long list would drown the message; --list shows it whole.
    *error = name + "=" + text + ": not an item of the list, nor an item number (" +
             (items.size() <= 8 ? ParamSyntax(module, def) : std::to_string(items.size()) + " items; --list shows them") +
             ")";
    return false;
  }
  // An item number is tried before the stored values, so with stored values {1, 0} the text "0"
  // selects item 0 and stores 1.
  if (n >= 0 && n < static_cast<long>(items.size())) return *value = ItemValue(def, static_cast<size_t>(n)), true;
  if (def.hasVals) {
    for (int stored : def.itemValues) {
      if (stored == n) return *value = stored, true;
    }
  }
  *error = name + "=" + text + ": item number outside the list (0 to " + std::to_string(items.size() - 1) + ")";
  return false;
}

// A number parameter's value from text: a finite number within the declared range.
bool FloatValue(const ParamDef& def, const std::string& text, float* v, std::string* error) {
  const std::string label = NameOf(def) + "=" + text;
  const Parsed parsed = ParseFloat(text, v);
  // An infinite value counts as "not a finite number" only when there is no range; with a range
  // such as 0 to 1, "1e40" is reported as outside it.
  if (parsed == Parsed::kNotANumber || (parsed == Parsed::kNotFinite && !def.hasRange)) {
    *error = label + (parsed == Parsed::kNotANumber ? ": not a number" : ": not a finite number");
    return false;
  }
  if (parsed == Parsed::kNotFinite || !InRange(def, *v)) {
    *error = label + ": outside " + RangeText(def);
    return false;
  }
  return true;
}

// A colour parameter's value from text: "r,g,b", or one value for grey, each component a finite
// number within the declared range.
bool ColourValue(const ParamDef& def, const std::string& text, Color* colour, std::string* error) {
  const std::string label = NameOf(def) + "=" + text;
  const std::vector<std::string> parts = SplitCommas(text);
  float c[3];
  // A single part means grey: "0.5" gives (0.5, 0.5, 0.5). Empty text also splits into one part,
  // which then fails as not a colour.
  const bool grey = parts.size() == 1;
  if (!grey && parts.size() != 3) {
    *error = label + ": not a colour (r,g,b)";
    return false;
  }
  // Components are checked in order and the first failure is reported; two or four parts were
  // already refused above.
  for (int i = 0; i < 3; ++i) {
    const Parsed parsed = ParseFloat(parts[grey ? 0 : i], &c[i]);
    if (parsed == Parsed::kNotANumber || (parsed == Parsed::kNotFinite && !def.hasRange)) {
      *error = label + ": not a colour (r,g,b)";
      return false;
    }
    if (parsed == Parsed::kNotFinite || !InRange(def, c[i])) {
      *error = label + ": a component outside " + RangeText(def);
      return false;
    }
  }
  *colour = Color(c[0], c[1], c[2]);
  return true;
}

}  // namespace

// Empty fields are kept and parts are not trimmed: "1,,2" gives "1", "", "2", and "" gives one
// empty part. The result always has at least one element, and ParseFloat does the trimming.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    parts.push_back(text.substr(start, comma - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The exact pass runs first so that, when two names differ only in case, an exact name is never
// shadowed by the other. The returned pointer refers into desc.
const ParamDef* FindParam(const ParamBlockDesc2& desc, const std::string& name) {
  for (int i = 0; i < desc.Count(); ++i) {
    if (NameOf(desc.GetParamDef(i)) == name) return &desc.GetParamDef(i);
  }
  for (int i = 0; i < desc.Count(); ++i) {
    const std::string n = NameOf(desc.GetParamDef(i));
    if (!n.empty() && strcasecmp(n.c_str(), name.c_str()) == 0) return &desc.GetParamDef(i);
  }
  return nullptr;
}

bool SetParamFromText(IParamBlock2* block, HINSTANCE module, const std::string& name, const std::string& text,
                      TimeValue t, std::string* error) {
  const ParamBlockDesc2& desc = *block->GetDesc();
  const ParamDef* def = FindParam(desc, name);
  if (!def) {
    // The message lists every named parameter so the user can correct the name without running
    // --list.
    std::string known;
    for (int i = 0; i < desc.Count(); ++i) {
      if (desc.GetParamDef(i).int_name) known += (known.empty() ? "" : ", ") + NameOf(desc.GetParamDef(i));
    }
    *error = "unknown parameter \"" + name + "\" (parameters: " + known + ")";
    return false;
  }
  const std::string pname = NameOf(*def);
  BOOL ok = FALSE;
  switch (def->type) {
    case TYPE_FLOAT: {
      float v = 0.0f;
      if (!FloatValue(*def, text, &v, error)) return false;
      ok = block->SetValue(def->id, t, v);
      break;
    }
    case TYPE_INT: {
      int v = 0;
      if (IsList(*def)) {
        if (!ListValueFromText(module, *def, text, &v, error)) return false;
      } else {
        long n = 0;
        if (!ParseInt(text, &n)) {
          *error = pname + "=" + text + ": not an integer";
          return false;
        }
        // The range is checked on the integer converted to float, the type the definition's range
        // is kept in.
        if (!InRange(*def, static_cast<float>(n))) {
          *error = pname + "=" + text + ": outside " + RangeText(*def);
          return false;
        }
        v = static_cast<int>(n);
      }
      ok = block->SetValue(def->id, t, v);
      break;
    }
    case TYPE_POINT3: {
      Color c;
      if (!ColourValue(*def, text, &c, error)) return false;
      ok = block->SetValue(def->id, t, c);
      break;
    }
    // Node parameters are set through --camera, not from text.
    case TYPE_INODE:
      *error = pname + ": a node parameter is not set from text (use --camera for a camera node)";
      return false;
    default:
      *error = pname + ": a parameter of a type that cannot be set from text";
      return false;
  }
  // Text that parsed and passed the range can still be refused by the block's own SetValue.
  if (!ok) {
    *error = pname + "=" + text + ": the parameter block refused the value";
    return false;
  }
  return true;
}

bool NumberFromText(const ParamBlockDesc2& desc, const std::string& name, const std::string& text, float* value,
                    std::string* error) {
  const ParamDef* def = FindParam(desc, name);
  if (!def || def->type != TYPE_FLOAT) {
    *error = "the control has no number parameter \"" + name + "\" to judge " + text + " by";
    return false;
  }
  return FloatValue(*def, text, value, error);
}

bool ColourFromText(const ParamBlockDesc2& desc, const std::string& name, const std::string& text, Color* value,
                    std::string* error) {
  const ParamDef* def = FindParam(desc, name);
  if (!def || def->type != TYPE_POINT3) {
    *error = "the control has no colour parameter \"" + name + "\" to judge " + text + " by";
    return false;
  }
  return ColourValue(*def, text, value, error);
}

// Values are read at time 0; a list value is shown as its quoted item text, or as the bare number
// when no item stores it.
std::string ParamValueText(IParamBlock2* block, HINSTANCE module, const ParamDef& def) {
  const TimeValue t = 0;
  switch (def.type) {
    case TYPE_FLOAT: return Number(block->GetFloat(def.id, t));
    case TYPE_INT: {
      const int v = block->GetInt(def.id, t);
      if (IsList(def)) {
        for (size_t i = 0; i < def.itemStringIds.size(); ++i) {
          if (ItemValue(def, i) == v) return "\"" + ModuleString(module, def.itemStringIds[i]) + "\"";
        }
      }
      return std::to_string(v);
    }
    case TYPE_POINT3: {
      const Color c = block->GetColor(def.id, t);
      return Number(c.r) + "," + Number(c.g) + "," + Number(c.b);
    }
    case TYPE_INODE: {
      INode* node = block->GetINode(def.id, t);
      // Only whether a node is set is reported, not which node.
      return node ? std::string("a node") : std::string("none");
    }
    default: return "?";
  }
}

// The numbers shown for a list are item indices, which ListValueFromText accepts as well as the
// item text.
std::string ParamSyntax(HINSTANCE module, const ParamDef& def) {
  switch (def.type) {
    case TYPE_FLOAT: return def.hasRange ? "number, " + RangeText(def) : "number";
    case TYPE_POINT3: return "colour r,g,b";
    case TYPE_INODE: return "node (--camera)";
    case TYPE_INT: {
      if (!IsList(def)) return def.hasRange ? "integer, " + RangeText(def) : "integer";
      std::string s = "list:";
      const std::vector<std::string> items = ItemTexts(module, def);
      for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : " ") + std::to_string(i) + " \"" + items[i] + "\"";
      return s;
    }
    default: return "?";
  }
}

}  // namespace velkar_render
