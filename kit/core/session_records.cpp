#include "kit/core/session_records.h"

#include "kit/core/text_helpers.h"

namespace kit {

const FieldDef* LookupField(std::span<const FieldDef> table, std::string_view name) {
  ShortString wanted = UpperText(ShortString(name));
  for (const FieldDef& f : table)
    if (UpperText(ShortString(f.name)) == wanted) return &f;
  return nullptr;
}

}  // namespace kit
